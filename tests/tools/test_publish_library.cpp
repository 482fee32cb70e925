/*
 * Tests the publish tool's rules and commands: first the pure rules for URL paths, update ids,
 * archive member names and where a client's executable sits, then whole commands run in-process in
 * a QTemporaryDir. The command tests cover init, a complete publication, republishing an update,
 * the manifest's text layout, concurrent writers and non-ASCII names. Most build on
 * publish_everything and inspect the manifest and files it leaves.
 */
#include "archive_probe.h"
#include "content_paths.h"
#include "manifest_check.h"
#include "path_text.h"
#include "publish_cli.h"
#include "publish_fixtures.h"
#include "timestamps.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class PublishTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, removed when the test object is destroyed.
    fs::path root() const { return fs::path(tmp_.path().toStdString()); }
    fs::path dir() const { return root() / "content"; }

    QTemporaryDir tmp_;
};

} // namespace

TEST(PublishPaths, UrlPathsMapOnlyPlainPathsIntoTheFolder)
{
    const fs::path dir = "/srv/content";
    // A URL maps only when it starts with "/" and is made of plain segments: relative URLs, the
    // root, empty text, dot segments, doubled or trailing slashes, backslashes, spaces, queries
    // and percent escapes are all refused.
    const struct {
        const char* url;
        const char* file; // nullptr: refused
    } cases[] = {
        {"/client/client.zip", "/srv/content/client/client.zip"},
        {"/updates/u-2.0_final.zip", "/srv/content/updates/u-2.0_final.zip"},
        {"/motd.txt", "/srv/content/motd.txt"},
        {"client/client.zip", nullptr},
        {"/", nullptr},
        {"", nullptr},
        {"/updates/../../etc/passwd", nullptr},
        {"/updates/./u1.zip", nullptr},
        {"//updates/u1.zip", nullptr},
        {"/updates/", nullptr},
        {"/updates\\u1.zip", nullptr},
        {"/updates/u 1.zip", nullptr},
        {"/updates/u1.zip?x=1", nullptr},
        {"/updates/%2e%2e/x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<fs::path> file = file_for_url(dir, c.url);
        if (c.file) {
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(*file, fs::path(c.file));
        } else {
            EXPECT_FALSE(file.has_value());
        }
    }
}

TEST(PublishPaths, UpdateIdsThatCouldLeaveTheirFolderAreUnsafe)
{
    for (const char* id : {"u1", "2025-03-01", "patch_4.1", "A-b.C_d"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(is_safe_id(id));
    }
    for (const char* id :
         {"", ".", "..", "../u1", "a/b", "a\\b", ".hidden", "with space", "u1~", "c:x", "caf\xc3\xa9"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(is_safe_id(id));
    }
    // The 64-character case is accepted and 65 refused, so 64 is the largest id length.
    EXPECT_TRUE(is_safe_id(std::string(64, 'a')));
    EXPECT_FALSE(is_safe_id(std::string(65, 'a')));
}

TEST(PublishArchives, MemberNamesThatEscapeTheDestinationAreUnsafe)
{
    // Names are refused only when they leave the destination: "sub/../ok.txt" climbs back inside
    // and passes, while "a/../../evil" ends above it; absolute paths and drive letters, with or
    // without a slash, are refused too.
    const struct {
        const char* name;
        bool unsafe;
    } cases[] = {
        {"Wow.exe", false},
        {"Data/enUS/x.MPQ", false},
        {"sub/../ok.txt", false},
        {"./a", false},
        {"top/", false},
        {"../evil.txt", true},
        {"a/../../evil", true},
        {"/etc/passwd", true},
        {"\\windows\\x", true},
        {"C:/x", true},
        {"c:x", true},
        {"a\\..\\..\\x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_unsafe_member_name(c.name), c.unsafe);
    }
}

TEST(PublishArchives, ClientLayoutFollowsTheLaunchersFlatteningRule)
{
    using L = ClientLayout;
    // The executable counts at the top or one folder down, the latter even beside loose files; two
    // top folders or a deeper level find nothing, and "wow.EXE" is refused while "WoW.exe" is
    // accepted.
    const struct {
        const char* label;
        std::vector<std::string> names;
        L layout;
    } cases[] = {
        {"at top", {"Wow.exe", "Data/common.MPQ"}, L::AtTop},
        {"other case at top", {"WoW.exe"}, L::AtTop},
        {"one top folder", {"WoW/", "WoW/Wow.exe", "WoW/Data/x"}, L::InSingleTopFolder},
        {"top folder and a loose file", {"readme.txt", "WoW/Wow.exe"}, L::InSingleTopFolder},
        {"two top folders", {"WoW/Wow.exe", "Extras/x"}, L::NotFound},
        {"too deep", {"a/b/Wow.exe"}, L::NotFound},
        {"wrong name", {"wow.EXE"}, L::NotFound},
        {"empty", {}, L::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(client_layout(c.names), c.layout);
    }
}

TEST_F(PublishTest, InitCreatesTheLayoutAndKeepsAnExistingManifest)
{
    ASSERT_EQ(publish_cmd({"init", dir().string()}), EXIT_OK);
    for (const char* sub : {"manifest", "client", "updates", "addons", "realmlist"})
        EXPECT_TRUE(fs::is_directory(dir() / sub)) << sub;
    const Manifest manifest = read_manifest(dir());
    // A fresh manifest is exactly this compact JSON, keys in this order and every section empty.
    EXPECT_EQ(manifest.dump(),
              R"({"client":{},"updates":[],"addon_profiles":{},"realmlist_templates":{},"motd_url":""})");

    const ManifestReport report = check_manifest(dir(), manifest);
    EXPECT_TRUE(report.consistent());
    // The empty manifest is consistent yet reports four things missing.
    EXPECT_EQ(report.missing.size(), 4u);

    ASSERT_EQ(publish_cmd({"motd", dir().string(), "hello"}), EXIT_OK);
    const std::string before = file_text(manifest_path(dir()));
    std::string out;
    // A second init leaves the manifest byte for byte as the motd command last wrote it and says
    // it kept it.
    EXPECT_EQ(publish_cmd({"init", dir().string()}, &out), EXIT_OK);
    EXPECT_EQ(file_text(manifest_path(dir())), before);
    EXPECT_NE(out.find("Kept"), std::string::npos);
}

TEST_F(PublishTest, ACompletePublicationIsReadyAndNamesEveryFileWithItsHashAndSize)
{
    const DemoInputs in = make_demo_inputs(root());
    publish_everything(dir(), in);

    std::string out;
    std::string err;
    EXPECT_EQ(publish_cmd({"check", dir().string()}, &out, &err), EXIT_OK) << err;
    EXPECT_EQ(err, "");

    const Manifest m = read_manifest(dir());
    std::vector<std::string> keys;
    for (const auto& [key, value] : m.items())
        keys.push_back(key);
    // The hash keys come after all the original keys, in the order the commands added them.
    EXPECT_EQ(keys, (std::vector<std::string>{"client", "updates", "addon_profiles", "realmlist_templates", "motd_url",
                                              "realmlist_templates_sha256", "motd_sha256"}));
    EXPECT_EQ(m["motd_sha256"], qt_sha256(dir() / "motd.txt"));
    EXPECT_EQ(m["realmlist_templates_sha256"],
              Manifest({{"lan", qt_sha256(dir() / "realmlist" / "lan.wtf")},
                        {"tailscale", qt_sha256(dir() / "realmlist" / "tailscale.wtf")}}));

    const struct {
        Manifest entry;
        fs::path source;
        const char* url;
    } archives[] = {
        {m["client"], in.client, "/client/client.zip"},
        {m["updates"][0], in.update1, "/updates/u1.zip"},
        {m["updates"][1], in.update2, "/updates/u2.zip"},
        {m["addon_profiles"]["minimal"], in.minimal, "/addons/minimal.zip"},
        {m["addon_profiles"]["full"], in.full, "/addons/full.zip"},
    };
    for (const auto& a : archives) {
        SCOPED_TRACE(a.url);
        EXPECT_EQ(a.entry["url"], a.url);
        const fs::path copy = *file_for_url(dir(), a.url);
        // The published copy must be byte-identical to the input, and the hash and size in the
        // manifest are those of the input.
        EXPECT_EQ(file_text(copy), file_text(a.source));
        EXPECT_EQ(a.entry["sha256"], qt_sha256(a.source));
        EXPECT_EQ(a.entry["size"], fs::file_size(a.source));
    }
    EXPECT_EQ(m["updates"][0]["id"], "u1");
    EXPECT_EQ(m["updates"][0]["name"], "Patch 4");
    // An update published without --name gets no "name" key at all.
    EXPECT_FALSE(m["updates"][1].contains("name"));
    EXPECT_EQ(m["updates"][1]["released_at"], "2025-03-02T10:00:00+00:00");
    EXPECT_EQ(m["realmlist_templates"]["lan"], "/realmlist/lan.wtf");
    EXPECT_EQ(file_text(dir() / "realmlist" / "lan.wtf"), "set realmlist 127.0.0.1\n");
    EXPECT_EQ(file_text(dir() / "realmlist" / "tailscale.wtf"), "set realmlist localhost\n");
    EXPECT_EQ(m["motd_url"], "/motd.txt");
    EXPECT_EQ(file_text(dir() / "motd.txt"), "Welcome to Emberhollow");

    // Nothing half-published is left beside the files.
    for (const auto& entry : fs::recursive_directory_iterator(dir()))
        EXPECT_EQ(entry.path().filename().string().find(".publishing"), std::string::npos) << entry.path();
}

TEST_F(PublishTest, RepublishingAnUpdateKeepsItsPlaceAndRestampsIt)
{
    const DemoInputs in = make_demo_inputs(root());
    publish_everything(dir(), in);
    make_zip(root() / "u1-fixed.zip", {{"Data/patch-4.MPQ", "patch four, second cut"}});

    // The first publication stamped u1 with this time; republishing without --released-at must
    // stamp a later one.
    const auto before = parse_iso_dt(std::string("2025-03-01T10:00:00+00:00"));
    ASSERT_EQ(publish_cmd({"update", dir().string(), "u1", (root() / "u1-fixed.zip").string()}), EXIT_OK);

    const Manifest m = read_manifest(dir());
    ASSERT_EQ(m["updates"].size(), 2u);
    EXPECT_EQ(m["updates"][0]["id"], "u1");
    EXPECT_EQ(m["updates"][1]["id"], "u2");
    EXPECT_EQ(m["updates"][0]["name"], "Patch 4") << "the name stays when none is given";
    EXPECT_EQ(m["updates"][0]["sha256"], qt_sha256(root() / "u1-fixed.zip"));
    EXPECT_EQ(file_text(dir() / "updates" / "u1.zip"), file_text(root() / "u1-fixed.zip"));
    const auto stamped = parse_iso_dt(m["updates"][0]["released_at"]);
    ASSERT_TRUE(stamped.has_value());
    EXPECT_GT(*stamped, *before);
    // Keys keep their order, so a diff of the manifest shows only what changed.
    std::vector<std::string> keys;
    for (const auto& [key, value] : m["updates"][0].items())
        keys.push_back(key);
    // The republished entry keeps the same key order as a new entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "url", "sha256", "size", "index_url", "index_sha256",
                                              "released_at", "files_url", "files_sha256"}));

    // " u2 " with spaces must update the existing u2, since the count stays at two and its name
    // becomes "Patch 5".
    ASSERT_EQ(publish_cmd({"update", dir().string(), " u2 ", in.update2.string(), "--name", "Patch 5"}), EXIT_OK);
    const Manifest again = read_manifest(dir());
    ASSERT_EQ(again["updates"].size(), 2u);
    EXPECT_EQ(again["updates"][1]["name"], "Patch 5");
}

TEST_F(PublishTest, TheManifestIsWrittenInTheSettingsFileStyle)
{
    const DemoInputs in = make_demo_inputs(root());
    publish_everything(dir(), in);
    ASSERT_EQ(publish_cmd({"update", dir().string(), "u3", in.update1.string(), "--name", "Caf\xc3\xa9 patch"}),
              EXIT_OK);
    const std::string text = file_text(manifest_path(dir()));
    // Two-space indentation, with each update on its own lines.
    EXPECT_NE(text.find("\n  \"updates\": [\n    {\n      \"id\": \"u1\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": \"Caf\\u00e9 patch\""), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    ASSERT_FALSE(text.empty());
    // The file ends with the closing brace and one newline.
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

TEST_F(PublishTest, WritersAtTheSameTimeLoseNothing)
{
    const DemoInputs in = make_demo_inputs(root());
    publish_everything(dir(), in);
    const std::vector<std::string> ids = {"c1", "c2", "c3", "c4"};
    std::vector<int> codes(ids.size(), -1);
    std::vector<std::thread> writers;
    // Four threads publish four different ids into one folder at once; a lost manifest write would
    // show as a missing id below.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        writers.emplace_back([&, i] {
            std::ostringstream out;
            std::ostringstream err;
            // Each thread writes only its own slot of `codes`, and the slots are read only after
            // every join.
            codes[i] = run_publish({"update", dir().string(), ids[i], in.update1.string()}, out, err);
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(codes, std::vector<int>(ids.size(), EXIT_OK));

    const Manifest m = read_manifest(dir());
    std::set<std::string> published;
    for (const Manifest& update : m["updates"])
        published.insert(update["id"].get<std::string>());
    for (const std::string& id : ids)
        EXPECT_TRUE(published.count(id)) << id;
    EXPECT_TRUE(check_manifest(dir(), m).ready());
}

TEST_F(PublishTest, NonAsciiFoldersAndArchivesPublishAndAreNamedExactlyInMessages)
{
    // The input and content folders have non-ASCII names, including characters outside the Basic
    // Multilingual Plane, to test path handling end to end.
    const fs::path inputs = root() / path_from_utf8("Veröffentlichung – 日本");
    fs::create_directories(inputs);
    const fs::path content = root() / path_from_utf8("Inhalt Émberhöllow \xF0\x9F\x90\x89");
    publish_everything(content, make_demo_inputs(inputs));

    std::string out;
    std::string err;
    EXPECT_EQ(publish_cmd({"check", utf8_file_name(content)}, &out, &err), EXIT_OK) << err;
    // Messages name the folder in exactly the UTF-8 it was given in.
    EXPECT_EQ(out, utf8_file_name(content) + " is ready to serve.\n");

    const fs::path missing = inputs / path_from_utf8("fehlt – ü.zip");
    EXPECT_EQ(publish_cmd({"client", utf8_file_name(content), utf8_file_name(missing)}, nullptr, &err), EXIT_FAILED);
    EXPECT_EQ(err, "emberhollow-publish: Cannot read " + utf8_file_name(missing) + ": no such file.\n");

    const fs::path not_zip = inputs / path_from_utf8("kaputt – ü.zip");
    std::ofstream(not_zip, std::ios::binary) << "not a zip";
    EXPECT_EQ(publish_cmd({"addons", utf8_file_name(content), "full", utf8_file_name(not_zip)}, nullptr, &err),
              EXIT_FAILED);
    // The error names the staging file inside the add-ons folder, so the tool copies the input
    // there before it reads it as a zip.
    const std::string staged = utf8_file_name(content / "addons" / ".full.zip.publishing");
    EXPECT_NE(err.find(": " + staged + " is not a readable zip archive: "), std::string::npos) << err;
}
