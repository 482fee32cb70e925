/*
 * Tests for the readers and setters over a Settings object, without touching the disk. The readers
 * must take the values older files and hand edits leave, with defaults for wrong types and absent
 * keys. Writing back must keep foreign keys and key order and turn the list form of applied
 * updates into the object form. The transfer-rate readers and setters must clamp and reject bad
 * values, and background downloads stay on unless turned off.
 */
#include "install_record.h"
#include "launcher_settings.h"
#include "path_text.h"

#include <gtest/gtest.h>

namespace {

// A file as an older launcher and a hand edit leave it: a list of applied ids, only the old pack key, keys of
// other programs and odd types where text is expected.
Settings old_file()
{
    // The file has a capitalised profile, a number where a flag belongs, a number where text
    // belongs, an uppercase hash and list-form applied updates. It also has a foreign object key
    // and an uninstall request.
    return parse_settings_text(R"({"mod_manager": {"x": 1}, "wow_path": "/games/wow", "profile": "Full",
        "profile_locked": 1, "last_motd": 5, "applied_updates": ["u1", "u2"],
        "installed_addons_sha256": "ABCDEF", "play_command": "wine", "_request_uninstall": true})");
}

} // namespace

TEST(LauncherSettings, ReadsWhatOlderFilesHold)
{
    const Settings settings = old_file();
    EXPECT_EQ(install_folder_text(settings), "/games/wow");
    // The profile name comes back as stored, case included.
    EXPECT_EQ(chosen_profile(settings), "Full");
    EXPECT_TRUE(profile_locked(settings));
    // A number in last_motd is not converted to text; the reader returns no value.
    EXPECT_EQ(last_motd(settings), std::nullopt);
    EXPECT_EQ(play_command(settings), "wine");
    EXPECT_FALSE(shortcut_prompted(settings));
    // The hash comes from installed_addons_sha256 and is lowercased.
    EXPECT_EQ(recorded_pack_hash(settings), "abcdef");
    EXPECT_TRUE(applied_updates_in_list_form(settings));
    EXPECT_EQ(recorded_applied_updates(settings), parse_settings_text(R"({"u1": null, "u2": null})"));

    const Settings empty = Settings::object();
    // On an empty object each reader falls back: empty text, false, and an empty applied-updates
    // object.
    EXPECT_EQ(install_folder_text(empty), "");
    EXPECT_FALSE(profile_locked(empty));
    EXPECT_FALSE(applied_updates_in_list_form(empty));
    EXPECT_EQ(recorded_applied_updates(empty), Settings::object());
    EXPECT_EQ(recorded_pack_hash(empty), "");
}

TEST(LauncherSettings, WritesTheSameFileAsBeforeAndKeepsOtherKeys)
{
    Settings settings = old_file();
    // The user text has a "." part and a trailing slash. Both folder keys must hold the normal
    // form from normal_path_text instead.
    const std::filesystem::path folder = path_from_user_text(QStringLiteral("/games/wow2/./"));
    set_install_folder(settings, folder);
    lock_profile(settings, "minimal");
    set_last_motd(settings, "Hi");
    set_shortcut_prompted(settings);
    set_recorded_folder(settings, folder);
    // Passing the reader's result to the setter rewrites the list form as an object.
    set_applied_updates(settings, recorded_applied_updates(settings));
    // Per the expected text, both installed_pack_sha256 and the older installed_addons_sha256 end
    // up holding the new hash.
    set_recorded_pack_hash(settings, "aa");
    // Removes _request_uninstall, which the expected text no longer has.
    forget_uninstall_request(settings);

    const std::string folder_text = normal_path_text(folder).toStdString();
    Settings expected = parse_settings_text(R"({"mod_manager": {"x": 1}, "wow_path": "", "profile": "minimal",
        "profile_locked": true, "last_motd": "Hi", "applied_updates": {"u1": null, "u2": null},
        "installed_addons_sha256": "aa", "play_command": "wine", "shortcut_prompted": true, "installed_folder": "",
        "installed_pack_sha256": "aa"})");
    // The folder text depends on the platform's path form, so it is filled in after parsing
    // instead of inside the literal.
    expected["wow_path"] = folder_text;
    expected["installed_folder"] = folder_text;
    // Keys keep their places in the file; new ones follow in the order they were first written.
    EXPECT_EQ(settings_file_text(settings), settings_file_text(expected));
    EXPECT_FALSE(applied_updates_in_list_form(settings));
}

