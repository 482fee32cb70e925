/*
 * End-to-end tests of InstallerWorker run against ContentScenario's local server and manifest.
 * They check the order of status and progress lines a job sends, the files it leaves in the
 * install folder, and the settings it saves. Other tests cover a present client with nothing
 * pending, the layouts a client archive may have, failures that end with one message, unreachable
 * servers, stop requests, the manifest deadline, and the rule that a record of applied updates
 * describes one folder. expected_config_wtf builds the Config.wtf the job writes when the client
 * ships none.
 */
#include "install_worker.h"
#include "path_text.h"
#include "test_install_worker_fixture.h"
#include "timestamps.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Only gxResolution depends on size, so a 1920 by 1080 screen gives SET gxResolution "1920x1080".
std::string expected_config_wtf(const QSize& size)
{
    return "SET gxApi \"D3D9\"\nSET gxWindow \"1\"\nSET gxMaximize \"1\"\nSET gxResolution \"" +
           std::to_string(size.width()) + "x" + std::to_string(size.height()) +
           "\"\nSET gxColorBits \"24\"\nSET gxDepthBits \"24\"\nSET gxRefresh \"60\"\nSET gxCursor \"1\"\n"
           "SET gxVSync \"1\"\n\nSET textureFilteringMode \"3\"\nSET farclip \"777\"\n"
           "SET groundEffectDensity \"64\"\nSET weatherDensity \"3\"\nSET M2UseShaders \"1\"\n"
           "SET pixelShaders \"1\"\nSET specular \"1\"\nSET ffxGlow \"1\"\n\nSET useUiScale \"0\"\n"
           "SET uiScale \"1\"\n";
}

} // namespace

