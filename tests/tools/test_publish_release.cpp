/*
 * Tests publishing a release from a plain folder, both through publish_release and through the
 * "release" command. Each test first publishes a base client into a fresh content folder. It then
 * releases folders against the client plus every earlier update, and reads the result back three
 * ways: libzip members, the launcher's full unpack, and the archive index. Patches are applied to
 * old bytes to prove they rebuild the new file. Several tests finish by running the manifest
 * consistency check, and refused releases must leave the manifest untouched.
 */
#include "archive_index.h"
#include "binary_patch.h"
#include "content_paths.h"
#include "manifest_check.h"
#include "path_text.h"
#include "publish_cli.h"
#include "publish_fixtures.h"
#include "release.h"
#include "test_home.h"
#include "zip_builder.h"
#include "zip_extract.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

// Release size threshold of 16 << 10 = 16384 bytes; the second test shows a changed 8 KiB file
// gets no patch while 48 KiB edits do.
constexpr std::uint64_t THRESHOLD = 16 << 10;

// Text that deflate shrinks well but not to nothing, like a game's scripts.
std::string script(std::size_t lines, unsigned seed)
{
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += "frame" + std::to_string(i) + ":SetPoint(" + std::to_string((i * 7919u + seed) % 1000) + ")\n";
    return text;
}

// Names come out in Files' iteration order, which the tests compare against sorted vectors.
std::vector<std::string> names_of(const Files& files)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files)
        names.push_back(name);
    return names;
}

// Every test gets its own TestHome, so the content folder, the client zip and every scratch file
// start empty.
class PublishRelease : public ::testing::Test {
protected:
    fs::path dir() const { return home_.path("content"); }
    std::string d() const { return utf8_file_name(dir()); }

    // Builds client.zip from `files` and publishes it as the content folder's client; `top`, when
    // set, is handed on as the folder the client's files sit under.
    void publish_client(const Files& files, const std::string& top = "")
    {
        publish_client_files(dir(), home_.path("client.zip"), files, top);
    }

    // Writes `files` as a real tree under the test home and returns its root, ready to be
    // released.
    fs::path folder(const std::string& name, const Files& files) const
    {
        const fs::path root = home_.path(name);
        write_tree(root, files);
        return root;
    }

    // Empty last field; the third slot, a name in the round-trip test, is left unset, as the CLI
    // sets it only with --name.
    ReleaseResult release(const std::string& id, const fs::path& folder, std::uint64_t threshold = THRESHOLD) const
    {
        return publish_release(dir(), {id, folder, std::nullopt, threshold, {}});
    }

    // Dereferenced unchecked: callers only ask for updates they have just published.
    fs::path archive(const std::string& id) const { return *file_for_url(dir(), update_url(id)); }
    // The index is a separate file whose URL derives from the update archive's URL.
    ArchiveIndex index_of(const std::string& id) const
    {
        return parse_archive_index(file_text(*file_for_url(dir(), index_url(update_url(id)))));
    }
    // Linear search of the manifest's "updates" by id; a miss is a non-fatal failure and yields an
    // empty Manifest so the test goes on.
    Manifest entry_of(const std::string& id) const
    {
        const Manifest manifest = read_manifest(dir());
        for (const Manifest& entry : manifest["updates"]) {
            if (entry["id"] == id)
                return entry;
        }
        ADD_FAILURE() << "no update " << id;
        return {};
    }

