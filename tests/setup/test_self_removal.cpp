/*
 * Tests the launcher's self-removal. They cover reading and checking the list of installed files,
 * finding the folders to remove deepest first, and building a cmd batch script whose paths reach
 * cmd only through environment variables. They also cover the cmd command line that starts the
 * script. script_lines, del and rmdir rebuild the exact expected lines, so each test compares
 * whole scripts, not fragments. Later tests write the script to the temp folder using the list
 * found beside the launcher, and choose what to remove when the launcher updates itself.
 */
#include "installed_files.h"
#include "self_removal.h"
#include "setup_fixtures.h"
#include "test_home.h"

#include "locations.h"
#include "path_text.h"

#include <QDir>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Temporary and launcher folders that cmd would split, expand or misread if they reached it unquoted.
const QString AWKWARD_FOLDERS[] = {
    QStringLiteral("C:\\Users\\Tom & Jerry\\AppData\\Local\\Temp"),
    QStringLiteral("C:\\Temp\\a^b^^c"),
    QStringLiteral("C:\\Temp\\100%PATH%\\%~f0"),
    QStringLiteral("C:\\Temp\\(x86) [1] {2}"),
    QStringLiteral("C:\\Temp\\wow!bang!"),
    QStringLiteral("C:\\Program Files (x86)\\Ember Hollow"),
    QStringLiteral("C:\\Temp\\\u0418\u0433\u043e\u0440\u044c;=,"),
};

// Every script line ends in CRLF, so the split leaves one trailing empty element; checking and
// dropping it makes a script without its final line break fail. Latin-1 decoding is enough because
// the scripts are pure ASCII.
QStringList script_lines(const QByteArray& text)
{
    QStringList lines = QString::fromLatin1(text).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.takeLast(), QString());
    return lines;
}

// Forward-slash relative paths as the installed-files list gives them. Only the entry with a
// non-ASCII folder, '%' and brackets cannot be written literally, so it must reach the script as
// EH_FILE_1 and its folder as EH_FOLDER_1.
const QStringList PACKAGE_FILES = {
    QStringLiteral("emberhollow.exe"),        QStringLiteral("Qt6Core.dll"),
    QStringLiteral("platforms/qwindows.dll"), QStringLiteral("assets/play.png"),
    QStringLiteral("assets/ui/frame.png"),    QStringLiteral("assets/\u0418\u0433\u043e\u0440\u044c/100% [1].png"),
    QStringLiteral("emberhollow-files.txt"),
};

// The script's start: it waits until the launcher can be deleted.
const QStringList WAITING_LINES = {
    QStringLiteral("@echo off"),
    QStringLiteral("cd /d \"%~dp0\""),
    QStringLiteral("set tries=0"),
    QStringLiteral(":wait"),
    QStringLiteral("if not exist \"%EH_EXE%\" goto gone"),
    QStringLiteral("del /f /q \"%EH_EXE%\" >nul 2>&1"),
    QStringLiteral("if not exist \"%EH_EXE%\" goto gone"),
    QStringLiteral("set /a tries+=1"),
    QStringLiteral("if %tries% geq 30 goto done"),
    QStringLiteral("\"%SystemRoot%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul"),
    QStringLiteral("goto wait"),
    QStringLiteral(":gone"),
    QStringLiteral("REM delete launcher folder"),
};

// Every script ends this way. The marker and the launcher folder go only if still present, and
// rmdir without /s leaves a non-empty folder in place. :done is where waiting jumps after 30
// tries, and %~f0 makes the script delete itself last.
const QStringList CLOSING_LINES = {
    QStringLiteral("if exist \"%EH_MARKER%\" del /f /q \"%EH_MARKER%\""),
    QStringLiteral("if exist \"%EH_DIR%\" rmdir \"%EH_DIR%\""),
    QStringLiteral(":done"),
    QStringLiteral("del /f /q \"%~f0\""),
};

