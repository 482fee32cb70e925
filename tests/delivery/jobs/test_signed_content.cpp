#include "archive_index.h"
#include "config_store.h"
#include "launcher_host.h"
#include "launcher_setup.h"
#include "locations.h"
#include "manifest_signature.h"
#include "modal_watcher.h"
#include "path_text.h"
#include "repair_worker.h"
#include "signed_manifest.h"
#include "test_install_worker_fixture.h"
#include "trust_store.h"
#include "update_check_worker.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string MOTD = "Welcome back.";
const std::string LAN_TEMPLATE = "set realmlist lan.example\n";
const std::string TAILSCALE_TEMPLATE = "set realmlist tailscale.example\n";

// Content published with a key, and a launcher built with that key.
class SignedScenario : public ContentScenario {
public:
    Ed25519KeyPair key = generate_ed25519_key();
    long long sequence = 1;
    std::string expires = "2099-01-01T00:00:00Z";
    std::string client_bytes;

    SignedScenario()
    {
        server.put("/motd.txt", MOTD);
        server.put("/realmlist/lan.wtf", LAN_TEMPLATE);
        server.put("/realmlist/tailscale.wtf", TAILSCALE_TEMPLATE);
        client_bytes = set_client(flat_client());
        add_update("u1", {{"Data/patch-1.MPQ", "patch one"}}, "u1.zip");
    }

    // The manifest as the publishing tool signs it: sequence, expiry and the hashes of what it names.
    Settings signed_manifest() const
    {
        Settings signed_form = manifest;
        signed_form["sequence"] = sequence;
        signed_form["expires"] = expires;
        signed_form["motd_sha256"] = sha256_hex(MOTD);
        signed_form["realmlist_templates_sha256"] = {{"lan", sha256_hex(LAN_TEMPLATE)},
                                                     {"tailscale", sha256_hex(TAILSCALE_TEMPLATE)}};
        return signed_form;
    }

    // Serves `body` as the manifest with a signature by each of `signers`.
    void serve(const std::string& body, const std::vector<const Ed25519KeyPair*>& signers)
    {
        std::vector<SignatureLine> lines;
        for (const Ed25519KeyPair* signer : signers)
            lines.push_back({signer->public_text, sign_ed25519(signer->private_pem, body)});
        server.put("/manifest/manifest.json", body);
        server.put(MANIFEST_SIGNATURE_PATH, signature_file_text(lines));
    }

    void sign(const std::vector<const Ed25519KeyPair*>& signers) { serve(signed_manifest().dump(2), signers); }
    // The manifest naming `next` as the key to trust from now on, signed by `signers`.
    void rotate_to(const Ed25519KeyPair& next, const std::vector<const Ed25519KeyPair*>& signers)
    {
        Settings rotation = signed_manifest();
        rotation["next_key"] = next.public_text;
        serve(rotation.dump(2), signers);
    }
    void sign() { sign({&key}); }

    DeliveryConfig signed_config() const
    {
        DeliveryConfig config = ContentScenario::config();
        config.manifest_key = key.public_text;
        return config;
    }

    JobResult run_signed() { return run_job(install, QStringLiteral("minimal"), signed_config()); }

    // The update check's answer; u1 is pending for a launcher that never applied it.
    std::pair<bool, QString> check_signed()
    {
        UpdateCheckSignals notifier;
        QSignalSpy spy(&notifier, &UpdateCheckSignals::result);
        UpdateCheckWorker worker(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, signed_config());
        worker.run();
        EXPECT_EQ(spy.count(), 1);
        if (spy.count() != 1)
            return {false, QStringLiteral("no single result")};
        return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
    }
};

std::string file_bytes(const std::filesystem::path& file)
{
    return std::filesystem::exists(file) ? read_bytes(file) : std::string("(none)");
}

std::string settings_bytes()
{
    return file_bytes(locations().CONFIG_PATH);
}

std::string trust_bytes()
{
    return file_bytes(trust_file_path());
}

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

