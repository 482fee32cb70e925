/*
 * Tests how PLAY chooses a program, its arguments and its working folder from the play_command
 * setting, the platform and a runner lookup, and tests the failure texts and the folders searched.
 * Outside Windows, the window tests run small shell scripts as runners that record their resolved
 * folder and arguments. These tests cover putting back a file an interrupted swap moved aside,
 * leaving a locked folder alone, the errors for missing runners, and the background-download
 * throttle while the game runs.
 */
#include "play_command.h"

#include "config_store.h"
#include "folder_lock.h"
#include "icon_button.h"
#include "launcher_settings.h"
#include "locations.h"
#include "modal_watcher.h"
#include "path_text.h"
#include "transfer_throttle.h"
#include "window_fixture.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <sstream>

namespace fs = std::filesystem;

namespace {

// The settings path that error texts name, passed to play_command_for as a plain value.
const QString SETTINGS = QStringLiteral("/home/p/Emberhollow/config.json");

// A lookup that finds only wine and umu-run, at fixed paths; find_nothing finds no runner at all.
QString find_known(const QString& name)
{
    if (name == QLatin1String("wine"))
        return QStringLiteral("/usr/bin/wine");
    if (name == QLatin1String("umu-run"))
        return QStringLiteral("/home/p/.local/bin/umu-run");
    return {};
}

QString find_nothing(const QString&)
{
    return {};
}

} // namespace

TEST(PlayCommandFor, DecidesProgramArgumentsAndFolder)
{
    const fs::path plain = to_path(QStringLiteral("/games/Ember Hollow/Wow.exe"));
    const fs::path foreign = to_path(QString::fromUtf8("/spiele/Über Welt/WoW.exe"));
    const struct {
        const char* name;
        fs::path exe;
        QString configured;
        bool windows;
        bool runners_found;
        QString program;       // "client": the exe itself
        QStringList arguments; // "client" stands for the exe's path
        QString error;
    } cases[] = {
        {"windows default starts the client", plain, "", true, true, "client", {}, ""},
        {"windows blank setting is the default", plain, " \t ", true, true, "client", {}, ""},
        {"windows wrapper in quotes with spaces",
         plain,
         R"("C:\Program Files\Wrap\wrap.exe" --fast)",
         true,
         true,
         R"(C:\Program Files\Wrap\wrap.exe)",
         {"--fast", "client"},
         ""},
        {"windows relative wrapper path is not looked up",
         plain,
         R"(tools\wrap.exe)",
         true,
         false,
         R"(tools\wrap.exe)",
         {"client"},
         ""},
        {"default goes through wine", plain, "", false, true, "/usr/bin/wine", {"client"}, ""},
        {"non-ascii client through wine", foreign, "", false, true, "/usr/bin/wine", {"client"}, ""},
        {"no wine says why",
         plain,
         "",
         false,
         false,
         "",
         {},
         "wine was not found on the PATH.\nInstall Wine, or name another runner as play_command "
         "in:\n/home/p/Emberhollow/config.json"},
        {"quoted runner path with spaces and arguments",
         plain,
         R"("/opt/Proton 9/proton" run)",
         false,
         false,
         "/opt/Proton 9/proton",
         {"run", "client"},
         ""},
        {"runner path used without wine",
         foreign,
         "/home/p/bin/prefix.sh",
         false,
         false,
         "/home/p/bin/prefix.sh",
         {"client"},
         ""},
        {"runner name found on the PATH",
         plain,
         R"(umu-run "--prefix=/home/p/My Prefix")",
         false,
         true,
         "/home/p/.local/bin/umu-run",
         {"--prefix=/home/p/My Prefix", "client"},
         ""},
        {"runner name missing",
         plain,
         "umu-run",
         false,
         false,
         "",
         {},
         "umu-run was not found on the PATH. Check play_command in:\n/home/p/Emberhollow/config.json"},
        {"windows runner name missing",
         plain,
         "wrap",
         true,
         false,
         "",
         {},
         "wrap was not found on the PATH. Check play_command in:\n/home/p/Emberhollow/config.json"},
        {"setting without a program",
         plain,
         R"("")",
         false,
         true,
         "",
         {},
         "play_command names no program. Check it in:\n/home/p/Emberhollow/config.json"},
    };
    // Each case runs play_command_for with one of the two lookups. An error case checks only the
    // text, since its program and arguments are not compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString client = to_qstring(c.exe);
        const PlayCommand command =
            play_command_for(c.exe, c.configured, c.windows, c.runners_found ? find_known : find_nothing, SETTINGS);
        EXPECT_EQ(command.error, c.error);
        if (!c.error.isEmpty())
            continue;
        EXPECT_EQ(command.program, c.program == QLatin1String("client") ? client : c.program);
        QStringList arguments = c.arguments;
        // The anchored pattern replaces "client" only as a whole argument, so an argument such as
        // "--prefix=..." is never touched.
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^client$")), client);
        EXPECT_EQ(command.arguments, arguments);
        // In every successful case the working folder is the client's folder, whether or not a
        // wrapper runs it.
        EXPECT_EQ(command.working_dir, to_qstring(c.exe.parent_path()));
    }
}

