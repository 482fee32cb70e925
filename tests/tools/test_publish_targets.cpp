/*
 * Tests the file lists the publisher writes for the client and for each update. A list names every
 * game file a player holds after that release, the archive and member the file comes from, that
 * member's byte range, and any chain of binary patches that turns an older version into this one.
 * The PublishTargets fixture reads a list through the manifest after checking its URL and
 * files_sha256. It confirms each member range by slicing the archive's bytes and comparing the
 * result with what libzip unpacks for that member. through_chain replays patch steps with
 * apply_binary_patch to show a chain yields the expected bytes. The tests cover patch chains
 * across releases, replacing a release, withdrawing the last update, the errors check reports for
 * damaged lists, dropping lists when the client changes, and publications that cannot get a list.
 */
#include "archive_index.h"
#include "binary_patch.h"
#include "content_paths.h"
#include "manifest_check.h"
#include "path_text.h"
#include "publish_cli.h"
#include "publish_fixtures.h"
#include "release.h"
#include "target_list.h"
#include "test_home.h"
#include "zip_builder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <functional>

namespace fs = std::filesystem;

namespace {

// 16 << 10 is 16384 bytes. It is passed to publish_release, and in the chain test a 64 KiB file
// gets patches while a file of a few bytes gets none.
constexpr std::uint64_t THRESHOLD = 16 << 10;

class PublishTargets : public ::testing::Test {
protected:
    fs::path dir() const { return home_.path("content"); }
    std::string d() const { return utf8_file_name(dir()); }

    // Resolves a manifest URL to its file in the content folder. get<std::string> requires the
    // value to be a string.
    fs::path served(const Manifest& url) const { return *file_for_url(dir(), url.get<std::string>()); }

    // Returns the client entry for "client", and otherwise the update with that id. An unknown id
    // records a failure and returns an empty Manifest, so the test continues and fails on what
    // follows.
    Manifest entry_of(const std::string& id) const
    {
        const Manifest manifest = read_manifest(dir());
        if (id == "client")
            return manifest["client"];
        for (const Manifest& entry : manifest["updates"]) {
            if (entry["id"] == id)
                return entry;
        }
        ADD_FAILURE() << "no update " << id;
        return {};
    }

    // The entry's file list, checked against its hash in the manifest.
    TargetList list_of(const std::string& id) const
    {
        const Manifest entry = entry_of(id);
        if (!entry.contains("files_url")) {
            ADD_FAILURE() << id << " has no file list";
            return {};
        }
        // The list sits beside its archive under the archive's URL plus ".files.json.gz". For
        // example, "/updates/u2.zip" gives "/updates/u2.zip.files.json.gz".
        EXPECT_EQ(entry["files_url"], entry["url"].get<std::string>() + ".files.json.gz");
        // The manifest's files_sha256 must be the hash of the file actually served, before the
        // file is parsed.
        EXPECT_EQ(entry["files_sha256"], qt_sha256(served(entry["files_url"])));
        return parse_target_list(file_text(served(entry["files_url"])));
    }

    // Each listed file as "path <- the url of its archive", in the list's order.
    static std::vector<std::string> where_from(const TargetList& list)
    {
        std::vector<std::string> lines;
        for (const TargetFile& file : list.files)
            lines.push_back(file.path + " <- " + list.archives[file.archive].url);
        return lines;
    }

    // The returned pointer points into list.files and is null, with a failure recorded, when no
    // entry has that path.
    const TargetFile* file_in(const TargetList& list, const std::string& path) const
    {
        for (const TargetFile& file : list.files) {
            if (file.path == path)
                return &file;
        }
        ADD_FAILURE() << "no " << path << " in the list of " << list.id;
        return nullptr;
    }

