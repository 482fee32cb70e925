/*
 * Tests the manifest reader. read_manifest fetches MANIFEST_PATH from a base URL and accepts only
 * a JSON object. update_id and manifest_size read fields of one update entry. pending_state takes
 * an entry and the applied map, which maps an update id to the time it was applied, and decides
 * whether the update still needs applying.
 */
#include "launcher_error.h"
#include "loopback_server.h"
#include "manifest.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Manifest, ReadsTheObjectAndRejectsEverythingElse)
{
    LoopbackServer srv;
    // The handler captures body by reference, so each later assignment changes what the next
    // request is answered with.
    std::string body;
    srv.server().Get(MANIFEST_PATH, [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    body = R"({"updates": [{"id": "u1"}], "motd_url": "/motd.txt", "zeta": 1, "alpha": 2})";
    const Settings manifest = read_manifest(srv.base_url(), 2000ms);
    EXPECT_EQ(manifest["updates"][0]["id"], "u1");
    // "zeta" comes before "alpha" in the body, so a first key of "updates" shows that Settings
    // keeps insertion order rather than sorting.
    EXPECT_EQ(manifest.begin().key(), "updates") << "members keep their order";

    // Non-JSON text, a JSON array and an empty body must all throw.
    for (const char* bad : {"not json", "[1, 2]", ""}) {
        SCOPED_TRACE(bad);
        body = bad;
        EXPECT_THROW(read_manifest(srv.base_url(), 2000ms), LauncherError);
    }
    // A port from refused_port() with a 500 ms limit shows that a failed connection also surfaces
    // as LauncherError.
    EXPECT_THROW(read_manifest("http://127.0.0.1:" + std::to_string(refused_port()), 500ms), LauncherError);
}

TEST(Manifest, UpdateIdAndSizeReading)
{
    // An id is trimmed and a number becomes its decimal text. A blank, missing or null id gives an
    // empty string.
    const std::pair<Settings, std::string> ids[] = {
        {{{"id", "  u1 "}}, "u1"},
        {{{"id", 42}}, "42"},
        {{{"id", "   "}}, ""},
        {{{"name", "x"}}, ""},
        {{{"id", nullptr}}, ""},
    };
    for (const auto& [entry, id] : ids) {
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(update_id(entry), id);
    }
    // A size is accepted as a positive number or as its digits in a string, including values past
    // 32 bits. Zero, null, text with a unit and a missing field give no size.
    const std::pair<Settings, std::optional<long long>> sizes[] = {
        {{{"size", 800}}, 800},
        {{{"size", "800"}}, 800},
        {{{"size", 5000000000LL}}, 5000000000LL},
        {{{"size", 0}}, std::nullopt},
        {{{"size", "0"}}, std::nullopt},
        {{{"size", nullptr}}, std::nullopt},
        {{{"size", "12kb"}}, std::nullopt},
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
    // A null applied value still puts u1 in the map, meaning applied at an unknown time. A missing
    // id is pending. A known id is pending only when both times read and the release is strictly
    // later: 13:00+01:00 equals 12:00+00:00, so it is not pending. An id that is empty after
    // trimming is ignored.
    const Case cases[] = {
        {"id not in the map", {{"id", "u2"}}, nullptr, PendingState::pending},
        {"applied at an unknown time", {{"id", "u1"}, {"released_at", "2030-01-01T00:00:00Z"}}, nullptr,
         PendingState::not_pending},
        {"released after it was applied", {{"id", "u1"}, {"released_at", "2025-03-02T00:00:00Z"}},
         "2025-03-01T12:00:00+00:00", PendingState::pending},
        {"released at the same instant", {{"id", "u1"}, {"released_at", "2025-03-01T13:00:00+01:00"}},
         "2025-03-01T12:00:00+00:00", PendingState::not_pending},
        {"released earlier", {{"id", "u1"}, {"released_at", "2025-02-01T00:00:00Z"}}, "2025-03-01T12:00:00+00:00",
         PendingState::not_pending},
        {"no release time", {{"id", "u1"}}, "2025-03-01T12:00:00+00:00", PendingState::not_pending},
        {"unreadable release time", {{"id", "u1"}, {"released_at", "soon"}}, "2025-03-01T12:00:00+00:00",
         PendingState::not_pending},
        {"release time with spaces", {{"id", "u1"}, {"released_at", " 2025-03-02T00:00:00Z "}},
         "2025-03-01T12:00:00+00:00", PendingState::pending},
        {"unreadable applied time", {{"id", "u1"}, {"released_at", "2025-03-02T00:00:00Z"}}, "yesterday",
         PendingState::not_pending},
        {"blank id", {{"id", "   "}}, nullptr, PendingState::ignored},
        {"no id", {{"url", "/u.zip"}}, nullptr, PendingState::ignored},
        {"id with surrounding spaces", {{"id", "  u1  "}}, nullptr, PendingState::not_pending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh object, and u1 is assigned even when its value is null, so u1 is
        // always present in the map.
        Settings applied = Settings::object();
        applied["u1"] = c.applied_value;
        EXPECT_EQ(pending_state(c.entry, applied), c.expected);
    }
}
