/*
 * Tests ArchiveSources, which hands out mirror base URLs in turn, sets failing ones aside for a
 * period (60 s here) and chooses a read timeout. The Sources helper gives it a clock that the test
 * moves by hand.
 */
#include "archive_sources.h"
#include "launcher_error.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Sources on a clock the test moves.
struct Sources {
    ArchiveSources::Clock::time_point now{};
    ArchiveSources sources;

    explicit Sources(std::vector<std::string> bases)
        : sources(std::move(bases), 60s, [this] { return now; })
    {
    }
};

} // namespace

TEST(ArchiveSources, HandsOutSourcesInTurnSkippingThoseSetAside)
{
    Sources s({"http://127.0.0.1:1", "http://127.0.0.1:2", "http://127.0.0.1:3"});
    ArchiveSources& sources = s.sources;
    EXPECT_EQ(sources.url(1, "/client/client.zip"), "http://127.0.0.1:2/client/client.zip");
    EXPECT_EQ(sources.next(), 0u) << "the server that answered comes first";
    EXPECT_EQ(sources.next(), 1u);
    EXPECT_EQ(sources.next(), 2u);
    EXPECT_EQ(sources.next(), 0u);

    sources.set_aside(1, "stalled");
    EXPECT_FALSE(sources.in_use(1));
    EXPECT_EQ(sources.next(), 2u);
    EXPECT_EQ(sources.next(), 0u);
    EXPECT_EQ(sources.next_except(0), 2u);
    EXPECT_EQ(sources.next_except(2), 0u);

    // Source 1 was set aside at time 0 and returns at 60 s. Sources 0 and 2 are set aside at 1 s
    // and return at 61 s.
    s.now += 1s;
    sources.set_aside(0, "lied");
    sources.set_aside(2, "dropped");
    EXPECT_EQ(sources.next_except(2), 1u) << "all out: the one back soonest";
    // At 59 s source 1 is still out. At 60 s it is back, while source 0 stays out until 61 s.
    s.now += 58s;
    EXPECT_FALSE(sources.in_use(1));
    s.now += 1s;
    EXPECT_TRUE(sources.in_use(1));
    EXPECT_FALSE(sources.in_use(0));
    EXPECT_EQ(sources.next_except(1), 1u) << "the avoided one when it is the only one in use";
}

TEST(ArchiveSources, ASingleSourceIsNeverSetAsideAndKeepsItsReadTimeout)
{
    Sources single({"http://127.0.0.1:1"});
    // With one source, setting it aside has no effect, so next_except still returns the source it
    // should avoid.
    single.sources.set_aside(0, "failed");
    EXPECT_TRUE(single.sources.in_use(0));
    EXPECT_EQ(single.sources.next_except(0), 0u);
    EXPECT_EQ(single.sources.read_timeout(30s), 30s);

    Sources mirrored({"http://127.0.0.1:1", "http://127.0.0.1:2"});
    // With mirrors, 30 s is replaced by MIRROR_READ_TIMEOUT while 2 s is kept as given. A single
    // source keeps 30 s.
    EXPECT_EQ(mirrored.sources.read_timeout(30s), MIRROR_READ_TIMEOUT);
    EXPECT_EQ(mirrored.sources.read_timeout(2s), 2s);
    // An empty list of bases is refused when the object is built.
    EXPECT_THROW(ArchiveSources({}), LauncherError);
}