// Expected guarded delete for a quoted path. chopped(1) drops the closing quote and \*" is
// appended, so "%EH_DIR%\a.dll" also yields "%EH_DIR%\a.dll\*". That probe exists only when the
// path is a folder, so del never runs on a folder.
QString del(const QString& quoted)
{
    return QStringLiteral("if exist %1 if not exist %2 del /f /q %1").arg(quoted, quoted.chopped(1) + "\\*\"");
}

// Without /s, rmdir only removes a folder that is already empty.
QString rmdir(const QString& quoted)
{
    return QStringLiteral("if exist %1 rmdir %1").arg(quoted);
}

} // namespace

// system_program joins folder and program with one backslash. It turns forward slashes into
// backslashes and does not double a trailing separator.
TEST(SystemProgram, FullPathInTheSystemFolder)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("C:\\Windows\\system32"), QStringLiteral("C:\\Windows\\system32\\cmd.exe")},
        {QStringLiteral("C:\\Windows\\system32\\"), QStringLiteral("C:\\Windows\\system32\\cmd.exe")},
        {QStringLiteral("D:/WINNT/System32"), QStringLiteral("D:\\WINNT\\System32\\cmd.exe")},
    };
    for (const auto& [folder, program] : cases) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(system_program(folder, QStringLiteral("cmd.exe")), program);
    }
#ifndef Q_OS_WIN
    // Off Windows, the system folder comes back as this fixed path.
    EXPECT_EQ(windows_system_folder(), "C:\\Windows\\System32");
#endif
}

TEST(SelfRemovalLaunch, NoFolderNameReachesTheCommandLine)
{
    const QString expected = QStringLiteral("/d /v:off /s /c \"\".\\ehl_uninstall_1740830400.bat\"\"");
    const EnvironmentVariables environment = {{QStringLiteral("EH_DIR"), QStringLiteral("C:\\a & b")}};
    for (const QString& folder : AWKWARD_FOLDERS) {
        SCOPED_TRACE(folder.toStdString());
        const ScriptLaunch launch = self_removal_launch(folder + QStringLiteral("\\ehl_uninstall_1740830400.bat"),
                                                        QStringLiteral("C:\\WINDOWS\\system32"), environment);
        EXPECT_EQ(launch.program, "C:\\WINDOWS\\system32\\cmd.exe");
        EXPECT_EQ(launch.arguments, expected);
        EXPECT_EQ(launch.working_dir, folder);
        EXPECT_EQ(launch.environment, environment);
    }
    // For a script at a root, working_dir keeps the root's own separator ("D:\\" or "/"). A POSIX
    // folder is split off in the same way.
    const std::pair<QString, QString> roots[] = {
        {QStringLiteral("D:\\ehl_uninstall_1.bat"), QStringLiteral("D:\\")},
        {QStringLiteral("/ehl_uninstall_1.bat"), QStringLiteral("/")},
        {QStringLiteral("/tmp/a & b/ehl_uninstall_1.bat"), QStringLiteral("/tmp/a & b")},
    };
    for (const auto& [script, folder] : roots) {
        SCOPED_TRACE(script.toStdString());
        const ScriptLaunch launch = self_removal_launch(script, QStringLiteral("C:\\Windows\\System32"), {});
        EXPECT_EQ(launch.working_dir, folder);
        EXPECT_EQ(launch.arguments, QStringLiteral("/d /v:off /s /c \"\".\\ehl_uninstall_1.bat\"\""));
    }
}

// plain_script_name accepts only names that can be written into a script line as they are: ASCII
// letters, digits and harmless punctuation, including brackets, tilde, comma, semicolon and '='.
// '%', '!', '^', '&', '|', any non-ASCII character, a tab and the empty string all need a variable
// instead.
TEST(SelfRemovalScript, PlainNames)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("emberhollow.exe"), true},
        {QStringLiteral("platforms/qwindows.dll"), true},
        {QStringLiteral("assets/ui/frame (1) [x] {y} ~#@$,;='+_-.png"), true},
        {QStringLiteral("100%.png"), false},
        {QStringLiteral("wow!.png"), false},
        {QStringLiteral("a^b.png"), false},
        {QStringLiteral("a & b.png"), false},
        {QStringLiteral("a|b"), false},
        {QStringLiteral("\u00C4rger.png"), false},
        {QStringLiteral("\u6E38\u620F/x.dll"), false},
        {QStringLiteral("tab\there"), false},
        {QString(), false},
    };
    for (const auto& [name, plain] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(plain_script_name(name), plain);
    }
}