    // The bytes a list's member range holds in its archive, unpacked as a launcher unpacks them.
    std::string member_bytes(const TargetList& list, std::size_t archive, const IndexedMember& member) const
    {
        const fs::path file = served(Manifest(list.archives[archive].url));
        // The archive on disk must be exactly the one the list recorded, or the offsets would
        // point into other bytes.
        EXPECT_EQ(qt_sha256(file), list.archives[archive].sha256);
        const std::string range = read_bytes(file).substr(member.offset, member.length);
        // "PK\x03\x04" is the zip local file header signature, so the range must start at a
        // member's header and not inside its data.
        EXPECT_EQ(range.compare(0, 4, "PK\x03\x04"), 0) << "the range begins at the member's local header";
        // The archive's own member of that name, as any unzip reads it.
        int error = 0;
        zip_t* zip = zip_open(utf8_file_name(file).c_str(), ZIP_RDONLY, &error);
        EXPECT_NE(zip, nullptr);
        zip_stat_t stat;
        zip_stat_init(&stat);
        std::string content;
        // The sizes libzip reports for the member must equal the list's size and compressed size.
        // Only then is the member read in full.
        if (zip && zip_stat(zip, member.name.c_str(), 0, &stat) == 0) {
            EXPECT_EQ(stat.size, member.size);
            EXPECT_EQ(stat.comp_size, member.compressed_size);
            content.resize(stat.size);
            zip_file_t* opened = zip_fopen(zip, member.name.c_str(), 0);
            EXPECT_EQ(zip_fread(opened, content.data(), stat.size), static_cast<zip_int64_t>(stat.size));
            zip_fclose(opened);
        }
        // zip_discard closes the read-only archive without writing anything. Content stays empty
        // if the archive could not be opened or the member was missing, so the caller's comparison
        // fails.
        if (zip)
            zip_discard(zip);
        return content;
    }

    // What applying the chain of `path` from step `from` makes of `base`.
    std::string through_chain(const TargetList& list, const std::string& path, std::size_t from,
                              const std::string& base) const
    {
        const TargetFile* file = file_in(list, path);
        std::string bytes = base;
        // Steps run in list order from `from` to the end, and each step's output is the next
        // step's base. The files "base", "patch" and "made" are overwritten on every step. With a
        // null file the loop does not run and base comes back unchanged.
        for (std::size_t k = from; file && k < file->patches.size(); ++k) {
            const TargetPatch& step = file->patches[k];
            write_bytes(home_.path("base"), bytes);
            // The bytes must be the version this step was made against. That is why a chain
            // entered at the wrong step fails here.
            EXPECT_EQ(qt_sha256(home_.path("base")), step.base_sha256) << "step " << k;
            write_bytes(home_.path("patch"), member_bytes(list, step.archive, step.member));
            // The patch is the member the step names in its archive. apply_binary_patch is given
            // the size and sha256 the result must have.
            apply_binary_patch(home_.path("base"), home_.path("patch"), home_.path("made"), step.size, step.sha256);
            bytes = read_bytes(home_.path("made"));
        }
        return bytes;
    }

    ReleaseResult release(const std::string& id, const Files& files) const
    {
        // The counter gives every call its own source folder, so publishing the same id twice
        // never reuses old files. It is mutable so that this const method can advance it.
        const fs::path folder = home_.path("folder-" + id + "-" + std::to_string(folders_++));
        write_tree(folder, files);
        return publish_release(dir(), {id, folder, std::nullopt, THRESHOLD, {}});
    }

    std::vector<std::string> check_errors() const { return check_manifest(dir(), read_manifest(dir())).errors; }

    TestHome home_;
    mutable int folders_ = 0;
};

} // namespace

