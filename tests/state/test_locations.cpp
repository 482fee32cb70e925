/*
 * Tests for the paths the launcher derives: config, cache and default guess follow the
 * environment, and reload_locations recomputes them after it changes. They also cover the order
 * and platform rules for finding a client install, the choice between two executable names,
 * safe_mkdir, the launcher folder with its assets lookup and marker file, and the normal form of
 * path text. The TestHome in each test supplies the environment the paths are built from.
 */
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"
#include "test_home.h"

#include <QDir>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(Locations, FollowTheEnvironment)
{
    TestHome home;
#ifndef Q_OS_WIN
    // A Windows test home sets APPDATA and LOCALAPPDATA: Qt finds the home there without the environment.
    const fs::path h = home.path("home");
    EXPECT_EQ(locations().CONFIG_DIR, h / "Emberhollow");
    EXPECT_EQ(locations().CONFIG_PATH, h / "Emberhollow" / "config.json");
    EXPECT_EQ(locations().CACHE_DIR, h / "Emberhollow" / "cache");
    EXPECT_EQ(locations().DEFAULT_WOW_GUESS, h / "Games" / "Emberhollow");
#endif
    // With APPDATA and LOCALAPPDATA set, reload_locations puts config under the roaming folder and
    // cache under the local one on every platform.
    qputenv("APPDATA", to_qstring(home.path("roaming")).toLocal8Bit());
    qputenv("LOCALAPPDATA", to_qstring(home.path("local")).toLocal8Bit());
    reload_locations();
    EXPECT_EQ(locations().CONFIG_PATH, home.path("roaming") / "Emberhollow" / "config.json");
    EXPECT_EQ(locations().CACHE_DIR, home.path("local") / "Emberhollow" / "cache");
}

TEST(Locations, DiscoveryOrder)
{
    TestHome home;
    const fs::path x86 = home.path("ProgramFilesX86") / "World of Warcraft";
    const fs::path pf = home.path("ProgramFiles") / "World of Warcraft";
    // Nothing is installed yet, so nothing is found.
    EXPECT_EQ(find_wow_install(), std::nullopt);

    // Each candidate filled later takes priority over the earlier ones. The search order is
    // therefore the default guess, then ProgramFiles, then the x86 folder. Either spelling of the
    // executable counts.
    write_bytes(x86 / "Wow.exe", "");
    EXPECT_EQ(find_wow_install(), x86);
    write_bytes(pf / "WoW.exe", "");
    EXPECT_EQ(find_wow_install(), pf);
    write_bytes(locations().DEFAULT_WOW_GUESS / "Wow.exe", "");
    EXPECT_EQ(find_wow_install(), locations().DEFAULT_WOW_GUESS);
}

