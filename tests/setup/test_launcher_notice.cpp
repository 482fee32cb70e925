/*
 * Tests three launcher decisions, each as a table of cases. The first sorts an install folder into
 * per-user or package-managed, using platform flags and a list of Program Files roots. The second
 * builds the update notice text, which depends on that kind. The third decides whether the
 * launcher replaces itself, from four conditions.
 */
#include "launcher_notice.h"

#include <gtest/gtest.h>

namespace {

// A launcher that a package or an administrator's installer put in place is replaced the same way; one in a folder
// the player owns may be replaced there.
TEST(LauncherNotice, TellsAPlayersOwnFolderFromAManagedInstall)
{
    // The roots are passed in rather than read from the system, so the Windows rows are decided by
    // this list on any host.
    const QStringList program_files = {QStringLiteral("C:\\Program Files"), QStringLiteral("C:\\Program Files (x86)")};
    // The windows and macos flags choose which platform's rules a row is judged by, whatever
    // system runs the test.
    const struct {
        const char* dir;
        bool windows;
        bool macos;
        LauncherInstall expected;
    } cases[] = {
        {"/usr/games", false, false, LauncherInstall::package_managed},
        {"/opt/emberhollow", false, false, LauncherInstall::package_managed},
        {"/home/ada/Games/emberhollow", false, false, LauncherInstall::per_user},
        {"/usrlocal/emberhollow", false, false, LauncherInstall::per_user},
        {"/Applications/Emberhollow.app/Contents/MacOS", false, true, LauncherInstall::package_managed},
        {"/Users/ada/Applications/Emberhollow.app/Contents/MacOS", false, true, LauncherInstall::per_user},
        {"C:\\Program Files\\Emberhollow", true, false, LauncherInstall::package_managed},
        {"C:\\Users\\ada\\AppData\\Local\\Programs\\Emberhollow", true, false, LauncherInstall::per_user},
    };
    // The folder is streamed into the failure message so a failing row names itself.
    // "/usrlocal/emberhollow" expects per_user, so a managed prefix such as "/usr" must match a
    // whole path component, not just leading characters.
    for (const auto& c : cases)
        EXPECT_EQ(launcher_install_of(QString::fromUtf8(c.dir), c.windows, c.macos, program_files), c.expected)
            << c.dir;
}

TEST(LauncherNotice, SaysTheVersionAndWhereToGetIt)
{
    const QString url = QStringLiteral("http://127.0.0.1:8088/launcher/linux-x86_64/emberhollow-1.5.0.zip");
    // A per-user install gets the exact text, ending with the download link.
    EXPECT_EQ(launcher_notice_text(QStringLiteral("1.5.0"), url, LauncherInstall::per_user),
              QStringLiteral("A new launcher (1.5.0) is available. Download it from ") + url);
    // Only the opening of the package-managed wording is pinned; the rest may change.
    EXPECT_TRUE(launcher_notice_text(QStringLiteral("1.5.0"), url, LauncherInstall::package_managed)
                    .startsWith(QStringLiteral("A new launcher (1.5.0) is available. Update it the way")));
}

TEST(LauncherNotice, OnlyASignedPerUserFolderOfVersionsThatTakesWritesUpdatesItself)
{
    // The first row has all four conditions true, and each later row turns off exactly one of
    // them, so every condition is shown to be needed on its own.
    const struct {
        bool signature, versions_folder;
        LauncherInstall install;
        bool writable, updates;
    } cases[] = {
        {true, true, LauncherInstall::per_user, true, true},
        {false, true, LauncherInstall::per_user, true, false},       // unsigned content: only the notice
        {true, false, LauncherInstall::per_user, true, false},       // a plain folder, no stub to switch
        {true, true, LauncherInstall::package_managed, true, false}, // the package manager's files
        {true, true, LauncherInstall::per_user, false, false},       // a folder it cannot write
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcher_updates_itself(c.signature, c.versions_folder, c.install, c.writable), c.updates);
}

} // namespace
