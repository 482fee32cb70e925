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

QString batch_text(QString path)
{
    return path.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QStringList script_lines(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.takeLast(), QString());
    return lines;
}

const QStringList PACKAGE_FILES = {
    QStringLiteral("emberhollow.exe"), QStringLiteral("Qt6Core.dll"),         QStringLiteral("platforms/qwindows.dll"),
    QStringLiteral("assets/play.png"), QStringLiteral("assets/ui/frame.png"), QStringLiteral("emberhollow-files.txt"),
};

// The script's start: it waits until the launcher `exe` (as the script names it) can be deleted.
QStringList waiting_lines(const QString& exe)
{
    return {
        QStringLiteral("@echo off"),
        QStringLiteral("chcp 65001 >nul"),
        QStringLiteral("cd /d \"%~dp0\""),
        QStringLiteral("set tries=0"),
        QStringLiteral(":wait"),
        QStringLiteral("if not exist \"%1\" goto gone").arg(exe),
        QStringLiteral("del /f /q \"%1\" >nul 2>&1").arg(exe),
        QStringLiteral("if not exist \"%1\" goto gone").arg(exe),
        QStringLiteral("set /a tries+=1"),
        QStringLiteral("if %tries% geq 30 goto done"),
        QStringLiteral("ping -n 2 127.0.0.1 >nul"),
        QStringLiteral("goto wait"),
        QStringLiteral(":gone"),
        QStringLiteral("REM delete launcher folder"),
    };
}

} // namespace

TEST(SelfRemovalLaunch, NoFolderNameReachesTheCommandLine)
{
    const QString expected = QStringLiteral("/d /v:off /s /c \"\".\\ehl_uninstall_1740830400.bat\"\"");
    for (const QString& folder : AWKWARD_FOLDERS) {
        SCOPED_TRACE(folder.toStdString());
        const ScriptLaunch launch = self_removal_launch(folder + QStringLiteral("\\ehl_uninstall_1740830400.bat"));
        EXPECT_EQ(launch.program, "cmd");
        EXPECT_EQ(launch.arguments, expected);
        EXPECT_EQ(launch.working_dir, folder);
    }
    const std::pair<QString, QString> roots[] = {
        {QStringLiteral("D:\\ehl_uninstall_1.bat"), QStringLiteral("D:\\")},
        {QStringLiteral("/ehl_uninstall_1.bat"), QStringLiteral("/")},
        {QStringLiteral("/tmp/a & b/ehl_uninstall_1.bat"), QStringLiteral("/tmp/a & b")},
    };
    for (const auto& [script, folder] : roots) {
        SCOPED_TRACE(script.toStdString());
        const ScriptLaunch launch = self_removal_launch(script);
        EXPECT_EQ(launch.working_dir, folder);
        EXPECT_EQ(launch.arguments, QStringLiteral("/d /v:off /s /c \"\".\\ehl_uninstall_1.bat\"\""));
    }
}

TEST(SelfRemovalScript, AwkwardFoldersStayInsideTheirQuotes)
{
    for (const QString& folder : AWKWARD_FOLDERS) {
        SCOPED_TRACE(folder.toStdString());
        const QString exe = folder + QStringLiteral("\\emberhollow.exe");
        const QString marker = folder + QStringLiteral("\\Emberhollow");
        const QStringList lines = script_lines(self_removal_script_text(exe, marker, folder, PACKAGE_FILES));
        const QString d = batch_text(folder);
        const QString e = d + QStringLiteral("\\emberhollow.exe");
        const auto del = [&](const QString& file) {
            const QString f = d + QLatin1Char('\\') + file;
            return QStringLiteral("if exist \"%1\" if not exist \"%1\\*\" del /f /q \"%1\"").arg(f);
        };
        const auto rmdir = [](const QString& dir) { return QStringLiteral("if exist \"%1\" rmdir \"%1\"").arg(dir); };
        QStringList expected = waiting_lines(e);
        expected << del(QStringLiteral("emberhollow.exe")) << del(QStringLiteral("Qt6Core.dll"))
                 << del(QStringLiteral("platforms\\qwindows.dll")) << del(QStringLiteral("assets\\play.png"))
                 << del(QStringLiteral("assets\\ui\\frame.png")) << del(QStringLiteral("emberhollow-files.txt"))
                 << rmdir(d + QStringLiteral("\\assets\\ui")) << rmdir(d + QStringLiteral("\\platforms"))
                 << rmdir(d + QStringLiteral("\\assets"))
                 << QStringLiteral("if exist \"%1\\Emberhollow\" del /f /q \"%1\\Emberhollow\"").arg(d) << rmdir(d)
                 << QStringLiteral(":done") << QStringLiteral("del /f /q \"%~f0\"");
        EXPECT_EQ(lines, expected);
        // Every path sits between one pair of quotes, so & | < > ^ ( ) ! stay text.
        for (const QString& line : lines) {
            if (line.contains(folder.left(8))) {
                EXPECT_EQ(line.count(QLatin1Char('"')) % 2, 0) << line.toStdString();
            }
        }
    }
}