TEST(Locations, DiscoveryCandidatesPerPlatform)
{
#ifdef Q_OS_WIN
    const char* const pf = "D:\\pf";
    const char* const pf86 = "D:\\pf86";
#else
    const char* const pf = "/opt/pf";
    const char* const pf86 = "/opt/pf86";
#endif
    const fs::path guess = to_path(QStringLiteral("/home/p/Games/Emberhollow"));
    const auto wow_in = [](const char* folder) { return to_path(QString::fromUtf8(folder)) / "World of Warcraft"; };
    const struct {
        const char* name;
        bool windows;
        const char* program_files;
        const char* program_files_x86;
        std::vector<fs::path> expected;
    } cases[] = {
        {"windows, variables unset",
         true,
         "",
         "",
         {guess, wow_in("C:\\Program Files"), wow_in("C:\\Program Files (x86)")}},
        {"windows, variables set", true, "D:\\Apps", "E:\\Apps86", {guess, wow_in("D:\\Apps"), wow_in("E:\\Apps86")}},
        {"elsewhere, variables unset", false, "", "", {guess}},
        {"elsewhere, absolute variables", false, pf, pf86, {guess, wow_in(pf), wow_in(pf86)}},
        {"elsewhere, only x86 set", false, "", pf86, {guess, wow_in(pf86)}},
        {"elsewhere, relative variables", false, "pf", "relative/pf86", {guess}},
#ifndef Q_OS_WIN
        // Windows text is a relative name here.
        {"elsewhere, Windows text", false, "C:\\Program Files", "C:\\Program Files (x86)", {guess}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guess always comes first. On Windows, unset variables fall back to the standard
        // folders. Elsewhere a variable counts only when set and absolute, which is why Windows
        // drive text is dropped there.
        EXPECT_EQ(wow_install_candidates(c.windows, guess, QString::fromUtf8(c.program_files),
                                         QString::fromUtf8(c.program_files_x86)),
                  c.expected);
    }
}

#ifndef Q_OS_WIN
TEST(Locations, DiscoveryNeverLooksInTheWorkingFolder)
{
    TestHome home;
    qunsetenv("ProgramFiles");
    qunsetenv("ProgramFiles(x86)");
    const fs::path work = home.path("work");
    // Folders named exactly like the Windows defaults sit in the working folder, so a relative
    // candidate would find them.
    write_bytes(work / "C:\\Program Files" / "World of Warcraft" / "Wow.exe", "");
    write_bytes(work / "C:\\Program Files (x86)" / "World of Warcraft" / "Wow.exe", "");
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    const std::optional<fs::path> found = find_wow_install();
    // The working folder is restored before the assertion, so a failure cannot leave later tests
    // running elsewhere.
    fs::current_path(previous);
    EXPECT_EQ(found, std::nullopt);
}
#endif

TEST(Locations, WowExeTestTriesBothNamesInOrder)
{
    TestHome home;
    const fs::path dir = home.path("client");
    EXPECT_FALSE(has_wow_exe(dir));
    write_bytes(dir / "WoW.exe", "");
    // With only one spelling present, that one is returned. With both present, Wow.exe wins. An
    // empty path has no executable.
    EXPECT_EQ(find_wow_exe(dir), dir / "WoW.exe");
    write_bytes(dir / "Wow.exe", "");
    EXPECT_EQ(find_wow_exe(dir), dir / "Wow.exe");
    EXPECT_FALSE(has_wow_exe(fs::path()));
}

TEST(Locations, SafeMkdir)
{
    TestHome home;
    // A second call on an existing folder succeeds. An existing file, or a path through a file,
    // throws LauncherError.
    safe_mkdir(home.path("a/b/c"));
    safe_mkdir(home.path("a/b/c"));
    EXPECT_TRUE(fs::is_directory(home.path("a/b/c")));
    write_bytes(home.path("file"), "x");
    EXPECT_THROW(safe_mkdir(home.path("file")), LauncherError);
    EXPECT_THROW(safe_mkdir(home.path("file/sub")), LauncherError);
}

TEST(Locations, LauncherDirAssetsAndMarker)
{
    const fs::path dir = get_launcher_dir();
    EXPECT_TRUE(dir.is_absolute());
    EXPECT_EQ(asset_path("play.png"), dir / "assets" / "play.png");

    const std::string name = "EmberhollowMarkerTest";
    fs::remove(dir / name);
    // Creates an empty file when none exists. An existing file keeps its content.
    create_install_marker_file(name);
    EXPECT_TRUE(fs::is_regular_file(dir / name));
    EXPECT_EQ(fs::file_size(dir / name), 0u);
    write_bytes(dir / name, "kept");
    create_install_marker_file(name);
    EXPECT_EQ(read_bytes(dir / name), "kept");
    fs::remove(dir / name);
    // A name whose folder does not exist cannot be created; nothing is reported.
    EXPECT_NO_THROW(create_install_marker_file("missing-folder/marker"));
}

TEST(Locations, AssetsBesideTheLauncherElseInTheSharedFolder)
{
    TestHome home;
    const fs::path root = home.path("layouts");
    const fs::path beside = root / "bin" / "assets";
    const fs::path shared = root / "share" / "emberhollow" / "assets";
    const struct {
        const char* name;
        std::vector<fs::path> folders;
        std::vector<fs::path> files;
        fs::path expected;
    } cases[] = {
        {"build tree or flat layout", {beside}, {}, beside},
        {"installed layout", {shared}, {}, shared},
        {"both: the one beside wins", {beside, shared}, {}, beside},
        {"neither: beside, so images stay missing", {}, {}, beside},
        {"a file named assets beside", {shared}, {root / "bin" / "assets"}, shared},
        {"share folder inside the launcher's folder", {root / "bin" / "share" / "emberhollow" / "assets"}, {}, beside},
        {"another program's share folder", {root / "share" / "other" / "assets"}, {}, beside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        for (const fs::path& folder : c.folders)
            fs::create_directories(folder);
        for (const fs::path& file : c.files)
            write_bytes(file, "");
        EXPECT_EQ(assets_dir_for(root / "bin"), c.expected);
        // A trailing separator on the launcher folder must give the same result.
        EXPECT_EQ(assets_dir_for(root / "bin" / ""), c.expected);
    }
}

TEST(PathText, NormalForm)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
#ifdef Q_OS_WIN
        {"C:/Games//WoW/", "C:\\Games\\WoW"},
        {"C:\\", "C:\\"},
        {"C:/Games/./x/../y", "C:\\Games\\x\\..\\y"},
#else
        {"/games//wow/", "/games/wow"},
        {"/", "/"},
        {"/games/./x/../y", "/games/x/../y"},
        {"rel/./dir/", "rel/dir"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Repeated separators, "." parts and a trailing separator go, but ".." stays unresolved
        // and a bare root is kept. Windows also turns slashes into backslashes.
        // path_from_user_text trims surrounding whitespace, and blank text gives an empty path.
        EXPECT_EQ(normal_path_text(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
    EXPECT_TRUE(path_from_user_text(QStringLiteral("   ")).empty());
    EXPECT_EQ(path_from_user_text(QStringLiteral("  /x/y \t")), fs::path("/x/y"));
}
