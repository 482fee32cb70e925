/*
 * Tests the per-archive indexes of the publish tool: publishing writes, beside each archive, a
 * JSON list of its members whose hash the manifest records, and the check command compares index,
 * archive and manifest with each other. Each test gets a fresh TestHome, publishes the demo inputs
 * into its "content" folder and then inspects or damages the result. The damage test puts the
 * folder back and republishes after every case, so the cases stay independent.
 */
#include "archive_index.h"
#include "archive_probe.h"
#include "content_paths.h"
#include "manifest_check.h"
#include "path_text.h"
#include "publish_cli.h"
#include "publish_fixtures.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

class PublishIndexTest : public ::testing::Test {
protected:
    // Every test publishes into this folder inside its own temporary home.
    fs::path dir() const { return home_.path("content"); }
    std::string dir_text() const { return utf8_file_name(dir()); }

    // Each archive entry of the manifest by a label, with how to reach it.
    struct Entry {
        const char* label;
        std::function<Manifest&(Manifest&)> in;
    };
    // Each lambda returns a reference into the manifest, so changes made through it, such as
    // erasing keys, change the manifest itself. The update positions rely on publish_everything
    // publishing u1 before u2.
    static std::vector<Entry> archive_entries()
    {
        return {
            {"client", [](Manifest& m) -> Manifest& { return m["client"]; }},
            {"update u1", [](Manifest& m) -> Manifest& { return m["updates"][0]; }},
            {"update u2", [](Manifest& m) -> Manifest& { return m["updates"][1]; }},
            {"minimal pack", [](Manifest& m) -> Manifest& { return m["addon_profiles"]["minimal"]; }},
            {"full pack", [](Manifest& m) -> Manifest& { return m["addon_profiles"]["full"]; }},
        };
    }

    void write_manifest_text(const Manifest& manifest) const
    {
        // Written with two-space indentation and a final newline, in the layout the tool's own
        // manifest has.
        write_bytes(manifest_path(dir()), manifest.dump(2) + "\n");
    }

    // Dereferences the mapped path directly, so it is meant only for URLs that map into the
    // content folder.
    fs::path file_of(const Manifest& url) const { return *file_for_url(dir(), url.get<std::string>()); }

    TestHome home_;
};

// Lists every dot-file below `dir` except the lock file, such as a staging ".full.zip.publishing"
// left behind; an empty list means nothing half-done remains.
std::vector<std::string> hidden_files(const fs::path& dir)
{
    std::vector<std::string> hidden;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string name = to_qstring(item.path().filename()).toStdString();
        if (name.front() == '.' && name != ".publish.lock")
            hidden.push_back(name);
    }
    return hidden;
}

} // namespace

TEST_F(PublishIndexTest, EveryArchiveGetsAnIndexOfItsMembersBesideIt)
{
    publish_everything(dir(), make_demo_inputs(home_.root()));
    Manifest m = read_manifest(dir());
    for (const Entry& e : archive_entries()) {
        SCOPED_TRACE(e.label);
        const Manifest& entry = e.in(m);
        ASSERT_TRUE(entry.contains("index_url"));
        // The index sits at the archive's URL plus ".index.json", e.g. "/updates/u1.zip" gives
        // "/updates/u1.zip.index.json".
        EXPECT_EQ(entry["index_url"], entry["url"].get<std::string>() + ".index.json");
        const fs::path index_file = file_of(entry["index_url"]);
        ASSERT_TRUE(fs::is_regular_file(index_file));
        EXPECT_EQ(entry["index_sha256"], qt_sha256(index_file));

        const ArchiveIndex index = parse_archive_index(file_text(index_file));
        const fs::path archive = file_of(entry["url"]);
        // The index records the hash and size of its own archive, so these must match the manifest
        // entry.
        EXPECT_EQ(index.archive_sha256, entry["sha256"]);
        EXPECT_EQ(index.archive_size, entry["size"]);
        std::vector<std::string> names;
        for (const IndexedMember& member : index.members)
            names.push_back(member.name);
        // Member names must match the zip's own names, in the same order.
        EXPECT_EQ(names, zip_member_names(archive));
        // The text on disk must equal a fresh index of the published archive, so indexing the same
        // archive always yields the same bytes.
        EXPECT_EQ(file_text(index_file), archive_index_text(index_archive(archive)));
    }
    EXPECT_EQ(hidden_files(dir()), std::vector<std::string>{});
    std::string err;
    EXPECT_EQ(publish_cmd({"check", dir_text()}, nullptr, &err), EXIT_OK) << err;
}

