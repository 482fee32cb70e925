#include "failure_of.h"
#include "launcher_error.h"
#include "loopback_server.h"
#include "manifest.h"
#include "timestamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace std::chrono_literals;

TEST(Manifest, ReadsTheObjectAndRejectsEverythingElse)
{
    LoopbackServer srv;
    std::string body;
    srv.server().Get(MANIFEST_PATH, [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    body = R"({"updates": [{"id": "u1"}], "motd_url": "/motd.txt", "zeta": 1, "alpha": 2})";
    const Settings manifest = read_manifest(srv.base_url(), 2000ms);
    EXPECT_EQ(manifest["updates"][0]["id"], "u1");
    EXPECT_EQ(manifest.begin().key(), "updates") << "members keep their order";

    for (const char* bad : {"not json", "[1, 2]", ""}) {
        SCOPED_TRACE(bad);
        body = bad;
        EXPECT_THROW(read_manifest(srv.base_url(), 2000ms), LauncherError);
    }
    EXPECT_THROW(read_manifest("http://127.0.0.1:" + std::to_string(refused_port()), 500ms), LauncherError);
}

TEST(Manifest, UpdateIdAndSizeReading)
{
    const std::pair<Settings, std::string> ids[] = {
        {{{"id", "  u1 "}}, "u1"}, {{{"id", 42}}, "42"},    {{{"id", "   "}}, ""},
        {{{"name", "x"}}, ""},     {{{"id", nullptr}}, ""},
    };
    for (const auto& [entry, id] : ids) {
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(update_id(entry), id);
    }
    const std::pair<Settings, std::optional<long long>> sizes[] = {
        {{{"size", 800}}, 800},
        {{{"size", "800"}}, 800},
        {{{"size", 5000000000LL}}, 5000000000LL},
        {{{"size", 0}}, std::nullopt},
        {{{"size", "0"}}, std::nullopt},
        {{{"size", nullptr}}, std::nullopt},
        {{{"size", "12kb"}}, std::nullopt},
        {{{"size", 2048.0}}, 2048},
        {{{"size", 2048.5}}, std::nullopt},
        {{{"size", -4.0}}, std::nullopt},
        {{{"size", 1.7e76}}, std::nullopt},
        {{{"size", 9.3e18}}, std::nullopt},
        {{{"size", std::numeric_limits<double>::infinity()}}, std::nullopt},
        {{{"size", std::numeric_limits<double>::quiet_NaN()}}, std::nullopt},
        {{{"url", "/x"}}, std::nullopt},
    };
    for (const auto& [entry, size] : sizes) {
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(manifest_size(entry), size);
    }
}

TEST(Manifest, PendingUpdateRule)
{
    struct Case {
        const char* name;
        Settings entry;
        Settings applied_value; // the map's value for u1
        PendingState expected;
    };
    const Case cases[] = {
        {"id not in the map", {{"id", "u2"}}, nullptr, PendingState::pending},
        {"applied at an unknown time",
         {{"id", "u1"}, {"released_at", "2030-01-01T00:00:00Z"}},
         nullptr,
         PendingState::not_pending},
        {"released after it was applied",
         {{"id", "u1"}, {"released_at", "2025-03-02T00:00:00Z"}},
         "2025-03-01T12:00:00+00:00",
         PendingState::pending},
        {"released at the same instant",
         {{"id", "u1"}, {"released_at", "2025-03-01T13:00:00+01:00"}},
         "2025-03-01T12:00:00+00:00",
         PendingState::not_pending},
        {"released earlier",
         {{"id", "u1"}, {"released_at", "2025-02-01T00:00:00Z"}},
         "2025-03-01T12:00:00+00:00",
         PendingState::not_pending},
        {"no release time", {{"id", "u1"}}, "2025-03-01T12:00:00+00:00", PendingState::not_pending},
        {"unreadable release time",
         {{"id", "u1"}, {"released_at", "soon"}},
         "2025-03-01T12:00:00+00:00",
         PendingState::not_pending},
        {"release time with spaces",
         {{"id", "u1"}, {"released_at", " 2025-03-02T00:00:00Z "}},
         "2025-03-01T12:00:00+00:00",
         PendingState::pending},
        {"unreadable applied time",
         {{"id", "u1"}, {"released_at", "2025-03-02T00:00:00Z"}},
         "yesterday",
         PendingState::not_pending},
        {"blank id", {{"id", "   "}}, nullptr, PendingState::ignored},
        {"no id", {{"url", "/u.zip"}}, nullptr, PendingState::ignored},
        {"id with surrounding spaces", {{"id", "  u1  "}}, nullptr, PendingState::not_pending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings applied = Settings::object();
        applied["u1"] = c.applied_value;
        EXPECT_EQ(pending_state(c.entry, applied), c.expected);
    }
}

TEST(Manifest, ParseManifestTable)
{
    const std::pair<const char*, bool> cases[] = {
        {R"({"updates": []})", true},
        {"{}", true},
        {"not json", false},
        {"[1, 2]", false},
        {"", false},
        {"null", false},
        {"\"text\"", false},
        {R"({"a": 1} trailing)", false},
    };
    for (const auto& [body, ok] : cases) {
        SCOPED_TRACE(body);
        if (ok)
            EXPECT_TRUE(parse_manifest(body).is_object());
        else
            EXPECT_THROW(parse_manifest(body), LauncherError);
    }
    EXPECT_EQ(failure_of([] { parse_manifest("[1]"); }), "Manifest is not a JSON object.");
}

TEST(Manifest, LargerThanTheLimitFailsWithOneLine)
{
    // Valid JSON just over the limit, with and without a Content-Length.
    const std::string body = R"({"pad": ")" + std::string(MAX_MANIFEST_BYTES, ' ') + R"("})";
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "announced" : "chunked");
        LoopbackServer srv;
        srv.server().Get(MANIFEST_PATH, [&](const httplib::Request&, httplib::Response& res) {
            if (with_length) {
                res.set_content(body, "application/json");
                return;
            }
            res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
            });
        });
        EXPECT_EQ(failure_of([&] { read_manifest(srv.base_url(), 5000ms); }), "Manifest is larger than 16 MiB.");
    }
}