TEST(PlayCommandFor, FailureTextNamesTheClient)
{
    // The client is always named Wow.exe in the text, whatever reason is passed in.
    EXPECT_EQ(play_failure_text(QStringLiteral("wine was not found")), "Could not start Wow.exe: wine was not found");
}

TEST(RunnerFallbackDirs, HomebrewFoldersOnlyOnMacos)
{
    EXPECT_TRUE(runner_fallback_dirs(true).contains(QStringLiteral("/opt/homebrew/bin")));
    EXPECT_TRUE(runner_fallback_dirs(true).contains(QStringLiteral("/usr/local/bin")));
    // Only the macOS flag adds extra folders; false gives an empty list.
    EXPECT_TRUE(runner_fallback_dirs(false).isEmpty());
}

#ifndef Q_OS_WIN

namespace {

void write_program(const fs::path& path, const std::string& text)
{
    write_bytes(path, text);
    // owner_all sets read, write and execute for the owner only, so the script can be run
    // directly.
    fs::permissions(path, fs::perms::owner_all);
}

std::string text_of(const fs::path& path)
{
    // Goes through QString so that non-ASCII names come out as UTF-8, the form the scripts and
    // records use.
    return to_qstring(path).toStdString();
}

// A runner that writes its working folder and then each argument, one a line.
void write_recording_runner(const fs::path& runner, const fs::path& record)
{
    const std::string out = text_of(record);
    // The script writes to a .part file and then moves it over the record, so a test waiting for
    // the record to exist only sees it complete. pwd -P prints the folder with links resolved.
    write_program(runner, "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + out +
                              ".part'\n/bin/mv '" + out + ".part' '" + out + "'\n");
}

std::vector<std::string> lines_of(const fs::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_bytes(path));
    // getline splits the record at newlines and drops them, giving one entry per line the runner
    // printed.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void write_settings(const fs::path& client, const QString& play_command)
{
    Settings settings;
    settings["wow_path"] = text_of(client);
    // A null QString leaves the key out of the settings altogether, while any other value is
    // written as given.
    if (!play_command.isNull())
        settings[PLAY_COMMAND_KEY] = play_command.toStdString();
    save_config(settings);
}

// Clicks PLAY and closes any box it opens; true when one opened.
bool play_opens_a_box(LauncherWindow& w)
{
    bool opened = false;
    QTimer poll;
    poll.setInterval(10);
    // A box opened by the click runs its own event loop, which fires this 10 ms timer. The box is
    // closed from inside, so click() returns, and opened is set only from such a loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            modal->close();
        }
    });
    poll.start();
    WindowParts(w).btn_play->click();
    return opened;
}

QByteArray path_of(const fs::path& dir)
{
    // PATH takes the folder in the local 8-bit encoding, as the environment holds it.
    return to_qstring(dir).toLocal8Bit();
}

} // namespace

