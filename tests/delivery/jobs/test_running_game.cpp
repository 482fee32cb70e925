#include "launcher_error.h"
#include "path_text.h"
#include "running_game.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(RunningGame, OnlyTheClientExecutableOfTheFolderCounts)
{
    struct Case {
        const char* image;
        const char* folder;
        bool ignore_case;
        bool game;
    };
    const Case cases[] = {
        {"/games/wow/Wow.exe", "/games/wow", false, true},       {"/games/wow/WoW.exe", "/games/wow", false, true},
        {"/games/wow/wow.EXE", "/games/wow", false, false},      {"/games/wow/wow.EXE", "/games/wow", true, true},
        {"/games/WOW/Wow.exe", "/games/wow", true, true},        {"/games/WOW/Wow.exe", "/games/wow", false, false},
        {"/games/wow/Data/Wow.exe", "/games/wow", false, false}, {"/games/other/Wow.exe", "/games/wow", false, false},
        {"/games/wow/Launcher.exe", "/games/wow", false, false}, {"/games/wow/./Wow.exe", "/games/wow/", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " in " + c.folder);
        EXPECT_EQ(is_game_of_folder(c.image, c.folder, c.ignore_case), c.game);
    }
}

#ifdef Q_OS_LINUX
// A real process started from the folder's client executable is found; one from another folder is not.
TEST(RunningGame, AGameStartedFromTheFolderStopsAJob)
{
    QTemporaryDir tmp;
    const fs::path folder = to_path(tmp.path()) / "Game";
    const fs::path other = to_path(tmp.path()) / "Other";
    fs::create_directories(folder);
    fs::create_directories(other);
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    ASSERT_FALSE(sleep.isEmpty());
    fs::copy_file(to_path(sleep), folder / "Wow.exe");

    EXPECT_NO_THROW(refuse_while_game_runs(folder));
    QProcess game;
    game.start(to_qstring(folder / "Wow.exe"), {QStringLiteral("30")});
    ASSERT_TRUE(game.waitForStarted(10000));
    try {
        refuse_while_game_runs(folder);
        ADD_FAILURE() << "the running game was not seen";
    } catch (const LauncherError& error) {
        EXPECT_STREQ(error.what(), "The game is running. Close it and press UPDATE again.");
    }
    EXPECT_NO_THROW(refuse_while_game_runs(other));
    game.kill();
    game.waitForFinished(10000);
    EXPECT_NO_THROW(refuse_while_game_runs(folder));
}
#endif