TEST(SelfRemovalScript, RemovesOnlyWhatIsListedAndNeverAWholeTree)
{
    const QString dir = QStringLiteral("C:\\Games\\Emberhollow");
    for (const QStringList& files : {QStringList(), PACKAGE_FILES}) {
        SCOPED_TRACE(files.join(QLatin1Char(',')).toStdString());
        const QStringList lines = script_lines(self_removal_script_text(
            dir + QStringLiteral("\\emberhollow.exe"), dir + QStringLiteral("\\Emberhollow"), dir, files));
        for (const QString& line : lines) {
            SCOPED_TRACE(line.toStdString());
            EXPECT_FALSE(line.contains(QStringLiteral("/s"), Qt::CaseInsensitive) && line.contains("rmdir"));
            EXPECT_FALSE(line.contains(QStringLiteral("rd "), Qt::CaseInsensitive));
            // The only '*' tells a folder from a file; del never gets one.
            EXPECT_EQ(line.count(QLatin1Char('*')), line.count(QStringLiteral("\\*\"")));
            EXPECT_FALSE(line.contains(QStringLiteral("timeout")));
        }
        const qsizetype deletions = std::count_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(QStringLiteral("if not exist \"")) && line.contains(QStringLiteral("del /f /q"));
        });
        EXPECT_EQ(deletions, files.size());
    }
}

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
    for (const QByteArray& empty : {QByteArray(), QByteArray("\n \r\n\t\n"), QByteArray("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(empty.toStdString());
        EXPECT_FALSE(parse_installed_files(empty).has_value());
    }
}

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
    EXPECT_FALSE(read_installed_files(dir).has_value());

    write_bytes(dir / INSTALLED_FILES_LIST, "emberhollow.exe\nplatforms/qwindows.dll\n");
    EXPECT_EQ(read_installed_files(dir), (QStringList{"emberhollow.exe", "platforms/qwindows.dll"}));

    std::string huge;
    while (huge.size() <= (1u << 20))
        huge += "assets/some-image-with-a-long-name.png\n";
    write_bytes(dir / INSTALLED_FILES_LIST, huge);
    EXPECT_FALSE(read_installed_files(dir).has_value());
}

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
        ScopedEnv tmp("TMPDIR", to_qstring(home.path("tmp")).toLocal8Bit());
        fs::create_directories(home.path("tmp"));
        const fs::path dir = home.path("Games/Ember & [hollow] 100%");
        fs::create_directories(dir);
        if (!list.empty())
            write_bytes(dir / INSTALLED_FILES_LIST, list);
        const fs::path script = write_self_removal_script(dir, dir / "emberhollow.exe");
        EXPECT_EQ(normal_path_text(script.parent_path()), normal_path_text(home.path("tmp")));
        const QByteArray expected = self_removal_script_text(
            normal_path_text(dir / "emberhollow.exe"), normal_path_text(dir / APP_NAME), normal_path_text(dir), files);
        EXPECT_EQ(QByteArray::fromStdString(read_bytes(script)), expected);
    }
}

TEST(SelfRemovalScript, NameFromSeconds)
{
    EXPECT_EQ(self_removal_script_name(1740830400), "ehl_uninstall_1740830400.bat");
}

TEST(SelfRemovalScript, LinesEndingsAndEscapes)
{
    const QString exe = QStringLiteral("C:\\Games\\100%Fun\\\u0418\u0433\u043e\u0440\u044c\\Emberhollow.exe");
    const QString marker = QStringLiteral("C:\\Games\\100%Fun\\\u0418\u0433\u043e\u0440\u044c\\Emberhollow");
    const QString dir = QStringLiteral("C:\\Games\\100%Fun\\\u0418\u0433\u043e\u0440\u044c");
    const QByteArray text = self_removal_script_text(exe, marker, dir);

    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    ASSERT_TRUE(text.endsWith("\r\n"));
    EXPECT_EQ(text.count("\r\n"), text.count('\n'));
    const QString d = QStringLiteral("C:\\Games\\100%%Fun\\\u0418\u0433\u043e\u0440\u044c");
    const QString e = d + QStringLiteral("\\Emberhollow.exe");
    QStringList expected = waiting_lines(e);
    expected << QStringLiteral("if exist \"%1\\Emberhollow\" del /f /q \"%1\\Emberhollow\"").arg(d)
             << QStringLiteral("if exist \"%1\" rmdir \"%1\"").arg(d) << QStringLiteral(":done")
             << QStringLiteral("del /f /q \"%~f0\"");
    QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.takeLast(), QString());
    EXPECT_EQ(lines, expected);
}
