/*
 * Tests how the launcher tells that a game client is running. is_game_of_folder decides from a
 * process image path and an install folder whether the image is that folder's client executable.
 * On Linux, refuse_while_game_runs, game_runs and process_runs are then checked against a real
 * process spawned from a copied executable. That process must be killed and reaped before the last
 * checks, which expect nothing to run.
 */
#include "launcher_error.h"
#include "path_text.h"
#include "running_game.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef Q_OS_LINUX
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

TEST(RunningGame, OnlyTheClientExecutableOfTheFolderCounts)
{
    // Each row gives an image path, the install folder, whether case is ignored, and whether the
    // image should count as that folder's game.
    struct Case {
        const char* image;
        const char* folder;
        bool ignore_case;
        bool game;
    };
    // Wow.exe and WoW.exe both match with case kept, while wow.EXE matches only when case is
    // ignored, and a folder spelled in other case behaves the same. A subfolder, another folder or
    // another file name never counts, while a "./" in the image or a trailing slash on the folder
    // still matches.
    const Case cases[] = {
        {"/games/wow/Wow.exe", "/games/wow", false, true},       {"/games/wow/WoW.exe", "/games/wow", false, true},
        {"/games/wow/wow.EXE", "/games/wow", false, false},      {"/games/wow/wow.EXE", "/games/wow", true, true},
        {"/games/WOW/Wow.exe", "/games/wow", true, true},        {"/games/WOW/Wow.exe", "/games/wow", false, false},
        {"/games/wow/Data/Wow.exe", "/games/wow", false, false}, {"/games/other/Wow.exe", "/games/wow", false, false},
        {"/games/wow/Launcher.exe", "/games/wow", false, false}, {"/games/wow/./Wow.exe", "/games/wow/", false, true},
    };
    for (const Case& c : cases) {
        // The loop reports every failure at the same line, so the trace names the row that failed.
        SCOPED_TRACE(std::string(c.image) + " in " + c.folder);
        EXPECT_EQ(is_game_of_folder(c.image, c.folder, c.ignore_case), c.game);
    }
}

#ifdef Q_OS_LINUX
// A real process started from the folder's client executable is found; one from another folder is not.
TEST(RunningGame, AGameStartedFromTheFolderStopsAJob)
{
    // Only Game gets the client executable, so Other is a folder whose checks must stay quiet
    // while the process runs.
    QTemporaryDir tmp;
    const fs::path folder = to_path(tmp.path()) / "Game";
    const fs::path other = to_path(tmp.path()) / "Other";
    fs::create_directories(folder);
    fs::create_directories(other);
    // A copy of the system sleep binary under the client's name gives a real process whose image
    // lies inside the folder.
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    ASSERT_FALSE(sleep.isEmpty());
    fs::copy_file(to_path(sleep), folder / "Wow.exe");

    // Nothing runs yet, so the later refusal can only come from the spawned process.
    EXPECT_NO_THROW(refuse_while_game_runs(folder));
    // posix_spawn rather than QProcess: ThreadSanitizer loses track of the test's own locks after QProcess's fork.
    const std::string exe = (folder / "Wow.exe").native();
    // argv needs non-const char pointers, hence the writable array and the const_cast; "30" keeps
    // the process alive well past the checks.
    char seconds[] = "30";
    char* const argv[] = {const_cast<char*>(exe.c_str()), seconds, nullptr};
    pid_t game = 0;
    // The child gets the test's own environment; a non-zero result means no process exists and the
    // rest cannot run.
    ASSERT_EQ(posix_spawn(&game, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // Checks both that something is thrown and that it carries the player's message; reaching
    // ADD_FAILURE means no exception came.
    try {
        refuse_while_game_runs(folder);
        ADD_FAILURE() << "the running game was not seen";
    } catch (const LauncherError& error) {
        EXPECT_STREQ(error.what(), "The game is running. Close it and press UPDATE again.");
    }
    EXPECT_NO_THROW(refuse_while_game_runs(other));
    // The window watches the game PLAY started by both.
    EXPECT_TRUE(game_runs(folder));
    EXPECT_FALSE(game_runs(other));
    EXPECT_TRUE(process_runs(game));
    // waitpid reaps the killed child, so the checks below run only once the process is fully gone.
    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    EXPECT_NO_THROW(refuse_while_game_runs(folder));
    EXPECT_FALSE(game_runs(folder));
    EXPECT_FALSE(process_runs(game));
    // Pid 0 is reported as not running too.
    EXPECT_FALSE(process_runs(0));
}
#endif