TEST(FindRunner, PathFirstThenFallbackFolders)
{
    TestHome home;
    write_program(home.path("on path/wine"), "#!/bin/sh\n");
    write_program(home.path("homebrew/wine"), "#!/bin/sh\n");
    fs::create_directories(home.path("empty"));
    const QStringList fallback = {to_qstring(home.path("homebrew"))};
    {
        // A runner on PATH wins over the fallback folder. The inner scope restores PATH before the
        // next ScopedPath takes over.
        ScopedPath path(path_of(home.path("on path")));
        EXPECT_EQ(find_runner("wine", fallback), to_qstring(home.path("on path/wine")));
    }
    ScopedPath path(path_of(home.path("empty")));
    // With PATH lacking wine, the fallback folder supplies it; no fallback folders, or an unknown
    // name, give "".
    EXPECT_EQ(find_runner("wine", fallback), to_qstring(home.path("homebrew/wine")));
    EXPECT_EQ(find_runner("wine", {}), "");
    EXPECT_EQ(find_runner("proton", fallback), "");
}

TEST_F(WindowTest, PlayStartsTheConfiguredRunnerInTheClientFolder)
{
    // The folder name has a space and a non-ASCII letter, to check that both reach the runner's
    // working folder and arguments intact.
    const fs::path client = home.root() / to_path(QString::fromUtf8("Spiele Über/client"));
    write_bytes(client / "Wow.exe", "MZ");
    const fs::path runner = home.path("my runners/run game.sh");
    const fs::path record = home.path("record.txt");
    write_recording_runner(runner, record);
    // The runner path is quoted because it holds a space, and --fast must come before the client's
    // path.
    write_settings(client, QStringLiteral("\"%1\" --fast").arg(to_qstring(runner)));
    LauncherWindow& w = make_window();
    EXPECT_FALSE(play_opens_a_box(w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, 10000));
    // The first line is compared with the canonical folder because pwd -P resolves links; the
    // client argument is the path as configured.
    const std::vector<std::string> expected = {text_of(fs::canonical(client)), "--fast", text_of(client / "Wow.exe")};
    EXPECT_EQ(lines_of(record), expected);
}

TEST_F(WindowTest, PlayStartsTheClientThroughWineOnThePath)
{
    const fs::path client = home.path("client");
    write_bytes(client / "WoW.exe", "MZ");
    const fs::path record = home.path("record.txt");
    write_recording_runner(home.path("bin/wine"), record);
    // PATH holds only bin, so the recording script is what a search for wine finds.
    ScopedPath path(path_of(home.path("bin")));
    write_settings(client, QString());
    LauncherWindow& w = make_window();
    EXPECT_FALSE(play_opens_a_box(w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, 10000));
    const std::vector<std::string> expected = {text_of(fs::canonical(client)), text_of(client / "WoW.exe")};
    EXPECT_EQ(lines_of(record), expected);
}

TEST_F(WindowTest, PlayWithoutWineSaysWhy)
{
    const fs::path client = home.path("client");
    write_bytes(client / "Wow.exe", "MZ");
    fs::create_directories(home.path("empty"));
    // With only an empty folder on PATH no wine is found, and the error names the settings file in
    // its normal_path_text form.
    ScopedPath path(path_of(home.path("empty")));
    write_settings(client, QString());
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    const SeenBox box = capture_message_box([&] { ui.btn_play->click(); });
    EXPECT_EQ(box.title, "Could not start the game");
    EXPECT_EQ(box.text,
              "Could not start Wow.exe: wine was not found on the PATH.\nInstall Wine, or name another runner as "
              "play_command in:\n" +
                  normal_path_text(locations().CONFIG_PATH));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
}

// A launcher killed while it swapped in a new Wow.exe left the old one aside: PLAY puts it back first.
TEST_F(WindowTest, PlayPutsBackWhatAnInterruptedSwapMovedAside)
{
    const fs::path client = home.path("client");
    const fs::path staging = client / ".emberhollow-staging-killed";
    write_bytes(staging / "old-0", "MZ old");
    // The journal says Wow.exe existed and was in the middle of a swap, with the old bytes in
    // old-0. PLAY puts them back as Wow.exe and removes the staging folder.
    write_bytes(staging / "journal.json",
                R"({"state": "swapping", "files": [{"target": "Wow.exe", "existed": true}], "folders": []})");
    // The runner does not exist, so only the restoring is checked; capture_message_box closes the
    // error box it raises.
    write_settings(client, QStringLiteral("\"%1\"").arg(to_qstring(home.path("no such folder/runner"))));
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    capture_message_box([&] { ui.btn_play->click(); });
    EXPECT_EQ(read_bytes(client / "Wow.exe"), "MZ old");
    EXPECT_FALSE(fs::exists(staging));
}