TEST_F(PublishIndexTest, RepublishingReplacesTheIndex)
{
    const DemoInputs in = make_demo_inputs(home_.root());
    publish_everything(dir(), in);
    const fs::path fixed = home_.path("u1-fixed.zip");
    // The second cut adds a member, so a stale index would give a different member count below.
    make_zip(fixed, {{"Data/patch-4.MPQ", "patch four, second cut"}, {"Data/extra.MPQ", "new"}});
    ASSERT_EQ(publish_cmd({"update", dir_text(), "u1", utf8_file_name(fixed)}), EXIT_OK);
    fs::path replacement = home_.path("client-2.zip");
    make_zip(replacement, {{"Wow.exe", "client two"}});
    ASSERT_EQ(publish_cmd({"client", dir_text(), utf8_file_name(replacement)}), EXIT_OK);

    Manifest m = read_manifest(dir());
    const struct {
        Manifest entry;
        fs::path input;
    } cases[] = {{m["updates"][0], fixed}, {m["client"], replacement}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry["url"].get<std::string>());
        const fs::path index_file = file_of(c.entry["index_url"]);
        EXPECT_EQ(c.entry["index_sha256"], qt_sha256(index_file));
        const ArchiveIndex index = parse_archive_index(file_text(index_file));
        // The index must describe the new input, not the archive it replaced.
        EXPECT_EQ(index.archive_sha256, qt_sha256(c.input));
        EXPECT_EQ(index.members.size(), zip_member_names(c.input).size());
    }
    EXPECT_EQ(hidden_files(dir()), std::vector<std::string>{});
    std::string err;
    EXPECT_EQ(publish_cmd({"check", dir_text()}, nullptr, &err), EXIT_OK) << err;
}