TEST(InstallerWorker, FreshInstallOnThePoolSendsEveryStepInOrder)
{
    ContentScenario s;
    s.set_client(flat_client());
    s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip");
    s.add_update("u2", {{"Data/patch-2.MPQ", "two"}}, "u2.zip");
    s.publish();

    WorkerSignals notifier;
    // The worker runs on a pool thread, so AutoConnection queues its signals to this thread, and
    // they arrive only while events are processed, as qWaitFor does while it waits.
    JobRecorder recorder(notifier, Qt::AutoConnection);
    QThreadPool::globalInstance()->start(
        new InstallerWorker(s.install, QStringLiteral("Minimal"), &notifier, s.config()));
    // The job may take up to 60 seconds to send its done line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done_count() > 0; }, 60000));
    // After the pool finishes, the remaining queued signals are delivered, so a late line or a
    // second done would appear in the checks below.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();

    // The client steps come first, then each update, then the add-on pack and the realmlist, and
    // one done line closes the outline.
    std::vector<std::string> expected = {
        "status Connecting to update server...",
        "status Fetching manifest...",
        "status Downloading client...",
        "progress 0..100",
        "status Verifying client...",
        "status Extracting client...",
        "progress 0",
    };
    // Each update's lines carry its number out of the two pending updates.
    for (int k = 1; k <= 2; ++k) {
        const auto lines = update_lines(k, 2, "Patch u" + std::to_string(k));
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    expected.insert(expected.end(),
                    {"status Downloading addons (minimal)...", "progress 0..100", "status Verifying addons...",
                     "status Installing addons...", "progress 0", "status Writing realmlist...", "progress 100",
                     "done true Installed/updated 'minimal' successfully."});
    EXPECT_EQ(recorder.outline(), expected);
    EXPECT_EQ(recorder.done_count(), 1);

    // The folder holds files from the client, from both updates and from the pack.
    for (const char* file :
         {"Wow.exe", "Data/common.MPQ", "Data/patch-1.MPQ", "Data/patch-2.MPQ", "Interface/AddOns/Mini/Mini.toc"})
        EXPECT_TRUE(fs::exists(s.install / file)) << file;
    EXPECT_EQ(read_bytes(s.install / "Data/enUS/realmlist.wtf"), "set realmlist lan.example\n");
    // The expected resolution comes from the primary screen of the machine running the test.
    EXPECT_EQ(read_bytes(s.install / "WTF/Config.wtf"),
              expected_config_wtf(QGuiApplication::primaryScreen()->geometry().size()));

    const Settings settings = load_config();
    // The folder is saved in its normalised text form, and the profile is saved as "minimal"
    // although the job was asked for "Minimal".
    EXPECT_EQ(settings_string(settings, "wow_path"), normal_path_text(s.install).toStdString());
    EXPECT_EQ(settings_string(settings, "profile"), "minimal");
    EXPECT_EQ(settings.value("profile_locked", false), true);
    const std::string pack_hash = s.manifest["addon_profiles"]["minimal"]["sha256"];
    // Both digest keys hold the pack's sha256 from the manifest.
    EXPECT_EQ(settings_string(settings, "installed_pack_sha256"), pack_hash);
    EXPECT_EQ(settings_string(settings, "installed_addons_sha256"), pack_hash);
    EXPECT_EQ(settings_string(settings, "last_motd"), "Welcome back.");
    ASSERT_TRUE(settings["applied_updates"].is_object());
    // Both updates are recorded, each with a time that parses.
    EXPECT_EQ(settings["applied_updates"].size(), 2u);
    for (const char* id : {"u1", "u2"})
        EXPECT_TRUE(parse_iso_dt(settings["applied_updates"].value(id, Settings())).has_value()) << id;
    // Downloads, archives included, are gone.
    EXPECT_EQ(tree_of(s.temp_root), std::vector<std::string>{});
}

TEST(InstallerWorker, ClientPresentAndNothingPendingReinstallsThePack)
{
    ContentScenario s;
    put_client_exe(s.install);
    // u1 is released on 1 March, and the record below says it was applied on 2 March with the same
    // pack digest, so no update is pending.
    s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip", "2025-03-01T12:00:00+00:00");
    save_config({{"profile_locked", true},
                 {"installed_pack_sha256", s.manifest["addon_profiles"]["minimal"]["sha256"]},
                 {"applied_updates", {{"u1", "2025-03-02T00:00:00+00:00"}}}});

    const JobResult result = s.run();

    const std::vector<std::string> expected = {"status Connecting to update server...",
                                               "status Fetching manifest...",
                                               "status Downloading addons (minimal)...",
                                               "progress 0..100",
                                               "status Verifying addons...",
                                               "status Installing addons...",
                                               "progress 0",
                                               "status Writing realmlist...",
                                               "progress 100",
                                               "done true Installed/updated 'minimal' successfully."};
    // The client and update steps are skipped, yet the pack is downloaded and installed again.
    EXPECT_EQ(result.outline, expected);
    EXPECT_EQ(s.server.hits("/addons/minimal.zip"), 1);
    // u1 is not fetched, because the time in the record is later than its release.
    EXPECT_EQ(s.server.hits("/updates/u1.zip"), 0);
    // A run that installs no client writes no Config.wtf.
    EXPECT_FALSE(fs::exists(s.install / "WTF/Config.wtf"));
    // The record of u1 keeps its earlier time.
    EXPECT_EQ(load_config()["applied_updates"]["u1"], "2025-03-02T00:00:00+00:00");
}

TEST(InstallerWorker, ClientArchiveLayouts)
{
    struct Case {
        const char* name;
        std::vector<ZipMember> members;
        // before holds files that are in place before the run, and each of them must still hold
        // its bytes afterward.
        std::vector<std::pair<std::string, std::string>> before; // files already in the install folder
        std::string failure;                                     // "" when the run succeeds
        std::vector<std::string> present;
        std::vector<std::string> absent;
        // default_config is true when the job is expected to write its own Config.wtf, whose first
        // line sets gxApi to D3D9.
        bool default_config;
    };
    const std::string not_found =
        "Client extracted but Wow.exe still not found. Check how the client.zip is structured.";
    // A single top folder is moved up into the install folder, including its empty folder entries.
    // Files and folders already there are left alone, as "Emberhollow/old.txt" shows. Two top
    // folders are kept as they are, so Wow.exe is not found and the job fails.
    const std::vector<Case> cases = {
        {"files at the top", flat_client(), {}, "", {"Wow.exe", "Data/common.MPQ"}, {}, true},
        {"one top folder is flattened, its folder entries too",
         {{"Emberhollow/", ""},
          {"Emberhollow/Data/", ""},
          {"Emberhollow/Wow.exe", "MZ"},
          {"Emberhollow/Data/common.MPQ", "mpq"}},
         {},
         "",
         {"Wow.exe", "Data/common.MPQ"},
         {"Emberhollow"},
         true},
        {"the top folder goes beside files already there",
         {{"Emberhollow/Wow.exe", "MZ"}, {"Emberhollow/readme.txt", "new"}},
         {{"notes.txt", "mine"}, {"Emberhollow/old.txt", "left before"}},
         "",
         {"Wow.exe", "readme.txt", "notes.txt"},
         {"Emberhollow/Wow.exe", "Emberhollow/readme.txt"},
         true},
        {"two top folders are left alone",
         {{"Client/Wow.exe", "MZ"}, {"Extras/notes.txt", "n"}},
         {},
         not_found,
         {"Client/Wow.exe", "Extras/notes.txt"},
         {"Wow.exe"},
         true},
        {"a shipped Config.wtf is kept",
         {{"Wow.exe", "MZ"}, {"WTF/Config.wtf", "SET gxApi \"OpenGL\"\n"}},
         {},
         "",
         {"Wow.exe"},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentScenario s;
        s.set_client(c.members);
        for (const auto& [name, bytes] : c.before)
            write_bytes(s.install / name, bytes);

        const JobResult result = s.run();

        EXPECT_EQ(result.dones, 1);
        EXPECT_EQ(result.ok, c.failure.empty());
        if (!c.failure.empty()) {
            EXPECT_EQ(result.message, c.failure);
        }
        for (const std::string& path : c.present)
            EXPECT_TRUE(fs::exists(s.install / path)) << path;
        for (const std::string& path : c.absent)
            EXPECT_FALSE(fs::exists(s.install / path)) << path;
        for (const auto& [name, bytes] : c.before)
            EXPECT_EQ(read_bytes(s.install / name), bytes);
        // Config.wtf is read for every case, including the failed two-folder case, which still
        // gets the default one.
        const std::string config = read_bytes(s.install / "WTF/Config.wtf");
        if (c.default_config) {
            // A position of zero means the file begins with the D3D9 line.
            EXPECT_EQ(config.find("SET gxApi \"D3D9\""), 0u);
        } else {
            EXPECT_EQ(config, "SET gxApi \"OpenGL\"\n");
        }
        EXPECT_EQ(tree_of(s.temp_root), std::vector<std::string>{});
    }
}

TEST(InstallerWorker, FailuresEndWithOneMessage)
{
    struct Case {
        const char* name;
        std::function<void(ContentScenario&)> setup;
        QString profile;
        std::string message;
    };
    // " u9 " appears trimmed in its message, and a url of blank spaces counts as missing.
    const std::vector<Case> cases = {
        {"no client anywhere", [](ContentScenario&) {}, "minimal",
         "Wow.exe not found in install folder and manifest has no client.zip.\n"
         "Pick an existing WoW folder OR add client.zip to the server."},
        {"client entry without url",
         [](ContentScenario& s) {
             s.manifest["client"] = {{"size", 10}};
         },
         "minimal", "Manifest client entry is missing 'url'."},
        {"update without url",
         [](ContentScenario& s) {
             put_client_exe(s.install);
             s.manifest["updates"] = {{{"id", " u9 "}, {"url", "  "}}};
         },
         "minimal", "Update 'u9' missing url in manifest."},
        {"pack without url",
         [](ContentScenario& s) {
             put_client_exe(s.install);
             s.manifest["addon_profiles"]["minimal"].erase("url");
         },
         "minimal", "Manifest add-on pack 'minimal' is missing 'url'."},
        {"no realmlist template",
         [](ContentScenario& s) {
             put_client_exe(s.install);
             s.manifest.erase("realmlist_templates");
         },
         "minimal", "Manifest missing realmlist template for mode: lan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentScenario s;
        c.setup(s);

        const JobResult result = s.run(c.profile);

        EXPECT_EQ(result.dones, 1);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        // The single failure message is also the last line of the outline.
        EXPECT_EQ(result.outline.back(), "done false " + c.message);
        // No failure case locks the profile or leaves temporary files behind.
        EXPECT_FALSE(load_config().contains("profile_locked"));
        EXPECT_EQ(tree_of(s.temp_root), std::vector<std::string>{});
    }
}

TEST(InstallerWorker, UnreachableServers)
{
    TestHome home;
    // Both base URLs point at refused ports, so the job fails right after the connecting status
    // without fetching a manifest.
    DeliveryConfig config = test_config("http://127.0.0.1:" + std::to_string(refused_port()), home.path("tmp"));
    config.base_urls.push_back("http://localhost:" + std::to_string(refused_port()));

    const JobResult result = run_job(home.path("wow"), QStringLiteral("minimal"), config);

    EXPECT_EQ(result.outline, (std::vector<std::string>{"status Connecting to update server...",
                                                        "done false Cannot reach update server (LAN or Tailscale)."}));
}

TEST(InstallerWorker, StopRequestMidArchiveEndsTheJobAndRecordsNothing)
{
    struct Case {
        const char* name;
        SlowBody how;
    };
    // The first case trickles the archive before it stalls, and the second stalls after sending
    // part of it.
    const Case cases[] = {
        {"the archive trickles, then stalls", {std::chrono::milliseconds(100), 30}},
        {"the archive stalls after a part", {std::chrono::milliseconds(0), 100000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentScenario s;
        put_client_exe(s.install);
        s.add_update("u1", {{"Data/patch-1.MPQ", noise(400000)}}, "u1.zip");
        s.server.slow("/updates/u1.zip", c.how);
        const Settings before = {{"applied_updates", {{"u0", "2025-01-01T00:00:00+00:00"}}},
                                 {"last_motd", "yesterday"}};
        save_config(before);
        s.publish();
        DeliveryConfig config = s.config();
        // Time-outs of 60 seconds leave only the stop request to end the job within 10 seconds.
        config.tuning.connect_timeout = std::chrono::seconds(60);
        config.tuning.read_timeout = std::chrono::seconds(60);

        std::chrono::steady_clock::duration after_stop{};
        // The stop comes half a second after the first request for the archive, so it lands
        // mid-download.
        const auto part_sent = [&] {
            if (s.server.hits("/updates/u1.zip") == 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return true;
        };
        const JobResult result = run_and_stop(s, config, part_sent, after_stop);

        EXPECT_LT(after_stop, std::chrono::seconds(10)) << "the read time-out ended the job, not the stop request";
        EXPECT_EQ(result.dones, 1);
        EXPECT_EQ(result.outline.back(), "done false Stopped.");
        // The settings are unchanged, and no update time or message was saved.
        EXPECT_EQ(load_config(), before);
        // Only the client that was already in place remains, so nothing staged is left behind.
        EXPECT_EQ(tree_of(s.install), std::vector<std::string>{"Wow.exe"}); // nothing staged is left
        EXPECT_EQ(tree_of(s.temp_root), std::vector<std::string>{});
    }
}

TEST(InstallerWorker, TrickledManifestEndsAtItsDeadline)
{
    ContentScenario s;
    put_client_exe(s.install);
    s.publish();
    // The manifest is sent in slow pieces, so only the one-second fetch_deadline ends the fetch.
    s.server.slow("/manifest/manifest.json", {std::chrono::milliseconds(100)});
    DeliveryConfig config = s.config();
    config.fetch_deadline = std::chrono::seconds(1);

    const JobResult result = run_job(s.install, QStringLiteral("minimal"), config);

    // The deadline's length appears in the message.
    EXPECT_EQ(result.outline,
              (std::vector<std::string>{"status Connecting to update server...", "status Fetching manifest...",
                                        "done false Timed out after 1 second"}));
}

// The record of applied updates belongs to one folder: a client installed anew, in another folder or over a
// quarantined executable, gets every update again, and the pack too.
TEST(InstallerWorker, AClientInstalledAnewGetsEveryUpdateAgain)
{
    struct Case {
        const char* name;
        // then prepares the second run and returns the folder it installs into.
        std::function<fs::path(ContentScenario&)> then; // the folder of the second run
    };
    const Case cases[] = {
        {"a new empty folder", [](ContentScenario& s) { return s.install.parent_path() / "Second"; }},
        {"the executable quarantined",
         [](ContentScenario& s) {
             // Removing Wow.exe and the patch in the same folder makes the second run install the
             // client and the update again.
             fs::remove(s.install / "Wow.exe");
             fs::remove(s.install / "Data/patch-1.MPQ");
             return s.install;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentScenario s;
        s.set_client(flat_client());
        s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip");
        s.set_pack("minimal", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini"}});
        ASSERT_TRUE(s.run().ok);

        const fs::path second = c.then(s);
        s.publish();
        // The second run goes into the folder that then returned, while the settings still hold
        // the first run's record.
        const JobResult result = run_job(second, QStringLiteral("minimal"), s.config());
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(read_bytes(second / "Data/patch-1.MPQ"), "one");
        EXPECT_EQ(read_bytes(second / "Interface/AddOns/Mini/Mini.toc"), "## Title: Mini");
        const Settings settings = load_config();
        // installed_folder moves to the second folder, and u1 is applied there again.
        EXPECT_EQ(settings_string(settings, "installed_folder"), normal_path_text(second).toStdString());
        EXPECT_TRUE(settings["applied_updates"].contains("u1"));
    }
}

// A run that only applies an update to a folder the record does not describe must not take the fast path:
// the pack recorded belongs to the other folder.
TEST(InstallerWorker, ARecordOfAnotherFolderNeverTakesTheFastPath)
{
    ContentScenario s;
    s.set_client(flat_client());
    s.set_pack("minimal", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini"}});
    // The first run installs the client and the pack into s.install, with no updates.
    ASSERT_TRUE(s.run().ok);
    s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip");
    const fs::path second = s.install.parent_path() / "Second";
    // The second folder holds only a copied Wow.exe, so its run finds a client and just one update
    // pending.
    write_bytes(second / "Wow.exe", "MZ copied by the player");
    s.publish();
    const JobResult result = run_job(second, QStringLiteral("minimal"), s.config());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Installed/updated 'minimal' successfully.");
    // The pack in the second folder shows that the run installed it instead of trusting the record
    // of the first folder.
    EXPECT_EQ(read_bytes(second / "Interface/AddOns/Mini/Mini.toc"), "## Title: Mini");
    EXPECT_EQ(read_bytes(second / "Data/patch-1.MPQ"), "one");
}