// The paths reach cmd only through variables, each reference inside one pair of double quotes.
TEST(SelfRemovalScript, AsciiTextAndPathsInVariables)
{
    for (const QString& folder : AWKWARD_FOLDERS) {
        SCOPED_TRACE(folder.toStdString());
        const QString exe = folder + QStringLiteral("\\emberhollow.exe");
        const QString marker = folder + QStringLiteral("\\Emberhollow");
        const SelfRemovalScript script = self_removal_script(exe, marker, folder, PACKAGE_FILES);
        // Every byte is below 0x80, so no code page switch is needed. Non-ASCII paths exist only
        // in the environment.
        for (const char byte : script.text)
            ASSERT_LT(static_cast<unsigned char>(byte), 0x80u);
        EXPECT_FALSE(script.text.contains("chcp"));
        // Equal counts mean every line break is CRLF; a bare LF would be counted only by the
        // second call.
        EXPECT_EQ(script.text.count("\r\n"), script.text.count('\n'));

        QStringList expected = WAITING_LINES;
        const auto in_dir = [](const QString& name) { return QStringLiteral("\"%EH_DIR%\\%1\"").arg(name); };
        expected << del(in_dir(QStringLiteral("emberhollow.exe"))) << del(in_dir(QStringLiteral("Qt6Core.dll")))
                 << del(in_dir(QStringLiteral("platforms\\qwindows.dll")))
                 << del(in_dir(QStringLiteral("assets\\play.png")))
                 << del(in_dir(QStringLiteral("assets\\ui\\frame.png"))) << del(in_dir(QStringLiteral("%EH_FILE_1%")))
                 << del(in_dir(QStringLiteral("emberhollow-files.txt"))) << rmdir(in_dir(QStringLiteral("assets\\ui")))
                 << rmdir(in_dir(QStringLiteral("%EH_FOLDER_1%"))) << rmdir(in_dir(QStringLiteral("platforms")))
                 << rmdir(in_dir(QStringLiteral("assets")));
        expected << CLOSING_LINES;
        EXPECT_EQ(script_lines(script.text), expected);
        // EH_EXE, EH_DIR and EH_MARKER carry the three fixed paths, and one numbered variable
        // carries each name that is not plain.
        const EnvironmentVariables environment = {
            {QStringLiteral("EH_EXE"), exe},
            {QStringLiteral("EH_DIR"), folder},
            {QStringLiteral("EH_MARKER"), marker},
            {QStringLiteral("EH_FILE_1"), QStringLiteral("assets\\\u0418\u0433\u043e\u0440\u044c\\100% [1].png")},
            {QStringLiteral("EH_FOLDER_1"), QStringLiteral("assets\\\u0418\u0433\u043e\u0440\u044c")},
        };
        EXPECT_EQ(script.environment, environment);
    }
}

