/*
 * Tests Downloader's single-source transfer: a dropped, stalled or failing transfer either resumes
 * with a Range from the bytes already held or restarts the sink and fetches the whole again, and
 * after enough fruitless attempts it fails. Most tests use ResumeTest's server and downloader.
 * Each one checks the sink's bytes and restart count against the Range and If-Range headers that
 * RangeServer recorded. RawResponder's canned 206 answers check that a partial answer is never
 * taken for the file.
 */
#include "downloader.h"
#include "failure_of.h"
#include "loopback_server.h"
#include "range_server.h"
#include "sha256.h"
#include "test_home.h"
#include "test_resume_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string sha256_of(const std::string& bytes)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex_digest();
}

// Offset of the first drop in most cases: 300000 of the 1000000-byte file.
constexpr std::size_t CUT = 300000;

// Keeps what it is sent in memory; `before_write` may throw to play a failing sink.
class MemorySink : public TransferSink {
public:
    void restart() override
    {
        // The hook runs before anything changes, so a throw leaves restarts and bytes as they
        // were, and restarts counts only restarts that succeeded.
        if (before_restart)
            before_restart();
        ++restarts;
        bytes.clear();
    }
    void write(const char* data, std::size_t size) override
    {
        // Likewise a throwing before_write leaves the block uncounted and unheld.
        if (before_write)
            before_write();
        ++writes;
        bytes.append(data, size);
    }

    std::string bytes;
    int restarts = 0;
    int writes = 0;
    std::function<void()> before_write;
    std::function<void()> before_restart;
};

} // namespace

TEST_F(ResumeTest, DroppedTransfersResumeOrStartOverAsTheServerAllows)
{
    const std::string changed = numbered_bytes(FILE_SIZE / 2) + "second edition";
    const std::string from_cut = "bytes=" + std::to_string(CUT) + "-";
    struct Case {
        const char* name;
        std::function<void(RangeServer&)> arrange;
        std::vector<std::string> ranges; // each request's Range header
        int restarts;
        bool changes_file = false;
    };
    // Range ignored, a changed file, a missing validator and a shifted answer each force one
    // restart from zero. A missing validator makes the second request plain, while the shifted 206
    // is refused and followed by a third, plain request. Last-Modified alone or a missing length
    // still resume. Cutting every answer at 150000 advances the offset by 150000 each time; the
    // seventh request gets the last 100000 bytes and completes.
    const Case cases[] = {
        {"cut once, range honoured", [](RangeServer& r) { r.cut(1, CUT); }, {"", from_cut}, 0},
        {"range ignored", [](RangeServer& r) { r.cut(1, CUT), r.ignore_range(); }, {"", from_cut}, 1},
        {"file changed between requests",
         [&](RangeServer& r) { r.cut(1, CUT), r.change_after(1, changed); },
         {"", from_cut},
         1,
         true},
        {"no validator", [](RangeServer& r) { r.cut(1, CUT), r.send_validators(false, false); }, {"", ""}, 1},
        {"last-modified only",
         [](RangeServer& r) { r.cut(1, CUT), r.send_validators(false, true); },
         {"", from_cut},
         0},
        {"answer at the wrong offset",
         [](RangeServer& r) { r.cut(1, CUT), r.shift_ranges(1000); },
         {"", from_cut, ""},
         1},
        {"no length", [](RangeServer& r) { r.cut(1, CUT), r.omit_length(); }, {"", from_cut}, 0},
        {"partial answer cut where only Content-Range tells its length",
         [](RangeServer& r) { r.cut(1, CUT), r.cut_without_length(2, 100000); },
         {"", from_cut, "bytes=400000-"},
         0},
        {"cut many times, each with progress",
         [](RangeServer& r) { r.cut(RangeServer::EVERY_REQUEST, 150000); },
         {"", "bytes=150000-", "bytes=300000-", "bytes=450000-", "bytes=600000-", "bytes=750000-", "bytes=900000-"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        RangeServer served(server, "/client.zip", file);
        // In the "last-modified only" case the ETag is withheld, so If-Range must carry
        // Last-Modified; every other case expects the ETag from before any fault.
        const std::string first_validator =
            c.name == std::string("last-modified only") ? served.last_modified() : served.etag();
        c.arrange(served);
        MemorySink sink;
        // No expected size is given, so only the server's answers tell the length.
        const TransferResult result = downloader._transfer(served.url(), sink, std::nullopt);

        const std::string& expected = c.changes_file ? changed : file;
        EXPECT_EQ(sink.bytes, expected);
        EXPECT_EQ(result.size, static_cast<long long>(expected.size()));
        EXPECT_EQ(result.sha256, sha256_of(expected));
        EXPECT_EQ(sink.restarts, c.restarts);
        const std::vector<RangeServer::Seen> seen = served.requests();
        ASSERT_EQ(seen.size(), c.ranges.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].range, c.ranges[i]) << "request " << i + 1;
            // Every Range request carries the first answer's validator; a plain request carries no
            // If-Range.
            EXPECT_EQ(seen[i].if_range, c.ranges[i].empty() ? "" : first_validator) << "request " << i + 1;
        }
        // The fixture's downloader and its progress records are shared by all cases, so they are
        // emptied after each one.
        percents.clear();
        received.clear();
    }
}