// While another holder has the folder (a download ahead of time, another launcher in the middle of a swap), PLAY
// puts nothing back and removes no staging folder there, and the game starts all the same.
TEST_F(WindowTest, PlayLeavesAHeldFolderAloneAndStartsTheGame)
{
    const fs::path client = home.path("client");
    write_bytes(client / "Wow.exe", "MZ new");
    const fs::path staging = client / ".emberhollow-staging-other";
    write_bytes(staging / "old-0", "MZ old");
    write_bytes(staging / "journal.json",
                R"({"state": "swapping", "files": [{"target": "Wow.exe", "existed": true}], "folders": []})");
    const fs::path record = home.path("record.txt");
    write_recording_runner(home.path("bin/run"), record);
    write_settings(client, QStringLiteral("\"%1\"").arg(to_qstring(home.path("bin/run"))));
    FolderLock other(client);
    // The test itself holds the folder lock before the window exists, so PLAY sees the folder held
    // by someone else.
    other.lock(nullptr);
    LauncherWindow& w = make_window();
    EXPECT_FALSE(play_opens_a_box(w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, 10000));
    EXPECT_EQ(read_bytes(client / "Wow.exe"), "MZ new");
    EXPECT_EQ(read_bytes(staging / "old-0"), "MZ old");
}

TEST_F(WindowTest, PlayWithAMissingRunnerSaysWhy)
{
    const fs::path client = home.path("client");
    write_bytes(client / "Wow.exe", "MZ");
    const fs::path runner = home.path("no such folder/runner");
    write_settings(client, QStringLiteral("\"%1\"").arg(to_qstring(runner)));
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    const SeenBox box = capture_message_box([&] { ui.btn_play->click(); });
    EXPECT_EQ(box.title, "Could not start the game");
    // The system's reason follows the runner path, and its wording depends on the platform, so
    // only the prefix and that some text follows are checked.
    const QString prefix = "Could not start Wow.exe: " + normal_path_text(runner) + ": ";
    EXPECT_TRUE(box.text.startsWith(prefix)) << box.text.toStdString();
    EXPECT_GT(box.text.size(), prefix.size()) << "the system's reason is missing";
    EXPECT_EQ(box.icon, QMessageBox::Critical);
}

TEST_F(WindowTest, BackgroundDownloadsWaitWhileTheGameRuns)
{
    const fs::path client = home.path("client");
    write_bytes(client / "Wow.exe", "MZ");
    // A game that runs until the test ends it.
    const fs::path quit = home.path("quit");
    const fs::path runner = home.path("bin/game");
    // The script loops until the quit file exists, so the game process keeps running while the
    // throttle is checked.
    write_program(runner, "#!/bin/sh\nwhile [ ! -e '" + text_of(quit) + "' ]; do sleep 0.05; done\n");
    // A setting of 0 pauses background downloads outright; 1.5 becomes a background limit of
    // 1,500,000 with no pause.
    for (const double while_playing : {0.0, 1.5}) {
        SCOPED_TRACE(while_playing);
        write_settings(client, QStringLiteral("\"%1\"").arg(to_qstring(runner)));
        update_config([&](Settings& settings) { set_while_playing_mbps(settings, while_playing); });
        std::error_code ignored;
        // A quit file left from the previous round would end the new game at once.
        fs::remove(quit, ignored);
        LauncherWindow& w = make_window();
        EXPECT_FALSE(transfer_throttle().paused(TransferLane::background));
        EXPECT_FALSE(play_opens_a_box(w));
        // The throttle has changed by the time the click returns, while the game is still running.
        EXPECT_EQ(transfer_throttle().paused(TransferLane::background), while_playing == 0);
        EXPECT_EQ(transfer_throttle().background_limit(), while_playing == 0 ? 0 : 1500000);
        write_bytes(quit, "");
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                return !transfer_throttle().paused(TransferLane::background) &&
                       transfer_throttle().background_limit() == 0;
            },
            20000))
            << "lifted when the game ends";
        // Ends this round's window before the next round makes a new one.
        window.reset();
    }
}

#endif