TEST(Manifest, TrickledManifestEndsAtTheDeadline)
{
    const std::string json = R"({"updates": []})";
    RawResponder raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json, 100ms);
    EXPECT_EQ(failure_of([&] { read_manifest(raw.base_url(), HttpTimeouts::document(2000ms, 1000ms)); }),
              "Timed out after 1 second");
}

TEST(Manifest, AppliedTimeIsNeverBeforeTheRelease)
{
    using namespace std::chrono;
    const auto now = sys_days{2025y / March / 1} + 12h; // the player's clock
    struct Case {
        const char* name;
        Settings released_at; // null: absent
        std::string recorded; // the instant recorded, as UTC text
    };
    const Case cases[] = {
        {"no release time", nullptr, "2025-03-01T12:00:00Z"},
        {"released before now", "2025-02-01T00:00:00Z", "2025-03-01T12:00:00Z"},
        {"released an hour ahead of the player's clock", "2025-03-01T14:00:00+01:00", "2025-03-01T13:00:00Z"},
        {"a fraction ahead is rounded up", "2025-03-01T13:00:00.250Z", "2025-03-01T13:00:01Z"},
        {"unreadable release time", "soon", "2025-03-01T12:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings entry = {{"id", "u1"}};
        if (!c.released_at.is_null())
            entry["released_at"] = c.released_at;
        const std::string stamp = applied_time_for(entry, now + 400ms);

        EXPECT_EQ(parse_iso_dt(stamp), parse_iso_dt(c.recorded)) << stamp;
        // Local time to whole seconds with the offset, as now_iso writes it.
        EXPECT_EQ(stamp.size(), now_iso().size()) << stamp;
        EXPECT_EQ(stamp.find('.'), std::string::npos) << stamp;
        const Settings applied = {{"u1", stamp}};
        EXPECT_EQ(pending_state(entry, applied), PendingState::not_pending);
        // A later re-publication is noticed.
        if (parse_iso_dt(c.released_at)) {
            Settings republished = entry;
            republished["released_at"] = format_iso(floor<seconds>(*parse_iso_dt(stamp)) + 1s, 0);
            EXPECT_EQ(pending_state(republished, applied), PendingState::pending);
        }
    }
}