    // One member's bytes as any unzip gives them; the launcher's own extraction never writes a patch.
    std::string member_bytes(const std::string& id, const std::string& name) const
    {
        // Reads the member straight through libzip, so patch members the launcher's own extraction
        // skips can still be inspected.
        int error = 0;
        zip_t* archive_file = zip_open(to_qstring(archive(id)).toUtf8().constData(), ZIP_RDONLY, &error);
        EXPECT_NE(archive_file, nullptr);
        zip_stat_t stat;
        zip_stat_init(&stat);
        std::string bytes;
        // A missing member leaves `bytes` empty, which the first test uses to tell whether the
        // patch member exists.
        if (archive_file && zip_stat(archive_file, name.c_str(), 0, &stat) == 0) {
            bytes.resize(stat.size);
            zip_file_t* member = zip_fopen(archive_file, name.c_str(), 0);
            EXPECT_EQ(zip_fread(member, bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
            zip_fclose(member);
        }
        // zip_discard closes a read-only archive without writing anything back.
        if (archive_file)
            zip_discard(archive_file);
        return bytes;
    }

    // The files of an update archive as the launcher unpacks it whole.
    Files unpacked(const std::string& id) const
    {
        // Each id unpacks into its own folder; snapshot marks directories as "<dir>", and those
        // entries are dropped so only files remain.
        const fs::path out = home_.path("unpacked-" + id);
        safe_extract_zip(archive(id), out);
        Files files;
        for (const auto& [name, bytes] : snapshot(out)) {
            if (bytes != "<dir>")
                files[name] = bytes;
        }
        return files;
    }

    std::vector<std::string> consistency_errors() const { return check_manifest(dir(), read_manifest(dir())).errors; }

    // What applying the patch for `path` in update `id` makes of `base`.
    std::string patched(const std::string& id, const std::string& path, const std::string& base) const
    {
        for (const IndexedPatch& patch : index_of(id).patches) {
            if (patch.path != path)
                continue;
            write_bytes(home_.path("base"), base);
            // Checks on the way that the patch member never appears among the launcher's unpacked
            // files.
            EXPECT_EQ(unpacked(id).count(patch.member), 0u) << "a patch is never unpacked";
            write_bytes(home_.path("patch"), member_bytes(id, patch.member));
            // The expected output size comes from the full new file, which the archive carries
            // alongside its patch, and the expected hash from the index.
            apply_binary_patch(home_.path("base"), home_.path("patch"), home_.path("made"),
                               unpacked(id).at(path).size(), patch.sha256);
            return read_bytes(home_.path("made"));
        }
        return "<no patch>";
    }

    TestHome home_;
};

} // namespace

TEST_F(PublishRelease, EachKindOfChangeIsPublishedAndDescribed)
{
    // 64 << 10 = 65536 bytes, well above the threshold, so an edit in it is a patch candidate.
    const std::string big = noise(64 << 10, 1);
    const Files client = {{"Wow.exe", "client"},        {"readme.txt", "read me"},
                          {"Data/big.MPQ", big},        {"Data/same.MPQ", noise(40 << 10, 2)},
                          {"Interface/a.lua", "a = 1"}, {"Interface/gone.lua", "gone"}};
    publish_client(client, "WoW-3.3.5");
    Files now = client;
    now.erase("Interface/gone.lua");
    now.erase("readme.txt");
    now["README.TXT"] = "read me"; // the same file on Windows
    // A change at one offset of the large file, so a patch is far smaller than the file.
    now["Data/big.MPQ"] = changed_at(big, 30000);
    now["Interface/a.lua"] = "a = 2";
    now["Interface/New/new.lua"] = "new";

    const ReleaseResult result = release("r1", folder("now", now));
    // README.TXT appears neither as added nor as readme.txt deleted: a rename that only changes
    // case counts as no change, and the untouched same.MPQ is not listed either.
    EXPECT_EQ(result.added, std::vector<std::string>{"Interface/New/new.lua"});
    EXPECT_EQ(result.changed, (std::vector<std::string>{"Data/big.MPQ", "Interface/a.lua"}));
    EXPECT_EQ(result.deleted, std::vector<std::string>{"Interface/gone.lua"});
    // a.lua changed too but is far below the threshold, so only big.MPQ is patched.
    EXPECT_EQ(result.patched, std::vector<std::string>{"Data/big.MPQ"});
    EXPECT_EQ(result.published.url, "/updates/r1.zip");

    // Only what changed, under the names the install gives the client's files; the patch is in the archive but
    // never unpacked.
    const std::string patch_member = ".emberhollow-patches/Data/big.MPQ.zst";
    const Files files = unpacked("r1");
    // The full new big.MPQ is still unpacked; the patch rides beside it for players who already
    // have the old bytes.
    EXPECT_EQ(names_of(files), (std::vector<std::string>{"Data/big.MPQ", "Interface/New/new.lua", "Interface/a.lua"}));
    EXPECT_FALSE(member_bytes("r1", patch_member).empty());
    for (const std::string name : {"Data/big.MPQ", "Interface/New/new.lua", "Interface/a.lua"})
        EXPECT_EQ(files.at(name), now.at(name)) << name;

    const ArchiveIndex index = index_of("r1");
    ASSERT_EQ(index.patches.size(), 1u);
    const IndexedPatch& patch = index.patches[0];
    EXPECT_EQ(patch.path, "Data/big.MPQ");
    EXPECT_EQ(patch.member, patch_member);
    write_bytes(home_.path("old-big"), big);
    EXPECT_EQ(patch.base_sha256, qt_sha256(home_.path("old-big")));
    EXPECT_EQ(patch.base_size, big.size());
    EXPECT_EQ(patch.sha256, qt_sha256(home_.path("now") / "Data" / "big.MPQ"));
    std::map<std::string, IndexedMember> members;
    for (const IndexedMember& member : index.members)
        members[member.name] = member;
    // Method 0 is the zip "stored" method, so the patch member is not deflated again.
    EXPECT_EQ(members.at(patch_member).method, 0) << "patches are stored";
    // The patch must be under a quarter of the old file: 65536 / 4 = 16384 bytes.
    EXPECT_LT(members.at(patch_member).size, big.size() / 4);
    // An up-to-date player's download counts the patch member instead of big.MPQ's full member,
    // plus the two other changed files.
    EXPECT_EQ(result.up_to_date_bytes, members.at(patch_member).length + members.at("Interface/a.lua").length +
                                           members.at("Interface/New/new.lua").length);
    EXPECT_EQ(patched("r1", "Data/big.MPQ", big), now.at("Data/big.MPQ"));

    const Manifest entry = entry_of("r1");
    write_bytes(home_.path("gone"), "gone");
    // A deletion records the old file's hash and size; "gone" is 4 bytes, hence size 4.
    EXPECT_EQ(entry["deletions"], Manifest::parse(R"([{"path": "Interface/gone.lua", "sha256": ")" +
                                                  qt_sha256(home_.path("gone")) + R"(", "size": 4}])"));
    EXPECT_EQ(consistency_errors(), std::vector<std::string>{});
}

