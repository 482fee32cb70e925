#include "launcher_root.h"
#include "registered_uninstaller.h"
#include "test_home.h"

#include "launcher_versions.h"
#include "path_text.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Installs side by side below one folder: one that updates itself, and the ways a folder can look like one without
// being one.
struct Installs {
    TestHome home;
    fs::path root = home.path("Programs/Ember \u00e4 & 100%");

    Installs()
    {
        write_bytes(root / LAUNCHER_VERSIONS_FILE, "{}");
        write_bytes(root / "emberhollow.exe", "MZ stub");
        write_bytes(root / UNINSTALLER_NAME, "MZ");
        for (const char* folder : {"app-1.4.0", "app-1.4.0.partial", "bin", "app-1.4.0/sub"})
            write_bytes(root / folder / "emberhollow.exe", "MZ");
        // No record beside the version folder.
        write_bytes(home.path("Programs/Bare/app-1.4.0/emberhollow.exe"), "MZ");
        write_bytes(home.path("Programs/Bare/Uninstall.exe"), "MZ");
        // A folder where the record should be.
        fs::create_directories(home.path("Programs/Odd/launcher-versions.json"));
        write_bytes(home.path("Programs/Odd/app-2.0/emberhollow.exe"), "MZ");
        write_bytes(home.path("Programs/Odd/Uninstall.exe"), "MZ");
        // A record, but no stub beside it.
        write_bytes(home.path("Programs/NoStub/launcher-versions.json"), "{}");
        write_bytes(home.path("Programs/NoStub/app-1.0/emberhollow.exe"), "MZ");
        write_bytes(home.path("Programs/Uninstall.exe"), "MZ");
    }
    fs::path at(const std::string& relative) const { return home.path("Programs/" + relative); }
};

} // namespace

TEST(LauncherRoot, OnlyAVersionFolderBelowTheRecordHasOne)
{
    const Installs installs;
    const std::string top = "Ember \u00e4 & 100%";
    const std::pair<std::string, bool> cases[] = {
        {top + "/app-1.4.0", true},
        {top + "/app-1.4.0/", true},
        {top + "/app-1.4.0/.", true},
        {top + "/app-1.4.0.partial", false},
        {top + "/app-1.4.0/sub", false},
        {top + "/bin", false},
        {top, false},
        {top + "/app-", false},
        {"Bare/app-1.4.0", false},
        {"Odd/app-2.0", false},
    };
    for (const auto& [relative, below_root] : cases) {
        SCOPED_TRACE(relative);
        const std::optional<fs::path> root = versions_root_above(installs.at(relative));
        ASSERT_EQ(root.has_value(), below_root);
        if (root) {
            EXPECT_EQ(normal_path_text(*root), normal_path_text(installs.root));
        }
    }
}

// A shortcut made by a version would break once the launcher has moved on and removed that version's folder.
TEST(LauncherRoot, ShortcutsStartTheStubWhenThereIsOne)
{
    const Installs installs;
    const fs::path running = installs.root / "app-1.4.0" / "emberhollow.exe";
    EXPECT_EQ(normal_path_text(launcher_shortcut_program(running)),
              normal_path_text(installs.root / "emberhollow.exe"));
    for (const char* relative : {"NoStub/app-1.0/emberhollow.exe", "Bare/app-1.4.0/emberhollow.exe",
                                 "Ember \u00e4 & 100%/bin/emberhollow.exe"}) {
        SCOPED_TRACE(relative);
        const fs::path exe = installs.at(relative);
        EXPECT_EQ(normal_path_text(launcher_shortcut_program(exe)), normal_path_text(exe));
    }
}

// The installer's uninstaller lies in the versions root, above the folder the launcher runs from.
TEST(RegisteredUninstaller, TheVersionsRootsOwnServesItsVersions)
{
    const Installs installs;
    const std::string top = "Ember \u00e4 & 100%";
    struct Case {
        std::string launcher_dir;
        std::string registered; // relative to Programs/
        bool handed_over;
    };
    const Case cases[] = {
        {top + "/app-1.4.0", top + "/Uninstall.exe", true},
        {top + "/app-1.4.0/", top + "/Uninstall.exe", true},
        // A launcher in a folder of its own keeps working as before.
        {top, top + "/Uninstall.exe", true},
        {top + "/app-1.4.0", "Uninstall.exe", false},
        {top + "/app-1.4.0.partial", top + "/Uninstall.exe", false},
        {top + "/bin", top + "/Uninstall.exe", false},
        {top + "/app-1.4.0/sub", top + "/Uninstall.exe", false},
        {top + "/app-1.4.0", top + "/emberhollow.exe", false},
        {"Bare/app-1.4.0", "Bare/Uninstall.exe", false},
        {"Odd/app-2.0", "Odd/Uninstall.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher_dir + " " + c.registered);
        const QString registered = QLatin1Char('"') + to_qstring(installs.at(c.registered)) + "\" /S";
        const std::optional<fs::path> uninstaller = registered_uninstaller(registered, installs.at(c.launcher_dir));
        ASSERT_EQ(uninstaller.has_value(), c.handed_over);
        if (uninstaller) {
            EXPECT_EQ(normal_path_text(*uninstaller), normal_path_text(installs.at(c.registered)));
        }
    }
}
