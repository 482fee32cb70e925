// Members read by ranges from a server and its mirrors, some of which cut or lie: only checked bytes are installed.
#include "archive_index.h"
#include "archive_sources.h"
#include "failure_of.h"
#include "member_fetch.h"
#include "path_text.h"
#include "range_server.h"
#include "test_home.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The installed a.bin and b.bin must end up equal to these, byte for byte.
const std::string A = noise(300000, 1);
const std::string B = noise(200000, 3);

// Two members far enough apart to take a request each.
const std::string& archive()
{
    // Built once and kept static, so every Trio and every flipped copy start from the same bytes.
    // The filler is 3 * MEMBER_MERGE_GAP long and fetch() never asks for it.
    static const std::string bytes =
        raw_zip({{"a.bin", A, false}, {"filler.bin", noise(3 * MEMBER_MERGE_GAP, 2), false}, {"b.bin", B, false}});
    return bytes;
}

// XOR with 0x20 changes one byte and keeps the length, so a server given this copy answers the
// same sizes and ranges, and only a checksum shows the change. `at` must lie inside bytes.
std::string flipped(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
}

// Three servers with the archive at /u.zip; the first is the one that answered the manifest.
struct Trio {
    TestHome home;
    std::array<std::unique_ptr<LoopbackServer>, 3> servers{
        std::make_unique<LoopbackServer>(), std::make_unique<LoopbackServer>(), std::make_unique<LoopbackServer>()};
    // Each RangeServer serves its own copy of the archive on the matching LoopbackServer, so cut
    // or change on one leaves the other two honest.
    std::array<std::unique_ptr<RangeServer>, 3> ranged{std::make_unique<RangeServer>(*servers[0], "/u.zip", archive()),
                                                       std::make_unique<RangeServer>(*servers[1], "/u.zip", archive()),
                                                       std::make_unique<RangeServer>(*servers[2], "/u.zip", archive())};
    // The URLs are in server order, so sources.in_use(i) speaks of servers[i].
    ArchiveSources sources{{servers[0]->base_url(), servers[1]->base_url(), servers[2]->base_url()}};

    // The servers stop first: a handler still stalling must not outlive the file it serves.
    ~Trio()
    {
        // Members are destroyed in reverse order of declaration, so without this the RangeServers
        // would go before the LoopbackServers that call into them.
        for (std::unique_ptr<LoopbackServer>& server : servers)
            server.reset();
    }

    fs::path root() const { return home.path("client"); }

    void fetch()
    {
        // The index comes from the archive's own directory, not from any server, so the expected
        // members and checksums are those of the true bytes, whatever a server answers.
        const ArchiveIndex index = index_from_directory(directory_of(archive()));
        std::vector<MemberToFetch> members;
        // filler.bin is left out, so only a.bin and b.bin are fetched, each to its own path under
        // root().
        for (const IndexedMember& member : index.members) {
            if (member.name != "filler.bin")
                members.push_back({member, root() / path_from_utf8(member.name)});
        }
        MemberFetchOptions options;
        // Two seconds bound how long a cut or stalled answer is waited for.
        options.timeouts.connect = std::chrono::milliseconds(2000);
        options.timeouts.read = std::chrono::milliseconds(2000);
        options.sources = &sources;
        options.path = "/u.zip";
        options.archive_size = archive().size();
        options.root = root();
        options.temp_root = home.path("temp");
        fs::create_directories(options.temp_root);
        // The first URL is servers[0]; the others are reached through options.sources.
        fetch_members(servers[0]->base_url() + "/u.zip", members, options);
    }

    // The Range values that server received, in the order it received them.
    std::vector<std::string> ranges(std::size_t server) const
    {
        std::vector<std::string> asked;
        for (const RangeServer::Seen& seen : ranged.at(server)->requests())
            asked.push_back(seen.range);
        return asked;
    }
};

} // namespace

TEST(MirrorMembers, ACutOrALieIsMadeGoodByTheOtherSources)
{
    struct Case {
        const char* name;
        std::function<void(Trio&)> faults;
        std::function<void(const Trio&)> expect;
    };
    const Case cases[] = {
        {"the server cuts the first range: the next source goes on from the byte it stopped at",
         [](Trio& t) { t.ranged[0]->cut(1, 100000); },
         [](const Trio& t) {
             EXPECT_FALSE(t.sources.in_use(0));
             ASSERT_FALSE(t.ranges(1).empty());
             // rfind(..., 0) == 0 checks only that the range starts at byte 100000; its end is
             // left open.
             EXPECT_EQ(t.ranges(1).front().rfind("bytes=100000-", 0), 0u) << t.ranges(1).front();
         }},
        {"a mirror lies about the second member: it rests, and the members come again from the others",
         [](Trio& t) { t.ranged[1]->change(flipped(archive(), archive().size() - 50000)); },
         [](const Trio& t) {
             EXPECT_FALSE(t.sources.in_use(1));
             EXPECT_TRUE(t.sources.in_use(0));
             EXPECT_TRUE(t.sources.in_use(2));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Trio for each case, so one case's faults never reach the next.
        Trio t;
        // a.bin starts with other bytes, so the check below proves it was replaced.
        write_bytes(t.root() / "a.bin", "old a");
        c.faults(t);
        t.fetch();
        // Compared with == rather than EXPECT_EQ, so a failure does not print hundreds of
        // kilobytes.
        EXPECT_TRUE(read_bytes(t.root() / "a.bin") == A);
        EXPECT_TRUE(read_bytes(t.root() / "b.bin") == B);
        c.expect(t);
    }
}

TEST(MirrorMembers, WhenEverySourceLiesNothingChanges)
{
    Trio t;
    write_bytes(t.root() / "a.bin", "old a");
    for (std::size_t i = 0; i < 3; ++i)
        t.ranged[i]->change(flipped(archive(), 50000 + i));
    EXPECT_NE(failure_of([&] { t.fetch(); }).find("a.bin"), std::string::npos);
    EXPECT_EQ(read_bytes(t.root() / "a.bin"), "old a");
    // b.bin is intact on every server, yet it must not be written once a.bin cannot be made good.
    EXPECT_FALSE(fs::exists(t.root() / "b.bin"));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(t.sources.in_use(i)) << i;
}