TEST_F(PublishTargets, TheClientAndEveryUpdateListWhatPlayersHaveAfterThem)
{
    publish_everything(dir(), make_demo_inputs(home_.root()));
    // The lists come out in path order, and the client's list draws only on the client archive.
    EXPECT_EQ(where_from(list_of("client")), (std::vector<std::string>{
                                                 "Data/common.MPQ <- /client/client.zip",
                                                 "Data/enUS/locale-enUS.MPQ <- /client/client.zip",
                                                 "Wow.exe <- /client/client.zip",
                                             }));
    // u1 adds its one file, and everything else still comes from the client.
    EXPECT_EQ(where_from(list_of("u1")), (std::vector<std::string>{
                                             "Data/common.MPQ <- /client/client.zip",
                                             "Data/enUS/locale-enUS.MPQ <- /client/client.zip",
                                             "Data/patch-4.MPQ <- /updates/u1.zip",
                                             "Wow.exe <- /client/client.zip",
                                         }));
    // u2 replaces u1's only file, so u1's archive is no longer named.
    const TargetList u2 = list_of("u2");
    EXPECT_EQ(u2.id, "u2");
    EXPECT_EQ(where_from(u2), (std::vector<std::string>{
                                  "Data/common.MPQ <- /client/client.zip",
                                  "Data/enUS/locale-enUS.MPQ <- /client/client.zip",
                                  "Data/patch-4.MPQ <- /updates/u2.zip",
                                  "Data/patch-5.MPQ <- /updates/u2.zip",
                                  "Wow.exe <- /client/client.zip",
                              }));
    // Only two archives are named in u2's list, the client's and u2's. Each must carry the size
    // and sha256 the manifest gives that archive.
    ASSERT_EQ(u2.archives.size(), 2u);
    const Manifest manifest = read_manifest(dir());
    for (const TargetArchive& archive : u2.archives) {
        // updates[1] is u2, the second update that publish_everything published.
        const Manifest entry = archive.url == "/client/client.zip" ? manifest["client"] : manifest["updates"][1];
        EXPECT_EQ(archive.sha256, entry["sha256"]);
        EXPECT_EQ(archive.size, entry["size"]);
    }
    // Each file's member is its archive's, and its range holds the file's bytes.
    const std::map<std::string, std::string> bytes = {{"Data/common.MPQ", std::string(5000, 'c')},
                                                      {"Data/enUS/locale-enUS.MPQ", "locale"},
                                                      {"Data/patch-4.MPQ", "patch four, fixed"},
                                                      {"Data/patch-5.MPQ", "patch five"},
                                                      {"Wow.exe", "client exe"}};
    for (const TargetFile& file : u2.files) {
        SCOPED_TRACE(file.path);
        EXPECT_TRUE(file.patches.empty());
        EXPECT_EQ(member_bytes(u2, file.archive, file.member), bytes.at(file.path));
    }
    // The list's path drops the archive's top folder, but the member name keeps it.
    EXPECT_NE(file_in(u2, "Wow.exe")->member.name.find("WoW-3.3.5/"), std::string::npos)
        << "a client file's member keeps the archive's top folder";
    // Add-on packs are no target: the lists hold the game's files alone.
    EXPECT_FALSE(manifest["addon_profiles"]["full"].contains("files_url"));
    // check finds nothing wrong with the lists that publishing wrote.
    EXPECT_EQ(check_errors(), std::vector<std::string>{});
}