TEST_F(ResumeTest, ResumedDownloadContinuesTheSameFileAndItsProgress)
{
    struct Case {
        const char* name;
        int cut_request;
        std::size_t cut_after;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {"cut once", 1, CUT, {"", "bytes=300000-"}},
        {"cut at every request, further each time",
         RangeServer::EVERY_REQUEST,
         200000,
         {"", "bytes=200000-", "bytes=400000-", "bytes=600000-", "bytes=800000-"}},
    };
    // Both cases write the same dest path, and each must still read back exactly the file.
    QTemporaryDir tmp;
    const fs::path dest = fs::path(tmp.path().toStdString()) / "client.zip";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        RangeServer served(server, "/client.zip", file);
        served.cut(c.cut_request, c.cut_after);
        percents.clear();
        received.clear();
        downloader._download_with_progress(served.url(), dest, static_cast<long long>(FILE_SIZE));

        EXPECT_EQ(read_bytes(dest), file);
        std::vector<std::string> asked;
        for (const RangeServer::Seen& seen : served.requests()) {
            asked.push_back(seen.range);
            // The file never changes here, so every resumed request carries the same ETag.
            EXPECT_EQ(seen.if_range, seen.range.empty() ? "" : served.etag());
        }
        EXPECT_EQ(asked, c.ranges);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "the percentage went backwards";
        EXPECT_TRUE(std::is_sorted(received.begin(), received.end())) << "the byte count went backwards";
        ASSERT_FALSE(percents.empty());
        // Progress may never go backwards across resumes and must end at 100 percent.
        EXPECT_EQ(percents.back(), 100);
        EXPECT_NO_THROW(downloader._verify_size_and_sha(dest, static_cast<long long>(FILE_SIZE), sha256_of(file)));
    }
}

TEST_F(ResumeTest, TheSameCutWithRangeIgnoredFailsAfterThreeFruitlessAttempts)
{
    // Every answer is the whole file from byte 0, cut at CUT. After the first attempt holds 300000
    // bytes, each retry asks for bytes=300000-, gets nothing new, and the third such retry ends
    // the download.
    range.ignore_range();
    range.cut(RangeServer::EVERY_REQUEST, CUT);
    MemorySink sink;
    const std::string message = failure_of([&] { downloader._transfer(range.url(), sink, std::nullopt); });
    EXPECT_EQ(message.rfind("Download failed after 3 attempts: ", 0), 0u) << message;
    // The first attempt got somewhere; the three after it did not.
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=300000-", "bytes=300000-", "bytes=300000-"}));
}

// A TransferRefused thrown by the sink reaches the caller unchanged, and no second request is
// made.
TEST_F(ResumeTest, ARefusingSinkEndsTheDownloadAtOnce)
{
    MemorySink sink;
    sink.before_write = [] { throw TransferRefused("Blocked unsafe zip path: ../evil.txt"); };
    try {
        downloader._transfer(range.url(), sink, std::nullopt);
        FAIL() << "the download went on";
    } catch (const TransferRefused& refused) {
        EXPECT_STREQ(refused.what(), "Blocked unsafe zip path: ../evil.txt");
    }
    EXPECT_EQ(range.requests().size(), 1u);
}

