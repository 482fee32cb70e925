/*
 * Tests the signed-content path against SignedScenario's test server, with a launcher that carries
 * the manifest key. A signed install succeeds and its sequence is kept in the trust file, not the
 * settings. Each tampered publication must be refused with its message, leaving the install folder
 * empty and the settings and trust files byte for byte as before. Repair is checked to fetch the
 * whole archive the signed manifest pins. An archive whose end directory disagrees with its signed
 * index is refused before its body is downloaded.
 */
#include "archive_index.h"
#include "config_store.h"
#include "locations.h"
#include "path_text.h"
#include "repair_worker.h"
#include "signed_manifest.h"
#include "test_signed_scenario.h"
#include "trust_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives "(none)" for a missing file, so a refused job can be shown to leave the settings untouched
// even when they never existed.
std::string settings_bytes()
{
    return file_bytes(locations().CONFIG_PATH);
}

} // namespace

TEST(SignedContent, SignedContentInstallsAndItsSequenceIsRemembered)
{
    SignedScenario s;
    // A sequence other than the default 1, so the value found in the trust state can only come
    // from this manifest.
    s.sequence = 7;
    s.sign();
    EXPECT_EQ(s.check_signed(), std::make_pair(true, QStringLiteral("Update available.")));
    // The update check alone already recorded the sequence, before any job ran.
    EXPECT_EQ(load_trust_state().sequence, 7);

    const JobResult result = s.run_signed();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(read_bytes(s.install / "Data" / "patch-1.MPQ"), "patch one");
    // The realmlist is written from the lan template and is checked only for the realm name it
    // carries.
    EXPECT_EQ(read_bytes(s.install / "Data" / "enUS" / "realmlist.wtf").find("lan.example") != std::string::npos, true);
    const Settings settings = load_config();
    EXPECT_EQ(load_trust_state().sequence, 7);
    // The sequence lives only in the trust file, never in the settings.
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
    // run() uses the config without manifest_key, so a message of the day that no longer matches
    // its signed hash is still taken, and no trust file appears.
    const JobResult result = s.run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(load_config().contains("manifest_sequence"));
    EXPECT_FALSE(std::filesystem::exists(trust_file_path()));
}

// Each attack ends in a clear message, with no install folder and the settings as they were.
TEST(SignedContent, AttacksAreRefusedWithNothingWritten)
{
    // A key the launcher never trusts, captured by the cases that sign with it.
    const Ed25519KeyPair stranger = generate_ed25519_key();
    // publish lays out the server's content for one case; message need only be a substring of the
    // job's failure.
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
             // The body now differs from the bytes the signature covers, while the old signature
             // file stays served.
             changed["client"]["url"] = "/client/other.zip";
             s.server.put("/manifest/manifest.json", changed.dump(2));
         },
         UNSIGNED_MANIFEST_MESSAGE, true},
        {"mirrors changed after signing",
         [](SignedScenario& s) {
             s.manifest["mirrors"] = {"http://127.0.0.1:1"};
             s.sign();
             Settings changed = s.signed_manifest();
             changed["mirrors"] = {"http://localhost:1"};
             s.server.put("/manifest/manifest.json", changed.dump(2));
         },
         UNSIGNED_MANIFEST_MESSAGE, true},
        {"one byte added after signing",
         [](SignedScenario& s) {
             s.sign();
             // Even one trailing space fails, since the signature covers the exact bytes served.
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
             // The trust state already holds 5, so a correctly signed sequence 4 is refused as a
             // replay.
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
             // serve signs whatever body it gets, so the signature is valid and only the sequence
             // is missing.
             manifest.erase("sequence");
             s.serve(manifest.dump(2), {&s.key});
         },
         "The update server's signed manifest has no valid sequence or expiry.", true},
        {"archive without hash",
         [](SignedScenario& s) {
             // The hash is removed before signing, so the refusal comes from the content rule, not
             // the signature.
             s.manifest["client"].erase("sha256");
             s.sign();
         },
         "The update server's signed manifest gives no SHA-256 for the client.", true},
        {"forged rotation",
         [&](SignedScenario& s) {
             Settings manifest = s.signed_manifest();
             // Only the stranger signs a rotation to its own key, so trust cannot be handed over
             // without the trusted key.
             manifest["next_key"] = stranger.public_text;
             s.serve(manifest.dump(2), {&stranger});
         },
         UNSIGNED_MANIFEST_MESSAGE, true},
        {"template swapped",
         [](SignedScenario& s) {
             s.sign();
             // Both templates are swapped and only the message's shared tail is expected, so the
             // case holds whichever template the job checks.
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
             // XOR with 0x20 flips one bit, so the byte always differs while the size stays the
             // same.
             swapped[40] = static_cast<char>(swapped[40] ^ 0x20);
             s.server.put("/client/client.zip", swapped);
         },
         "SHA256 mismatch (download corrupted or tampered).", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignedScenario s;
        c.publish(s);
        // Snapshots come after publish, which in the replay case has already written the trust
        // file.
        const std::string settings_before = settings_bytes();
        const std::string trust_before = trust_bytes();

        const JobResult result = s.run_signed();
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        EXPECT_TRUE(tree_of(s.install).empty());
        if (c.manifest_refused) {
            // Refused at the manifest, the update check reports no update and an empty message.
            EXPECT_EQ(s.check_signed(), std::make_pair(false, QString()));
        }
        EXPECT_EQ(settings_bytes(), settings_before);
        EXPECT_EQ(trust_bytes(), trust_before);
    }
}

