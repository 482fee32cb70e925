// Whole-archive transfers from a server and its mirrors, some of which drop, stall or lie.
#include "archive_sources.h"
#include "downloader.h"
#include "failure_of.h"
#include "loopback_server.h"
#include "range_server.h"
#include "sha256.h"
#include "test_resume_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

class MemorySink : public TransferSink {
public:
    void restart() override { bytes.clear(); }
    void write(const char* data, std::size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

std::string flipped(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
}

std::string sha256_of(const std::string& bytes)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex_digest();
}

using Seen = std::vector<std::pair<std::string, std::string>>; // Range, If-Range of each request

const std::string FILE_BYTES = numbered_bytes(FILE_SIZE);

// Three servers with the same archive at /a.zip; the first is the one that answered the manifest.
struct Trio {
    std::array<LoopbackServer, 3> servers;
    std::array<std::unique_ptr<RangeServer>, 3> ranged{std::make_unique<RangeServer>(servers[0], "/a.zip", FILE_BYTES),
                                                       std::make_unique<RangeServer>(servers[1], "/a.zip", FILE_BYTES),
                                                       std::make_unique<RangeServer>(servers[2], "/a.zip", FILE_BYTES)};
    ArchiveSources sources{{servers[0].base_url(), servers[1].base_url(), servers[2].base_url()}};
    MemorySink sink;

    Seen seen(std::size_t server) const
    {
        Seen requests;
        for (const RangeServer::Seen& s : ranged.at(server)->requests())
            requests.emplace_back(s.range, s.if_range);
        return requests;
    }

    TransferResult fetch(bool pinned, const TransferTuning& tuning = FAST)
    {
        Downloader downloader({}, tuning);
        return downloader._transfer_from(sources, "/a.zip", sink, static_cast<long long>(FILE_BYTES.size()),
                                         pinned ? sha256_of(FILE_BYTES) : std::string());
    }
};

} // namespace

// Only a manifest that pins the whole lets another server's bytes join the ones already held.
TEST(MirrorDownload, ASourceThatDropsHandsOverToTheNext)
{
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned ? "pinned" : "size only");
        Trio t;
        t.ranged[0]->cut(1, 300000);
        const TransferResult result = t.fetch(pinned);
        EXPECT_TRUE(t.sink.bytes == FILE_BYTES);
        EXPECT_EQ(result.sha256, sha256_of(FILE_BYTES));
        EXPECT_FALSE(t.sources.in_use(0));
        EXPECT_EQ(t.seen(1), (Seen{{pinned ? "bytes=300000-" : "", ""}})) << "no If-Range with another's validator";
        EXPECT_TRUE(t.seen(2).empty());
    }
}

TEST(MirrorDownload, ALiarsBytesAreRefusedAndFetchedAgainFromAnHonestSource)
{
    struct Case {
        const char* name;
        std::function<void(Trio&)> faults;
        std::array<Seen, 3> seen;
        std::array<bool, 3> in_use;
    };
    const Case cases[] = {
        {"the first source lies",
         [](Trio& t) { t.ranged[0]->change(flipped(FILE_BYTES, 500000)); },
         {Seen{{"", ""}}, Seen{{"", ""}}, Seen{}},
         {false, true, true}},
        {"a drop, then a liar goes on from the byte it dropped at",
         [](Trio& t) {
             t.ranged[0]->cut(1, 300000);
             t.ranged[1]->change(flipped(FILE_BYTES, 600000));
         },
         {Seen{{"", ""}}, Seen{{"bytes=300000-", ""}}, Seen{{"", ""}}},
         {false, false, true}},
        {"a drop, then a mirror of another size",
         [](Trio& t) {
             t.ranged[0]->cut(1, 300000);
             t.ranged[1]->change(FILE_BYTES + "more");
         },
         {Seen{{"", ""}}, Seen{{"bytes=300000-", ""}}, Seen{{"bytes=300000-", ""}}},
         {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trio t;
        c.faults(t);
        t.fetch(true);
        EXPECT_TRUE(t.sink.bytes == FILE_BYTES);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(t.seen(i), c.seen[i]) << "server " << i;
            EXPECT_EQ(t.sources.in_use(i), c.in_use[i]) << "server " << i;
        }
    }
}

TEST(MirrorDownload, WhenEverySourceLiesNothingIsTaken)
{
    Trio t;
    for (std::size_t i = 0; i < 3; ++i)
        t.ranged[i]->change(flipped(FILE_BYTES, 1000 * (i + 1)));
    EXPECT_EQ(failure_of([&] { t.fetch(true); }), "SHA256 mismatch (download corrupted or tampered).");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(t.seen(i).size(), 1u) << "each whole once, server " << i;
}

TEST(MirrorDownload, AStalledSourceIsLeftForTheNext)
{
    Trio t;
    TransferTuning tuning = FAST;
    tuning.read_timeout = 300ms;
    t.ranged[0]->stall(1, 200000, 3000ms);
    t.fetch(true, tuning);
    EXPECT_TRUE(t.sink.bytes == FILE_BYTES);
    EXPECT_FALSE(t.sources.in_use(0));
    EXPECT_EQ(t.seen(1), (Seen{{"bytes=200000-", ""}}));
}
