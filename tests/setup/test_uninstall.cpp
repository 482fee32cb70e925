/*
 * Tests the uninstall flow end to end: the typed DELETE confirmation; refusing blank, dangerous or
 * foreign folders; removing the WoW folder, cache and settings while keeping the trust file; and
 * the Windows path, which hands off to a detached cmd.exe script or to a registered uninstaller.
 * Most tests build a TestHome, store a config, wrap a FakeHost in a LauncherSetup and drive
 * _perform_uninstall through a ModalScript. The ModalScript answers each modal box that opens and
 * returns how many opened. FakeRunner records detached process starts, so no real program is
 * launched. The last tests cover parsing of a registered command line and the uninstall request
 * made from the options dialog.
 */
#include "launcher_setup.h"
#include "options_dialog.h"
#include "registered_uninstaller.h"
#include "self_removal.h"
#include "setup_fixtures.h"
#include "test_home.h"
#include "uninstall_confirm_dialog.h"
#include "uninstall_guard.h"

#include "app_log.h"
#include "config_store.h"
#include "locations.h"
#include "path_text.h"
#include "trust_store.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Queues a single step that records the first modal message into seen, then runs the uninstall
// inside the script. The Windows flows that start a detached process successfully show no box, so
// they pass 0.
SeenMessage run_uninstall(LauncherSetup& setup, int expected_boxes = 1)
{
    SeenMessage seen;
    ModalScript script;
    script.then(read_message(seen));
    // This is an EXPECT, not an ASSERT, so a wrong box count still returns whatever message was
    // read and lets the caller's checks report too.
    EXPECT_EQ(script.run([&] { setup._perform_uninstall(); }), expected_boxes);
    return seen;
}

void store_wow_path(const QString& path)
{
    // The profile is stored with the folder so the config matches a normal saved state; only
    // wow_path varies between cases.
    save_config({{"wow_path", path.toStdString()}, {"profile", "full"}});
}

// A launcher unpacked into the test home, with the registry answering `uninstall_string`.
LauncherPlace launcher_in(const TestHome& home, const QString& uninstall_string = QString())
{
    // The folder name mixes a non-ASCII letter, '&' and '%', which are special characters for
    // cmd.exe. This puts such characters into the paths the Windows flow passes on.
    const fs::path dir = home.path("Programs/Ember \u00e4 & 100%");
    write_bytes(dir / "emberhollow.exe", "MZ");
    // The third member is the registry lookup. An empty QString stands for "nothing registered",
    // which sends the Windows flow to the script rather than a handover.
    return {dir, dir / "emberhollow.exe", [uninstall_string] { return uninstall_string; }};
}

} // namespace

// The button is enabled only when the text, with surrounding whitespace trimmed, equals DELETE in
// any letter case. Inner spaces, extra characters or a repeated word keep it disabled.
TEST(UninstallConfirm, OnlyDeleteEnablesTheButton)
{
    UninstallConfirmDialog dialog(QStringLiteral("/games/wow"));
    EXPECT_FALSE(dialog.btn_delete->isEnabled());
    const std::pair<const char*, bool> cases[] = {
        {"DELETE", true},   {"delete", true},   {"  Delete  ", true}, {"\tdElEtE\n", true},     {"DELET", false},
        {"DELETE!", false}, {"DE LETE", false}, {"", false},          {"DELETE DELETE", false},
    };
    for (const auto& [text, enabled] : cases) {
        SCOPED_TRACE(text);
        // Setting the text alone must update the button state; no key press or focus change is
        // involved.
        dialog.edit->setText(QString::fromUtf8(text));
        EXPECT_EQ(dialog.btn_delete->isEnabled(), enabled);
    }
}

