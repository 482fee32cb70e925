// Whole-archive transfers from a server and its mirrors, some of which drop, stall or lie.
#include "archive_sources.h"
#include "downloader.h"
#include "failure_of.h"
#include "loopback_server.h"
#include "path_text.h"
#include "range_server.h"
#include "sha256.h"
#include "test_home.h"
#include "test_resume_fixture.h"

#include <QTemporaryDir>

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
    std::array<std::unique_ptr<LoopbackServer>, 3> servers{
        std::make_unique<LoopbackServer>(), std::make_unique<LoopbackServer>(), std::make_unique<LoopbackServer>()};
    std::array<std::unique_ptr<RangeServer>, 3> ranged{
        std::make_unique<RangeServer>(*servers[0], "/a.zip", FILE_BYTES),
        std::make_unique<RangeServer>(*servers[1], "/a.zip", FILE_BYTES),
        std::make_unique<RangeServer>(*servers[2], "/a.zip", FILE_BYTES)};
    ArchiveSources sources{{servers[0]->base_url(), servers[1]->base_url(), servers[2]->base_url()}};

    // The servers stop first: a handler still stalling must not outlive the file it serves.
    ~Trio()
    {
        for (std::unique_ptr<LoopbackServer>& server : servers)
            server.reset();
    }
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

// With mirrors, a pinned archive of several parts comes over one connection per part, each from its own source.
TEST(MirrorDownload, PartsComeAtOnceFromEverySourceAndAreCheckedAsAWhole)
{
    struct Case {
        const char* name;
        std::function<void(Trio&)> faults;
    };
    const Case cases[] = {
        {"all honest", nullptr},
        {"one source cuts its part", [](Trio& t) { t.ranged[1]->cut(1, 50000); }},
        {"one source lies", [](Trio& t) { t.ranged[2]->change(flipped(FILE_BYTES, 600000)); }},
        {"one source stalls", [](Trio& t) { t.ranged[0]->stall(1, 1000, 3000ms); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trio t;
        if (c.faults)
            c.faults(t);
        QTemporaryDir dir;
        const std::filesystem::path dest = to_path(dir.path()) / "a.zip";
        TransferTuning tuning = FAST;
        tuning.read_timeout = 300ms;
        tuning.part_min = 200000;
        long long last = 0;
        Downloader downloader({}, tuning);
        downloader.set_byte_progress([&](long long received, long long) { last = received; });
        ASSERT_TRUE(downloader._in_parts(t.sources, static_cast<long long>(FILE_BYTES.size()), sha256_of(FILE_BYTES)));
        downloader._download_from(t.sources, "/a.zip", dest, static_cast<long long>(FILE_BYTES.size()),
                                  sha256_of(FILE_BYTES));
        EXPECT_TRUE(read_bytes(dest) == FILE_BYTES);
        EXPECT_EQ(last, static_cast<long long>(FILE_BYTES.size()));
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_FALSE(t.seen(i).empty()) << "server " << i;
            EXPECT_EQ(t.seen(i).front().first.rfind("bytes=", 0), 0u) << "a part, not the whole: server " << i;
        }
    }
}

TEST(MirrorDownload, NoPartsWithoutMirrorsOrAPinnedWhole)
{
    Trio t;
    TransferTuning tuning = FAST;
    tuning.part_min = 200000;
    Downloader downloader({}, tuning);
    const auto size = static_cast<long long>(FILE_BYTES.size());
    EXPECT_FALSE(downloader._in_parts(ArchiveSources({t.servers[0]->base_url()}), size, sha256_of(FILE_BYTES)));
    EXPECT_FALSE(downloader._in_parts(t.sources, size, ""));
    EXPECT_FALSE(downloader._in_parts(t.sources, std::nullopt, sha256_of(FILE_BYTES)));
    EXPECT_FALSE(downloader._in_parts(t.sources, 399999, sha256_of(FILE_BYTES))) << "one part only";
    EXPECT_EQ(part_count(t.sources, 100LL << 20), 3) << "not two parts on one of three sources";
    EXPECT_EQ(part_count(t.sources, 40LL << 20), 2);
    const ArchiveSources two({t.servers[0]->base_url(), t.servers[1]->base_url()});
    EXPECT_EQ(part_count(two, 100LL << 20), 4);
    EXPECT_EQ(part_count(two, 50LL << 20), 2);
    EXPECT_EQ(part_count(two, 20LL << 20), 1);
}
