#include "config_store.h"
#include "launcher_host.h"
#include "launcher_setup.h"
#include "locations.h"
#include "modal_watcher.h"
#include "path_text.h"
#include "signed_manifest.h"
#include "test_signed_scenario.h"
#include "trust_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The window's side of an uninstall: only the folder it removes matters here.
class UninstallHost : public LauncherHost {
public:
    QWidget* dialog_parent() override { return nullptr; }
    std::filesystem::path install_folder() const override { return {}; }
    void set_install_folder(const std::filesystem::path&) override {}
    QString profile() const override { return {}; }
    void set_profile(const QString&) override {}
    bool profile_locked() const override { return false; }
    void set_profile_locked(bool) override {}
    void clear_settings_copy() override {}
    void set_status(const QString&) override {}
    void set_progress(int) override {}
    void check_for_updates() override {}
    bool job_running() const override { return false; }
    void start_repair() override {}
    void close_later(int) override {}
};

// The player's uninstall of the folder recorded in the settings, as the options dialog runs it.
void uninstall()
{
    UninstallHost host;
    LauncherSetup setup(host, false);
    EXPECT_EQ(capture_message_box([&] { setup._perform_uninstall(); }).title, QStringLiteral("Uninstalled"));
}

} // namespace

// Old key K0 built in. The operator rotates to K1 with a manifest K0 signs that names K1; from then on
// K1 is trusted and K0 no longer is, until a launcher built with another key starts over from that one.
TEST(SignedContent, RotationToANamedKeyAndNoOtherWay)
{
    SignedScenario s;
    const Ed25519KeyPair old_key = s.key;
    const Ed25519KeyPair new_key = generate_ed25519_key();

    s.sequence = 2;
    s.rotate_to(new_key, {&old_key, &new_key});
    ASSERT_TRUE(s.run_signed().ok);
    EXPECT_EQ(load_trust_state(), (TrustState{2, new_key.public_text, old_key.public_text}));
    EXPECT_EQ(trusted_manifest_key(old_key.public_text, load_trust_state()), new_key.public_text);

    s.sequence = 3;
    s.sign({&new_key});
    const JobResult after = s.run_signed();
    EXPECT_TRUE(after.ok) << after.message;

    s.sequence = 4;
    s.sign({&old_key});
    EXPECT_EQ(s.run_signed().message, UNSIGNED_MANIFEST_MESSAGE);
    EXPECT_EQ(s.check_signed(), std::make_pair(false, QString()));

    // A new build that carries its own key ignores a rotation recorded from another.
    const Ed25519KeyPair rebuilt = generate_ed25519_key();
    EXPECT_EQ(trusted_manifest_key(rebuilt.public_text, load_trust_state()), rebuilt.public_text);
}

TEST(SignedContent, RotationWrittenByTheUpdateCheckAlready)
{
    SignedScenario s;
    const Ed25519KeyPair new_key = generate_ed25519_key();
    s.rotate_to(new_key, {&s.key});
    EXPECT_TRUE(s.check_signed().first);
    EXPECT_EQ(trusted_manifest_key(s.key.public_text, load_trust_state()), new_key.public_text);
    EXPECT_EQ(load_trust_state().sequence, 1);
}

// Whatever happens to the settings file, an older signed manifest stays refused and a rotated key stays the
// only one trusted: a damaged settings file reads as empty, and an uninstall removes it.
TEST(SignedContent, AReplayIsRefusedAfterTheSettingsAreLost)
{
    struct Case {
        const char* name;
        std::function<void(SignedScenario&)> lose;
    };
    const Case cases[] = {
        {"settings damaged", [](SignedScenario&) { write_bytes(locations().CONFIG_PATH, "{\"wow_path\": "); }},
        {"settings deleted", [](SignedScenario&) { std::filesystem::remove(locations().CONFIG_PATH); }},
        {"uninstalled",
         [](SignedScenario& s) {
             uninstall();
             ASSERT_FALSE(std::filesystem::exists(s.install));
             ASSERT_FALSE(std::filesystem::exists(locations().CONFIG_PATH));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignedScenario s;
        const Ed25519KeyPair old_key = s.key;
        const Ed25519KeyPair new_key = generate_ed25519_key();
        s.sequence = 5;
        s.rotate_to(new_key, {&old_key, &new_key});
        ASSERT_TRUE(s.run_signed().ok);
        c.lose(s);
        const std::vector<std::string> installed = tree_of(s.install);

        s.sequence = 4;
        s.sign({&new_key});
        const JobResult replay = s.run_signed();
        EXPECT_EQ(replay.message, "The update server's manifest is older than one this launcher has already accepted "
                                  "(sequence 4, accepted 5).");
        EXPECT_EQ(s.check_signed(), std::make_pair(false, QString()));
        EXPECT_EQ(tree_of(s.install), installed);

        s.sequence = 6;
        s.sign({&old_key});
        EXPECT_EQ(s.run_signed().message, UNSIGNED_MANIFEST_MESSAGE);
        EXPECT_EQ(tree_of(s.install), installed);

        s.sign({&new_key});
        const JobResult newer = s.run_signed();
        EXPECT_TRUE(newer.ok) << newer.message;
    }
}

// A damaged trust file is not taken for "nothing accepted yet": signed content stays refused, the file as it was.
TEST(SignedContent, ADamagedTrustFileRefusesSignedContent)
{
    SignedScenario s;
    s.sign();
    write_bytes(trust_file_path(), "{\"manifest_sequence\": 9");
    const JobResult result = s.run_signed();
    EXPECT_EQ(result.message, "The launcher's trust file " + normal_path_text(trust_file_path()).toStdString() +
                                  " is damaged; signed updates stay refused until it is restored or deleted.");
    EXPECT_TRUE(tree_of(s.install).empty());
    EXPECT_EQ(s.check_signed(), std::make_pair(false, QString()));
    EXPECT_EQ(trust_bytes(), "{\"manifest_sequence\": 9");
}

// An older launcher kept the sequence in its settings: it still counts, also once the settings are damaged.
TEST(SignedContent, ASequenceKeptInOlderSettingsStillCounts)
{
    SignedScenario s;
    update_config([](Settings& current) { current["manifest_sequence"] = 5; });
    s.sequence = 4;
    s.sign();
    EXPECT_NE(s.run_signed().message.find("(sequence 4, accepted 5)"), std::string::npos);
    write_bytes(locations().CONFIG_PATH, "{");
    EXPECT_NE(s.run_signed().message.find("(sequence 4, accepted 5)"), std::string::npos);
    EXPECT_EQ(load_trust_state().sequence, 5);
}