TEST(UninstallConfirm, TextsAndButtons)
{
    TestHome home;
    // The doubled and trailing separators must not appear in the body, which expects the
    // normalized games/wow form.
    UninstallConfirmDialog dialog(to_qstring(home.path("games//wow/")));
    EXPECT_EQ(dialog.windowFlags(), Qt::FramelessWindowHint | Qt::Dialog);
    EXPECT_EQ(dialog.minimumSize(), QSize(620, 260));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Title"))->text(),
              QStringLiteral("UNINSTALL \u2014 PERMANENT DELETE"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Body"))->text(),
              QStringLiteral("This will remove everything for Emberhollow on this PC:\n\n"
                             "\u2022 WoW install folder: %1\n\u2022 Cache: %2\n\u2022 Desktop shortcut\n"
                             "\u2022 Launcher settings\n\u2022 (If running as an EXE) the launcher itself\n\n"
                             "Type DELETE to confirm.")
                  .arg(normal_path_text(home.path("games/wow")), normal_path_text(locations().CACHE_DIR)));
    EXPECT_EQ(dialog.edit->placeholderText(), QStringLiteral("Type DELETE to confirm\u2026"));
    EXPECT_EQ(dialog.btn_delete->objectName(), "Danger");
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 3);
    // Widget sizes only reflect the layout once the dialog is shown, so the close control is
    // measured after show().
    dialog.show();
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("\u2715")) {
            EXPECT_EQ(button->size(), QSize(34, 28)) << "the small close control keeps its size";
        }
    }

    // With valid text typed, the script clicks the button named Danger while exec() is running.
    // That click must end the dialog as Accepted.
    dialog.edit->setText(QStringLiteral("DELETE"));
    ModalScript script;
    script.then(click_button("Danger"));
    script.run([&] { dialog.exec(); });
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(Uninstall, BlankFolderIsRefused)
{
    // Both an empty and a whitespace-only stored path count as "no folder". The flow warns and
    // stops before doing any work: the config file survives and the host never gets a status.
    for (const char* stored : {"", "   "}) {
        TestHome home;
        save_config({{"wow_path", stored}});
        FakeHost host;
        LauncherSetup setup(host, false);
        const SeenMessage seen = run_uninstall(setup);
        EXPECT_EQ(seen.title, "Uninstall");
        EXPECT_EQ(seen.text, "No WoW folder is set.");
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_TRUE(fs::exists(locations().CONFIG_PATH));
        EXPECT_TRUE(host.statuses.isEmpty());
    }
}

TEST(Uninstall, DangerousPathsAreBlocked)
{
    // Every candidate folder gets a Wow.exe so it would pass the WoW-install check. Any refusal
    // here must therefore come from the dangerous-path check.
    TestHome home;
    const fs::path profile = home.path("profile");
    const fs::path pf = home.path("ProgramFiles");
    const fs::path pf86 = home.path("ProgramFilesX86");
    for (const fs::path& dir : {profile, pf, pf86, home.path("home")})
        write_bytes(dir / "Wow.exe", "x");
    // Points USERPROFILE at the test's profile folder so that folder joins the dangerous list.
    ScopedEnv userprofile("USERPROFILE", to_qstring(profile).toLocal8Bit());
    // The link lets the test confirm that a path is resolved through symlinks before matching.
    fs::create_directory_symlink(home.path("home"), home.path("link-to-home"));

    struct Case {
        const char* name;
        QString stored;
        QString shown;
    };
    // All four home spellings must show the same text. Trailing separators, the link and the ".."
    // are resolved first, and the message shows the resolved form.
    const QString home_text = normal_path_text(home.path("home"));
    std::vector<Case> cases = {
        {"home", to_qstring(home.path("home")), home_text},
        {"home with trailing separators", to_qstring(home.path("home")) + QStringLiteral("//"), home_text},
        {"home through a link", to_qstring(home.path("link-to-home")), home_text},
        {"home through ..", to_qstring(home.path("profile/../home")), home_text},
        {"profile folder", to_qstring(profile), normal_path_text(profile)},
        {"program files", to_qstring(pf), normal_path_text(pf)},
        {"program files x86", to_qstring(pf86), normal_path_text(pf86)},
        // On Windows "d:" is that drive's current folder; refused as written, whatever it resolves to.
        {"drive without separator", QStringLiteral("d:"), resolved_path_text(to_path(QStringLiteral("d:")))},
    };
#ifdef Q_OS_WIN
    // Drive roots are shown exactly as typed, letter case included.
    cases.push_back({"drive root", QStringLiteral("C:\\"), QStringLiteral("C:\\")});
    cases.push_back({"drive root in lower case", QStringLiteral("c:\\"), QStringLiteral("c:\\")});
    cases.push_back({"another drive's root", QStringLiteral("D:\\"), QStringLiteral("D:\\")});
#else
    // On POSIX every spelling of root collapses to "/". The ".." chain climbs past the top of the
    // filesystem, which stays at "/".
    cases.push_back({"root", QStringLiteral("/"), QStringLiteral("/")});
    cases.push_back({"root with repeats", QStringLiteral("//."), QStringLiteral("/")});
    cases.push_back(
        {"root through ..", to_qstring(home.root()) + QStringLiteral("/../../../../../../../.."), QStringLiteral("/")});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_wow_path(c.stored);
        FakeHost host;
        LauncherSetup setup(host, false);
        const SeenMessage seen = run_uninstall(setup);
        EXPECT_EQ(seen.title, "Uninstall blocked");
        EXPECT_EQ(seen.text, QStringLiteral("Refusing to delete dangerous path:\n") + c.shown);
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        // A refused case must leave the config in place and send no status, the same as the
        // blank-folder refusal.
        EXPECT_TRUE(fs::exists(locations().CONFIG_PATH));
        EXPECT_TRUE(host.statuses.isEmpty());
    }
    // The planted files prove that nothing under any refused folder was deleted.
    for (const fs::path& dir : {profile, pf, pf86, home.path("home")})
        EXPECT_TRUE(fs::exists(dir / "Wow.exe"));
}

