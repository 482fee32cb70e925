#include "downloader.h"
#include "failure_of.h"
#include "loopback_server.h"
#include "range_fetch.h"
#include "range_server.h"
#include "sha256.h"
#include "test_home.h"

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

std::string numbered_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

std::string sha256_of(const std::string& bytes)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex_digest();
}

const TransferTuning FAST{1000ms, 1000ms, 40ms};
constexpr std::size_t FILE_SIZE = 1000000;
constexpr std::size_t CUT = 300000;

// Keeps what it is sent in memory; `before_write` may throw to play a failing sink.
class MemorySink : public TransferSink {
public:
    void restart() override
    {
        if (before_restart)
            before_restart();
        ++restarts;
        bytes.clear();
    }
    void write(const char* data, std::size_t size) override
    {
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

class ResumeTest : public ::testing::Test {
protected:
    std::vector<std::string> ranges() const
    {
        std::vector<std::string> asked;
        for (const RangeServer::Seen& seen : range.requests())
            asked.push_back(seen.range);
        return asked;
    }

    const std::string file = numbered_bytes(FILE_SIZE);
    LoopbackServer srv;
    RangeServer range{srv, "/client.zip", file};
    std::vector<int> percents;
    std::vector<long long> received;
    Downloader downloader{[this](int value) { percents.push_back(value); }, FAST};

    void SetUp() override
    {
        downloader.set_byte_progress([this](long long bytes, long long) { received.push_back(bytes); });
    }
};

} // namespace

TEST(RangeServerTest, AnswersRangesLikeAStaticFileServer)
{
    const std::string file = numbered_bytes(1000);
    LoopbackServer srv;
    RangeServer range(srv, "/pack.zip", file);
    const std::string etag = range.etag();
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
        std::string body;
        std::string content_range;
    };
    const Case cases[] = {
        {"no range", {}, 200, file, ""},
        {"open range", {{"Range", "bytes=990-"}}, 206, file.substr(990), "bytes 990-999/1000"},
        {"closed range", {{"Range", "bytes=10-19"}}, 206, file.substr(10, 10), "bytes 10-19/1000"},
        {"suffix range", {{"Range", "bytes=-22"}}, 206, file.substr(978), "bytes 978-999/1000"},
        {"suffix longer than the file", {{"Range", "bytes=-5000"}}, 206, file, "bytes 0-999/1000"},
        {"past the end", {{"Range", "bytes=1000-"}}, 416, "", "bytes */1000"},
        {"If-Range matching",
         {{"Range", "bytes=500-"}, {"If-Range", etag}},
         206,
         file.substr(500),
         "bytes 500-999/1000"},
        {"If-Range by date",
         {{"Range", "bytes=500-"}, {"If-Range", range.last_modified()}},
         206,
         file.substr(500),
         "bytes 500-999/1000"},
        {"If-Range stale", {{"Range", "bytes=500-"}, {"If-Range", "\"other\""}}, 200, file, ""},
    };
    httplib::Client client(srv.base_url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = client.Get("/pack.zip", c.headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        if (c.status != 416) {
            EXPECT_EQ(result->body, c.body);
        }
        EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
        EXPECT_EQ(result->get_header_value("ETag"), etag);
        EXPECT_EQ(result->get_header_value("Accept-Ranges"), "bytes");
    }
    const auto seen = range.requests();
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen[6].range, "bytes=500-");
    EXPECT_EQ(seen[6].if_range, etag);
}

