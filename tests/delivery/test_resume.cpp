/*
 * Checks RangeServer, which serves one file at a path on a LoopbackServer for resumable-download
 * tests. It answers Range and If-Range with 206, 200 or 416 like a static file server, logs each
 * request's Range and If-Range, and injects faults scheduled by request number. Settings such as
 * ignore_range, omit_length, shift_ranges and send_validators stay in force until turned off, so
 * the second test applies them in order between requests.
 */
#include "loopback_server.h"
#include "range_server.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

// Fills the string with lower-case letters that depend on position, so a wrong offset shows as
// different bytes. For example byte 1 is 'h' because (7 + 0) % 26 = 7, and the i / 251 term shifts
// the pattern every 251 bytes.
std::string numbered_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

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
        // The body of a 416 answer is not compared.
        if (c.status != 416) {
            EXPECT_EQ(result->body, c.body);
        }
        EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
        EXPECT_EQ(result->get_header_value("ETag"), etag);
        EXPECT_EQ(result->get_header_value("Accept-Ranges"), "bytes");
    }
    // Entry 6, counting from zero, is the matching If-Range case, so the log must hold its headers
    // exactly as sent.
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
    // Requests are counted from 1 here. The first request is cut after 30000 bytes, and once the
    // second has been answered the served file becomes `changed`.
    range.cut(1, 30000);
    range.change_after(2, changed);
    httplib::Client client(srv.base_url());

    const auto cut = client.Get("/pack.zip");
    // A cut may show up as a failed result or as a short body, and either passes.
    EXPECT_TRUE(!cut || cut->body.size() < file.size()) << "request 1 must end early";

    const auto whole = client.Get("/pack.zip", {{"Range", "bytes=40000-"}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 206);
    EXPECT_EQ(whole->body, file.substr(40000));

    // The file changed after request 2, so the old ETag no longer matches. The whole new file
    // comes back with 200 and a different ETag.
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
    // With a shift of 5, bytes=10-19 is answered as bytes 15-24, still with 206. The total of
    // 50007 is 50000 plus the 7 bytes of "changed".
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