// Without a published index the repair would trust the directory at the archive's end, which only the server
// vouches for; signed, it takes the whole archive, which the manifest pins.
TEST(SignedContent, RepairTakesOnlyWhatTheSignedManifestPins)
{
    SignedScenario s;
    s.sign();
    ASSERT_TRUE(s.run_signed().ok);
    write_bytes(s.install / "Data" / "common.MPQ", "damaged");
    // Counters are read after the first install, so only the repair's requests are compared.
    const int ranges_before = s.server.range_requests("/client/client.zip");
    const int downloads_before = s.server.hits("/client/client.zip");

    // The worker runs on this thread and the direct connection lets the recorder capture its
    // outcome before run returns.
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
    // No range requests and exactly one more full download: the signed repair takes the whole
    // archive instead of reading its end directory.
    EXPECT_EQ(s.server.range_requests("/client/client.zip"), ranges_before);
    EXPECT_EQ(s.server.hits("/client/client.zip"), downloads_before + 1);

    write_bytes(s.install / "Data" / "common.MPQ", "damaged");
    Settings changed = s.signed_manifest();
    // The served manifest no longer matches its signature, so the repair is refused and the
    // damaged file stays as it was.
    changed["client"]["sha256"] = sha256_hex("another archive");
    s.server.put_manifest(changed);
    EXPECT_EQ(repair(), std::make_pair(false, std::string(UNSIGNED_MANIFEST_MESSAGE)));
    EXPECT_EQ(read_bytes(s.install / "Data" / "common.MPQ"), "damaged");
}

// The directory at an archive's end is the server's word alone. A client swapped for one of the same size that
// unpacks to far more than its index says is refused before a byte of it is written, and the real one streams.
TEST(SignedContent, AnArchiveWhoseDirectoryDisagreesWithItsSignedIndexWritesNothing)
{
    SignedScenario s;
    // 200000 bytes of noise make the client large enough for the compressed zeros to fit under its
    // size.
    const std::string client = s.set_client({{"Wow.exe", "MZ client"}, {"Data/common.MPQ", noise(200000, 1)}});
    QTemporaryDir dir;
    const fs::path file = to_path(dir.path()) / "client.zip";
    write_bytes(file, client);
    // The index is built from a local copy of the real client and pinned by its hash in the signed
    // manifest.
    const std::string index = archive_index_text(index_archive(file));
    s.server.put("/client/client.zip.index.json", index);
    s.manifest["client"]["index_url"] = "/client/client.zip.index.json";
    s.manifest["client"]["index_sha256"] = sha256_hex(index);
    s.sign();

    // 32 MiB of zeros, padded by the end record's comment to the client's size.
    std::string bomb = zip_bytes({{"Data/common.MPQ", std::string(32u << 20, '\0')}});
    // The zeros must compress below the client's size, and the gap must fit the end record's
    // 16-bit comment length.
    ASSERT_LT(bomb.size(), client.size());
    const std::size_t padding = client.size() - bomb.size();
    ASSERT_LE(padding, 65535u);
    // The end record's last two bytes are its comment length, little-endian; a padding of 0x1234
    // sets them to 0x34 then 0x12, and that many spaces follow, so the sizes match.
    bomb[bomb.size() - 2] = static_cast<char>(padding & 0xff);
    bomb[bomb.size() - 1] = static_cast<char>(padding >> 8);
    bomb += std::string(padding, ' ');
    s.server.put("/client/client.zip", bomb);

    const JobResult refused = s.run_signed();
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("does not match its index"), std::string::npos) << refused.message;
    // Zero full downloads shows the mismatch was found before the body was fetched.
    EXPECT_EQ(s.server.hits("/client/client.zip"), 0) << "the archive's body was fetched";
    EXPECT_TRUE(tree_of(s.install).empty());

    // The real client, served under the same signed index, installs.
    s.server.put("/client/client.zip", client);
    const JobResult installed = s.run_signed();
    ASSERT_TRUE(installed.ok) << installed.message;
    EXPECT_EQ(read_bytes(s.install / "Data" / "common.MPQ"), noise(200000, 1));
}