// Four cases: a local edit in 48 KiB of noise, and an edit of deflatable script text, both
// patched. A complete rewrite gets no patch because its patch would not be much smaller. An 8 KiB
// file gets none because it is under the 16 KiB threshold.
TEST_F(PublishRelease, OnlyLargeChangedFilesWhosePatchIsMuchSmallerGetOne)
{
    const struct {
        const char* name;
        std::string before;
        std::string after;
        bool patch;
    } cases[] = {
        {"Data/edited.MPQ", noise(48 << 10, 3), changed_at(noise(48 << 10, 3), 100), true},
        {"Interface/scripts.lua", script(3000, 1), changed_at(script(3000, 1), 5000), true}, // deflated, both ways
        {"Data/rewritten.MPQ", noise(48 << 10, 4), noise(48 << 10, 5), false},
        {"Data/small.MPQ", noise(8 << 10, 6), changed_at(noise(8 << 10, 6), 10), false},
    };
    Files client = {{"Wow.exe", "client"}};
    Files now = client;
    for (const auto& c : cases) {
        client[c.name] = c.before;
        now[c.name] = c.after;
    }
    publish_client(client);
    const ReleaseResult result = release("r1", folder("now", now));
    // All four files count as changed whether or not they are patched.
    EXPECT_EQ(result.changed.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool listed = std::count(result.patched.begin(), result.patched.end(), c.name) == 1;
        EXPECT_EQ(listed, c.patch);
        // Patched files must rebuild the exact new bytes from the old ones; others must have no
        // index entry.
        EXPECT_EQ(patched("r1", c.name, c.before), c.patch ? c.after : "<no patch>");
    }
    EXPECT_EQ(consistency_errors(), std::vector<std::string>{});
}

