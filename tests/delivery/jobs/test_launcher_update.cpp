/*
 * Tests LauncherUpdateWorker, which fetches a launcher offered through a SignedScenario and
 * unpacks it into a version folder beside the running one. It also tests the helpers that keep the
 * version record. The fixture lays out a root holding a 1.0.0 app folder and a healthy record.
 * run() pins the running version into the config and turns the worker's two signals into a
 * message. One test follows a good update until it comes up and older folders are removed. Another
 * checks that every refused offer leaves the folder and record unchanged, and a third covers
 * versions_root_of and folder_takes_writes.
 */
#include "launcher_update.h"
#include "patient_rename.h"
#include "test_signed_scenario.h"
#include "zip_builder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

const std::string RUNNING = "1.0.0";
const std::string EXECUTABLE = launcher_executable_name(running_on_windows());

// A folder of a launcher that updates itself, running 1.0.0, and content signed with the key it was built with.
class LauncherUpdate : public ::testing::Test {
public:
    SignedScenario s;
    fs::path root = s.temp_root.parent_path() / "Emberhollow";

    void SetUp() override
    {
        fs::create_directories(root / app_folder_name(RUNNING) / "assets");
        // A placeholder executable is enough: the running folder is compared by snapshot to show
        // that the update never touches it.
        std::ofstream(root / app_folder_name(RUNNING) / EXECUTABLE) << "the running launcher";
        LauncherVersions record;
        record.current = RUNNING;
        record.healthy = true;
        // The write reports failure through a value that tests false when it succeeded.
        ASSERT_FALSE(write_launcher_versions(root, record));
    }

    // The served archive and the one described in the signed manifest are passed separately, so a
    // case can serve tampered bytes against an honest hash. The two-argument overload makes them
    // the same.
    void offer(const std::string& version, const std::string& bytes, const std::string& described)
    {
        s.offer_launcher(version, bytes, described);
    }
    void offer(const std::string& version, const std::string& bytes) { offer(version, bytes, bytes); }

    // Runs the job; "" when it made the version ready, else its message.
    std::string run(DeliveryConfig config)
    {
        // Whatever the config said, offers are always compared against 1.0.0.
        config.launcher_version = RUNNING;
        LauncherUpdateSignals notifier;
        QSignalSpy ready(&notifier, &LauncherUpdateSignals::ready);
        QSignalSpy failed(&notifier, &LauncherUpdateSignals::failed);
        LauncherUpdateWorker(root, &notifier, config).run();
        // Each run must end with exactly one of the two signals.
        EXPECT_EQ(ready.count() + failed.count(), 1);
        // The message is the second argument of the first failed emission, and an empty string
        // means success.
        return failed.isEmpty() ? std::string() : failed.at(0).at(1).toString().toStdString();
    }
};

std::string launcher_zip(const std::string& marker)
{
    // Nested files beside the top-level executable show that subfolders are unpacked too.
    return zip_bytes({{EXECUTABLE, marker}, {"assets/bg.png", "image"}, {"lib/libsomething.so", "library"}});
}

} // namespace

