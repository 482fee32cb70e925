/*
 * Tests the HTTP helpers. charset_of pulls the charset parameter out of a Content-Type value, and
 * decode_text turns bytes in a named charset into UTF-8. http_get fetches from a LoopbackServer
 * whose handlers each test registers before it sends the request. Every failure is expected as
 * LauncherError.
 */
#include "http_client.h"
#include "launcher_error.h"
#include "loopback_server.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(HttpClient, CharsetOfContentType)
{
    // Each pair is a Content-Type value and the charset expected from it. The parameter name
    // matches in any case, single or double quotes are stripped, the value is lower-cased and
    // other parameters before or after it are skipped.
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

TEST(HttpClient, DecodesDeclaredCharsetToUtf8)
{
    // 0xE9 is é in Latin-1 and becomes the two UTF-8 bytes C3 A9. An empty charset name passes
    // UTF-8 through unchanged.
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
    // A 404 still comes back as a response rather than a throw, and the head carries
    // Content-Length as text.
    const HttpResponse response = http_get(srv.base_url() + "/hello", HttpTimeouts{1000ms, 1000ms});
    EXPECT_EQ(response.head.status, 404);
    EXPECT_EQ(response.head.content_length, "4");
    EXPECT_EQ(response.head.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, "nope");
}

TEST(HttpClient, ShortBodyAndEndlessRedirectsFail)
{
    LoopbackServer srv;
    srv.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
        // The provider promises 100 bytes but writes 40 and returns false, so the connection ends
        // short of the declared length and http_get must throw rather than return a truncated
        // body.
        res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("only forty bytes of the promised hundred", 40);
            return false;
        });
    });
    // /loop redirects to itself, so following redirects never ends and http_get has to give up
    // with LauncherError.
    srv.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    for (const char* path : {"/short", "/loop"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(http_get(srv.base_url() + path, HttpTimeouts{1000ms, 1000ms}), LauncherError);
    }
}
