/*
 * Exercises InstallerWorker on naming and path questions: when a job skips re-downloading the
 * add-on pack after updates, what hash is kept for a pack published without one, how update ids
 * turn into archive file names, how the constructor normalizes the profile, and whether non-ASCII
 * names land byte for byte in a non-ASCII install folder. Each job test builds a ContentScenario,
 * seeds the saved config or the install folder, runs the job and checks the outline, server hit
 * counts, saved settings and files on disk.
 */
#include "install_worker.h"
#include "path_text.h"
#include "test_install_worker_fixture.h"
#include "worker_manifest_fields.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(InstallerWorker, FastPathOnlyAfterUpdatesToALockedUnchangedPack)
{
    enum class Hash { same, other, none };
    struct Case {
        const char* name;
        Settings locked; // null: key absent
        Hash hash;
        bool update_pending;
        bool fast;
    };
    // Truthy locks (true, 1, "yes") allow the fast path and falsy ones (false, absent, 0, "") do
    // not; it also needs a pending update and a recorded pack hash that matches or is missing.
    const std::vector<Case> cases = {
        {"locked, same pack", true, Hash::same, true, true},
        {"locked, no pack recorded", true, Hash::none, true, true},
        {"not locked", false, Hash::same, true, false},
        {"lock absent", nullptr, Hash::same, true, false},
        {"locked as 1", 1, Hash::same, true, true},
        {"locked as \"yes\"", "yes", Hash::same, true, true},
        {"locked as 0", 0, Hash::same, true, false},
        {"locked as \"\"", "", Hash::same, true, false},
        {"locked, pack changed", true, Hash::other, true, false},
        {"locked, same pack, nothing pending", true, Hash::same, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentScenario s;
        // A client executable makes the job skip the client step.
        write_bytes(s.install / "Wow.exe", "MZ");
        s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip", "2025-03-01T12:00:00+00:00");
        // The hash set_pack wrote into the manifest when the scenario was built.
        const std::string server_hash = s.manifest["addon_profiles"]["minimal"]["sha256"];
        Settings before = {{"applied_updates", Settings::object()}};
        if (!c.update_pending)
            before["applied_updates"]["u1"] = "2025-03-05T00:00:00+00:00";
        if (!c.locked.is_null())
            before["profile_locked"] = c.locked;
        if (c.hash != Hash::none)
            before["installed_pack_sha256"] = c.hash == Hash::same ? server_hash : std::string(64, 'a');
        save_config(before);

        const JobResult result = s.run();

        ASSERT_TRUE(result.ok) << result.message;
        const Settings after = load_config();
        // On the fast path the outline must end with these three lines, the pack is never fetched,
        // and the stored pack hash is left as it was, even when absent.
        if (c.fast) {
            const std::vector<std::string> tail = {"status Updates applied. Refreshing realmlist...", "progress 100",
                                                   "done true Update applied successfully."};
            ASSERT_GE(result.outline.size(), tail.size());
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), result.outline.end() - 3));
            EXPECT_EQ(s.server.hits("/addons/minimal.zip"), 0);
            EXPECT_EQ(after.value("installed_pack_sha256", Settings()),
                      before.value("installed_pack_sha256", Settings()));
        } else {
            EXPECT_EQ(result.outline.back(), "done true Installed/updated 'minimal' successfully.");
            EXPECT_EQ(s.server.hits("/addons/minimal.zip"), 1);
            EXPECT_EQ(settings_string(after, "installed_pack_sha256"), server_hash);
        }
        // Whatever the lock started as, the job saves it as true.
        EXPECT_EQ(after.value("profile_locked", false), true);
        EXPECT_EQ(settings_string(after, "last_motd"), "Welcome back.");
        EXPECT_TRUE(after["applied_updates"].contains("u1"));
        EXPECT_EQ(read_bytes(s.install / "Data/enUS/realmlist.wtf"), "set realmlist lan.example\n");
    }
}

TEST(InstallerWorker, PackWithoutHashStoresTheArchivesOwnHash)
{
    ContentScenario s;
    write_bytes(s.install / "Wow.exe", "MZ");
    // Published without sha256, so the stored hash can only come from the downloaded archive.
    const std::string pack = s.set_pack("full", {{"Interface/AddOns/Full/Full.toc", "x"}}, false);

    const JobResult result = s.run(QStringLiteral("full"));

    ASSERT_TRUE(result.ok) << result.message;
    const Settings settings = load_config();
    EXPECT_EQ(settings_string(settings, "installed_pack_sha256"), sha256_hex(pack));
    EXPECT_EQ(settings_string(settings, "installed_addons_sha256"), sha256_hex(pack));
}

