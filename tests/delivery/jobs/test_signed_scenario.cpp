/*
 * Builds a signed test publication on top of ContentScenario. The constructor serves a message of
 * the day, two realmlist templates, a client and one update, and signed_manifest adds sequence,
 * expiry and their hashes to a copy of the manifest. serve publishes any body with one signature
 * line per signer; sign, rotate_to and offer_launcher all go through it. signed_config adds the
 * key's public text, which run_signed and check_signed use to run the job and the update check.
 */
#include "test_signed_scenario.h"

#include "published_launcher.h"
#include "test_home.h"
#include "trust_store.h"
#include "update_check_worker.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

// The tests compare the stored last_motd against this value.
const std::string MOTD = "Welcome back.";

namespace {

const std::string LAN_TEMPLATE = "set realmlist lan.example\n";
const std::string TAILSCALE_TEMPLATE = "set realmlist tailscale.example\n";

} // namespace

SignedScenario::SignedScenario()
{
    server.put("/motd.txt", MOTD);
    server.put("/realmlist/lan.wtf", LAN_TEMPLATE);
    server.put("/realmlist/tailscale.wtf", TAILSCALE_TEMPLATE);
    // client_bytes keeps the served archive so a test can serve a variant of the same size.
    client_bytes = set_client(flat_client());
    add_update("u1", {{"Data/patch-1.MPQ", "patch one"}}, "u1.zip");
}

Settings SignedScenario::signed_manifest() const
{
    // A copy, so the manifest member stays free of the signed fields and tests can change it
    // before signing.
    Settings signed_form = manifest;
    signed_form["sequence"] = sequence;
    signed_form["expires"] = expires;
    signed_form["motd_sha256"] = sha256_hex(MOTD);
    signed_form["realmlist_templates_sha256"] = {{"lan", sha256_hex(LAN_TEMPLATE)},
                                                 {"tailscale", sha256_hex(TAILSCALE_TEMPLATE)}};
    return signed_form;
}

void SignedScenario::serve(const std::string& body, const std::vector<const Ed25519KeyPair*>& signers)
{
    std::vector<SignatureLine> lines;
    for (const Ed25519KeyPair* signer : signers)
        lines.push_back({signer->public_text, sign_ed25519(signer->private_pem, body)});
    server.put("/manifest/manifest.json", body);
    server.put(MANIFEST_SIGNATURE_PATH, signature_file_text(lines));
}

void SignedScenario::sign(const std::vector<const Ed25519KeyPair*>& signers)
{
    // dump(2) fixes the exact bytes both signed and served; any later change to them breaks the
    // signature.
    serve(signed_manifest().dump(2), signers);
}

void SignedScenario::rotate_to(const Ed25519KeyPair& next, const std::vector<const Ed25519KeyPair*>& signers)
{
    Settings rotation = signed_manifest();
    rotation["next_key"] = next.public_text;
    serve(rotation.dump(2), signers);
}

void SignedScenario::sign()
{
    sign({&key});
}

void SignedScenario::offer_launcher(const std::string& version, const std::string& bytes, const std::string& described)
{
    // The server holds `bytes` while the entry describes `described`, so differing arguments make
    // the launcher download mismatch its manifest.
    const std::string url = "/launcher/" + this_launcher_platform() + "/emberhollow-" + version + ".zip";
    server.put(url, bytes);
    Settings entry = Settings::object();
    entry["url"] = url;
    entry["size"] = static_cast<long long>(described.size());
    entry["sha256"] = sha256_hex(described);
    entry["index_url"] = url + ".index.json";
    // 64 characters, the length of a SHA-256 hex digest.
    entry["index_sha256"] = std::string(64, 'a');
    manifest["launcher"]["version"] = version;
    manifest["launcher"]["platforms"][this_launcher_platform()] = entry;
    sign();
}

DeliveryConfig SignedScenario::signed_config() const
{
    DeliveryConfig config = ContentScenario::config();
    // manifest_key is what makes the launcher check signatures; config() without it takes signed
    // content like any other.
    config.manifest_key = key.public_text;
    return config;
}

JobResult SignedScenario::run_signed()
{
    return run_job(install, QStringLiteral("minimal"), signed_config());
}

std::pair<bool, QString> SignedScenario::check_signed()
{
    UpdateCheckSignals notifier;
    QSignalSpy spy(&notifier, &UpdateCheckSignals::result);
    UpdateCheckWorker worker(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, signed_config());
    worker.run();
    // Exactly one result is expected; otherwise the failure is recorded and a marker pair is
    // returned.
    EXPECT_EQ(spy.count(), 1);
    if (spy.count() != 1)
        return {false, QStringLiteral("no single result")};
    // The signal's first argument is whether an update is available, the second its message.
    return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
}

std::string file_bytes(const std::filesystem::path& file)
{
    return std::filesystem::exists(file) ? read_bytes(file) : std::string("(none)");
}

std::string trust_bytes()
{
    return file_bytes(trust_file_path());
}