TEST_F(PublishTargets, AListChainsPatchesThroughTheReleasesThatMadeAFile)
{
    // A 64 KiB file of noise made from seed 11. first changes it at offset 30000 and second
    // changes first at offset 9000.
    const std::string big = noise(64 << 10, 11);
    publish_client_files(dir(), home_.path("client.zip"), {{"Wow.exe", "client"}, {"Data/big.MPQ", big}});
    const std::string first = changed_at(big, 30000);
    const std::string second = changed_at(first, 9000, "AGAIN!");
    ASSERT_EQ(release("r1", {{"Wow.exe", "client"}, {"Data/big.MPQ", first}}).patched,
              std::vector<std::string>{"Data/big.MPQ"});
    ASSERT_EQ(release("r2", {{"Wow.exe", "client 2"}, {"Data/big.MPQ", second}}).patched,
              std::vector<std::string>{"Data/big.MPQ"});

    const TargetList r1 = list_of("r1");
    // r1's chain has one step, from the client's version to first.
    ASSERT_EQ(file_in(r1, "Data/big.MPQ")->patches.size(), 1u);
    EXPECT_EQ(through_chain(r1, "Data/big.MPQ", 0, big), first);

    // Oldest first: a player holding the client's version takes both steps, one holding r1's the last.
    const TargetList r2 = list_of("r2");
    const TargetFile* file = file_in(r2, "Data/big.MPQ");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->patches.size(), 2u);
    // Both steps are listed, and the whole file is also offered from r2's archive for a player who
    // holds no known version.
    EXPECT_EQ(r2.archives[file->patches[0].archive].url, "/updates/r1.zip");
    EXPECT_EQ(r2.archives[file->patches[1].archive].url, "/updates/r2.zip");
    EXPECT_EQ(r2.archives[file->archive].url, "/updates/r2.zip");
    EXPECT_EQ(through_chain(r2, "Data/big.MPQ", 0, big), second);
    // Entering at step 1 with r1's version skips the step that player already took.
    EXPECT_EQ(through_chain(r2, "Data/big.MPQ", 1, first), second);
    EXPECT_TRUE(file_in(r2, "Wow.exe")->patches.empty()) << "small files get no patch";

    // Back to the client's version: the chain starts after it, since a player holding it has the file already.
    ASSERT_EQ(release("r3", {{"Wow.exe", "client 2"}, {"Data/big.MPQ", big}}).patched,
              std::vector<std::string>{"Data/big.MPQ"});
    const TargetList r3 = list_of("r3");
    // r3's chain has two steps, r2's then r3's: first to second, then second to big. A player on
    // the client's version needs no step.
    ASSERT_EQ(file_in(r3, "Data/big.MPQ")->patches.size(), 2u);
    EXPECT_EQ(through_chain(r3, "Data/big.MPQ", 0, first), big);
    EXPECT_EQ(r3.archives[file_in(r3, "Data/big.MPQ")->archive].url, "/updates/r3.zip");

    // A change without a patch ends the chain.
    ASSERT_TRUE(release("r4", {{"Wow.exe", "client 2"}, {"Data/big.MPQ", noise(64 << 10, 12)}}).patched.empty());
    EXPECT_TRUE(file_in(list_of("r4"), "Data/big.MPQ")->patches.empty());
    EXPECT_EQ(check_errors(), std::vector<std::string>{});
}

