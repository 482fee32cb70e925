/*
 * Tests the trust file that sits beside the settings and holds the highest accepted manifest
 * sequence and the manifest key rotation. record_trust merges a new sequence and rotation into the
 * state that load_trust_state reads. A damaged or unreadable settings file cannot disturb that
 * state. A damaged or unreadable trust file makes both calls throw LauncherError and is left as
 * found. Values an older launcher stored in the settings are moved over once.
 */
#include "config_store.h"
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"
#include "test_home.h"
#include "trust_store.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own TestHome, so the trust and settings files start out absent.
class TrustStore : public ::testing::Test {
protected:
    TestHome home;
};

// Returns the LauncherError message, or "(no failure)"; an exception of any other type escapes and
// fails the test.
std::string load_failure()
{
    try {
        load_trust_state();
    } catch (const LauncherError& e) {
        return e.what();
    }
    return "(no failure)";
}

} // namespace

TEST_F(TrustStore, LivesBesideTheSettingsAndStartsEmpty)
{
    EXPECT_EQ(trust_file_path(), locations().CONFIG_DIR / "trust.json");
    EXPECT_EQ(load_trust_state(), TrustState());
    // Loading a missing trust file gives the empty state without creating the file.
    EXPECT_FALSE(fs::exists(trust_file_path()));
}

TEST_F(TrustStore, RecordsNeverLowerTheSequenceAndKeepTheRotation)
{
    // The sequence takes the larger of the stored and given values, and empty key arguments keep
    // the stored rotation. So 7 then 3 stays 7, and 0 with keys sets the keys but keeps 7.
    EXPECT_EQ(record_trust(7, "", ""), (TrustState{7, "", ""}));
    EXPECT_EQ(record_trust(3, "", ""), (TrustState{7, "", ""}));
    EXPECT_EQ(record_trust(0, "new-key", "old-key"), (TrustState{7, "new-key", "old-key"}));
    EXPECT_EQ(record_trust(9, "", ""), (TrustState{9, "new-key", "old-key"}));
    EXPECT_EQ(load_trust_state(), (TrustState{9, "new-key", "old-key"}));
    // The file holds manifest_sequence and a manifest_key object with built_in and key, in the
    // same text form that settings_file_text gives.
    EXPECT_EQ(read_bytes(trust_file_path()),
              settings_file_text(
                  {{"manifest_sequence", 9}, {"manifest_key", {{"built_in", "old-key"}, {"key", "new-key"}}}}));
}

// The settings file reads as empty when it is damaged and is replaced by the next save; the trust file is not.
TEST_F(TrustStore, ADamagedOrLostSettingsFileChangesNothing)
{
    record_trust(12, "new-key", "old-key");
    // Each of these texts is unreadable or the wrong shape for settings. Neither reading it nor
    // the save that replaces it changes the trust state.
    for (const char* settings : {"{not json", "", "[1]"}) {
        SCOPED_TRACE(settings);
        write_bytes(locations().CONFIG_PATH, settings);
        EXPECT_EQ(load_trust_state(), (TrustState{12, "new-key", "old-key"}));
        save_config({{"profile", "full"}});
        EXPECT_EQ(load_trust_state(), (TrustState{12, "new-key", "old-key"}));
    }
    fs::remove(locations().CONFIG_PATH);
    EXPECT_EQ(load_trust_state(), (TrustState{12, "new-key", "old-key"}));
}

