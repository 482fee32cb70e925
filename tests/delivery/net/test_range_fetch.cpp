/*
 * Checks that the test RangeServer answers range requests like a static file server, and that its
 * faults hit only the requests they name. It then tests the range readers fetch_tail and
 * fetch_range against that server and against canned raw answers, and ends with the parsers for
 * Content-Range and validators. Every check against RangeServer goes through a LoopbackServer, and
 * what each request carried is read back afterwards through requests(). RangeFetchTest needs no
 * fixture; ResumeTest supplies the shared file, server and downloader.
 */
#include "failure_of.h"
#include "loopback_server.h"
#include "range_fetch.h"
#include "range_server.h"
#include "test_resume_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace std::chrono_literals;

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
    // The suffix longer than the file is clamped to the whole: bytes=-5000 on 1000 bytes gives
    // 0-999. A start at 1000 is past the last index 999, so it gets 416 with only the total. A
    // stale If-Range turns the ranged request into a plain 200 with the whole body and no
    // Content-Range.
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
        // A 416 body is not compared; only its headers are.
        if (c.status != 416) {
            EXPECT_EQ(result->body, c.body);
        }
        EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
        // Every answer, whether 200, 206 or 416, must carry the same ETag and Accept-Ranges:
        // bytes, since the file never changes in this test.
        EXPECT_EQ(result->get_header_value("ETag"), etag);
        EXPECT_EQ(result->get_header_value("Accept-Ranges"), "bytes");
    }
    // One recorded request per Get, in case order, so index 6 is the "If-Range matching" case.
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
    // cut names request 1 and change_after names request 2, so request 2 still sees the first file
    // and request 3 sees the changed one.
    range.cut(1, 30000);
    range.change_after(2, changed);
    httplib::Client client(srv.base_url());

    const auto cut = client.Get("/pack.zip");
    // A cut may show up as a failed request or as a short body; either passes.
    EXPECT_TRUE(!cut || cut->body.size() < file.size()) << "request 1 must end early";

    const auto whole = client.Get("/pack.zip", {{"Range", "bytes=40000-"}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 206);
    EXPECT_EQ(whole->body, file.substr(40000));

    // The first ETag no longer matches after the change, so the server ignores the range and sends
    // the whole new file with a new ETag.
    const auto after_change = client.Get("/pack.zip", {{"Range", "bytes=40000-"}, {"If-Range", first_etag}});
    ASSERT_TRUE(after_change);
    EXPECT_EQ(after_change->status, 200);
    EXPECT_EQ(after_change->body, changed);
    EXPECT_NE(after_change->get_header_value("ETag"), first_etag);

    // With both faults on, the range is ignored and Content-Length is left out; the body is still
    // the whole changed file.
    range.ignore_range();
    range.omit_length();
    const auto ignored = client.Get("/pack.zip", {{"Range", "bytes=10-"}});
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->status, 200);
    EXPECT_EQ(ignored->body, changed);
    EXPECT_FALSE(ignored->has_header("Content-Length"));

    range.ignore_range(false);
    range.omit_length(false);
    // shift_ranges(5) serves the bytes 5 past those asked, so 10-19 comes back as 15-24; the total
    // 50007 is 50000 pattern bytes plus the 7 of "changed". Validators are off as well.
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

// The tail of 22 bytes starts at FILE_SIZE - 22 = 999978; the reply also reports the total and the
// server's ETag as the validator.
TEST_F(ResumeTest, RangeReadsTakeOnlyWhatWasAsked)
{
    const HttpTimeouts timeouts = HttpTimeouts::transfer(1000ms, 1000ms);
    const RangeReply tail = fetch_tail(range.url(), 22, timeouts);
    EXPECT_TRUE(tail.honoured);
    EXPECT_EQ(tail.bytes, file.substr(FILE_SIZE - 22));
    EXPECT_EQ(tail.offset, static_cast<long long>(FILE_SIZE - 22));
    EXPECT_EQ(tail.total, static_cast<long long>(FILE_SIZE));
    EXPECT_EQ(tail.validator, range.etag());

    // The end bound is exclusive: 1000 to 1100 yields the 100 bytes at offsets 1000 through 1099.
    const RangeReply middle = fetch_range(range.url(), 1000, 1100, tail.validator, timeouts);
    EXPECT_TRUE(middle.honoured);
    EXPECT_EQ(middle.bytes, file.substr(1000, 100));
    EXPECT_EQ(middle.offset, 1000);

    // An end past the file is clamped, so asking from FILE_SIZE - 10 to FILE_SIZE + 50 yields just
    // the last 10 bytes.
    const RangeReply near_end = fetch_range(range.url(), FILE_SIZE - 10, FILE_SIZE + 50, "", timeouts);
    EXPECT_TRUE(near_end.honoured);
    EXPECT_EQ(near_end.bytes, file.substr(FILE_SIZE - 10));

    // A start at the end is not honoured, yet the total is still reported.
    const RangeReply past_end = fetch_range(range.url(), FILE_SIZE, FILE_SIZE + 50, "", timeouts);
    EXPECT_FALSE(past_end.honoured);
    EXPECT_EQ(past_end.total, static_cast<long long>(FILE_SIZE));

    // After the file changes, the old validator no longer matches, so the reply is refused and
    // holds no bytes.
    range.change(numbered_bytes(5000));
    const RangeReply stale = fetch_range(range.url(), 1000, 1100, tail.validator, timeouts);
    EXPECT_FALSE(stale.honoured) << "the file changed since the validator";
    EXPECT_TRUE(stale.bytes.empty());

    // A server ignoring the range sends 200; the reply is refused with no bytes, but its validator
    // is still read.
    range.ignore_range();
    const RangeReply ignored = fetch_tail(range.url(), 22, timeouts);
    EXPECT_FALSE(ignored.honoured);
    EXPECT_TRUE(ignored.bytes.empty());
    EXPECT_EQ(ignored.validator, range.etag());

    range.ignore_range(false);
    // A 206 whose bytes start 3 past those asked is refused.
    range.shift_ranges(3);
    EXPECT_FALSE(fetch_range(range.url(), 1000, 1100, "", timeouts).honoured) << "a 206 for other bytes";
}

TEST(RangeFetchTest, AnswersLongerThanAskedOrBrokenFail)
{
    const HttpTimeouts timeouts = HttpTimeouts::transfer(1000ms, 1000ms);
    // Its Content-Length of 100000000 and its 200000 bytes of body are both far over the 10 bytes
    // named by Content-Range.
    RawResponder oversized("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nContent-Length: "
                           "100000000\r\nConnection: close\r\n\r\n" +
                           std::string(200000, 'x'));
    // The chunked body holds 0x30000 bytes against a range of 10.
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
    // Each fetch must fail, so its message differs from "(no failure)" and contains error_part;
    // the refused case has an empty error_part, which find matches at 0, so any failure passes.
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
    // Content-Range is inclusive of last, and a "*" total gives -1. Cases where last < first or
    // last >= total are refused, as are the unsatisfied form, another unit, a negative number and
    // an empty value.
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
    // A weak ETag (W/ prefix) falls back to Last-Modified; a strong ETag wins over it, and a head
    // with neither gives an empty validator.
    EXPECT_EQ(validator_of(head), head.last_modified) << "If-Range takes only a strong ETag";
    head.etag = "\"strong\"";
    EXPECT_EQ(validator_of(head), "\"strong\"");
    EXPECT_EQ(validator_of(HttpHead{}), "");
}