TEST_F(PublishTargets, AReplacedReleaseListsWhatItPutsBack)
{
    publish_client_files(dir(), home_.path("client.zip"),
                         {{"Wow.exe", "client"}, {"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    // Against the client, r1 changes a.txt, keeps c.txt, leaves out b.txt and adds d.txt.
    release("r1", {{"Wow.exe", "client"}, {"a.txt", "a, second"}, {"c.txt", "c"}, {"d.txt", "d"}});
    // b.txt is missing because r1 deleted it, and c.txt still comes from the client because r1 did
    // not change it.
    EXPECT_EQ(where_from(list_of("r1")), (std::vector<std::string>{
                                             "Wow.exe <- /client/client.zip",
                                             "a.txt <- /updates/r1.zip",
                                             "c.txt <- /client/client.zip",
                                             "d.txt <- /updates/r1.zip",
                                         }));

    // The first version changed a.txt, deleted b.txt and added d.txt; the second does none of it.
    std::string out;
    const fs::path again = home_.path("again");
    write_tree(again, {{"Wow.exe", "client"}, {"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"e.txt", "e"}});
    std::string err;
    // Publishing r1 again replaces it, and its list is rebuilt against the client alone, not
    // against the first r1.
    ASSERT_EQ(publish_cmd({"release", d(), "r1", utf8_file_name(again)}, &out, &err), EXIT_OK) << err;
    EXPECT_NE(out.find("Replaced update 'r1'"), std::string::npos) << out;
    const TargetList r1 = list_of("r1");
    EXPECT_EQ(where_from(r1), (std::vector<std::string>{
                                  "Wow.exe <- /client/client.zip",
                                  "a.txt <- /client/client.zip",
                                  "b.txt <- /client/client.zip",
                                  "c.txt <- /client/client.zip",
                                  "e.txt <- /updates/r1.zip",
                              }));
    // a.txt and b.txt are back at the client's bytes and are read from the client archive.
    EXPECT_EQ(member_bytes(r1, file_in(r1, "a.txt")->archive, file_in(r1, "a.txt")->member), "a");
    EXPECT_EQ(member_bytes(r1, file_in(r1, "b.txt")->archive, file_in(r1, "b.txt")->member), "b");
    EXPECT_EQ(check_errors(), std::vector<std::string>{});
}

TEST_F(PublishTargets, OnlyTheLastUpdateCanBeWithdrawnAndItsFilesStay)
{
    publish_everything(dir(), make_demo_inputs(home_.root()));
    const std::string before = file_text(manifest_path(dir()));
    const struct {
        const char* what;
        std::vector<std::string> words;
        int code;
        const char* says;
    } refused[] = {
        {"a middle update", {"withdraw", d(), "u1"}, EXIT_FAILED, "Update 'u1' has later updates after it"},
        {"no such update", {"withdraw", d(), "u9"}, EXIT_FAILED, "There is no update 'u9' to withdraw."},
        {"an unsafe id", {"withdraw", d(), "../u2"}, EXIT_FAILED, "Update id"},
        {"no id", {"withdraw", d()}, EXIT_USAGE, "needs more arguments"},
    };
    // Each refusal leaves the manifest text exactly as it was, whether it fails for the id's
    // position, its absence, its form or a missing argument.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::string err;
        // A null out pointer is accepted here, since only the error text is checked.
        EXPECT_EQ(publish_cmd(c.words, nullptr, &err), c.code);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(file_text(manifest_path(dir())), before);
    }

    const Manifest u2 = entry_of("u2");
    std::string out;
    std::string err;
    // Only the last update can go. The message says that u1's list is current again.
    ASSERT_EQ(publish_cmd({"withdraw", d(), "u2"}, &out, &err), EXIT_OK) << err;
    EXPECT_NE(out.find("Withdrew update 'u2'"), std::string::npos) << out;
    EXPECT_NE(out.find("file list of 'u1' again"), std::string::npos) << out;
    const Manifest manifest = read_manifest(dir());
    ASSERT_EQ(manifest["updates"].size(), 1u);
    EXPECT_EQ(manifest["updates"][0]["id"], "u1");
    // Withdrawing removes the entry from the manifest but leaves u2's archive, index and list on
    // disk.
    for (const char* key : {"url", "index_url", "files_url"})
        EXPECT_TRUE(fs::is_regular_file(served(u2[key]))) << key << ": launchers fetching it now still find it";
    EXPECT_EQ(check_errors(), std::vector<std::string>{});

    // With u2 gone, u1 is now last and can be withdrawn, after which the client's list is current
    // again.
    ASSERT_EQ(publish_cmd({"withdraw", d(), "u1"}, &out, &err), EXIT_OK) << err;
    EXPECT_NE(out.find("file list of 'client' again"), std::string::npos) << out;
    EXPECT_TRUE(read_manifest(dir())["updates"].empty());
    EXPECT_EQ(check_errors(), std::vector<std::string>{});
}

TEST_F(PublishTargets, CheckCatchesAListThatDoesNotMatch)
{
    const DemoInputs in = make_demo_inputs(home_.root());
    publish_everything(dir(), in);
    const Manifest published = read_manifest(dir());
    const fs::path u2_list = served(published["updates"][1]["files_url"]);
    const std::string u2_text = file_text(u2_list);
    // Parses the original u2 list, applies the edit, writes it back and sets its new hash in m.
    // This leaves only the list's content at fault, not its hash.
    const auto rewritten = [&](Manifest& m, const std::function<void(TargetList&)>& edit) {
        TargetList list = parse_target_list(u2_text);
        edit(list);
        write_bytes(u2_list, target_list_text(list));
        m["updates"][1]["files_sha256"] = qt_sha256(u2_list);
    };
    const struct {
        const char* label;
        std::function<void(Manifest&)> damage;
        const char* expected;
    } cases[] = {
        {"list removed", [&](Manifest&) { fs::remove(u2_list); },
         "Update 'u2' files url '/updates/u2.zip.files.json.gz' names no file in the content folder."},
        {"list edited by hand", [&](Manifest&) { write_bytes(u2_list, u2_text + " "); },
         "Update 'u2' files_sha256 does not match its file list."},
        {"hash without list", [](Manifest& m) { m["updates"][1].erase("files_url"); },
         "Update 'u2' has files_sha256 but no files_url."},
        {"hash not hex", [](Manifest& m) { m["updates"][1]["files_sha256"] = "abc"; },
         "Update 'u2' has no files_sha256 of 64 lower-case hexadecimal digits."},
        {"not a list",
         [&](Manifest& m) {
             write_bytes(u2_list, "[]");
             m["updates"][1]["files_sha256"] = qt_sha256(u2_list);
         },
         "Update 'u2' file list: The target list is damaged"},
        {"the list of u1 in its place",
         [&](Manifest& m) {
             // u1's list, with its own hash, put under u2 is recognised by the id it carries.
             m["updates"][1]["files_url"] = published["updates"][0]["files_url"];
             m["updates"][1]["files_sha256"] = published["updates"][0]["files_sha256"];
         },
         "Update 'u2' file list does not match the published archives: it is the list of 'u1'"},
        {"a file left out", [&](Manifest& m) { rewritten(m, [](TargetList& l) { l.files.pop_back(); }); },
         "Update 'u2' file list does not match the published archives: it does not list Wow.exe"},
        {"a file too many",
         [&](Manifest& m) {
             rewritten(m, [](TargetList& l) {
                 // A copy of the last entry under a new path names a file that no archive holds.
                 l.files.push_back(l.files.back());
                 l.files.back().path = "Wow2.exe";
             });
         },
         "it lists Wow2.exe, which the published content does not hold"},
        {"a member's range moved",
         [&](Manifest& m) { rewritten(m, [](TargetList& l) { l.files[0].member.offset += 1; }); },
         "Data/common.MPQ: member WoW-3.3.5/Data/common.MPQ has another offset"},
        {"another archive's bytes",
         [&](Manifest& m) { rewritten(m, [](TargetList& l) { l.archives[0].sha256 = std::string(64, '0'); }); },
         "Data/common.MPQ: names /client/client.zip with another size or sha256"},
        {"the client's index gone", [&](Manifest&) { fs::remove(served(published["client"]["index_url"])); },
         "Update 'u2' file list cannot be checked: The client index names no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case damages a fresh copy of the published manifest.
        Manifest m = published;
        c.damage(m);
        write_bytes(manifest_path(dir()), m.dump(2) + "\n");
        std::string err;
        EXPECT_EQ(publish_cmd({"check", d()}, nullptr, &err), EXIT_FAILED);
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;

        // The good manifest is restored, and publishing everything again restores any removed or
        // rewritten file. Check must then pass, so the next case starts clean.
        write_bytes(manifest_path(dir()), published.dump(2) + "\n");
        publish_everything(dir(), in);
        ASSERT_EQ(publish_cmd({"check", d()}, nullptr, &err), EXIT_OK) << err;
    }
}

TEST_F(PublishTargets, ANewClientTakesOutTheListsThatDrewOnTheOldOne)
{
    const DemoInputs in = make_demo_inputs(home_.root());
    publish_everything(dir(), in);
    const Manifest u1 = entry_of("u1");

    // The same client again changes nothing of the lists.
    std::string out;
    std::string err;
    // Publishing the identical client again takes out no list and leaves u1's entry unchanged.
    ASSERT_EQ(publish_cmd({"client", d(), utf8_file_name(in.client)}, &out, &err), EXIT_OK) << err;
    EXPECT_EQ(out.find("Took out"), std::string::npos) << out;
    EXPECT_EQ(entry_of("u1"), u1);

    // Another client: the updates were made against the old one, so their lists go and the client gets its own.
    const fs::path client = home_.path("client-2.zip");
    make_zip(client, {{"Wow.exe", "client two"}, {"Data/common.MPQ", "common two"}});
    ASSERT_EQ(publish_cmd({"client", d(), utf8_file_name(client)}, &out, &err), EXIT_OK) << err;
    // A different client takes out the lists of both updates, which were built against the old
    // one. The client gets a new list with only its two files.
    EXPECT_NE(out.find("Took out the file lists of 'u1', 'u2'"), std::string::npos) << out;
    for (const char* id : {"u1", "u2"}) {
        EXPECT_FALSE(entry_of(id).contains("files_url")) << id;
        EXPECT_FALSE(entry_of(id).contains("files_sha256")) << id;
    }
    EXPECT_EQ(where_from(list_of("client")),
              (std::vector<std::string>{"Data/common.MPQ <- /client/client.zip", "Wow.exe <- /client/client.zip"}));
    EXPECT_EQ(check_errors(), std::vector<std::string>{});

    // The next publication lists all of it again.
    const fs::path u3 = home_.path("u3.zip");
    make_zip(u3, {{"Data/patch-6.MPQ", "six"}});
    ASSERT_EQ(publish_cmd({"update", d(), "u3", utf8_file_name(u3)}, &out, &err), EXIT_OK) << err;
    // Five files: the new client's two, patch-4 and patch-5 from u2, and patch-6 from u3.
    EXPECT_EQ(list_of("u3").files.size(), 5u);
    EXPECT_EQ(check_errors(), std::vector<std::string>{});
}

TEST_F(PublishTargets, WhatCannotBeReadThroughIndexesGetsNoList)
{
    // An update before the client, and one published by hand without an index.
    const DemoInputs in = make_demo_inputs(home_.root());
    std::string out;
    std::string err;
    // init makes an empty content folder, so the first update arrives before any client.
    ASSERT_EQ(publish_cmd({"init", d()}), EXIT_OK);
    ASSERT_EQ(publish_cmd({"update", d(), "u1", utf8_file_name(in.update1)}, &out, &err), EXIT_OK) << err;
    EXPECT_NE(out.find("It has no file list: The content folder has no client yet"), std::string::npos) << out;
    EXPECT_FALSE(entry_of("u1").contains("files_url"));
    ASSERT_EQ(publish_cmd({"client", d(), utf8_file_name(in.client)}, &out, &err), EXIT_OK) << err;
    // A client published after an update lists only its own three files.
    EXPECT_EQ(list_of("client").files.size(), 3u);

    Manifest manifest = read_manifest(dir());
    // Without index fields, u1 cannot be read through an index, so u2, built on it, gets no list.
    // check still reports nothing, since a missing list is allowed.
    manifest["updates"][0].erase("index_url");
    manifest["updates"][0].erase("index_sha256");
    write_bytes(manifest_path(dir()), manifest.dump(2) + "\n");
    ASSERT_EQ(publish_cmd({"update", d(), "u2", utf8_file_name(in.update2)}, &out, &err), EXIT_OK) << err;
    EXPECT_NE(out.find("It has no file list: Update 'u1' was published without an index"), std::string::npos) << out;
    EXPECT_FALSE(entry_of("u2").contains("files_url"));
    EXPECT_EQ(check_errors(), std::vector<std::string>{});

    // "client" names the client's list, never an update.
    EXPECT_EQ(publish_cmd({"update", d(), "client", utf8_file_name(in.update2)}, nullptr, &err), EXIT_FAILED);
    EXPECT_NE(err.find("Update id 'client'"), std::string::npos) << err;
}
