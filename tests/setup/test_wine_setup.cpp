#include "desktop_shortcut.h"
#include "installed_files.h"
#include "self_removal.h"
#include "test_home.h"
#include "windows_process_start.h"
#include "wine_test_support.h"

#include "path_text.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

#ifdef Q_OS_WIN
#include "shell_link.h"
#endif

namespace fs = std::filesystem;

#ifndef Q_OS_WIN
namespace {

// Folder names cmd and the ANSI code page would trip on. No "%" in what the script names: Wine's cmd
// expands "%" again inside a variable's value, which Windows' cmd never does; "%" stays in names the
// script must leave alone.
const char* const AWKWARD = "Spiele \xC3\x84 \xD0\xB6 \xE6\xB8\xB8\xE6\x88\x8F ^ & !";

// One prefix and one build of wine_probe.cpp for the tests of this program.
class WineSetup : public ::testing::Test {
protected:
    static void TearDownTestSuite() { world_.reset(); }

    struct World {
        WinePrefix prefix;
        fs::path probe;
    };

    // Built on first use, so that a test skipped for want of Wine costs nothing.
    static World& world()
    {
        if (!world_) {
            world_ = std::make_unique<World>();
            world_->probe = world_->prefix.root() / "wine_probe.exe";
            const ToolRun built = build_windows_program(
                {QStringLiteral(WINE_PROBE_SOURCE), QStringLiteral(SHELL_LINK_SOURCE),
                 QStringLiteral(FILE_OPEN_SOURCE)},
                world_->probe,
                {QStringLiteral("-I") + QStringLiteral(SETUP_SOURCE_DIR),
                 QStringLiteral("-I") + QStringLiteral(STATE_SOURCE_DIR), QStringLiteral("-lole32"),
                 QStringLiteral("-luuid"), QStringLiteral("-lshell32")});
            EXPECT_EQ(built.exit_code, 0) << built.output.toStdString();
        }
        return *world_;
    }