TEST(Uninstall, EveryRootIsDangerousOnEveryPlatform)
{
    // The root check runs on text alone, so Windows drive roots, UNC share roots and "\\?\"
    // prefixed forms count as roots on every platform. A drive-relative "d:Games", anything below
    // a root, "/..x", a bare relative name and empty text do not.
    TestHome home;
    const struct {
        const char* text;
        bool root;
    } cases[] = {
        {"/", true},
        {"//", true},
        {"/.", true},
        {"/tmp/..", true},
        {"\\", true},
        {"C:\\", true},
        {"c:", true},
        {"D:\\", true},
        {"d:", true},
        {"D:/", true},
        {"D:\\.", true},
        {"D:\\Games\\..", true},
        {"\\\\server\\share", true},
        {"\\\\server\\share\\", true},
        {"//server/share/", true},
        {"\\\\server/share\\.", true},
        {"\\\\server", true},
        {"\\\\?\\D:\\", true},
        {"\\\\?\\UNC\\server\\share\\", true},
        {"D:\\Games", false},
        {"D:\\Data", false},
        {"d:Games", false},
        {"\\\\server\\share\\WoW", false},
        {"//server/share/Games/WoW", false},
        {"\\\\?\\D:\\Games", false},
        {"/home/player/Games/WoW", false},
        {"/..x", false},
        {"Games", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(is_root_path_text(text), c.root);
        // With an empty list, a root still matches and comes back as the text itself, so roots are
        // refused even with no list entries. With the real list, no non-root case here happens to
        // hit a listed folder.
        EXPECT_EQ(matching_dangerous_path(text, {}), c.root ? text : QString());
        EXPECT_EQ(matching_dangerous_path(text, dangerous_paths()).isEmpty(), !c.root);
    }
}

TEST(Uninstall, DangerousListHoldsEveryEntry)
{
    TestHome home;
    // "C:\" is on the list on every platform; "/" is added only off Windows.
    const QStringList list = dangerous_paths();
    EXPECT_TRUE(list.contains(QStringLiteral("C:\\")));
    // Home is stored in normalized form, while the Program Files folders are stored resolved.
    EXPECT_TRUE(list.contains(normal_path_text(QDir::homePath())));
    EXPECT_TRUE(list.contains(resolved_path_text(home.path("ProgramFiles"))));
    EXPECT_TRUE(list.contains(resolved_path_text(home.path("ProgramFilesX86"))));
#ifndef Q_OS_WIN
    EXPECT_TRUE(list.contains(QStringLiteral("/")));
#endif
    // Home is listed, yet a game folder inside it does not match. Matching is against the listed
    // folders themselves, not anything beneath them.
    EXPECT_TRUE(matching_dangerous_path(resolved_path_text(home.path("home/Games/WoW")), list).isEmpty());
}

TEST(Uninstall, ForeignFolderIsBlocked)
{
    // The second name is markup, which the message shows as written.
    for (const char* name : {"home/Documents", "home/<b>Docs</b>"}) {
        SCOPED_TRACE(name);
        TestHome home;
        const fs::path folder = home.path(name);
        write_bytes(folder / "thesis.docx", "x");
        store_wow_path(to_qstring(folder));
        FakeHost host;
        LauncherSetup setup(host, false);
        const SeenMessage seen = run_uninstall(setup);
        EXPECT_EQ(seen.title, "Uninstall blocked");
        EXPECT_EQ(seen.text, QStringLiteral("Folder does not look like a WoW install:\n") + normal_path_text(folder));
        // Plain text is what makes the "<b>" markup in the second name show literally instead of
        // being rendered.
        EXPECT_EQ(seen.textFormat, Qt::PlainText);
        EXPECT_TRUE(fs::exists(folder / "thesis.docx"));
        EXPECT_TRUE(fs::exists(locations().CONFIG_PATH));
    }
}

TEST(Uninstall, ClientFoldersInsideHomeAreRemoved)
{
    struct Case {
        const char* name;
        const char* file;
    };
    // Any of these is enough to qualify: either spelling of the executable, or a Data folder
    // alone.
    const Case cases[] = {{"Wow.exe", "Wow.exe"}, {"WoW.exe", "WoW.exe"}, {"Data folder only", "Data/x.MPQ"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        const fs::path wow = home.path("home/Games/WoW");
        write_bytes(wow / c.file, "x");
        write_bytes(locations().CACHE_DIR / "a/b", "x");
        store_wow_path(to_qstring(wow));
        FakeHost host;
        // The host starts locked, and a finished uninstall must leave it unlocked.
        host.locked = true;
        LauncherSetup setup(host, false);
        const SeenMessage seen = run_uninstall(setup);
        EXPECT_EQ(seen.title, "Uninstalled");
        EXPECT_EQ(seen.icon, QMessageBox::Information);
        EXPECT_FALSE(fs::exists(wow));
        // Only the WoW folder itself goes; its parent stays.
        EXPECT_TRUE(fs::exists(home.path("home/Games")));
        EXPECT_FALSE(fs::exists(locations().CACHE_DIR));
        EXPECT_FALSE(fs::exists(locations().CONFIG_DIR));
        EXPECT_FALSE(host.locked);
    }
}

// A stored folder that does not exist is not an error. Cache and settings are still removed, and
// the host is reset to the default folder guess, the "minimal" profile and cleared settings. One
// update check runs, and the status goes from Uninstalling... to Ready.
TEST(Uninstall, MissingTargetStillRemovesCacheAndSettings)
{
    TestHome home;
    write_bytes(locations().CACHE_DIR / "blob", "x");
    store_wow_path(to_qstring(home.path("never/installed")));
    FakeHost host;
    host.folder = home.path("never/installed");
    host.profile_ = QStringLiteral("full");
    LauncherSetup setup(host, false);
    const SeenMessage seen = run_uninstall(setup);
    EXPECT_EQ(seen.title, "Uninstalled");
    EXPECT_EQ(seen.text, "Emberhollow was removed from this PC.");
    EXPECT_FALSE(fs::exists(locations().CACHE_DIR));
    EXPECT_FALSE(fs::exists(locations().CONFIG_DIR));
    EXPECT_EQ(host.statuses, (QStringList{QStringLiteral("Uninstalling..."), QStringLiteral("Ready.")}));
    EXPECT_EQ(host.folder, locations().DEFAULT_WOW_GUESS);
    EXPECT_EQ(host.profile_, "minimal");
    EXPECT_TRUE(host.settings_cleared);
    EXPECT_EQ(host.update_checks, 1);
}

// The trust file holds no secret and keeps a reinstalled launcher from taking an older signed manifest again.
TEST(Uninstall, TheTrustFileStaysAndEverythingElseGoes)
{
    // record_trust stores the state that must survive; its file bytes are captured here for an
    // exact comparison afterwards.
    TestHome home;
    const fs::path wow = home.path("home/Games/WoW");
    write_bytes(wow / "Wow.exe", "x");
    store_wow_path(to_qstring(wow));
    record_trust(41, "rotated-key", "built-in-key");
    const std::string trust_text = read_bytes(trust_file_path());
    // These stray entries have names close to the config and trust files, one of them a folder.
    // They are removed, so the kept entry must be matched by its exact path, not by a name prefix.
    write_bytes(locations().CONFIG_DIR / "config.json.unreadable", "{");
    write_bytes(locations().CONFIG_DIR / "trust.json.old" / "x", "x");
    FakeHost host;
    LauncherSetup setup(host, false);
    EXPECT_EQ(run_uninstall(setup).title, "Uninstalled");

    EXPECT_FALSE(fs::exists(wow));
    EXPECT_FALSE(fs::exists(locations().CACHE_DIR));
    // Lists what remains so the test can require that the trust file is the only entry left, byte
    // for byte unchanged.
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(locations().CONFIG_DIR))
        left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{trust_file_path()});
    EXPECT_EQ(read_bytes(trust_file_path()), trust_text);
    EXPECT_EQ(load_trust_state(), (TrustState{41, "rotated-key", "built-in-key"}));
}