TEST(RangeServerTest, FaultsHappenOnTheRequestsTheyNamed)
{
    const std::string file = numbered_bytes(100000);
    const std::string changed = numbered_bytes(50000) + "changed";
    LoopbackServer srv;
    RangeServer range(srv, "/pack.zip", file);
    const std::string first_etag = range.etag();
    range.cut(1, 30000);
    range.change_after(2, changed);
    httplib::Client client(srv.base_url());

    const auto cut = client.Get("/pack.zip");
    EXPECT_TRUE(!cut || cut->body.size() < file.size()) << "request 1 must end early";

    const auto whole = client.Get("/pack.zip", {{"Range", "bytes=40000-"}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 206);
    EXPECT_EQ(whole->body, file.substr(40000));

    const auto after_change = client.Get("/pack.zip", {{"Range", "bytes=40000-"}, {"If-Range", first_etag}});
    ASSERT_TRUE(after_change);
    EXPECT_EQ(after_change->status, 200);
    EXPECT_EQ(after_change->body, changed);
    EXPECT_NE(after_change->get_header_value("ETag"), first_etag);

    range.ignore_range();
    range.omit_length();
    const auto ignored = client.Get("/pack.zip", {{"Range", "bytes=10-"}});
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->status, 200);
    EXPECT_EQ(ignored->body, changed);
    EXPECT_FALSE(ignored->has_header("Content-Length"));

    range.ignore_range(false);
    range.omit_length(false);
    range.shift_ranges(5);
    range.send_validators(false, false);
    const auto shifted = client.Get("/pack.zip", {{"Range", "bytes=10-19"}});
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->status, 206);
    EXPECT_EQ(shifted->get_header_value("Content-Range"), "bytes 15-24/50007");
    EXPECT_EQ(shifted->body, changed.substr(15, 10));
    EXPECT_FALSE(shifted->has_header("ETag"));
    EXPECT_FALSE(shifted->has_header("Last-Modified"));
}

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
        const std::string first_validator =
            c.name == std::string("last-modified only") ? served.last_modified() : served.etag();
        c.arrange(served);
        MemorySink sink;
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
            EXPECT_EQ(seen[i].if_range, c.ranges[i].empty() ? "" : first_validator) << "request " << i + 1;
        }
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
            EXPECT_EQ(seen.if_range, seen.range.empty() ? "" : served.etag());
        }
        EXPECT_EQ(asked, c.ranges);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "the percentage went backwards";
        EXPECT_TRUE(std::is_sorted(received.begin(), received.end())) << "the byte count went backwards";
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        EXPECT_NO_THROW(downloader._verify_size_and_sha(dest, static_cast<long long>(FILE_SIZE), sha256_of(file)));
    }
}

