/*
 * Tests the HTTP client helpers. It covers charset parsing from Content-Type, the TLS option per
 * platform and decoding to UTF-8. It also runs http_get and http_get_stream against local servers.
 * These checks cover status and headers, short bodies and redirect loops. They also cover size
 * limits on both announced and streamed bodies, the total deadline, the stop flag, and request
 * headers and validators after a redirect.
 */
#include "http_client.h"
#include "launcher_error.h"
#include "loopback_server.h"
#include "range_server.h"
#include "stop_request.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(HttpClient, CharsetOfContentType)
{
    // The charset value comes back in lower case, with single or double quotes removed. Other
    // parameters and spaces are ignored, and an absent charset gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"text/plain", ""},
        {"text/plain; charset=utf-8", "utf-8"},
        {"text/plain;CHARSET=ISO-8859-1", "iso-8859-1"},
        {"text/plain; format=flowed; Charset=\"windows-1252\"", "windows-1252"},
        {"text/plain; charset='koi8-r' ; x=y", "koi8-r"},
        {"", ""},
    };
    for (const auto& [type, charset] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(charset_of(type), charset);
    }
}

TEST(HttpClient, TlsRevocationIsBestEffortOnWindowsOnly)
{
    // Schannel: a revoked certificate still fails, an unreachable CRL or OCSP responder does not.
    EXPECT_EQ(tls_ssl_options(true), CURLSSLOPT_REVOKE_BEST_EFFORT);
    // Masking with CURLSSLOPT_NO_REVOKE checks that this bit is not part of the option.
    EXPECT_EQ(tls_ssl_options(true) & CURLSSLOPT_NO_REVOKE, 0) << "revocation is still checked";
    // OpenSSL's defaults elsewhere: the launcher sets no option.
    EXPECT_EQ(tls_ssl_options(false), 0);
}

#ifdef _WIN32
// vcpkg.json builds curl with Schannel on Windows, which the option above is meant for.
TEST(HttpClient, WindowsCurlVerifiesThroughSchannel)
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
}
#endif

TEST(HttpClient, DecodesDeclaredCharsetToUtf8)
{
    // A single ISO-8859-1 byte becomes its two-byte UTF-8 form. An empty charset leaves the bytes
    // unchanged.
    EXPECT_EQ(decode_text("caf\xe9", "iso-8859-1"), "caf\xc3\xa9");
    EXPECT_EQ(decode_text("caf\xc3\xa9", ""), "caf\xc3\xa9");
    EXPECT_EQ(decode_text("\xef\xbb\xbfset", "utf-8"), "set") << "a byte-order mark is not text";
    EXPECT_THROW(decode_text("x", "no-such-charset"), LauncherError);
}

TEST(HttpClient, WholeBodyWithStatusAndHeaders)
{
    LoopbackServer srv;
    srv.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("nope", "text/plain; charset=utf-8");
    });
    // A 404 status does not throw. The status, headers and body come back as they are, within the
    // 1024-byte limit.
    const HttpResponse response = http_get(srv.base_url() + "/hello", HttpTimeouts::transfer(1000ms, 1000ms), 1024);
    EXPECT_EQ(response.head.status, 404);
    // content_length holds the header's text, not a number.
    EXPECT_EQ(response.head.content_length, "4");
    EXPECT_EQ(response.head.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, "nope");
}

TEST(HttpClient, ShortBodyAndEndlessRedirectsFail)
{
    LoopbackServer srv;
    srv.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            // /short sends 40 of the 100 promised bytes and closes, and /loop redirects to itself
            // without end; both must throw.
            sink.write("only forty bytes of the promised hundred", 40);
            return false;
        });
    });
    srv.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    for (const char* path : {"/short", "/loop"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(http_get(srv.base_url() + path, HttpTimeouts::transfer(1000ms, 1000ms), 1024), LauncherError);
    }
}

namespace {

// Serves `size` bytes of 'x' from /body: with a Content-Length, or chunked without one.
void serve_body(LoopbackServer& srv, const std::string& path, std::size_t size, bool with_length)
{
    srv.server().Get(path, [size, with_length](const httplib::Request&, httplib::Response& res) {
        if (with_length) {
            res.set_content(std::string(size, 'x'), "text/plain");
            return;
        }
        // The chunked provider sends blocks of up to 4096 bytes until offset reaches size, so no
        // Content-Length is ever announced.
        res.set_chunked_content_provider("text/plain", [size](size_t offset, httplib::DataSink& sink) {
            if (offset >= size) {
                sink.done();
                return true;
            }
            const std::string block(std::min<std::size_t>(4096, size - offset), 'x');
            return sink.write(block.data(), block.size());
        });
    });
}

} // namespace