TEST(Uninstall, WindowsFlowStartsTheScriptAndCloses)
{
    // The second LauncherSetup argument selects the Windows flow. The WoW folder is still deleted
    // in process, then cmd.exe is started detached to finish the removal. The host closes after
    // 250 ms with no update check.
    TestHome home;
    // TMPDIR points into the test home so the removal script is written where the test can find
    // it.
    ScopedEnv tmp("TMPDIR", to_qstring(home.path("tmp")).toLocal8Bit());
    fs::create_directories(home.path("tmp"));
    const fs::path wow = home.path("home/WoW");
    write_bytes(wow / "Wow.exe", "x");
    store_wow_path(to_qstring(wow));
    FakeRunner runner;
    ScopedProcessRunner scoped(runner);
    FakeHost host;
    const LauncherPlace place = launcher_in(home);
    LauncherSetup setup(host, true, place);
    run_uninstall(setup, 0);

    ASSERT_EQ(runner.detached_native.size(), 1u);
    const FakeRunner::NativeCall& call = runner.detached_native[0];
    EXPECT_EQ(call.program, system_program(windows_system_folder(), QStringLiteral("cmd.exe")));
    EXPECT_EQ(call.working_dir, normal_path_text(home.path("tmp")));
    // cmd's /d skips AutoRun commands and /v:off turns off delayed expansion. With /s and /c, cmd
    // strips the outer pair of quotes, leaving a quoted ".\name" resolved against the working
    // folder.
    const QString prefix = QStringLiteral("/d /v:off /s /c \"\".\\");
    ASSERT_TRUE(call.arguments.startsWith(prefix)) << call.arguments.toStdString();
    ASSERT_TRUE(call.arguments.endsWith(QStringLiteral("\"\""))) << call.arguments.toStdString();
    // The script name is whatever lies between the prefix and the closing two quotes.
    const QString name = call.arguments.mid(prefix.size()).chopped(2);
    EXPECT_TRUE(name.startsWith(QStringLiteral("ehl_uninstall_"))) << name.toStdString();
    // The script has to exist in the working folder at the moment cmd.exe is started.
    EXPECT_TRUE(QFileInfo::exists(QDir(call.working_dir).filePath(name)));
    // The script receives the launcher paths only through these variables; the marker is the
    // launcher folder joined with APP_NAME.
    const EnvironmentVariables environment = {
        {QStringLiteral("EH_EXE"), normal_path_text(place.exe)},
        {QStringLiteral("EH_DIR"), normal_path_text(place.dir)},
        {QStringLiteral("EH_MARKER"), normal_path_text(place.dir / APP_NAME)},
    };
    EXPECT_EQ(call.environment, environment);
    EXPECT_EQ(host.close_delays, std::vector<int>{250});
    EXPECT_EQ(host.statuses, QStringList{QStringLiteral("Uninstalling...")});
    EXPECT_EQ(host.update_checks, 0);
    EXPECT_FALSE(fs::exists(wow));
}