TEST(InstallerWorker, UpdateIdsBecomeFileNamesInsideTheirFolder)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"u1", "u1.zip"},
        {"2025/03 hotfix", "2025_03 hotfix.zip"},
        {"a\\b", "a_b.zip"},
        {"x:y*?\"<>|", "x_y______.zip"},
        {"../../escape", ".._.._escape.zip"},
    };
    for (const auto& [id, name] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(archive_name_for_id(id), name);
    }

    ContentScenario s;
    write_bytes(s.install / "Wow.exe", "MZ");
    s.add_update("../../escape", {{"Data/escape.MPQ", "e"}}, "escape.zip");

    const JobResult result = s.run();

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(load_config()["applied_updates"].contains("../../escape"));
    EXPECT_TRUE(fs::exists(s.install / "Data/escape.MPQ"));
    // Unsanitized, the archive would have been written two levels above its folder.
    EXPECT_FALSE(fs::exists(s.temp_root.parent_path() / "escape.zip"));
    // A successful job leaves nothing in temp_root.
    EXPECT_EQ(tree_of(s.temp_root), std::vector<std::string>{});
}

TEST(InstallerWorker, ConstructorNormalizesTheProfileAndReadsTheScreen)
{
    WorkerSignals notifier;
    const std::vector<std::pair<QString, std::string>> cases = {
        {"", "minimal"}, {"FULL", "full"}, {"Minimal", "minimal"}};
    for (const auto& [given, kept] : cases) {
        // The install folder is never touched because run() is not called.
        InstallerWorker worker("/nonexistent", given, &notifier);
        EXPECT_EQ(worker.profile, kept);
        EXPECT_FALSE(worker.screen_size.isEmpty());
    }
}

TEST(InstallerWorker, NonAsciiNamesLandExactlyInANonAsciiInstallFolder)
{
    ContentScenario s;
    // Set before run(), since both the job and config() read s.install.
    s.install = s.install.parent_path() / path_from_utf8("Spiele – Émberhöllow 日本");
    // The client's files sit under one top folder, yet the expected tree has Wow.exe at the
    // install root, so that folder is stripped.
    s.set_client({{"Émberhöllow Client/Wow.exe", "MZ client"}, {"Émberhöllow Client/Données/Ünïcödé.MPQ", "mpq"}});
    const std::string id = "mise-à-jour 日本";
    // The update overwrites the client's MPQ, which is why its content reads "patched" below.
    s.add_update(id, {{"日本語.txt", "nihongo"}, {"Données/Ünïcödé.MPQ", "patched"}}, "u1.zip");
    s.set_pack("minimal", {{"Interface/AddOns/dragon \xF0\x9F\x90\x89/x.toc", "## Title: Dragon"}});

    const JobResult result = s.run();

    ASSERT_TRUE(result.ok) << result.message;
    // Besides the archive members, the job writes Data/enUS/realmlist.wtf and WTF/Config.wtf.
    const std::vector<std::string> expected = {
        "Data",
        "Data/enUS",
        "Data/enUS/realmlist.wtf",
        "Données",
        "Données/Ünïcödé.MPQ",
        "Interface",
        "Interface/AddOns",
        "Interface/AddOns/dragon \xF0\x9F\x90\x89",
        "Interface/AddOns/dragon \xF0\x9F\x90\x89/x.toc",
        "WTF",
        "WTF/Config.wtf",
        "Wow.exe",
        "日本語.txt",
    };
    EXPECT_EQ(tree_of(s.install), expected);
    EXPECT_EQ(read_bytes(s.install / path_from_utf8("Données/Ünïcödé.MPQ")), "patched");
    EXPECT_EQ(read_bytes(s.install / path_from_utf8("日本語.txt")), "nihongo");
    const Settings settings = load_config();
    // The saved wow_path must equal normal_path_text of the non-ASCII folder.
    EXPECT_EQ(QString::fromStdString(settings_string(settings, "wow_path")), normal_path_text(s.install));
    EXPECT_TRUE(settings["applied_updates"].contains(id));
    EXPECT_EQ(tree_of(s.temp_root), std::vector<std::string>{});
}