TEST_F(PublishRelease, TheSameFolderOverTheSameContentGivesTheSameBytes)
{
    const std::string big = noise(64 << 10, 7);
    publish_client({{"Wow.exe", "client"}, {"Data/big.MPQ", big}, {"b.txt", "b"}});
    const fs::path now = folder("now", {{"Wow.exe", "client 2"},
                                        {"Data/big.MPQ", changed_at(big, 9000)},
                                        {"Data/new.lua", script(500, 2)},
                                        {"a.txt", "a"}});
    const fs::path copy = home_.path("copy");
    // The copy is taken before any release, so both content folders start byte-identical.
    fs::copy(dir(), copy, fs::copy_options::recursive);

    ASSERT_FALSE(release("r1", now).published.url.empty());
    // Other times on the files, another content folder, and what a launcher keeps for itself in a played folder (kept
    // members, a staging folder, the lock of one running there): nothing of these may reach the bytes.
    for (const auto& item : fs::recursive_directory_iterator(now))
        fs::last_write_time(item.path(), fs::last_write_time(item.path()) - std::chrono::hours(30));
    // Launcher-private names inside the folder, which a release must skip rather than publish.
    write_bytes(now / ".emberhollow-kept" / std::string(64, 'a'), "kept member");
    write_bytes(now / ".emberhollow-staging-left" / "0", "staged file");
    write_bytes(now / ".emberhollow-lock", "4242\nemberhollow\nplayer-pc\n");
    // The same release into the copy; its archive and index must match the first byte for byte.
    ASSERT_FALSE(publish_release(copy, {"r1", now, std::nullopt, THRESHOLD, {}}).published.url.empty());
    for (const std::string& url : {update_url("r1"), index_url(update_url("r1"))}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(file_text(*file_for_url(dir(), url)), file_text(*file_for_url(copy, url)));
    }
    // The changed big file still gets its patch, so determinism holds with a patch in the archive
    // too.
    EXPECT_EQ(index_of("r1").patches.size(), 1u);
}