// The installer's own uninstaller takes over only when it is the one in this launcher's folder.
TEST(Uninstall, WindowsFlowHandsOverToTheRegisteredUninstaller)
{
    struct Case {
        const char* name;
        // {dir}: the launcher folder; {other}: another folder holding an Uninstall.exe.
        QString registered;
        bool make_uninstaller;
        bool handed_over;
    };
    // The flow hands over only when the registered program is an Uninstall.exe directly in the
    // launcher folder, the file exists, and the name matches in any letter case. Quoting and
    // arguments do not matter. In every other case the cmd.exe script runs instead.
    const Case cases[] = {
        {"quoted, as the installer writes it", QStringLiteral("\"{dir}/Uninstall.exe\""), true, true},
        {"unquoted", QStringLiteral("{dir}/Uninstall.exe"), true, true},
        {"quoted with an argument", QStringLiteral("\"{dir}/Uninstall.exe\" /x"), true, true},
        {"another case", QStringLiteral("\"{dir}/UNINSTALL.exe\""), true, true},
        {"the file is gone", QStringLiteral("\"{dir}/Uninstall.exe\""), false, false},
        {"another folder's uninstaller", QStringLiteral("\"{other}/Uninstall.exe\""), true, false},
        {"another program in the folder", QStringLiteral("\"{dir}/emberhollow.exe\""), true, false},
        {"a subfolder's uninstaller", QStringLiteral("\"{dir}/sub/Uninstall.exe\""), true, false},
        {"nothing registered", QString(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        ScopedEnv tmp("TMPDIR", to_qstring(home.path("tmp")).toLocal8Bit());
        fs::create_directories(home.path("tmp"));
        // The stored folder does not exist, so only the launcher-side handling is under test.
        store_wow_path(to_qstring(home.path("gone")));
        LauncherPlace place = launcher_in(home);
        const fs::path other = home.path("Other");
        if (c.make_uninstaller) {
            for (const fs::path& dir : {place.dir, other, place.dir / "sub"})
                write_bytes(dir / UNINSTALLER_NAME, "MZ");
            // The same file on Windows; its own here, where names keep their case.
            write_bytes(place.dir / "UNINSTALL.exe", "MZ");
        }
        QString registered = c.registered;
        // The two replacements can be chained because QString::replace returns a reference to the
        // same string.
        registered.replace(QStringLiteral("{dir}"), to_qstring(place.dir))
            .replace(QStringLiteral("{other}"), to_qstring(other));
        // The registry callback is swapped after substitution so it returns real paths from this
        // test home.
        place.uninstall_string = [registered] { return registered; };
        FakeRunner runner;
        ScopedProcessRunner scoped(runner);
        FakeHost host;
        LauncherSetup setup(host, true, place);
        run_uninstall(setup, 0);

        ASSERT_EQ(runner.detached_native.size(), 1u);
        const FakeRunner::NativeCall& call = runner.detached_native[0];
        if (c.handed_over) {
            // On handover the program is the one parsed from the registered command. The arguments
            // are always "/S", whatever was registered, such as the "/x" case. There are no
            // environment variables and no script file.
            EXPECT_EQ(call.program, normal_path_text(to_path(command_program(registered))));
            EXPECT_TRUE(call.program.startsWith(normal_path_text(place.dir)));
            EXPECT_EQ(call.arguments, "/S");
            EXPECT_EQ(call.working_dir, normal_path_text(home.path("tmp")));
            EXPECT_TRUE(call.environment.empty());
            EXPECT_TRUE(fs::is_empty(home.path("tmp"))) << "no removal script is written";
        } else {
            EXPECT_EQ(call.program, system_program(windows_system_folder(), QStringLiteral("cmd.exe")));
        }
        EXPECT_EQ(host.close_delays, std::vector<int>{250});
        // Settings are cleared on both branches.
        EXPECT_TRUE(host.settings_cleared);
    }
}

TEST(RegisteredUninstaller, ProgramOfACommandLine)
{
    // A quoted program runs to its closing quote, or to the end when the quote is never closed. An
    // unquoted one keeps its spaces and ends after ".exe" in any case, but ".exec" inside a folder
    // name does not end it. Surrounding whitespace is ignored, and empty quotes or empty text give
    // an empty program.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("\"C:\\Users\\\u0418\u0433\u043e\u0440\u044c\\Emberhollow\\Uninstall.exe\""),
         QStringLiteral("C:\\Users\\\u0418\u0433\u043e\u0440\u044c\\Emberhollow\\Uninstall.exe")},
        {QStringLiteral("  \"C:\\Program Files\\E\\Uninstall.exe\" /S _?=C:\\x "),
         QStringLiteral("C:\\Program Files\\E\\Uninstall.exe")},
        {QStringLiteral("C:\\Program Files\\E\\Uninstall.exe"), QStringLiteral("C:\\Program Files\\E\\Uninstall.exe")},
        {QStringLiteral("C:\\Program Files\\E\\Uninstall.EXE /S"),
         QStringLiteral("C:\\Program Files\\E\\Uninstall.EXE")},
        {QStringLiteral("C:\\a.exec\\Uninstall.exe"), QStringLiteral("C:\\a.exec\\Uninstall.exe")},
        {QStringLiteral("\"C:\\unterminated\\Uninstall.exe"), QStringLiteral("C:\\unterminated\\Uninstall.exe")},
        {QStringLiteral("\"\""), QString()},
        {QString(), QString()},
    };
    for (const auto& [command, program] : cases) {
        SCOPED_TRACE(command.toStdString());
        EXPECT_EQ(command_program(command), program);
    }
}

