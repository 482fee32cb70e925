// Installs and updates through a server that drops, spoils, refuses and stalls a share of its archive answers,
// retried as a player would. After every run the install folder must hold exactly what the settings record as
// installed, and a success must match what the server publishes.
#include "archive_index.h"
#include "chaos_server.h"
#include "config_store.h"
#include "install_record.h"
#include "install_worker.h"
#include "path_text.h"
#include "test_home.h"
#include "test_install_worker_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// One published archive: its server path, the files it holds by name, and the zip bytes that are
// served.
struct Archive {
    std::string path;
    Files files;
    std::string bytes;
};

struct Release {
    Archive client;
    std::vector<std::pair<std::string, Archive>> updates; // by id, in manifest order
    Archive pack;
};

Archive archive(const std::string& path, const Files& files, bool stored_data = false)
{
    std::vector<ZipMember> members;
    for (const auto& [name, bytes] : files)
        members.push_back({name, bytes, ZipMember::Kind::file, stored_data && name.rfind("Data/", 0) == 0});
    return {path, files, zip_bytes(members)};
}

// Three releases: a client with its pack; an update; a second update and a new pack.
std::vector<Release> releases()
{
    // Only the client archive passes stored_data, so its three Data/ files get the flag and the
    // updates and packs do not.
    const Archive client = archive("/client/client.zip",
                                   {{"Wow.exe", "MZ client"},
                                    {"Data/common.MPQ", noise(200000, 1)},
                                    {"Data/stored.bin", noise(90000, 2)},
                                    {"Data/small.txt", "small"}},
                                   true);
    const Archive u1 =
        archive("/updates/u1.zip", {{"Data/common.MPQ", noise(150000, 3)}, {"Data/patch-1.MPQ", noise(60000, 4)}});
    const Archive u2 =
        archive("/updates/u2.zip", {{"Data/patch-1.MPQ", noise(70000, 5)}, {"Data/patch-2.MPQ", noise(50000, 6)}});
    const Archive pack1 = archive("/addons/minimal.zip", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini"},
                                                          {"Interface/AddOns/Mini/art.blp", noise(40000, 7)}});
    const Archive pack2 = archive("/addons/minimal.zip", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini 2"},
                                                          {"Interface/AddOns/Mini/art.blp", noise(45000, 8)}});
    // Release 1 is the client and pack1, release 2 adds u1, and release 3 adds u2 and swaps in
    // pack2. pack2 shares pack1's url, so the same path serves new bytes.
    return {{client, {}, pack1}, {client, {{"u1", u1}}, pack1}, {client, {{"u1", u1}, {"u2", u2}}, pack2}};
}

// Puts the archive and its index on the server and returns the manifest entry for them. The index
// is built from the real zip written to a temporary file.
Settings entry_of(ChaosServer& server, const Archive& archive)
{
    // The folder and its archive file are removed on return; only the index text is kept.
    QTemporaryDir dir;
    const fs::path file = to_path(dir.path()) / "archive.zip";
    write_bytes(file, archive.bytes);
    const std::string index = archive_index_text(index_archive(file));
    server.put(archive.path, archive.bytes);
    server.put(archive.path + ".index.json", index);
    return {{"url", archive.path},
            {"size", archive.bytes.size()},
            {"sha256", sha256_hex(archive.bytes)},
            {"index_url", archive.path + ".index.json"},
            {"index_sha256", sha256_hex(index)}};
}

void publish(ChaosServer& server, const Release& release)
{
    // Clearing first drops every path of the previous release before the new one is put.
    server.clear();
    Settings manifest = {
        {"realmlist_templates", {{"lan", "/realmlist/lan.wtf"}, {"tailscale", "/realmlist/tailscale.wtf"}}}};
    server.put("/realmlist/lan.wtf", "set realmlist lan.example\n");
    server.put("/realmlist/tailscale.wtf", "set realmlist tailscale.example\n");
    manifest["client"] = entry_of(server, release.client);
    manifest["updates"] = Settings::array();
    for (const auto& [id, update] : release.updates) {
        Settings entry = entry_of(server, update);
        entry["id"] = id;
        entry["released_at"] = "2025-03-01T12:00:00+00:00";
        manifest["updates"].push_back(entry);
    }
    manifest["addon_profiles"]["minimal"] = entry_of(server, release.pack);
    server.put("/manifest/manifest.json", manifest.dump(2));
}

// The archive files below `root`: what the client, updates and pack put there, without the files the job writes
// itself.
Files archive_files(const fs::path& root)
{
    Files files;
    for (const auto& [name, bytes] : game_files(root)) {
        // Skips folders, reported as "<dir>", and everything under WTF/ and Data/enUS/, where the
        // job writes its own files such as the realmlist.
        if (bytes != "<dir>" && name.rfind("WTF/", 0) != 0 && name.rfind("Data/enUS/", 0) != 0)
            files[name] = bytes;
    }
    return files;
}