TEST(SignedContent, SignedContentInstallsAndItsSequenceIsRemembered)
{
    SignedScenario s;
    s.sequence = 7;
    s.sign();
    EXPECT_EQ(s.check_signed(), std::make_pair(true, QStringLiteral("Update available.")));
    EXPECT_EQ(load_trust_state().sequence, 7);

    const JobResult result = s.run_signed();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(read_bytes(s.install / "Data" / "patch-1.MPQ"), "patch one");
    EXPECT_EQ(read_bytes(s.install / "Data" / "enUS" / "realmlist.wtf").find("lan.example") != std::string::npos, true);
    const Settings settings = load_config();
    EXPECT_EQ(load_trust_state().sequence, 7);
    EXPECT_FALSE(settings.contains("manifest_sequence"));
    EXPECT_EQ(settings.value("last_motd", Settings()), MOTD);

    // The same publication again is no replay.
    EXPECT_TRUE(s.run_signed().ok);
}

TEST(SignedContent, ALauncherWithoutAKeyTakesSignedContentAsAnyOther)
{
    SignedScenario s;
    s.sign();
    s.server.put("/motd.txt", "Another message.");
    const JobResult result = s.run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(load_config().contains("manifest_sequence"));
    EXPECT_FALSE(std::filesystem::exists(trust_file_path()));
}