TEST(HttpClient, BodyAboveTheLimitFailsWithoutBeingKept)
{
    constexpr std::size_t LIMIT = 64 * 1024;
    struct Case {
        const char* name;
        std::size_t size;
        bool with_length;
        bool too_large;
    };
    // Exactly the limit passes and one byte more fails, whether the size is announced or only
    // counted while streaming. The 8 MiB chunked case goes far past the limit.
    const Case cases[] = {
        {"exactly the limit, announced", LIMIT, true, false},       {"exactly the limit, chunked", LIMIT, false, false},
        {"one byte more, announced", LIMIT + 1, true, true},        {"one byte more, chunked", LIMIT + 1, false, true},
        {"eight megabytes, chunked", 8 * 1024 * 1024, false, true},
    };
    LoopbackServer srv;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        serve_body(srv, "/body" + std::to_string(i), cases[i].size, cases[i].with_length);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string url = srv.base_url() + "/body" + std::to_string(i);
        if (!c.too_large) {
            EXPECT_EQ(http_get(url, HttpTimeouts::transfer(2000ms, 2000ms), LIMIT).body.size(), c.size);
            continue;
        }
        try {
            http_get(url, HttpTimeouts::transfer(2000ms, 2000ms), LIMIT);
            ADD_FAILURE() << "expected BodyTooLarge";
        } catch (const BodyTooLarge& error) {
            // 64 * 1024 appears as "64 KiB" in the message, as size_limit_text formats it.
            EXPECT_EQ(error.what(), "Response from " + url + " is larger than 64 KiB.");
        }
    }
}

TEST(HttpClient, AnnouncedLengthAboveTheLimitFailsBeforeTheBody)
{
    // Promises a terabyte and sends ten bytes: only the announcement can have failed the request.
    RawResponder raw("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\nConnection: close\r\n\r\n0123456789");
    // The announced 10^12 bytes exceed the 1024-byte limit, while the ten bytes actually sent
    // would fit.
    EXPECT_THROW(http_get(raw.base_url() + "/motd.txt", HttpTimeouts::transfer(2000ms, 2000ms), 1024), BodyTooLarge);
}

TEST(HttpClient, SizeLimitText)
{
    const std::pair<std::size_t, const char*> cases[] = {
        {16 * 1024 * 1024, "16 MiB"}, {64 * 1024, "64 KiB"}, {1500, "1500 bytes"}, {3 * 1024 + 1, "3073 bytes"}};
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(size_limit_text(bytes), text);
    }
}

TEST(HttpClient, TrickledBodyEndsAtTheTotalDeadline)
{
    // Forty bytes a tenth of a second apart: never a second without data, four seconds in all.
    RawResponder raw("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'x'), 100ms);
    const auto started = std::chrono::steady_clock::now();
    try {
        http_get(raw.base_url() + "/manifest/manifest.json", HttpTimeouts::document(2000ms, 1000ms), 1024);
        ADD_FAILURE() << "expected a time-out";
    } catch (const LauncherError& error) {
        // The error reports 1 second, and the checks below expect the call to end well before the
        // four seconds the trickle would take.
        EXPECT_STREQ(error.what(), "Timed out after 1 second");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms) << "the whole trickle was read";
}

TEST(HttpClient, StopFlagEndsATransferThatWaitsForData)
{
    LoopbackServer srv;
    std::atomic<int> hits{0};
    srv.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        // The handler blocks for up to 30 s; stall ends sooner when the server is destroyed at the
        // end of the test.
        srv.stall(30000);
        res.set_content("late", "text/plain");
    });
    StopFlag stop{false};
    // Both timeouts are 20 s, far above the 10 s bound checked below.
    const HttpTimeouts timeouts = HttpTimeouts::transfer(20000ms, 20000ms, &stop);

    std::thread setter([&] {
        while (hits == 0)
            std::this_thread::sleep_for(10ms);
        // Waiting 200 ms after the request arrives means the client is already waiting for data
        // when the flag is set.
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(http_get(srv.base_url() + "/silent", timeouts, 1024), JobStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the read time-out ended it, not the flag";
    setter.join();

    // Already set: no request is made at all.
    EXPECT_THROW(http_get_stream(srv.base_url() + "/silent", timeouts, {}, {}), JobStopped);
    // hits is still 1, so the second call never reached the server.
    EXPECT_EQ(hits, 1);
}

TEST(HttpClient, SendsRequestHeadersAndReadsValidatorsOfTheFinalAnswer)
{
    LoopbackServer srv;
    // RangeServer serves the 16 bytes at /part and records each request's Range and If-Range
    // headers.
    RangeServer file(srv, "/part", "0123456789abcdef");
    srv.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("ETag", "\"of the redirect\"");
        res.set_redirect("/part");
    });
    std::string body;
    const HttpHead head = http_get_stream(srv.base_url() + "/old", HttpTimeouts::transfer(1000ms, 1000ms), {},
                                          [&](const char* data, std::size_t size) { body.append(data, size); }, 262144,
                                          {"Range: bytes=4-9", "If-Range: " + file.etag()});
    ASSERT_EQ(file.requests().size(), 1u);
    EXPECT_EQ(file.requests()[0].range, "bytes=4-9");
    EXPECT_EQ(file.requests()[0].if_range, file.etag());
    EXPECT_EQ(head.status, 206);
    // The ETag is the one from /part, not the redirect's own, so the validators come from the
    // final answer.
    EXPECT_EQ(head.etag, file.etag());
    EXPECT_EQ(head.last_modified, file.last_modified());
    // Bytes 4 to 9 of the 16 are "456789", returned with status 206.
    EXPECT_EQ(head.content_range, "bytes 4-9/16");
    EXPECT_EQ(body, "456789");
}