// The log file lives in the cache folder: once the uninstall has deleted it, a message must not make it again.
TEST(Uninstall, TheCacheFolderStaysGoneWhenSomethingIsLoggedAfter)
{
    TestHome home;
    const fs::path wow = home.path("home/Games/WoW");
    write_bytes(wow / "Wow.exe", "x");
    store_wow_path(to_qstring(wow));
    // The flush must create the log file so there is something inside the cache folder to remove.
    const AppLog log(log_dir(), false);
    qCInfo(lcState) << "before the uninstall";
    ASSERT_TRUE(AppLog::flush());
    ASSERT_TRUE(fs::exists(log_dir() / LOG_FILE_NAME));
    FakeHost host;
    LauncherSetup setup(host, false);
    EXPECT_EQ(run_uninstall(setup).title, "Uninstalled");

    // Logging and flushing after the uninstall must not bring the folder back. The flush result is
    // not checked, since only the folder's absence matters.
    qCWarning(lcState) << "after the uninstall";
    AppLog::flush();
    EXPECT_FALSE(fs::exists(locations().CACHE_DIR));
}

TEST(Uninstall, WindowsFlowReportsAFailedStart)
{
    TestHome home;
    ScopedEnv tmp("TMPDIR", to_qstring(home.path("tmp")).toLocal8Bit());
    fs::create_directories(home.path("tmp"));
    store_wow_path(to_qstring(home.path("gone")));
    FakeRunner runner;
    // The detached start fails, so a message appears and the launcher stays open. Settings are
    // still cleared, so clearing comes before the start attempt.
    runner.detached_ok = false;
    ScopedProcessRunner scoped(runner);
    FakeHost host;
    LauncherSetup setup(host, true, launcher_in(home));
    const SeenMessage seen = run_uninstall(setup);
    EXPECT_EQ(seen.title, "Uninstall failed");
    EXPECT_FALSE(seen.text.isEmpty());
    EXPECT_TRUE(host.close_delays.empty());
    EXPECT_TRUE(host.settings_cleared);
}