// Each attack ends in a clear message, with no install folder and the settings as they were.
TEST(SignedContent, AttacksAreRefusedWithNothingWritten)
{
    const Ed25519KeyPair stranger = generate_ed25519_key();
    struct Case {
        const char* name;
        std::function<void(SignedScenario&)> publish;
        std::string message;
        bool manifest_refused; // the update check lights nothing either
    };
    const Case cases[] = {
        {"manifest changed after signing",
         [](SignedScenario& s) {
             s.sign();
             Settings changed = s.signed_manifest();
             changed["client"]["url"] = "/client/other.zip";
             s.server.put("/manifest/manifest.json", changed.dump(2));
         },
         UNSIGNED_MANIFEST_MESSAGE, true},
        {"one byte added after signing",
         [](SignedScenario& s) {
             s.sign();
             s.server.put("/manifest/manifest.json", s.signed_manifest().dump(2) + " ");
         },
         UNSIGNED_MANIFEST_MESSAGE, true},
        {"signature by another key", [&](SignedScenario& s) { s.sign({&stranger}); }, UNSIGNED_MANIFEST_MESSAGE, true},
        {"signature missing", [](SignedScenario& s) { s.server.put_manifest(s.signed_manifest()); },
         UNSIGNED_MANIFEST_MESSAGE, true},
        {"signature file is an error page",
         [](SignedScenario& s) {
             s.sign();
             s.server.put(MANIFEST_SIGNATURE_PATH, "<html>Not here</html>");
         },
         UNSIGNED_MANIFEST_MESSAGE, true},
        {"older manifest replayed",
         [](SignedScenario& s) {
             record_trust(5, "", "");
             s.sequence = 4;
             s.sign();
         },
         "The update server's manifest is older than one this launcher has already accepted (sequence 4, "
         "accepted 5).",
         true},
        {"expired manifest",
         [](SignedScenario& s) {
             s.expires = "2020-01-01T00:00:00Z";
             s.sign();
         },
         "The update server's manifest expired on 2020-01-01T00:00:00Z.", true},
        {"signed without sequence",
         [](SignedScenario& s) {
             Settings manifest = s.signed_manifest();
             manifest.erase("sequence");
             s.serve(manifest.dump(2), {&s.key});
         },
         "The update server's signed manifest has no valid sequence or expiry.", true},
        {"archive without hash",
         [](SignedScenario& s) {
             s.manifest["client"].erase("sha256");
             s.sign();
         },
         "The update server's signed manifest gives no SHA-256 for the client.", true},
        {"forged rotation",
         [&](SignedScenario& s) {
             Settings manifest = s.signed_manifest();
             manifest["next_key"] = stranger.public_text;
             s.serve(manifest.dump(2), {&stranger});
         },
         UNSIGNED_MANIFEST_MESSAGE, true},
        {"template swapped",
         [](SignedScenario& s) {
             s.sign();
             s.server.put("/realmlist/lan.wtf", "set realmlist attacker.example\n");
             s.server.put("/realmlist/tailscale.wtf", "set realmlist attacker.example\n");
         },
         "does not match the manifest's SHA-256.", false},
        {"message of the day swapped",
         [](SignedScenario& s) {
             s.sign();
             s.server.put("/motd.txt", "<a href='http://attacker.example'>Free gold</a>");
         },
         "The message of the day at /motd.txt does not match the manifest's SHA-256.", false},
        {"archive swapped",
         [](SignedScenario& s) {
             s.sign();
             // Same size, one byte of the executable's data changed.
             std::string swapped = s.client_bytes;
             swapped[40] = static_cast<char>(swapped[40] ^ 0x20);
             s.server.put("/client/client.zip", swapped);
         },
         "SHA256 mismatch (download corrupted or tampered).", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignedScenario s;
        c.publish(s);
        const std::string settings_before = settings_bytes();
        const std::string trust_before = trust_bytes();

        const JobResult result = s.run_signed();
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        EXPECT_TRUE(tree_of(s.install).empty());
        if (c.manifest_refused) {
            EXPECT_EQ(s.check_signed(), std::make_pair(false, QString()));
        }
        EXPECT_EQ(settings_bytes(), settings_before);
        EXPECT_EQ(trust_bytes(), trust_before);
    }
}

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

// Without a published index the repair would trust the directory at the archive's end, which only the server
// vouches for; signed, it takes the whole archive, which the manifest pins.
TEST(SignedContent, RepairTakesOnlyWhatTheSignedManifestPins)
{
    SignedScenario s;
    s.sign();
    ASSERT_TRUE(s.run_signed().ok);
    write_bytes(s.install / "Data" / "common.MPQ", "damaged");
    const int ranges_before = s.server.range_requests("/client/client.zip");
    const int downloads_before = s.server.hits("/client/client.zip");

    const auto repair = [&s] {
        WorkerSignals notifier;
        JobRecorder recorder(notifier, Qt::DirectConnection);
        RepairWorker worker(s.install, &notifier, s.signed_config());
        worker.run();
        return std::make_pair(recorder.ok(), recorder.message());
    };
    const auto [ok, message] = repair();
    ASSERT_TRUE(ok) << message;
    EXPECT_EQ(read_bytes(s.install / "Data" / "common.MPQ"), "mpq bytes");
    EXPECT_EQ(s.server.range_requests("/client/client.zip"), ranges_before);
    EXPECT_EQ(s.server.hits("/client/client.zip"), downloads_before + 1);

    write_bytes(s.install / "Data" / "common.MPQ", "damaged");
    Settings changed = s.signed_manifest();
    changed["client"]["sha256"] = sha256_hex("another archive");
    s.server.put_manifest(changed);
    EXPECT_EQ(repair(), std::make_pair(false, std::string(UNSIGNED_MANIFEST_MESSAGE)));
    EXPECT_EQ(read_bytes(s.install / "Data" / "common.MPQ"), "damaged");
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

// The directory at an archive's end is the server's word alone. A client swapped for one of the same size that
// unpacks to far more than its index says is refused before a byte of it is written, and the real one streams.
TEST(SignedContent, AnArchiveWhoseDirectoryDisagreesWithItsSignedIndexWritesNothing)
{
    SignedScenario s;
    const std::string client = s.set_client({{"Wow.exe", "MZ client"}, {"Data/common.MPQ", noise(200000, 1)}});
    QTemporaryDir dir;
    const fs::path file = to_path(dir.path()) / "client.zip";
    write_bytes(file, client);
    const std::string index = archive_index_text(index_archive(file));
    s.server.put("/client/client.zip.index.json", index);
    s.manifest["client"]["index_url"] = "/client/client.zip.index.json";
    s.manifest["client"]["index_sha256"] = sha256_hex(index);
    s.sign();

    // 32 MiB of zeros, padded by the end record's comment to the client's size.
    std::string bomb = zip_bytes({{"Data/common.MPQ", std::string(32u << 20, '\0')}});
    ASSERT_LT(bomb.size(), client.size());
    const std::size_t padding = client.size() - bomb.size();
    ASSERT_LE(padding, 65535u);
    bomb[bomb.size() - 2] = static_cast<char>(padding & 0xff);
    bomb[bomb.size() - 1] = static_cast<char>(padding >> 8);
    bomb += std::string(padding, ' ');
    s.server.put("/client/client.zip", bomb);

    const JobResult refused = s.run_signed();
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("does not match its signed index"), std::string::npos) << refused.message;
    EXPECT_EQ(s.server.hits("/client/client.zip"), 0) << "the archive's body was fetched";
    EXPECT_TRUE(tree_of(s.install).empty());

    s.server.put("/client/client.zip", client);
    const JobResult installed = s.run_signed();
    ASSERT_TRUE(installed.ok) << installed.message;
    EXPECT_EQ(read_bytes(s.install / "Data" / "common.MPQ"), noise(200000, 1));
}