TEST_F(LauncherUpdate, ANewerSignedLauncherIsUnpackedBesideTheRunningOneAndNamedNext)
{
    const auto running_before = snapshot(root / app_folder_name(RUNNING));
    // A leftover version folder with no executable must not block the update; it ends up holding
    // the new files.
    fs::create_directories(root / "app-1.1.0" / "assets"); // what a removal cut short left: no executable
    offer("1.1.0", launcher_zip("new launcher"));
    ASSERT_EQ(run(s.signed_config()), "");

    const fs::path next = root / "app-1.1.0";
    EXPECT_EQ(file_bytes(next / EXECUTABLE), "new launcher");
    EXPECT_EQ(file_bytes(next / "assets" / "bg.png"), "image");
    if (!running_on_windows()) {
        // POSIX needs the owner execute bit restored after unpacking, and Windows has no such bit.
        EXPECT_NE(fs::status(next / EXECUTABLE).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    EXPECT_EQ(snapshot(root / app_folder_name(RUNNING)), running_before);
    LauncherVersions expected;
    expected.current = "1.1.0";
    expected.previous = RUNNING;
    // After staging, the record names 1.1.0 current and the running version previous. healthy
    // stays at its default until the new version reports that it came up.
    EXPECT_EQ(read_launcher_versions(root), expected);
    EXPECT_FALSE(fs::exists(root / "app-1.1.0.zip"));
    EXPECT_FALSE(fs::exists(root / "app-1.1.0.partial"));

    // The new version comes up: the old folder stays for the way back, anything older goes.
    fs::create_directories(root / "app-0.9.0");
    // An empty string means the record was updated.
    EXPECT_EQ(note_launcher_came_up(root, "1.1.0"), "");
    remove_unneeded_versions(root);
    EXPECT_TRUE(fs::exists(root / app_folder_name(RUNNING) / EXECUTABLE));
    EXPECT_FALSE(fs::exists(root / "app-0.9.0"));
    EXPECT_TRUE(read_launcher_versions(root)->healthy);
}

TEST_F(LauncherUpdate, NothingDownloadedIsRunUnlessTheSignedManifestVouchesForIt)
{
    LauncherVersions abandoned;
    abandoned.current = RUNNING;
    abandoned.healthy = true;
    abandoned.abandoned = {"1.2.0"};
    // arrange shapes the offer or the record, and keyed says whether the config keeps its manifest
    // key. reason is a substring the failure message must contain.
    const struct {
        const char* name;
        std::function<void(LauncherUpdate&)> arrange;
        bool keyed;
        const char* reason;
    } cases[] = {
        {"tampered archive", [](LauncherUpdate& t) { t.offer("1.1.0", launcher_zip("evil"), launcher_zip("good")); },
         true, "SHA256 mismatch"},
        {"an older version replayed", [](LauncherUpdate& t) { t.offer("0.9.0", launcher_zip("old")); }, true,
         "no newer launcher"},
        {"the running version again", [](LauncherUpdate& t) { t.offer(RUNNING, launcher_zip("same")); }, true,
         "no newer launcher"},
        {"a launcher built without a key", [](LauncherUpdate& t) { t.offer("1.1.0", launcher_zip("new")); }, false,
         "signature"},
        {"an unsigned manifest",
         [](LauncherUpdate& t) {
             t.offer("1.1.0", launcher_zip("new"));
             // The reason for this case is empty, and find("") always succeeds, so only the
             // failure itself and the unchanged state are checked.
             t.s.server.put(MANIFEST_SIGNATURE_PATH, "");
         },
         true, ""},
        {"no launcher executable at the top",
         [](LauncherUpdate& t) {
             t.offer("1.1.0", zip_bytes({{"bin/" + EXECUTABLE, "nested"}}));
         },
         true, "holds no"},
        {"an unsafe name",
         [](LauncherUpdate& t) {
             t.offer("1.1.0", zip_bytes({{EXECUTABLE, "x"}, {"../escaped", "x"}}));
         },
         true, "Blocked unsafe zip path"},
        {"a version that did not start here before",
         [&](LauncherUpdate& t) {
             // The record marking 1.2.0 abandoned is written before the snapshot and record are
             // taken, so the unchanged-state checks include it.
             ASSERT_FALSE(write_launcher_versions(t.root, abandoned));
             t.offer("1.2.0", launcher_zip("bad again"));
         },
         true, "not tried again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling SetUp again restores the running folder and a healthy record before each case.
        // The snapshot taken after arrange makes every case compare against its own start.
        SetUp();
        c.arrange(*this);
        const auto before = snapshot(root);
        const auto record = read_launcher_versions(root);
        DeliveryConfig config = s.signed_config();
        if (!c.keyed)
            config.manifest_key.clear();
        const std::string reason = run(config);
        EXPECT_NE(reason, "");
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(read_launcher_versions(root), record);
        EXPECT_EQ(snapshot(root), before);
        // The unsafe-name case would put "escaped" beside the root; no case may create it.
        EXPECT_FALSE(fs::exists(root.parent_path() / "escaped"));
    }
}

TEST(LauncherVersionsRoot, OnlyAVersionFolderBelowARecordUpdatesItself)
{
    QTemporaryDir tmp;
    const fs::path root = fs::path(tmp.path().toStdString());
    fs::create_directories(root / "app-1.0.0");
    EXPECT_EQ(versions_root_of(root / "app-1.0.0", "1.0.0"), std::nullopt) << "no record beside it";
    std::ofstream(root / LAUNCHER_VERSIONS_FILE) << "{}";
    // A root is found only for a folder named after the running version that sits directly below a
    // folder holding the record file. A trailing separator changes nothing.
    EXPECT_EQ(versions_root_of(root / "app-1.0.0", "1.0.0"), root);
    EXPECT_EQ(versions_root_of(root / "app-1.0.0/", "1.0.0"), root);
    EXPECT_EQ(versions_root_of(root / "app-1.0.0", "1.1.0"), std::nullopt) << "another version's folder";
    EXPECT_EQ(versions_root_of(root, "1.0.0"), std::nullopt);
    EXPECT_EQ(versions_root_of(root / "app-1.0.0", "unknown"), std::nullopt);
    EXPECT_TRUE(folder_takes_writes(root));
    EXPECT_FALSE(folder_takes_writes(root / "missing"));
    // Only the app folder and the record remain, so folder_takes_writes leaves no probe file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2) << "the probe is removed";
}