TEST_F(ResumeTest, AFailingSinkStartsTheNextAttemptOver)
{
    // The first write failure comes once the sink holds CUT bytes; with a failing restart, the first restart
    // fails too, after a cut without a validator.
    struct Case {
        const char* name;
        bool restart_fails;
        std::vector<std::string> ranges;
        int restarts;
    };
    // When a write fails, the next attempt asks for the whole and restarts once. When a restart
    // fails, there is no validator after the cut, so the next attempt must start over. Its restart
    // throws, a third plain request follows, and that restart succeeds, so restarts counts 1
    // although two were tried.
    const Case cases[] = {
        {"a write fails", false, {"", ""}, 1},
        {"a restart fails", true, {"", "", ""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        RangeServer served(server, "/client.zip", file);
        MemorySink sink;
        bool failed = false;
        if (c.restart_fails) {
            served.send_validators(false, false);
            served.cut(1, CUT);
            sink.before_restart = [&] {
                // std::exchange returns the old flag and sets it, so only the first call throws.
                if (!std::exchange(failed, true))
                    throw LauncherError("Cannot empty the staging file: Permission denied");
            };
        } else {
            sink.before_write = [&] {
                // The failure waits until the sink holds at least CUT bytes, so there is progress
                // to lose.
                if (sink.bytes.size() >= CUT && !std::exchange(failed, true))
                    throw LauncherError("Cannot write the staging file: No space left on device");
            };
        }
        const TransferResult result = downloader._transfer(served.url(), sink, std::nullopt);
        EXPECT_EQ(sink.bytes, file);
        EXPECT_EQ(sink.restarts, c.restarts);
        EXPECT_EQ(result.sha256, sha256_of(file));
        std::vector<std::string> asked;
        for (const RangeServer::Seen& seen : served.requests())
            asked.push_back(seen.range);
        EXPECT_EQ(asked, c.ranges);
    }
}

TEST_F(ResumeTest, RequiredLengthMissingIsRefusedBeforeAnyByte)
{
    range.omit_length();
    MemorySink sink;
    // TransferOptions{true} demands a length; a missing Content-Length fails with LengthUnknown
    // after one request, before any write or restart.
    EXPECT_THROW(downloader._transfer(range.url(), sink, std::nullopt, TransferOptions{true}), LengthUnknown);
    EXPECT_EQ(sink.writes, 0);
    EXPECT_EQ(sink.restarts, 0);
    EXPECT_EQ(range.requests().size(), 1u);

    // With the length back, the same sink takes the whole file.
    range.omit_length(false);
    EXPECT_EQ(downloader._transfer(range.url(), sink, std::nullopt, TransferOptions{true}).size,
              static_cast<long long>(FILE_SIZE));
}

TEST_F(ResumeTest, StallPastTheReadTimeoutResumesWhereItStopped)
{
    // The first answer stops for 5000ms after CUT bytes, longer than FAST's timeouts, so the read
    // times out and the retry resumes from CUT without a restart, well inside 20s.
    range.stall(1, CUT, 5000ms);
    MemorySink sink;
    const auto start = Clock::now();
    downloader._transfer(range.url(), sink, std::nullopt);
    EXPECT_LT(Clock::now() - start, 20s);
    EXPECT_EQ(sink.bytes, file);
    EXPECT_EQ(sink.restarts, 0);
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=300000-"}));
}

TEST(DownloadTransferTest, PartialAnswerToAPlainRequestIsNotTakenForTheFile)
{
    // A 206 for bytes 5-9 is the answer to a plain request for the whole; every attempt refuses
    // it, so nothing is ever written.
    RawResponder partial("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n"
                         "Connection: close\r\n\r\n56789");
    MemorySink sink;
    Downloader downloader([](int) {}, FAST);
    const std::string message =
        failure_of([&] { downloader._transfer(partial.base_url() + "/client.zip", sink, std::nullopt); });
    EXPECT_EQ(message.rfind("Download failed after 3 attempts: The server resumed ", 0), 0u) << message;
    EXPECT_EQ(sink.writes, 0);
}

// A partial answer shorter than it announced is a failed attempt, never the file; without a validator each
// attempt starts over, so the same short answer fails them all.
TEST(DownloadTransferTest, PartialAnswerShorterThanAnnouncedIsNotTakenForTheFile)
{
    struct Case {
        const char* name;
        std::string response;
        std::string error;
    };
    // The first answer has no Content-Length and ends 5 bytes into the 10 named. The second's
    // Content-Length of 5 falls short of its Content-Range. The third covers only 0-4 of a 10-byte
    // file.
    const Case cases[] = {
        {"cut before the end of its Content-Range",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nConnection: close\r\n\r\n01234",
         "The server sent 5 of the 10 bytes it announced for "},
        {"Content-Length shorter than its Content-Range",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 5\r\n"
         "Connection: close\r\n\r\n01234",
         "The server sent 5 of the 10 bytes it announced for "},
        {"range ending before the file does",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/10\r\nContent-Length: 5\r\n"
         "Connection: close\r\n\r\n01234",
         "The answer for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawResponder partial(c.response);
        MemorySink sink;
        Downloader downloader([](int) {}, FAST);
        const std::string message =
            failure_of([&] { downloader._transfer(partial.base_url() + "/client.zip", sink, std::nullopt); });
        EXPECT_EQ(message.rfind("Download failed after 3 attempts: " + c.error, 0), 0u) << message;
        // Three attempts with no validator make two restarts, one before each retry.
        EXPECT_EQ(sink.restarts, 2);
    }
}