    // Sends one request (UTF-8 lines) to the probe under Wine; returns its answer, "ok" first on success.
    static QStringList ask(const QStringList& request)
    {
        World& w = world();
        static int count = 0;
        const fs::path file = w.prefix.root() / ("request" + std::to_string(++count) + ".txt");
        write_bytes(file, (request.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString());
        const ToolRun run = w.prefix.run(WinePrefix::windows_path(w.probe), {WinePrefix::windows_path(file)});
        EXPECT_TRUE(run.started);
        fs::path answer = file;
        answer += ".out";
        if (!fs::exists(answer))
            return {QStringLiteral("no answer: ") + run.output};
        QStringList lines = QString::fromStdString(read_bytes(answer)).split(QLatin1Char('\n'));
        lines.removeLast();
        return lines;
    }

    // A C: path of the prefix as a file of this system.
    static fs::path unix_path(const QString& windows)
    {
        if (!windows.startsWith(QLatin1String("C:\\"), Qt::CaseInsensitive))
            return {};
        return world().prefix.root() / "prefix" / "drive_c" / to_path(QString(windows.mid(3)).replace('\\', '/'));
    }

    // Writes the removal script for `target` (paths of this system) into a temporary folder of the prefix, starts
    // it detached through cmd as the launcher does and waits until Wine is idle. Returns the script's path.
    static fs::path run_self_removal(const SelfRemovalTarget& target, int serial)
    {
        const SelfRemovalScript script =
            self_removal_script(WinePrefix::windows_path(target.exe), WinePrefix::windows_path(target.marker),
                                WinePrefix::windows_path(target.dir), target.files);
        const fs::path temp = world().prefix.root() / ("Temp \xC3\xB6 \xE6\xB8\xB8 ^ & ! " + std::to_string(serial));
        const fs::path script_path = temp / to_path(self_removal_script_name(1740830400 + serial));
        write_bytes(script_path, script.text.toStdString());
        const ScriptLaunch launch = self_removal_launch(WinePrefix::windows_path(script_path),
                                                        QStringLiteral("C:\\windows\\system32"), script.environment);
        QStringList request = {QStringLiteral("start"), launch.program, launch.arguments, launch.working_dir};
        for (const auto& [name, value] : launch.environment)
            request << name + QLatin1Char('=') + value;
        EXPECT_EQ(ask(request), (QStringList{"ok", "started"}));
        // wine returns before the detached cmd ends.
        EXPECT_TRUE(world().prefix.wait_idle());
        return script_path;
    }

    static inline std::unique_ptr<World> world_;
};

} // namespace

TEST_F(WineSetup, ShortcutRoundTripWithNonAsciiNames)
{
    REQUIRE_WINE_OR_SKIP();
    const fs::path folder = world().prefix.root() / AWKWARD / "Ember \xC3\xB6 \xE6\xB8\xB8";
    write_bytes(folder / "emberhollow.exe", "MZ");
    const QString target = WinePrefix::windows_path(folder / "emberhollow.exe");
    const ShortcutTarget link = shortcut_target(target, QStringLiteral("--repair \"x y\""), QString(), QString());
    EXPECT_EQ(link.working_dir, WinePrefix::windows_path(folder));
    const QString file = shortcut_file_name(QString::fromLatin1(SHORTCUT_NAME));

    const QStringList made =
        ask({QStringLiteral("link-create"), file, link.target, link.arguments, link.working_dir, link.icon});
    ASSERT_EQ(made.value(0), "ok") << made.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(made.value(1).endsWith(QStringLiteral("\\Desktop\\Emberhollow.lnk"))) << made.value(1).toStdString();
    const fs::path on_disk = unix_path(made.value(1));
    EXPECT_TRUE(fs::exists(on_disk)) << on_disk;

    const QStringList read = ask({QStringLiteral("link-read"), file});
    EXPECT_EQ(read,
              (QStringList{QStringLiteral("ok"), made.value(1), target, link.arguments, link.working_dir, target}));

    const QStringList removed = ask({QStringLiteral("link-remove"), file});
    EXPECT_EQ(removed.value(0), "ok");
    EXPECT_FALSE(fs::exists(on_disk));
    // A second removal finds nothing and is no failure.
    EXPECT_EQ(ask({QStringLiteral("link-remove"), file}).value(0), "ok");
}

// A file the launcher writes or reads stays open to others: a log viewer or a virus scanner that holds it
// must not make the launcher's open fail, nor the launcher's open theirs. (Wine's _wfopen_s shares where
// Windows' does not, so this guards the share mode we ask for, not the choice of function.)
TEST_F(WineSetup, OpenFilesAreSharedWithOtherHandles)
{
    REQUIRE_WINE_OR_SKIP();
    const fs::path file = world().prefix.root() / "Spiele \xC3\x84" / "launcher.log";
    write_bytes(file, "first line\n");
    for (const char* mode : {"rb", "ab", "wb"}) {
        const QStringList answer = ask({QStringLiteral("open-shared"), WinePrefix::windows_path(file), mode});
        EXPECT_EQ(answer, (QStringList{"ok", "read and write shared"})) << mode;
    }
}

// The command line PLAY builds on Windows, read back by the parser Windows programs use.
TEST_F(WineSetup, CommandLineReadsBackAsTheArgumentsGiven)
{
    REQUIRE_WINE_OR_SKIP();
    const QString program = QString::fromUtf8("C:\\My Games\\Spiele \xC3\x84\\run & go.exe");
    const QStringList arguments = {
        "-console",        "",           "two words",
        "C:\\My Games\\",  "say \"hi\"", "a\\\"b",
        "back\\slash\\\\", "tab\there",  QString::fromUtf8("\xD0\xB6 \xE6\xB8\xB8 ^ & ! %PATH%"),
    };
    const QStringList read = ask({QStringLiteral("argv"), windows_command_line(program, arguments)});
    EXPECT_EQ(read, QStringList{QStringLiteral("ok")} + QStringList{program} + arguments);
}

TEST_F(WineSetup, SelfRemovalScriptUnderWinesCmd)
{
    REQUIRE_WINE_OR_SKIP();
    const QString listed = QStringLiteral("emberhollow.exe\nQt6Core.dll\nplatforms/qwindows.dll\n"
                                          "assets/\u00C4rger \u0436 \u6E38 ^ & !.png\nassets/ui/frame (1) [x].png\n"
                                          "\u0436 \u6E38/x.dll\nemberhollow-files.txt\n");
    struct Case {
        const char* name;
        QStringList unlisted;
        bool folder_stays;
    };
    const Case cases[] = {
        {"only listed files", {}, false},
        {"with the player's files",
         {QStringLiteral("keep 100% \u0436.txt"), QStringLiteral("assets/mine ^!.png")},
         true},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = world().prefix.root() / AWKWARD / ("Ember " + std::to_string(++serial));
        for (const QString& file : listed.split(QLatin1Char('\n'), Qt::SkipEmptyParts) + c.unlisted)
            write_bytes(dir / to_path(file), "x");
        write_bytes(dir / INSTALLED_FILES_LIST, listed.toStdString());
        write_bytes(dir / "Emberhollow", "");
        const std::optional<QStringList> files = read_installed_files(dir);
        ASSERT_TRUE(files.has_value());

        const fs::path script_path =
            run_self_removal({dir / "emberhollow.exe", dir / "Emberhollow", dir, *files}, serial);

        for (const QString& file : *files)
            EXPECT_FALSE(fs::exists(dir / to_path(file))) << file.toStdString();
        for (const QString& file : c.unlisted)
            EXPECT_TRUE(fs::exists(dir / to_path(file))) << file.toStdString();
        EXPECT_FALSE(fs::exists(dir / "Emberhollow"));
        EXPECT_FALSE(fs::exists(dir / "platforms"));
        EXPECT_EQ(fs::exists(dir), c.folder_stays);
        EXPECT_FALSE(fs::exists(script_path));
    }
}

// A launcher that updates itself, started through its stub: the script waits for the stub, then takes every version
// and the record; a file of the player's stays, and the folder with it.
TEST_F(WineSetup, SelfRemovalOfALauncherThatUpdatesItselfUnderWinesCmd)
{
    REQUIRE_WINE_OR_SKIP();
    for (const bool players_file : {false, true}) {
        SCOPED_TRACE(players_file);
        const fs::path root = world().prefix.root() / AWKWARD / ("Versions " + std::to_string(players_file));
        for (const char* file :
             {"launcher-versions.json", "launcher-versions.json.new", "emberhollow.exe", "app-1.4.0/emberhollow.exe",
              "app-1.4.0/Emberhollow", "app-1.4.0/platforms/qwindows.dll", "app-1.4.0/assets/\xC3\x84rger ^ & !.png",
              "app-1.5.0.partial/assets/half.png", "app-1.5.0.zip"})
            write_bytes(root / path_from_utf8(file), "x");
        if (players_file)
            write_bytes(root / "notes.txt", "mine");
        const fs::path running = root / "app-1.4.0";
        const SelfRemovalTarget target = self_removal_target(running, running / "emberhollow.exe");
        const fs::path script_path = run_self_removal(target, 10 + players_file);

        for (const char* gone : {"emberhollow.exe", "launcher-versions.json", "launcher-versions.json.new", "app-1.4.0",
                                 "app-1.5.0.partial", "app-1.5.0.zip"})
            EXPECT_FALSE(fs::exists(root / gone)) << gone;
        EXPECT_EQ(fs::exists(root / "notes.txt"), players_file);
        EXPECT_EQ(fs::exists(root), players_file);
        EXPECT_FALSE(fs::exists(script_path));
    }
}
#endif

#ifdef Q_OS_WIN
TEST(ShellLink, RoundTripInATemporaryFolder)
{
    TestHome home;
    const fs::path folder = home.path("Spiele \xC3\x84 \xD0\xB6 \xE6\xB8\xB8\xE6\x88\x8F");
    write_bytes(folder / "emberhollow.exe", "MZ");
    const std::wstring link = (folder / "Emberhollow.lnk").wstring();
    const ShortcutTarget target =
        shortcut_target(to_qstring(folder / "emberhollow.exe"), QStringLiteral("--repair"), QString(), QString());
    const ShellLinkFields written{target.target.toStdWString(), target.arguments.toStdWString(),
                                  target.working_dir.toStdWString(), target.icon.toStdWString(), 0};
    ASSERT_EQ(save_shell_link(link, written), L"");
    ShellLinkFields read;
    ASSERT_EQ(load_shell_link(link, read), L"");
    EXPECT_EQ(read.target, written.target);
    EXPECT_EQ(read.arguments, written.arguments);
    EXPECT_EQ(read.working_dir, written.working_dir);
    EXPECT_EQ(read.icon, written.icon);
    EXPECT_EQ(delete_shell_link(link), L"");
    EXPECT_FALSE(fs::exists(link));
    EXPECT_EQ(delete_shell_link(link), L"");
}
#endif

TEST(WineTestSupport, MissingToolsSkipUnlessRequired)
{
    const struct {
        QStringList missing;
        const char* require;
        WineTestDecision expected;
    } cases[] = {
        {{}, "", WineTestDecision::Run},
        {{}, "1", WineTestDecision::Run},
        {{"wine"}, "", WineTestDecision::Skip},
        {{"wine"}, "0", WineTestDecision::Skip},
        {{"wine", "x86_64-w64-mingw32-g++"}, "1", WineTestDecision::Fail},
        {{"wineserver"}, " 1 ", WineTestDecision::Fail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing.join(',').toStdString() + " / " + c.require);
        EXPECT_EQ(wine_test_decision(c.missing, QString::fromLatin1(c.require)), c.expected);
    }
}