TEST_F(PublishIndexTest, CheckFindsAMissingStaleOrTamperedIndex)
{
    const DemoInputs in = make_demo_inputs(home_.root());
    publish_everything(dir(), in);
    const Manifest published = read_manifest(dir());
    const fs::path u1_index = file_of(published["updates"][0]["index_url"]);
    const fs::path u2_index = file_of(published["updates"][1]["index_url"]);
    const std::string u1_index_text = file_text(u1_index);
    const fs::path u1_archive = file_of(published["updates"][0]["url"]);
    const std::string u1_archive_bytes = file_text(u1_archive);

    const struct {
        const char* label;
        std::function<void(Manifest&)> damage; // may change files and the manifest
        const char* expected;
    } cases[] = {
        {"index file removed", [&](Manifest&) { fs::remove(u1_index); },
         "Update 'u1' index url '/updates/u1.zip.index.json' names no file in the content folder."},
        {"index edited by hand",
         [&](Manifest&) {
             std::string text = u1_index_text;
             // The 8 characters of "size" with quotes, colon and one space get one more space: the
             // JSON still parses to the same index, but its bytes and hash change.
             text.replace(text.find("\"size\": "), 8, "\"size\":  ");
             write_bytes(u1_index, text);
         },
         "Update 'u1' index_sha256 does not match the index file."},
        {"another archive's index with its hash",
         [&](Manifest& m) {
             // u2's index goes in with u2's hash, so the hash check passes and only comparing the
             // index with the archive finds the mismatch.
             write_bytes(u1_index, file_text(u2_index));
             m["updates"][0]["index_sha256"] = qt_sha256(u2_index);
         },
         "Update 'u1' index does not match its archive: it gives the archive"},
        {"archive replaced by hand, index left stale",
         [&](Manifest& m) {
             // The archive's hash and size in the manifest are brought up to date, so the stale
             // index is the only fault left.
             make_zip(u1_archive, {{"Data/patch-4.MPQ", "patch four, other bytes"}});
             m["updates"][0]["sha256"] = qt_sha256(u1_archive);
             m["updates"][0]["size"] = fs::file_size(u1_archive);
         },
         "Update 'u1' index does not match its archive:"},
        {"member hash changed, index hash updated",
         [&](Manifest& m) {
             ArchiveIndex index = parse_archive_index(u1_index_text);
             // Sixty-four zeros are a well-formed hash, so the check must compare member hashes
             // rather than only their form.
             index.members[0].sha256 = std::string(64, '0');
             write_bytes(u1_index, archive_index_text(index));
             m["updates"][0]["index_sha256"] = qt_sha256(u1_index);
         },
         "Update 'u1' index does not match its archive: member Data/patch-4.MPQ has another sha256"},
        {"index that is not an index",
         [&](Manifest& m) {
             // Valid JSON of a matching hash that is not an index, so only parsing it as an index
             // fails.
             write_bytes(u1_index, "[1, 2, 3]");
             m["updates"][0]["index_sha256"] = qt_sha256(u1_index);
         },
         "Update 'u1' index: The archive index is damaged"},
        {"index hash not hex", [](Manifest& m) { m["updates"][0]["index_sha256"] = "abc"; },
         "Update 'u1' has no index_sha256 of 64 hexadecimal digits."},
        {"hash without index url", [](Manifest& m) { m["updates"][0].erase("index_url"); },
         "Update 'u1' has index_sha256 but no index_url."},
        {"client index missing", [&](Manifest&) { fs::remove(file_of(published["client"]["index_url"])); },
         "The client index url '/client/client.zip.index.json' names no file"},
        {"pack index of another pack",
         [&](Manifest& m) {
             // The full pack's URL now names the minimal pack's index while its hash stays the
             // full pack's, so the hash comparison fails.
             m["addon_profiles"]["full"]["index_url"] = published["addon_profiles"]["minimal"]["index_url"];
         },
         "Add-on pack 'full' index_sha256 does not match the index file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from the unchanged published manifest.
        Manifest m = published;
        c.damage(m);
        write_manifest_text(m);
        std::string err;
        EXPECT_EQ(publish_cmd({"check", dir_text()}, nullptr, &err), EXIT_FAILED);
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;

        // The restore covers the three files the cases change, and republishing recreates anything
        // else removed, such as the client index; check must then pass again before the next case.
        write_manifest_text(published);
        write_bytes(u1_index, u1_index_text);
        write_bytes(u1_archive, u1_archive_bytes);
        publish_everything(dir(), in);
        ASSERT_EQ(publish_cmd({"check", dir_text()}, nullptr, &err), EXIT_OK) << err;
    }
}

// Manifests written before archives had indexes (and file lists) stay valid.
TEST_F(PublishIndexTest, EntriesWithoutAnIndexStillCheck)
{
    publish_everything(dir(), make_demo_inputs(home_.root()));
    Manifest m = read_manifest(dir());
    for (const Entry& e : archive_entries()) {
        // Erased from every entry through the references returned by archive_entries, so the
        // manifest written has no index or file list keys at all.
        for (const char* key : {"index_url", "index_sha256", "files_url", "files_sha256"})
            e.in(m).erase(key);
    }
    write_manifest_text(m);
    std::string err;
    EXPECT_EQ(publish_cmd({"check", dir_text()}, nullptr, &err), EXIT_OK) << err;
}

TEST_F(PublishIndexTest, ARefusedArchiveLeavesNoIndex)
{
    publish_everything(dir(), make_demo_inputs(home_.root()));
    const fs::path unsafe = home_.path("unsafe.zip");
    // One archive is refused for a member that climbs out of its folder, the other for not being a
    // zip; u9 is a new id, so nothing of it existed before.
    make_zip(unsafe, {{"../escape.txt", "x"}});
    const fs::path not_zip = home_.path("not.zip");
    write_bytes(not_zip, "not a zip");
    for (const fs::path& input : {unsafe, not_zip}) {
        SCOPED_TRACE(to_qstring(input).toStdString());
        std::string err;
        EXPECT_EQ(publish_cmd({"update", dir_text(), "u9", utf8_file_name(input)}, nullptr, &err), EXIT_FAILED);
        EXPECT_FALSE(fs::exists(dir() / "updates" / "u9.zip.index.json"));
        EXPECT_FALSE(fs::exists(dir() / "updates" / "u9.zip"));
        // A refused publish must also remove its staging file, not only leave the final names
        // absent.
        EXPECT_EQ(hidden_files(dir()), std::vector<std::string>{});
    }
}