TEST(UninstallRequest, ConfirmationRequestsAndClosesTheOptionsWithoutAKeyInTheSettings)
{
    TestHome home;
    save_config({{"keep", "me"}});
    const fs::path wow = home.path("Games/WoW");
    // The trailing slash must be gone from the saved path, and the unrelated "keep" entry must
    // survive the save.
    OptionsDialog options(to_qstring(wow) + QStringLiteral("/"), QStringLiteral("full"), true);
    ModalScript script;
    script.then([](QWidget* modal) {
        auto* confirm = qobject_cast<UninstallConfirmDialog*>(modal);
        ASSERT_NE(confirm, nullptr);
        confirm->edit->setText(QStringLiteral("DELETE"));
        confirm->btn_delete->click();
    });
    EXPECT_EQ(script.run([&] { options.btn_uninstall->click(); }), 1);
    EXPECT_EQ(options.result(), QDialog::Accepted);
    EXPECT_TRUE(options.uninstall_requested());
    const Settings settings = load_config();
    // The request is reported through uninstall_requested() and never written as a key into the
    // settings.
    EXPECT_FALSE(settings.contains("_request_uninstall"));
    EXPECT_EQ(settings.value("wow_path", ""), normal_path_text(wow).toStdString());
    EXPECT_EQ(settings.value("keep", ""), "me");
}

TEST(UninstallRequest, UnwritableSettingsKeepTheOptionsOpen)
{
    TestHome home;
    // A file sits where the settings folder belongs, so saving must fail.
    write_bytes(locations().CONFIG_DIR, "a file where the settings folder belongs");
    OptionsDialog options(to_qstring(home.path("wow")));
    SeenMessage seen;
    ModalScript script;
    script.then([](QWidget* modal) {
        auto* confirm = qobject_cast<UninstallConfirmDialog*>(modal);
        ASSERT_NE(confirm, nullptr);
        confirm->edit->setText(QStringLiteral("delete"));
        confirm->btn_delete->click();
    });
    script.then(read_message(seen));
    // Two modals are expected: the confirmation, then the error box. The lower-case "delete"
    // proves the confirmation accepted it.
    EXPECT_EQ(script.run([&] { options.btn_uninstall->click(); }), 2);
    EXPECT_EQ(seen.title, "Uninstall");
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("Could not start uninstall:\n"))) << seen.text.toStdString();
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_NE(options.result(), QDialog::Accepted);
}