// A damaged trust file is never read as "nothing accepted yet", nor written over.
TEST_F(TrustStore, ADamagedTrustFileRefusesAndStaysAsItIs)
{
    // Damage covers: empty or cut JSON; a non-object; a sequence that is negative, text,
    // fractional or too large; a manifest_key that is not an object, has an empty key or lacks
    // built_in; and raw NUL bytes.
    const std::string damaged[] = {
        "",
        "{\"manifest_sequence\": 7",
        "[7]",
        "{\"manifest_sequence\": -1}",
        "{\"manifest_sequence\": \"7\"}",
        "{\"manifest_sequence\": 7.5}",
        "{\"manifest_sequence\": 18446744073709551615}",
        "{\"manifest_key\": \"key\"}",
        "{\"manifest_key\": {\"key\": \"\", \"built_in\": \"old\"}}",
        "{\"manifest_key\": {\"key\": \"new\"}}",
        std::string("\0\0\0\0", 4),
    };
    const std::string message = "The launcher's trust file " + normal_path_text(trust_file_path()).toStdString() +
                                " is damaged; signed updates stay refused until it is restored or deleted.";
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        write_bytes(trust_file_path(), text);
        EXPECT_EQ(load_failure(), message);
        // Recording over a damaged file must throw too, and the bytes on disk must stay exactly as
        // written.
        EXPECT_THROW(record_trust(20, "k", "b"), LauncherError);
        EXPECT_EQ(read_bytes(trust_file_path()), text);
    }
}

TEST_F(TrustStore, AnUnopenableTrustFileRefuses)
{
    // A directory at the trust file's path cannot be read as a file, which gives the read failure
    // rather than the damaged-file message.
    fs::create_directories(trust_file_path());
    EXPECT_NE(load_failure().find("Cannot read the launcher's trust file " +
                                  normal_path_text(trust_file_path()).toStdString()),
              std::string::npos);
    EXPECT_THROW(record_trust(20, "", ""), LauncherError);
}

// What an older launcher left in the settings is taken over once: the higher sequence wins, a rotation the trust
// file already holds stays, and the keys leave the settings while the player's keys stay.
TEST_F(TrustStore, ValuesInTheSettingsAreTakenOverOnce)
{
    const Settings old_rotation{{"built_in", "k0"}, {"key", "k1"}};
    struct Case {
        const char* name;
        std::optional<TrustState> file;
        Settings settings;
        TrustState expected;
    };
    // Each case writes a trust file (or none) and a settings file holding old keys plus wow_path.
    // Once load_trust_state has run, the higher sequence has won. A rotation already in the trust
    // file is kept, otherwise the rotation from the settings is adopted. Values of the wrong type
    // are dropped.
    const Case cases[] = {
        {"settings only", std::nullopt, {{"manifest_sequence", 5}, {"manifest_key", old_rotation}}, {5, "k1", "k0"}},
        {"settings higher", TrustState{3, "", ""}, {{"manifest_sequence", 5}}, {5, "", ""}},
        {"trust file higher", TrustState{8, "", ""}, {{"manifest_sequence", 5}}, {8, "", ""}},
        {"rotation of the trust file stays",
         TrustState{8, "k2", "k0"},
         {{"manifest_key", old_rotation}},
         {8, "k2", "k0"}},
        {"rotation joins the trust file", TrustState{8, "", ""}, {{"manifest_key", old_rotation}}, {8, "k1", "k0"}},
        {"unusable settings values add nothing",
         TrustState{4, "", ""},
         {{"manifest_sequence", "99"}, {"manifest_key", "k9"}},
         {4, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case, nested in the fixture's, so no case sees files that another
        // case left.
        TestHome fresh;
        if (c.file)
            record_trust(c.file->sequence, c.file->rotation, c.file->built_in);
        Settings settings = c.settings;
        settings["wow_path"] = "/games/wow";
        save_config(settings);

        EXPECT_EQ(load_trust_state(), c.expected);
        // Afterwards the settings hold only wow_path: the trust keys are removed from them whether
        // or not they were used.
        EXPECT_EQ(load_config(), Settings({{"wow_path", "/games/wow"}}));
        EXPECT_EQ(parse_trust_text(read_bytes(trust_file_path())), c.expected);

        // Once taken over, a lower value found in the settings later lowers nothing.
        update_config([](Settings& current) { current["manifest_sequence"] = 1; });
        EXPECT_EQ(load_trust_state(), c.expected);
    }
}