TEST(LauncherSettings, TransferRatesReadTolerantly)
{
    struct Case {
        const char* value; // JSON text of the key's value; nullptr: absent
        double mbps;
        long long bytes_per_second;
    } const cases[] = {
        {nullptr, 0, 0},
        {"0", 0, 0},
        {"4", 4, 4000000},
        {"2.5", 2.5, 2500000},
        {"0.1", 0.1, 100000},
        {"-3", 0, 0},
        {"\"4\"", 0, 0},
        {"true", 0, 0},
        {"null", 0, 0},
        {"[4]", 0, 0},
        {"1e300", MAX_SPEED_MBPS, 10000000000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        const std::string value = c.value ? c.value : "";
        // The value is placed under each key in turn, and the other key's reader must stay 0. In
        // bytes per second a rate is mbps times 1000000, so 2.5 gives 2500000. Negative, text,
        // boolean, null and array values read as 0, and 1e300 is clamped to MAX_SPEED_MBPS.
        const Settings limit = parse_settings_text(c.value ? R"({"speed_limit_mbps": )" + value + "}" : "{}");
        EXPECT_DOUBLE_EQ(speed_limit_mbps(limit), c.mbps);
        EXPECT_EQ(transfer_speed_limit(limit), c.bytes_per_second);
        EXPECT_EQ(while_playing_limit(limit), 0) << "each key is its own";
        const Settings playing = parse_settings_text(c.value ? R"({"while_playing_mbps": )" + value + "}" : "{}");
        EXPECT_DOUBLE_EQ(while_playing_mbps(playing), c.mbps);
        EXPECT_EQ(while_playing_limit(playing), c.bytes_per_second);
        EXPECT_EQ(transfer_speed_limit(playing), 0);
    }
}

TEST(LauncherSettings, BackgroundDownloadsAreOnUnlessTurnedOff)
{
    // Only false or 0 turns downloads off. An absent key, null and text keep them on.
    const std::pair<const char*, bool> cases[] = {
        {"{}", true},
        {R"({"background_downloads": true})", true},
        {R"({"background_downloads": false})", false},
        {R"({"background_downloads": 0})", false},
        {R"({"background_downloads": 1})", true},
        {R"({"background_downloads": "no"})", true},
        {R"({"background_downloads": null})", true},
    };
    for (const auto& [text, on] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(background_downloads(parse_settings_text(text)), on);
    }
}

TEST(LauncherSettings, TransferSettersWriteOnlyTheirKeys)
{
    // The junk under speed_limit_mbps is replaced by a number. A negative while-playing rate is
    // stored as 0.0, and no other key changes.
    Settings settings = parse_settings_text(R"({"wow_path": "/games/wow", "speed_limit_mbps": "junk"})");
    set_speed_limit_mbps(settings, 2.5);
    set_background_downloads(settings, false);
    set_while_playing_mbps(settings, -1);
    EXPECT_EQ(settings, parse_settings_text(R"({"wow_path": "/games/wow", "speed_limit_mbps": 2.5,
        "background_downloads": false, "while_playing_mbps": 0.0})"));
    EXPECT_EQ(transfer_speed_limit(settings), 2500000);
    EXPECT_FALSE(background_downloads(settings));
    EXPECT_EQ(while_playing_limit(settings), 0);
    // A huge rate is clamped when written, just as 1e300 was clamped when read.
    set_while_playing_mbps(settings, 1e9);
    EXPECT_DOUBLE_EQ(while_playing_mbps(settings), MAX_SPEED_MBPS);
}