// What the settings say is installed, spelled out as files: the client when its executable is there, the updates
// recorded, in the release's order, and the pack whose hash is recorded.
Files recorded_files(const fs::path& install, const Release& release, const std::vector<Release>& all,
                     bool client_present)
{
    Files files;
    // Without Wow.exe the folder counts as holding no client, so no archive file may remain.
    if (!client_present)
        return files;
    files = release.client.files;
    const Settings settings = install_record_for(load_config(), install);
    const Settings applied = settings.value("applied_updates", Settings::object());
    // The last release lists every update id in order. Walking it lets a later update's files
    // overwrite an earlier one's, so u2's patch-1.MPQ replaces u1's.
    for (const auto& [id, update] : all.back().updates) {
        if (applied.contains(id))
            for (const auto& [name, bytes] : update.files)
                files[name] = bytes;
    }
    const std::string pack_hash = settings_string(settings, "installed_pack_sha256");
    // The pack is found by its content hash, because pack1 and pack2 share one url.
    for (const Release& r : all) {
        if (!pack_hash.empty() && sha256_hex(r.pack.bytes) == pack_hash) {
            for (const auto& [name, bytes] : r.pack.files)
                files[name] = bytes;
            break;
        }
    }
    return files;
}

} // namespace

TEST(Chaos, EveryRunLeavesTheFolderAsTheSettingsDescribeIt)
{
    // Each release gets at most this many runs to succeed despite the faults.
    constexpr int RUNS_PER_RELEASE = 15;
    const std::vector<Release> all = releases();
    int requests = 0;
    int spoiled = 0;
    int runs = 0;
    // Fixed seeds make the server's faults repeat from one test run to the next.
    for (const unsigned seed : {20261217u, 7u, 1999u, 42u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestHome home;
        // The prefixes cover every archive and index path published above, but not the manifest or
        // the realmlist templates.
        ChaosServer server(seed, {"/client/", "/updates/", "/addons/"}, 50);
        server.set_stall(800);
        DeliveryConfig config = test_config(server.base_url(), home.path("tmp"));
        // A short read timeout lets a stalled answer fail the run instead of being waited out.
        config.tuning.read_timeout = std::chrono::milliseconds(500);
        // The second folder starts while the settings still describe the first one.
        for (const fs::path& install : {home.path("games/wow"), home.path("games/second")}) {
            for (std::size_t r = 0; r < all.size(); ++r) {
                SCOPED_TRACE(to_qstring(install).toStdString() + ", release " + std::to_string(r + 1));
                publish(server, all[r]);
                bool installed = false;
                for (int attempt = 0; attempt < RUNS_PER_RELEASE && !installed; ++attempt) {
                    SCOPED_TRACE("run " + std::to_string(++runs));
                    const JobResult result = run_job(install, QStringLiteral("minimal"), config);
                    // Every run, successful or not, must report done exactly once.
                    ASSERT_EQ(result.dones, 1);
                    const Files now = archive_files(install);
                    // Checked after failed runs too, so an interrupted run must still leave the
                    // folder as the settings describe it.
                    ASSERT_EQ(now, recorded_files(install, all[r], all, now.count("Wow.exe") > 0))
                        << (result.ok ? "success: " : "failure: ") << result.message;
                    if (!result.ok)
                        continue;
                    // On success the folder must equal the published release: the client files,
                    // then each update in order, then the pack, with later files overwriting
                    // earlier ones.
                    Files published = all[r].client.files;
                    for (const auto& [id, update] : all[r].updates)
                        for (const auto& [name, bytes] : update.files)
                            published[name] = bytes;
                    for (const auto& [name, bytes] : all[r].pack.files)
                        published[name] = bytes;
                    ASSERT_EQ(now, published) << "a success that does not match the server";
                    installed = true;
                }
                ASSERT_TRUE(installed) << "no run succeeded in " << RUNS_PER_RELEASE;
                // No staging folder may be left in the install folder after a release's runs.
                for (const auto& entry : fs::directory_iterator(install))
                    EXPECT_FALSE(
                        to_qstring(entry.path().filename()).startsWith(QStringLiteral(".emberhollow-staging-")));
            }
        }
        requests += server.requests();
        for (const auto& [fault, count] : server.faults_served())
            spoiled += fault == ChaosServer::Fault::none ? 0 : count;
    }
    // Requires that the server really spoiled answers, so the test cannot pass just because no
    // fault occurred.
    EXPECT_GT(spoiled, 40);
    // The totals are recorded with the test result for reading and are not checked.
    RecordProperty("requests", requests);
    RecordProperty("spoiled", spoiled);
    RecordProperty("runs", runs);
}