TEST_F(PublishRelease, AReleaseBuildsOnEveryUpdateBeforeIt)
{
    const std::string big = noise(64 << 10, 8);
    publish_client({{"Wow.exe", "client"}, {"a.txt", "a"}, {"b.txt", "b"}});
    const Files first = {{"Wow.exe", "client"}, {"a.txt", "a, second"}, {"Data/big.MPQ", big}};
    // r1 drops b.txt relative to the client, so the next release sees b.txt as new.
    ASSERT_EQ(release("r1", folder("first", first)).deleted, std::vector<std::string>{"b.txt"});

    // b.txt was deleted by r1 and comes back; big.MPQ, published in r1, is patched from r1's archive.
    Files second = first;
    second.erase("a.txt");
    second["b.txt"] = "b";
    second["Data/big.MPQ"] = changed_at(big, 20000);
    const ReleaseResult result = release("r2", folder("second", second));
    EXPECT_EQ(result.added, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(result.changed, std::vector<std::string>{"Data/big.MPQ"});
    EXPECT_EQ(result.patched, std::vector<std::string>{"Data/big.MPQ"});
    EXPECT_EQ(result.deleted, std::vector<std::string>{"a.txt"});
    write_bytes(home_.path("a-second"), "a, second");
    // The deletion hash is of a.txt as r1 left it ("a, second"), not as the client had it, so
    // deletions compare with the latest state.
    EXPECT_EQ(entry_of("r2")["deletions"][0]["sha256"], qt_sha256(home_.path("a-second")));
    // The patch base is big.MPQ as r1 published it.
    EXPECT_EQ(patched("r2", "Data/big.MPQ", big), second.at("Data/big.MPQ"));

    // The last update again: compared with what came before it, replaced where it stands.
    Files redo = first;
    redo["c.txt"] = "c";
    const ReleaseResult again = release("r2", folder("redo", redo));
    EXPECT_TRUE(again.published.replaced);
    EXPECT_EQ(again.added, std::vector<std::string>{"c.txt"});
    EXPECT_EQ(again.deleted, std::vector<std::string>{});
    EXPECT_FALSE(entry_of("r2").contains("deletions"));
    EXPECT_EQ(read_manifest(dir())["updates"].size(), 2u);

    // An update with another after it cannot be made again from a folder.
    EXPECT_THROW(release("r1", folder("redo", redo)), LauncherError);
    EXPECT_EQ(consistency_errors(), std::vector<std::string>{});
}

TEST_F(PublishRelease, TheCommandSaysWhatChangedAndRefusesWhatItCannotPublish)
{
    const Files client = {{"Wow.exe", "client"}, {"a.txt", "a"}, {"b.txt", "b"}};
    publish_client(client);
    Files now = client;
    now["a.txt"] = "a, second";
    now.erase("b.txt");
    // 25 new files, new-100 through new-124.
    for (int i = 0; i < 25; ++i)
        now["Interface/new-" + std::to_string(100 + i) + ".lua"] = "x";
    const fs::path folder_now = folder("now", now);
    const fs::path no_client = folder("no-client", {{"Data/a.txt", "a"}, {"Wow/Wow.exe", "too deep"}});
    const fs::path empty_dir = home_.path("empty");
    // A second content folder with no client, for the "no client yet" case.
    ASSERT_EQ(publish_cmd({"init", utf8_file_name(empty_dir)}), EXIT_OK);

    std::string out;
    std::string err;
    ASSERT_EQ(publish_cmd({"release", d(), "r1", utf8_file_name(folder_now), "--name", "First"}, &out, &err), EXIT_OK)
        << err;
    EXPECT_NE(out.find("Added 25, changed 1 (0 patched), deleted 1.\n"), std::string::npos) << out;
    // The added list shows 20 names (100 to 119) and folds the remaining 25 - 20 = 5 into "and 5
    // more".
    EXPECT_NE(out.find("  Interface/new-119.lua\n  and 5 more\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Interface/new-120.lua"), std::string::npos) << out;
    EXPECT_NE(out.find("Deleted:\n  b.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("A player who is up to date downloads "), std::string::npos) << out;
    EXPECT_NE(out.find("Published update 'r1' at /updates/r1.zip ("), std::string::npos) << out;
    EXPECT_EQ(entry_of("r1")["name"], "First");

    const struct {
        const char* what;
        std::vector<std::string> words;
        int code;
        const char* says;
    } cases[] = {
        {"nothing changed", {"release", d(), "r2", utf8_file_name(folder_now)}, EXIT_OK, "Nothing changed"},
        {"no Wow.exe at the top", {"release", d(), "r2", utf8_file_name(no_client)}, EXIT_FAILED, "Wow.exe"},
        {"no folder", {"release", d(), "r2", utf8_file_name(home_.path("missing"))}, EXIT_FAILED, "not a folder"},
        {"no client yet",
         {"release", utf8_file_name(empty_dir), "r1", utf8_file_name(folder_now)},
         EXIT_FAILED,
         "no client yet"},
        {"unsafe id", {"release", d(), "../r2", utf8_file_name(folder_now)}, EXIT_FAILED, "Update id"},
        {"missing folder argument", {"release", d(), "r2"}, EXIT_USAGE, "needs more arguments"},
    };
    // Every refused or empty run below must leave the manifest text as it was and write no r2
    // archive.
    const std::string manifest = file_text(manifest_path(dir()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        out.clear();
        err.clear();
        EXPECT_EQ(publish_cmd(c.words, &out, &err), c.code);
        EXPECT_NE((out + err).find(c.says), std::string::npos) << out << err;
        EXPECT_EQ(file_text(manifest_path(dir())), manifest);
        EXPECT_FALSE(fs::exists(dir() / "updates" / "r2.zip"));
    }
    // The folder without a client got no update written into it.
    EXPECT_TRUE(fs::is_empty(empty_dir / "updates"));
}

TEST_F(PublishRelease, FoldersWindowsWouldReadOtherwiseAreRefused)
{
    publish_client({{"Wow.exe", "client"}});
    // Counts entries, so a case-insensitive file system that folds a.txt and A.TXT into one shows
    // 2 instead of 3 and the case is skipped.
    const auto entries = [](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };
    // Each makes its case in a client folder, or returns false where this file system cannot hold it.
    const struct {
        const char* what;
        std::function<bool(const fs::path&)> make;
        const char* says;
    } cases[] = {
        {"a link out of the folder",
         [&](const fs::path& root) {
             std::error_code ec; // no links without privileges on Windows
             fs::create_symlink(home_.path("outside.txt"), root / "link.txt", ec);
             return !ec;
         },
         "leads out"},
        {"a link to a folder inside",
         [](const fs::path& root) {
             std::error_code ec;
             fs::create_directory_symlink(root / "Data", root / "Data2", ec);
             return !ec;
         },
         "to a folder"},
        {"two names for one file",
         [&](const fs::path& root) {
             write_bytes(root / "Data" / "a.txt", "1");
             write_bytes(root / "Data" / "A.TXT", "2");
             // Data already holds b, so two distinct files make 3 entries.
             return entries(root / "Data") == 3;
         },
         "one file on Windows"},
        {"a name Windows drops a dot of",
         [](const fs::path& root) {
             write_bytes(root / "notes.", "1");
             // Only where the file system keeps the trailing dot; otherwise the case is skipped.
             return fs::exists(root / "notes.") && !fs::exists(root / "notes");
         },
         "rename"},
    };
    write_bytes(home_.path("outside.txt"), "outside");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own client folder so one case's oddity cannot reach the next.
        const fs::path root = folder("case-" + std::to_string(index++), {{"Wow.exe", "client 2"}, {"Data/b", "b"}});
        if (!c.make(root))
            continue;
        try {
            release("r1", root);
            ADD_FAILURE() << "published";
        } catch (const LauncherError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // A refused release publishes no update.
        EXPECT_TRUE(read_manifest(dir())["updates"].empty());
    }
}

TEST_F(PublishRelease, ASignedReleaseVerifiesAndItsDeletionsAreSigned)
{
    const DemoInputs inputs = make_demo_inputs(home_.path("inputs"));
    publish_everything(dir(), inputs);
    fs::create_directories(home_.path("keys"));
    const std::string key = utf8_file_name(home_.path("keys") / "main.key");
    std::string public_key;
    ASSERT_EQ(publish_cmd({"keygen", key}, &public_key), EXIT_OK);
    // keygen prints the public key on its first line; the rest is discarded.
    public_key = public_key.substr(0, public_key.find('\n'));
    ASSERT_EQ(publish_cmd({"resign", d(), "--key", key}), EXIT_OK);

    // The demo client (in one top folder) and its two updates, with patch-5 removed and patch-4 changed.
    const fs::path now = folder("now", {{"Wow.exe", "client exe"},
                                        {"Data/common.MPQ", std::string(5000, 'c')},
                                        {"Data/enUS/locale-enUS.MPQ", "locale"},
                                        {"Data/patch-4.MPQ", "patch four, third cut"}});
    std::string err;
    ASSERT_EQ(publish_cmd({"release", d(), "r1", utf8_file_name(now), "--key", key}, nullptr, &err), EXIT_OK) << err;
    EXPECT_EQ(entry_of("r1")["deletions"][0]["path"], "Data/patch-5.MPQ");
    // Only patch-4 changed, so it is the archive's only file; patch-5 shows up solely as a
    // deletion.
    EXPECT_EQ(names_of(unpacked("r1")), std::vector<std::string>{"Data/patch-4.MPQ"});
    ASSERT_EQ(publish_cmd({"check", d(), "--public-key", public_key}, nullptr, &err), EXIT_OK) << err;

    // A deletion changed after signing is caught like any other key.
    std::string text = file_text(manifest_path(dir()));
    const std::size_t at = text.find("Data/patch-5.MPQ");
    // 16 is the length of "Data/patch-5.MPQ", so only the file name changes and the check fails on
    // the signature alone.
    text.replace(at, 16, "Data/patch-6.MPQ");
    write_bytes(manifest_path(dir()), text);
    EXPECT_EQ(publish_cmd({"check", d(), "--public-key", public_key}, nullptr, &err), EXIT_FAILED);
}

TEST_F(PublishRelease, CheckRefusesMalformedDeletions)
{
    publish_client({{"Wow.exe", "client"}, {"a.txt", "a"}});
    // The release drops a.txt, so the published entry already holds one valid deletion.
    ASSERT_FALSE(release("r1", folder("now", {{"Wow.exe", "client 2"}})).published.url.empty());
    // 64 hex digits, the form of a SHA-256 hash, so only each case's other fields decide.
    const std::string sha(64, 'a');
    const struct {
        const char* what;
        const char* deletions;
        bool accepted;
    } cases[] = {
        {"as published", nullptr, true},
        {"a list of files", R"([{"path": "Data/x.MPQ", "sha256": "SHA"}, {"path": "y", "sha256": "SHA", "size": 1}])",
         true},
        {"not a list", R"({"path": "a.txt"})", false},
        {"no path", R"([{"sha256": "SHA"}])", false},
        {"no hash", R"([{"path": "a.txt"}])", false},
        {"a short hash", R"([{"path": "a.txt", "sha256": "abc"}])", false},
        {"a negative size", R"([{"path": "a.txt", "sha256": "SHA", "size": -1}])", false},
        {"out of the folder", R"([{"path": "../a.txt", "sha256": "SHA"}])", false},
        {"a drive", R"([{"path": "C:/a.txt", "sha256": "SHA"}])", false},
        {"a folder", R"([{"path": "Data/", "sha256": "SHA"}])", false},
        {"a patch", R"([{"path": ".emberhollow-patches/a.zst", "sha256": "SHA"}])", false},
        {"one file twice", R"([{"path": "a.txt", "sha256": "SHA"}, {"path": "A.TXT", "sha256": "SHA"}])", false},
    };
    // Other deletions make another content, which the update's file list no longer lists: only their form counts here.
    Manifest published = read_manifest(dir());
    published["updates"][0].erase("files_url");
    published["updates"][0].erase("files_sha256");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Manifest manifest = published;
        if (c.deletions) {
            std::string text = c.deletions;
            // Replaces every "SHA" placeholder with the 64-digit hash before parsing.
            for (std::size_t at; (at = text.find("SHA")) != std::string::npos;)
                text.replace(at, 3, sha);
            manifest["updates"][0]["deletions"] = Manifest::parse(text);
        }
        const std::vector<std::string> errors = check_manifest(dir(), manifest).errors;
        EXPECT_EQ(errors.empty(), c.accepted) << (errors.empty() ? "" : errors.front());
    }
}