// These rules are checked line by line for an empty list and a full one. Nothing is removed
// recursively and waiting never uses timeout. The count of guarded deletes equals the list size,
// because the launcher's own delete in the waiting loop and the marker delete both lack "if not
// exist \"".
TEST(SelfRemovalScript, RemovesOnlyWhatIsListedAndNeverAWholeTree)
{
    const QString dir = QStringLiteral("C:\\Games\\Emberhollow");
    for (const QStringList& files : {QStringList(), PACKAGE_FILES}) {
        SCOPED_TRACE(files.join(QLatin1Char(',')).toStdString());
        const QStringList lines = script_lines(self_removal_script(dir + QStringLiteral("\\emberhollow.exe"),
                                                                   dir + QStringLiteral("\\Emberhollow"), dir, files)
                                                   .text);
        for (const QString& line : lines) {
            SCOPED_TRACE(line.toStdString());
            EXPECT_FALSE(line.contains(QStringLiteral("/s"), Qt::CaseInsensitive) && line.contains("rmdir"));
            EXPECT_FALSE(line.contains(QStringLiteral("rd "), Qt::CaseInsensitive));
            // The only '*' tells a folder from a file; del never gets one.
            EXPECT_EQ(line.count(QLatin1Char('*')), line.count(QStringLiteral("\\*\"")));
            EXPECT_FALSE(line.contains(QStringLiteral("timeout")));
            // Every reference to a variable sits between one pair of quotes.
            EXPECT_EQ(line.count(QLatin1Char('"')) % 2, 0);
        }
        const qsizetype deletions = std::count_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(QStringLiteral("if not exist \"")) && line.contains(QStringLiteral("del /f /q"));
        });
        EXPECT_EQ(deletions, files.size());
    }
}

// The BOM is skipped, CRLF and LF both end lines, blank lines are dropped and surrounding spaces
// trimmed. Backslashes become slashes, and "./" and doubled slashes collapse. A case-insensitive
// duplicate (QT6CORE.DLL) is dropped and the first spelling kept, and the last line counts without
// a newline. COM10 and console are not reserved names, but COM1 is.
TEST(InstalledFiles, AGoodList)
{
    const QByteArray text = "\xEF\xBB\xBF"
                            "emberhollow.exe\r\n"
                            "Qt6Core.dll\r\n"
                            "\r\n"
                            "platforms\\qwindows.dll\n"
                            "./assets//play.png\n"
                            "QT6CORE.DLL\n"
                            "  imageformats/qjpeg.dll  \n"
                            "assets/\xD0\x98\xD0\xB3\xD0\xBE\xD1\x80\xD1\x8C 100% [1].png\n"
                            "console.log\n"
                            "COM10.txt\n"
                            "emberhollow-files.txt";
    const std::optional<QStringList> files = parse_installed_files(text);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (QStringList{
                          QStringLiteral("emberhollow.exe"),
                          QStringLiteral("Qt6Core.dll"),
                          QStringLiteral("platforms/qwindows.dll"),
                          QStringLiteral("assets/play.png"),
                          QStringLiteral("imageformats/qjpeg.dll"),
                          QStringLiteral("assets/\u0418\u0433\u043e\u0440\u044c 100% [1].png"),
                          QStringLiteral("console.log"),
                          QStringLiteral("COM10.txt"),
                          QStringLiteral("emberhollow-files.txt"),
                      }));
}

