/*
 * Checks how the publish tool tells a player's own files from the client's, and that a release
 * never ships, lists or deletes them. The first tests drive the pattern functions `glob_matches`
 * and `glob_leaves_out` and the `PlayerFiles` rules directly through tables. The fixture tests run
 * `publish_cmd` against a scratch content folder and inspect its printed report, the manifest, the
 * archive index and the file lists. A client is always published first, because releases, updates
 * and add-on packs are built on it.
 */
#include "archive_index.h"
#include "content_paths.h"
#include "manifest_check.h"
#include "path_glob.h"
#include "path_text.h"
#include "player_files.h"
#include "publish_cli.h"
#include "publish_fixtures.h"
#include "target_list.h"
#include "test_home.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(PublishGlob, PatternsMatchAsTheHelpSays)
{
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"Interface/Dev/a.lua", "Interface/Dev/a.lua", true},
        {"interface/dev/A.LUA", "Interface/Dev/a.lua", true}, // names as Windows compares them
        {"Interface\\Dev\\a.lua", "Interface/Dev/a.lua", true},
        {"Interface/Dev/a.lua", "Interface/Dev/a.luac", false},
        {"Interface/Dev", "Interface/Dev/a.lua", false}, // a folder only through glob_leaves_out
        {"*.log", "a.log", true},
        {"*.log", "Logs/a.log", false}, // '*' stays within a name
        {"*/a.log", "Logs/a.log", true},
        {"*/a.log", "Logs/x/a.log", false},
        {"Logs/*", "Logs/x/a.log", false},
        {"Logs/**", "Logs/x/a.log", true}, // '**' crosses folders
        {"Logs/**", "Logs", false},
        {"**/*.log", "a.log", true}, // "**/" may be no folder
        {"**/*.log", "Logs/x/a.log", true},
        {"**/*.log", "Logs/x/a.log.txt", false},
        {"**.bak", "Data/enUS/realmlist.wtf.bak", true},
        {"Data/**/x.MPQ", "Data/x.MPQ", true},
        {"Data/**/x.MPQ", "Data/a/b/x.MPQ", true},
        {"Data/**/x.MPQ", "Data2/a/x.MPQ", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false}, // '?' is one character within a name
        {"a?c", "ac", false},
        {"**", "anything/at/all", true},
        {"*", "", true},
        {"", "a", false},
        {"a*b*c*d*e*f*g*h", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        // Labels a failure with its pattern and path, since every row reports from the same EXPECT
        // line.
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches);
    }
}