TEST_F(ResumeTest, TheSameCutWithRangeIgnoredFailsAfterThreeFruitlessAttempts)
{
    range.ignore_range();
    range.cut(RangeServer::EVERY_REQUEST, CUT);
    MemorySink sink;
    const std::string message = failure_of([&] { downloader._transfer(range.url(), sink, std::nullopt); });
    EXPECT_EQ(message.rfind("Download failed after 3 attempts: ", 0), 0u) << message;
    // The first attempt got somewhere; the three after it did not.
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=300000-", "bytes=300000-", "bytes=300000-"}));
}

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
                if (!std::exchange(failed, true))
                    throw LauncherError("Cannot empty the staging file: Permission denied");
            };
        } else {
            sink.before_write = [&] {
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
    EXPECT_THROW(downloader._transfer(range.url(), sink, std::nullopt, TransferOptions{true}), LengthUnknown);
    EXPECT_EQ(sink.writes, 0);
    EXPECT_EQ(sink.restarts, 0);
    EXPECT_EQ(range.requests().size(), 1u);

    range.omit_length(false);
    EXPECT_EQ(downloader._transfer(range.url(), sink, std::nullopt, TransferOptions{true}).size,
              static_cast<long long>(FILE_SIZE));
}

TEST_F(ResumeTest, StallPastTheReadTimeoutResumesWhereItStopped)
{
    range.stall(1, CUT, 5000ms);
    MemorySink sink;
    const auto start = Clock::now();
    downloader._transfer(range.url(), sink, std::nullopt);
    EXPECT_LT(Clock::now() - start, 20s);
    EXPECT_EQ(sink.bytes, file);
    EXPECT_EQ(sink.restarts, 0);
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=300000-"}));
}

TEST_F(ResumeTest, RangeReadsTakeOnlyWhatWasAsked)
{
    const HttpTimeouts timeouts = HttpTimeouts::transfer(1000ms, 1000ms);
    const RangeReply tail = fetch_tail(range.url(), 22, timeouts);
    EXPECT_TRUE(tail.honoured);
    EXPECT_EQ(tail.bytes, file.substr(FILE_SIZE - 22));
    EXPECT_EQ(tail.offset, static_cast<long long>(FILE_SIZE - 22));
    EXPECT_EQ(tail.total, static_cast<long long>(FILE_SIZE));
    EXPECT_EQ(tail.validator, range.etag());

    const RangeReply middle = fetch_range(range.url(), 1000, 1100, tail.validator, timeouts);
    EXPECT_TRUE(middle.honoured);
    EXPECT_EQ(middle.bytes, file.substr(1000, 100));
    EXPECT_EQ(middle.offset, 1000);

    const RangeReply near_end = fetch_range(range.url(), FILE_SIZE - 10, FILE_SIZE + 50, "", timeouts);
    EXPECT_TRUE(near_end.honoured);
    EXPECT_EQ(near_end.bytes, file.substr(FILE_SIZE - 10));

    const RangeReply past_end = fetch_range(range.url(), FILE_SIZE, FILE_SIZE + 50, "", timeouts);
    EXPECT_FALSE(past_end.honoured);
    EXPECT_EQ(past_end.total, static_cast<long long>(FILE_SIZE));

    range.change(numbered_bytes(5000));
    const RangeReply stale = fetch_range(range.url(), 1000, 1100, tail.validator, timeouts);
    EXPECT_FALSE(stale.honoured) << "the file changed since the validator";
    EXPECT_TRUE(stale.bytes.empty());

    range.ignore_range();
    const RangeReply ignored = fetch_tail(range.url(), 22, timeouts);
    EXPECT_FALSE(ignored.honoured);
    EXPECT_TRUE(ignored.bytes.empty());
    EXPECT_EQ(ignored.validator, range.etag());

    range.ignore_range(false);
    range.shift_ranges(3);
    EXPECT_FALSE(fetch_range(range.url(), 1000, 1100, "", timeouts).honoured) << "a 206 for other bytes";
}

TEST(RangeFetchTest, AnswersLongerThanAskedOrBrokenFail)
{
    const HttpTimeouts timeouts = HttpTimeouts::transfer(1000ms, 1000ms);
    RawResponder oversized("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nContent-Length: "
                           "100000000\r\nConnection: close\r\n\r\n" +
                           std::string(200000, 'x'));
    RawResponder endless("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 90-99/100\r\nTransfer-Encoding: "
                         "chunked\r\nConnection: close\r\n\r\n30000\r\n" +
                         std::string(0x30000, 'x') + "\r\n0\r\n\r\n");
    LoopbackServer srv;
    srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    struct Case {
        const char* name;
        std::function<RangeReply()> fetch;
        const char* error_part;
    };
    const Case cases[] = {
        {"Content-Length above the range",
         [&] { return fetch_range(oversized.base_url() + "/a", 0, 10, "", timeouts); }, "more than"},
        {"body above the range", [&] { return fetch_tail(endless.base_url() + "/a", 10, timeouts); }, "more than"},
        {"error status", [&] { return fetch_tail(srv.base_url() + "/missing", 10, timeouts); }, "HTTP Error 404"},
        {"refused",
         [&] { return fetch_tail("http://127.0.0.1:" + std::to_string(refused_port()) + "/a", 10, timeouts); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = failure_of([&] { c.fetch(); });
        EXPECT_NE(message, "(no failure)");
        EXPECT_NE(message.find(c.error_part), std::string::npos) << message;
    }
}

TEST(RangeFetchTest, ContentRangeAndValidatorsAreReadStrictly)
{
    struct Case {
        const char* value;
        bool valid;
        ContentRange range;
    };
    const Case cases[] = {
        {"bytes 0-9/100", true, {0, 9, 100}}, {"bytes 90-99/*", true, {90, 99, -1}},
        {"bytes 10-9/100", false, {}},        {"bytes 0-100/100", false, {}},
        {"bytes */100", false, {}},           {"items 0-9/100", false, {}},
        {"bytes -5-9/100", false, {}},        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<ContentRange> range = parse_content_range(c.value);
        ASSERT_EQ(range.has_value(), c.valid);
        if (range) {
            EXPECT_EQ(range->first, c.range.first);
            EXPECT_EQ(range->last, c.range.last);
            EXPECT_EQ(range->total, c.range.total);
        }
    }
    EXPECT_EQ(unsatisfied_range_total("bytes */4096"), 4096);
    EXPECT_EQ(unsatisfied_range_total("bytes 0-1/4096"), -1);

    HttpHead head;
    head.last_modified = "Tue, 01 Dec 2026 10:00:00 GMT";
    head.etag = "W/\"weak\"";
    EXPECT_EQ(validator_of(head), head.last_modified) << "If-Range takes only a strong ETag";
    head.etag = "\"strong\"";
    EXPECT_EQ(validator_of(head), "\"strong\"");
    EXPECT_EQ(validator_of(HttpHead{}), "");
}

TEST(DownloadTransferTest, PartialAnswerToAPlainRequestIsNotTakenForTheFile)
{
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
        EXPECT_EQ(sink.restarts, 2);
    }
}