// One bad line refuses the whole list rather than being skipped. Bad lines include absolute,
// drive, UNC and parent-escaping paths, wildcards, cmd or path special characters, stream colons,
// and a trailing dot or space in any component. Reserved device names with or without an extension
// in any component, control bytes and invalid UTF-8 are refused too.
TEST(InstalledFiles, OneHostileLineRefusesTheWholeList)
{
    const QByteArray hostile[] = {
        "/etc/passwd",
        "\\\\server\\share\\x.dll",
        "//server/share/x.dll",
        "C:\\Windows\\System32\\x.dll",
        "C:x.dll",
        "c:/x.dll",
        "..",
        "../outside.dll",
        "assets/../../outside.dll",
        "assets\\..\\..\\outside.dll",
        "assets/..",
        "*.dll",
        "assets/*",
        "assets/?.png",
        "a\"b.dll",
        "a<b.dll",
        "a>b.dll",
        "a|b.dll",
        "file.txt:stream",
        "trailing.",
        "assets./x.png",
        "trailing /x.png",
        "CON",
        "aux.txt",
        "assets/nul",
        "COM1.log",
        "lpt9",
        "tab\there.dll",
        "nul\x01.dll",
        "bad\xFFutf8.dll",
        ".",
        "./",
    };
    for (const QByteArray& line : hostile) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(parse_installed_files("emberhollow.exe\n" + line + "\nQt6Core.dll\n").has_value());
    }
    // Input with no entries (empty, whitespace only, or a lone BOM) gives no list at all, not an
    // empty list.
    for (const QByteArray& empty : {QByteArray(), QByteArray("\n \r\n\t\n"), QByteArray("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(empty.toStdString());
        EXPECT_FALSE(parse_installed_files(empty).has_value());
    }
}

// installed_folders gives every ancestor of every file, listed once case-insensitively in its
// first spelling, deepest first. For example, a/b/c/d.txt gives a/b/c, a/b, a; files at the top
// level give none.
TEST(InstalledFiles, FoldersDeepestFirstEachOnce)
{
    const std::pair<QStringList, QStringList> cases[] = {
        {{"a.exe", "b.dll"}, {}},
        {{"platforms/q.dll", "assets/ui/x.png", "assets/y.png", "ASSETS/UI/z.png"},
         {"assets/ui", "platforms", "assets"}},
        {{"a/b/c/d.txt"}, {"a/b/c", "a/b", "a"}},
    };
    for (const auto& [files, folders] : cases) {
        SCOPED_TRACE(files.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(installed_folders(files), folders);
    }
}

TEST(InstalledFiles, ReadFromTheLauncherFolder)
{
    TestHome home;
    const fs::path dir = home.path("launcher");
    fs::create_directories(dir);
    // A missing list file gives no value.
    EXPECT_FALSE(read_installed_files(dir).has_value());

    write_bytes(dir / INSTALLED_FILES_LIST, "emberhollow.exe\nplatforms/qwindows.dll\n");
    EXPECT_EQ(read_installed_files(dir), (QStringList{"emberhollow.exe", "platforms/qwindows.dll"}));

    // Lines are added until the text passes 1 MiB (1 << 20 bytes). Each line is valid, so only the
    // size makes the read fail.
    std::string huge;
    while (huge.size() <= (1u << 20))
        huge += "assets/some-image-with-a-long-name.png\n";
    write_bytes(dir / INSTALLED_FILES_LIST, huge);
    EXPECT_FALSE(read_installed_files(dir).has_value());
}

// write_self_removal_script reads the list beside the launcher. A list with one escaping line, or
// no list at all, gives an empty file list, so only the launcher and the marker are removed.
TEST(SelfRemovalScript, WrittenWithTheListBesideTheLauncher)
{
    const std::pair<std::string, QStringList> cases[] = {
        {"emberhollow.exe\nQt6Core.dll\nplatforms/qwindows.dll\nemberhollow-files.txt\n",
         {"emberhollow.exe", "Qt6Core.dll", "platforms/qwindows.dll", "emberhollow-files.txt"}},
        {"emberhollow.exe\n../../Documents/precious.txt\n", {}},
        {"", {}},
    };
    for (const auto& [list, files] : cases) {
        SCOPED_TRACE(list);
        TestHome home;
        // TMPDIR is pointed into the test home, so the script's parent folder can be compared with
        // it.
        ScopedEnv tmp("TMPDIR", to_qstring(home.path("tmp")).toLocal8Bit());
        fs::create_directories(home.path("tmp"));
        const fs::path dir = home.path("Games/Ember & [hollow] 100%");
        fs::create_directories(dir);
        if (!list.empty())
            write_bytes(dir / INSTALLED_FILES_LIST, list);
        const WrittenScript written = write_self_removal_script(dir, dir / "emberhollow.exe");
        EXPECT_EQ(normal_path_text(written.path.parent_path()), normal_path_text(home.path("tmp")));
        const SelfRemovalScript expected = self_removal_script(
            normal_path_text(dir / "emberhollow.exe"), normal_path_text(dir / APP_NAME), normal_path_text(dir), files);
        EXPECT_EQ(QByteArray::fromStdString(read_bytes(written.path)), expected.text);
        EXPECT_EQ(written.environment, expected.environment);
    }
}

TEST(SelfRemovalScript, NameFromSeconds)
{
    // The name is built only from the seconds value passed in.
    EXPECT_EQ(self_removal_script_name(1740830400), "ehl_uninstall_1740830400.bat");
}

TEST(SelfRemovalScript, WithoutAListOnlyTheExecutableAndTheMarkerGo)
{
    const QString dir = QStringLiteral("C:\\Games\\100%Fun\\\u0418\u0433\u043e\u0440\u044c");
    // With no files argument the script is only the waiting and closing lines. It has no BOM and
    // carries three variables: EH_EXE, EH_DIR and EH_MARKER.
    const SelfRemovalScript script =
        self_removal_script(dir + QStringLiteral("\\Emberhollow.exe"), dir + QStringLiteral("\\Emberhollow"), dir);
    EXPECT_FALSE(script.text.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(script_lines(script.text), WAITING_LINES + CLOSING_LINES);
    EXPECT_EQ(script.environment.size(), 3u);
}

// Below the root of a launcher that updates itself everything in an app-* entry is the launcher's own; the
// uninstaller and the player's files there are not.
TEST(SelfRemovalScript, ALauncherThatUpdatesItselfGoesWithItsStubAndEveryVersion)
{
    TestHome home;
    const fs::path root = home.path("Programs/Ember & [hollow] 100%");
    const fs::path running = root / "app-1.4.0";
    // Paths relative to the root. Every file under an entry whose name starts with "app-" is
    // included, even a zip or a partial folder, along with the versions record and its .new file.
    // Uninstall.exe, notes.txt, apps/x.txt and the root launcher stay out of the list; that
    // launcher is the target's exe.
    const QStringList removed = {
        QStringLiteral("app-1.4.0/Emberhollow"),
        QStringLiteral("app-1.4.0/assets/a.png"),
        QStringLiteral("app-1.4.0/assets/\u0418\u0433\u043e\u0440\u044c 100%.png"),
        QStringLiteral("app-1.4.0/emberhollow-files.txt"),
        QStringLiteral("app-1.4.0/emberhollow.exe"),
        QStringLiteral("app-1.5.0.partial/platforms/qwindows.dll"),
        QStringLiteral("app-1.5.0.zip"),
        QStringLiteral("launcher-versions.json"),
        QStringLiteral("launcher-versions.json.new"),
    };
    for (const QString& file : removed + QStringList{"emberhollow.exe", "Uninstall.exe", "notes.txt", "apps/x.txt"})
        write_bytes(root / to_path(file), "x");
    write_bytes(running / INSTALLED_FILES_LIST, "emberhollow.exe\nemberhollow-files.txt\n");

    SelfRemovalTarget target = self_removal_target(running, running / "emberhollow.exe");
    EXPECT_EQ(normal_path_text(target.exe), normal_path_text(root / "emberhollow.exe"));
    EXPECT_EQ(normal_path_text(target.marker), normal_path_text(root / APP_NAME));
    EXPECT_EQ(normal_path_text(target.dir), normal_path_text(root));
    // The order of target.files is not checked, so both lists are sorted before comparing.
    target.files.sort();
    QStringList expected = removed;
    expected.sort();
    EXPECT_EQ(target.files, expected);

    // Without the record the same folder is a launcher of its own, gone by its list.
    fs::remove(root / "launcher-versions.json");
    target = self_removal_target(running, running / "emberhollow.exe");
    // Without the record, the target stays in the running folder, and its files come from the list
    // kept there.
    EXPECT_EQ(normal_path_text(target.exe), normal_path_text(running / "emberhollow.exe"));
    EXPECT_EQ(normal_path_text(target.dir), normal_path_text(running));
    EXPECT_EQ(target.files, (QStringList{"emberhollow.exe", "emberhollow-files.txt"}));
}