// Unlike `glob_matches`, a plain name also leaves out everything below a folder of that name. It
// matches whole name parts only, so "Dev" does not reach "Devtools". A trailing '/' matches a
// folder's contents but not a file of that name, and a leading '/' ties the pattern to the client
// folder's top. "/" and "" leave out nothing.
TEST(PublishGlob, APatternLeavesOutAFileOrEverythingBelowAFolder)
{
    const struct {
        const char* pattern;
        const char* path;
        bool left_out;
    } cases[] = {
        {"Interface/AddOns/Dev", "Interface/AddOns/Dev/Dev.toc", true},
        {"Interface/AddOns/Dev", "Interface/AddOns/Dev/sub/x.lua", true},
        {"Interface/AddOns/Dev", "Interface/AddOns/Devtools/x.lua", false},
        {"Interface/AddOns/Dev", "Interface/AddOns/Dev", true},
        {"Interface/AddOns/Dev/", "Interface/AddOns/Dev", false}, // a trailing '/' means folders only
        {"Interface/AddOns/Dev/", "Interface/AddOns/Dev/Dev.toc", true},
        {"/notes.txt", "notes.txt", true}, // from the client folder's top
        {"*.txt", "notes.txt", true},
        {"*.txt", "Docs/notes.txt", false},
        {"Docs", "Docs/notes.txt", true},
        {"**/Backup", "Interface/AddOns/X/Backup/a.lua", true},
        {"/", "notes.txt", false},
        {"", "notes.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
        EXPECT_EQ(glob_leaves_out(c.pattern, c.path), c.left_out);
    }
}

// `rule_for` names the rule that makes a path a player's file, and gives "" for the client's.
// Top-level WTF, Screenshots, Cache, Logs and Errors folders count in any letter case. So does any
// name beginning "realmlist.wtf" in any folder, including ".bak" copies, and any name beginning
// ".emberhollow" at any depth. The returned rule keeps its own spelling, so "ERRORS/crash.txt"
// gives "Errors/".
TEST(PublishPlayerFiles, PlayersOwnFilesAreKnownByTheirPlaceAndName)
{
    // The constructor takes the extra patterns an operator passes with --exclude; they are checked
    // after the built-in rules.
    const PlayerFiles player_files({"Interface/AddOns/Dev", "**/*.tmp"});
    const struct {
        const char* name;
        const char* rule; // "" for the client's
    } cases[] = {
        {"WTF/Config.wtf", "WTF/"},
        {"WTF/Account/NAME/SavedVariables/Auctioneer.lua", "WTF/"},
        {"wtf/account/name/macros-cache.txt", "WTF/"},
        {"Screenshots/WoWScrnShot_010125_120000.jpg", "Screenshots/"},
        {"Cache/WDB/enUS/creaturecache.wdb", "Cache/"},
        {"Logs/Combatlog.txt", "Logs/"},
        {"ERRORS/crash.txt", "Errors/"},
        {"realmlist.wtf", "realmlist.wtf"},
        {"Data/enUS/realmlist.wtf", "realmlist.wtf"},
        {"Data/deDE/REALMLIST.WTF.bak", "realmlist.wtf"},
        {".emberhollow-kept/0123", ".emberhollow*"},
        {".emberhollow-staging-4f2a/0", ".emberhollow*"},
        {".Emberhollow-Patches/Data/x.zst", ".emberhollow*"},
        {"Data/.emberhollow-temp", ".emberhollow*"},
        {"Interface/AddOns/Dev/Dev.toc", "Interface/AddOns/Dev"},
        {"Interface/AddOns/Core/x.tmp", "**/*.tmp"},
        {"Wow.exe", ""},
        {"WTF", ""},            // a file named as the folder is the client's
        {"Data/WTF/x.MPQ", ""}, // the game's folders only at the top
        {"Interface/AddOns/Cache/Cache.lua", ""},
        {"Data/enUS/realmlist.txt", ""},
        {"Interface/AddOns/Devtools/x.lua", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(player_files.rule_for(c.name), c.rule);
    }
    // Screenshots comes first here, yet the summary starts with WTF/. Rules are named once each,
    // in rule order rather than file order, so the two WTF files give a single "WTF/".
    const std::vector<LeftOutFile> files = {
        {"Screenshots/a.jpg", "Screenshots/"}, {"WTF/a", "WTF/"}, {"b.tmp", "**/*.tmp"}, {"WTF/b", "WTF/"}};
    EXPECT_EQ(left_out_summary(player_files, files), "WTF/, Screenshots/, **/*.tmp");
}

namespace {

// Gives each test a scratch home whose "content" folder is the one being published into.
class PublishPlayerFolder : public ::testing::Test {
protected:
    fs::path dir() const { return home_.path("content"); }
    // The same folder as a UTF-8 string, the form `publish_cmd` takes for its arguments.
    std::string d() const { return utf8_file_name(dir()); }

    // Follows the entry's files_url to its file in the content folder and parses the target list
    // stored there.
    TargetList files_list(const Manifest& entry) const
    {
        return parse_target_list(file_text(*file_for_url(dir(), entry["files_url"].get<std::string>())));
    }
    // Keeps the list's own order, so comparisons also check the order of the paths.
    static std::vector<std::string> paths(const TargetList& list)
    {
        std::vector<std::string> names;
        for (const TargetFile& file : list.files)
            names.push_back(file.path);
        return names;
    }

    TestHome home_;
};

} // namespace

TEST_F(PublishPlayerFolder, AReleaseFromAPlayedFolderLeavesOutPlayersOwnAndSaysSo)
{
    // A client that ships a realmlist and a settings file of its own.
    const Files client = {{"Wow.exe", "client"},
                          {"Data/enUS/realmlist.wtf", "set realmlist old"},
                          {"WTF/Config.wtf", "SET gxResolution \"800x600\""},
                          {"Interface/a.lua", "a = 1"}};
    // The client itself carries a realmlist and a Config.wtf. Those are player files too, so they
    // must not show up in its file list, as checked below.
    publish_client_files(dir(), home_.path("client.zip"), client, "WoW-3.3.5");

    // The folder the operator plays in: the client, a change, and what playing and the launcher left there.
    Files played = {{"Wow.exe", "client"},
                    {"Interface/a.lua", "a = 2"},
                    {"Data/enUS/realmlist.wtf", "set realmlist 127.0.0.1"},
                    {"Data/enUS/realmlist.wtf.bak", "set realmlist old"},
                    {"realmlist.wtf", "set realmlist 127.0.0.1"},
                    {"WTF/Config.wtf", "SET gxResolution \"1920x1080\""},
                    {"WTF/Account/OPERATOR/SavedVariables/Core.lua", "Core = {}"},
                    {"WTF/Account/OPERATOR/Frostmourne/Arthas/layout-local.txt", "layout"},
                    {"screenshots/WoWScrnShot_010125_120000.jpg", "jpeg"},
                    {"Cache/WDB/enUS/itemcache.wdb", "cache"},
                    {"Errors/crash.txt", "crash"},
                    {".emberhollow-kept/" + std::string(64, 'a'), "kept member"},
                    {".emberhollow-patches/Data/x.zst", "a patch an older launcher unpacked"},
                    {"Interface/AddOns/Dev/Dev.lua", "my own add-on"}};
    // This folder stands in for the one an operator plays in: Interface/a.lua differs from the
    // client, and the rest is left behind by play and the launcher.
    const fs::path folder = home_.path("played");
    write_tree(folder, played);
    // What the release would refuse elsewhere does not matter here: the player's files are never read.
    write_bytes(folder / "WTF" / "notes.", "Windows drops this dot");
    // Link targets live outside the played folder, so following a link would read beyond it.
    write_bytes(home_.path("elsewhere") / "Combatlog.txt", "log");
    // Twelve of the played files match a player rule (all but Wow.exe and Interface/a.lua), plus
    // WTF/notes., giving 13.
    std::size_t left_out = 13;
    std::error_code ec;
    // When a link can't be made, ec is set and the count stays. Each call sets or clears ec
    // afresh, so reusing it is fine.
    fs::create_symlink(home_.path("elsewhere") / "Combatlog.txt", folder / "WTF" / "link-out", ec);
    left_out += ec ? 0 : 1; // no links without privileges on Windows
    fs::create_directory_symlink(home_.path("elsewhere"), folder / "Logs", ec);
    left_out += ec ? 0 : 1;

    std::string out;
    std::string err;
    // Passes the exclude pattern in both the separate-word and the '=' form.
    ASSERT_EQ(publish_cmd({"release", d(), "r1", utf8_file_name(folder), "--exclude", "Interface/AddOns/Dev",
                           "--exclude=**/*.tmp"},
                          &out, &err),
              EXIT_OK)
        << err;
    const std::string logs = fs::is_symlink(folder / "Logs") ? "Logs/, " : "";
    // The summary counts the files and names each matching rule in rule order. The full list
    // follows it and begins with the .emberhollow-kept member, of which only its first four 'a's
    // are checked.
    EXPECT_NE(out.find("Left out " + std::to_string(left_out) + " player files: WTF/, Screenshots/, Cache/, " + logs +
                       "Errors/, realmlist.wtf, .emberhollow*, Interface/AddOns/Dev.\nLeft out:\n"
                       "  .emberhollow-kept/aaaa"),
              std::string::npos)
        << out;
    // Each left-out path sits on its own line, indented two spaces, in the spelling it has on disk
    // (lowercase "screenshots").
    for (const std::string name :
         {"  WTF/Account/OPERATOR/SavedVariables/Core.lua\n", "  screenshots/WoWScrnShot_010125_120000.jpg\n",
          "  realmlist.wtf\n", "  Data/enUS/realmlist.wtf.bak\n", "  Interface/AddOns/Dev/Dev.lua\n"})
        EXPECT_NE(out.find(name), std::string::npos) << name << out;
    // Only the change is published, and nothing of the client's own player files is deleted.
    EXPECT_NE(out.find("Added 0, changed 1 (0 patched), deleted 0.\n"), std::string::npos) << out;

    const Manifest manifest = read_manifest(dir());
    const Manifest& entry = manifest["updates"][0];
    // Player files present in the client but left out here are neither deleted nor changed.
    EXPECT_FALSE(entry.contains("deletions"));
    std::vector<std::string> members;
    for (const IndexedMember& member :
         parse_archive_index(file_text(*file_for_url(dir(), entry["index_url"].get<std::string>()))).members)
        members.push_back(member.name);
    // The update archive holds only the one changed file.
    EXPECT_EQ(members, std::vector<std::string>{"Interface/a.lua"});
    // File lists never name a player's files, so a launcher neither overwrites nor removes them.
    const std::vector<std::string> listed = {"Interface/a.lua", "Wow.exe"};
    // The client's list and the update's list name the same two files, and neither names a player
    // file.
    EXPECT_EQ(paths(files_list(manifest["client"])), listed);
    EXPECT_EQ(paths(files_list(entry)), listed);
    EXPECT_EQ(check_manifest(dir(), manifest).errors, std::vector<std::string>{});
}

// Archives holding player files are still published with EXIT_OK. Stderr counts those files, names
// their rules and lists each one.
TEST_F(PublishPlayerFolder, ArchivesThatHoldPlayersFilesAreWarnedOf)
{
    // Update and add-on commands need a client already published.
    publish_client_files(dir(), home_.path("client.zip"), {{"Wow.exe", "client"}});
    const struct {
        const char* what;
        std::vector<std::string> command; // the archive's path follows
        ZipMembers members;
        const char* warning; // "" for none
    } cases[] = {
        {"a client in its top folder",
         {"client", d()},
         {{"WoW/Wow.exe", "client"}, {"WoW/WTF/Config.wtf", "config"}, {"WoW/Data/enUS/realmlist.wtf", "r"}},
         "warning: the archive holds 2 player files (WTF/, realmlist.wtf), which are players' own"},
        {"a clean client", {"client", d()}, {{"Wow.exe", "client"}, {"Data/a.MPQ", "a"}}, ""},
        {"an update",
         {"update", d(), "u1"},
         {{"Screenshots/a.jpg", "a"}, {"Data/b.MPQ", "b"}},
         "1 player file (Screenshots/)"},
        {"an add-on pack",
         {"addons", d(), "full"},
         {{"Interface/AddOns/X/X.toc", "x"}, {"WTF/Account/A/SavedVariables/X.lua", "x"}},
         "1 player file (WTF/)"},
    };
    // Gives each case's archive its own file name, so no case overwrites another's.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = home_.path("in-" + std::to_string(index++) + ".zip");
        make_zip(archive, c.members);
        std::vector<std::string> words = c.command;
        words.push_back(utf8_file_name(archive));
        std::string out;
        std::string err;
        EXPECT_EQ(publish_cmd(words, &out, &err), EXIT_OK) << err;
        // A clean archive must leave stderr empty, not just free of the warning.
        if (*c.warning == '\0') {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        // Each member must be listed exactly when it is a player file. The test spells this out
        // for the members of these cases: any WTF path, a top-level Screenshots path or a
        // realmlist.
        for (const auto& [name, bytes] : c.members) {
            const bool player = name.find("WTF/") != std::string::npos || name.find("Screenshots/") == 0 ||
                                name.find("realmlist") != std::string::npos;
            // A client archive with one top folder is shown without it, so "WoW/WTF/Config.wtf"
            // appears as "  WTF/Config.wtf".
            const std::string shown = "  " + (c.command[0] == "client" ? name.substr(name.find('/') + 1) : name) + "\n";
            EXPECT_EQ(err.find(shown) != std::string::npos, player) << shown << err;
        }
    }
    std::string err;
    // "/" leaves out nothing (see the table above), so the command refuses it as a usage error
    // rather than accepting a pattern with no effect.
    EXPECT_EQ(publish_cmd({"release", d(), "r1", utf8_file_name(home_.root()), "--exclude", "/"}, nullptr, &err),
              EXIT_USAGE);
    EXPECT_NE(err.find("--exclude takes a path"), std::string::npos) << err;
}
