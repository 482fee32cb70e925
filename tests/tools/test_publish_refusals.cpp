/*
 * Checks that the publish tool turns bad input into a single error line and changes nothing on
 * disk. It also checks that `check` reports every way a manifest can break an install. Each test
 * starts from a full content folder built by `publish_everything`. Bad archives and a non-UTF-8
 * text file are made beside it in a Qt temporary directory. The `snapshot` map of every file's
 * bytes, taken before and compared after each command, proves a refusal wrote nothing.
 */
#include "content_paths.h"
#include "manifest_check.h"
#include "publish_cli.h"
#include "publish_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Every file of the content folder with its bytes, to show that a refusal changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    // Keys are paths relative to the folder, so two snapshots of the same folder compare entry by
    // entry.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Only regular files are recorded, so an empty folder a command might create would go
        // unnoticed here.
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = file_text(entry.path());
    }
    return files;
}

void write_file(const fs::path& path, const std::string& bytes)
{
    // Creates any missing parent folders first, so callers can write deep into a fresh tree.
    fs::create_directories(path.parent_path());
    // Opens in binary mode so the bytes land exactly as given, without newline translation.
    std::ofstream(path, std::ios::binary) << bytes;
}

class PublishRefusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Builds the demo inputs and publishes all of them, so every test begins with a complete,
        // consistent content folder.
        in_ = make_demo_inputs(root());
        publish_everything(dir(), in_);
        // Pairs a harmless member with one that climbs out through "..".
        make_zip(root() / "evil.zip", {{"ok.txt", "x"}, {"../evil.txt", "x"}});
        make_zip(root() / "absolute.zip", {{"/etc/evil", "x"}});
        // The two members sit under different top folders, and the expected refusal is "no
        // Wow.exe".
        make_zip(root() / "no-client.zip", {{"Game/Data/x", "x"}, {"Other/Wow.exe", "x"}});
        make_zip(root() / "ok.zip", {{"Data/patch-9.MPQ", "nine"}});
        write_file(root() / "not-a.zip", "this is text, not a zip");
        // Holds a byte that is not valid UTF-8, for the motd and realmlist text checks.
        write_file(root() / "latin1.txt", "caf\xe9");
    }

    // `QTemporaryDir` removes its folder when the fixture is destroyed, so each test gets a fresh
    // root.
    fs::path root() const { return fs::path(tmp_.path().toStdString()); }
    fs::path dir() const { return root() / "content"; }
    // Makes a path under the root whether or not the file exists, which lets rows name missing.zip
    // and nowhere.txt.
    std::string in(const char* name) const { return (root() / name).string(); }

    QTemporaryDir tmp_;
    DemoInputs in_;
};

} // namespace

// Each row runs one command that must fail with the given exit code. EXIT_USAGE marks bad words or
// options, and EXIT_FAILED marks bad values, files or archives. The error must contain the given
// piece.
TEST_F(PublishRefusals, BadInputGetsOneLineAndChangesNothing)
{
    const std::string d = dir().string();
    const struct {
        std::vector<std::string> words;
        int code;
        const char* says; // a piece of the one-line error
    } cases[] = {
        {{"update", d, "../u9", in("ok.zip")}, EXIT_FAILED, "Update id '../u9'"},
        {{"update", d, "a/b", in("ok.zip")}, EXIT_FAILED, "Update id"},
        {{"update", d, "..", in("ok.zip")}, EXIT_FAILED, "Update id"},
        {{"update", d, "   ", in("ok.zip")}, EXIT_FAILED, "Update id"},
        {{"update", d, "u9", in("missing.zip")}, EXIT_FAILED, "missing.zip"},
        {{"update", d, "u9", in("not-a.zip")}, EXIT_FAILED, "not a readable zip"},
        {{"update", d, "u9", in("evil.zip")}, EXIT_FAILED, "unsafe path: ../evil.txt"},
        {{"update", d, "u1", in("absolute.zip")}, EXIT_FAILED, "unsafe path: /etc/evil"},
        {{"update", d, "u9", in("ok.zip"), "--released-at", "yesterday"}, EXIT_FAILED, "not an ISO-8601 time"},
        {{"update", d, "u9", in("ok.zip"), "--colour", "red"}, EXIT_USAGE, "no option --colour"},
        {{"update", d, "u9"}, EXIT_USAGE, "needs more arguments"},
        {{"update", d, "u9", in("ok.zip"), "--name"}, EXIT_USAGE, "needs a value"},
        {{"client", d, in("no-client.zip")}, EXIT_FAILED, "no Wow.exe"},
        {{"client", d, in("evil.zip")}, EXIT_FAILED, "unsafe path"},
        {{"addons", d, "medium", in("ok.zip")}, EXIT_FAILED, "Unknown add-on profile 'medium'"},
        {{"addons", d, "full", in("not-a.zip")}, EXIT_FAILED, "not a readable zip"},
        {{"realmlist", d, "wan", "set realmlist localhost"}, EXIT_FAILED, "Unknown network mode 'wan'"},
        {{"realmlist", d, "lan", "  "}, EXIT_FAILED, "empty"},
        {{"realmlist", d, "lan", "x", "--file", in("latin1.txt")}, EXIT_USAGE, "not both"},
        {{"motd", d, "--file", in("latin1.txt")}, EXIT_FAILED, "not UTF-8"},
        {{"motd", d, "--file", in("nowhere.txt")}, EXIT_FAILED, "Cannot read"},
        {{"motd", d, ""}, EXIT_FAILED, "empty"},
        {{"publish", d}, EXIT_USAGE, "unknown command 'publish'"},
        {{"client", (root() / "elsewhere").string(), in("ok.zip")}, EXIT_FAILED, "run 'emberhollow-publish init"},
    };
    // One snapshot serves every row, so each refusal is compared against the folder as publishing
    // left it.
    const auto before = snapshot(dir());
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& w : c.words)
            joined += w + " ";
        SCOPED_TRACE(joined);
        std::string out;
        std::string err;
        EXPECT_EQ(publish_cmd(c.words, &out, &err), c.code);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // Exactly one newline: the whole error fits on a single line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        // rfind at 0 checks only that the error starts with the tool's name.
        EXPECT_EQ(err.rfind("emberhollow-publish: ", 0), 0u) << err;
        EXPECT_EQ(snapshot(dir()), before);
    }
    // A command aimed at a folder that was never initialised must not create it.
    EXPECT_FALSE(fs::exists(root() / "elsewhere"));
}

TEST_F(PublishRefusals, ACorruptManifestIsNeitherReadNorReplaced)
{
    // Text that isn't JSON, JSON that isn't an object, and an empty file must all be refused.
    for (const char* text : {"{ not json", "[1, 2]", ""}) {
        SCOPED_TRACE(text);
        write_file(manifest_path(dir()), text);
        std::string err;
        EXPECT_EQ(publish_cmd({"update", dir().string(), "u9", in("ok.zip")}, nullptr, &err), EXIT_FAILED);
        EXPECT_NE(err.find("manifest.json"), std::string::npos) << err;
        // The corrupt text must stay byte for byte as written, so the operator can still repair
        // it.
        EXPECT_EQ(file_text(manifest_path(dir())), text);
        // No update archive may be written before the manifest is known to be readable.
        EXPECT_FALSE(fs::exists(dir() / "updates" / "u9.zip"));
        EXPECT_EQ(publish_cmd({"check", dir().string()}), EXIT_FAILED);
    }
}

// Damage to one entry (here the full add-on pack) blocks an unrelated command too, and the error
// names that entry.
TEST_F(PublishRefusals, AnotherBrokenEntryBlocksEveryWrite)
{
    // The operator swapped an archive by hand: the whole manifest no longer holds, so nothing is written.
    write_file(dir() / "addons" / "full.zip", "replaced by hand");
    const std::string manifest = file_text(manifest_path(dir()));
    std::string err;
    EXPECT_EQ(publish_cmd({"motd", dir().string(), "New message"}, nullptr, &err), EXIT_FAILED);
    EXPECT_NE(err.find("Add-on pack 'full'"), std::string::npos) << err;
    EXPECT_EQ(file_text(manifest_path(dir())), manifest);
    // motd.txt keeps the text it had before the refused command.
    EXPECT_EQ(file_text(dir() / "motd.txt"), "Welcome to Emberhollow");
}

// Each row damages a copy of the good manifest in one way. It then expects `check_manifest` to
// stop serving and its first error to name the fault. A row with an empty "says" instead expects a
// consistent report with exactly one missing item.
TEST_F(PublishRefusals, CheckFindsWhatWouldBreakAnInstall)
{
    const Manifest good = read_manifest(dir());
    const struct {
        const char* label;
        std::function<void(Manifest&)> damage;
        const char* says; // empty: only something is missing
    } cases[] = {
        {"hash", [](Manifest& m) { m["client"]["sha256"] = std::string(64, 'a'); }, "sha256 does not match"},
        {"size", [](Manifest& m) { m["updates"][1]["size"] = 1; }, "size 1 does not match"},
        {"no hash", [](Manifest& m) { m["addon_profiles"]["minimal"].erase("sha256"); }, "has no sha256"},
        {"no file", [](Manifest& m) { m["updates"][0]["url"] = "/updates/gone.zip"; }, "names no file"},
        {"escape", [](Manifest& m) { m["motd_url"] = "/../../etc/passwd"; }, "not a plain path"},
        {"relative", [](Manifest& m) { m["realmlist_templates"]["lan"] = "realmlist/lan.wtf"; }, "not a plain path"},
        {"twice", [](Manifest& m) { m["updates"].push_back(m["updates"][0]); }, "listed twice"},
        {"bad id", [](Manifest& m) { m["updates"][0]["id"] = "../u1"; }, "has no id"},
        {"bad time", [](Manifest& m) { m["updates"][0]["released_at"] = "soon"; }, "released_at"},
        {"profile", [](Manifest& m) { m["addon_profiles"]["huge"] = m["addon_profiles"]["full"]; }, "'huge'"},
        {"mode", [](Manifest& m) { m["realmlist_templates"]["wan"] = "/realmlist/lan.wtf"; }, "'wan'"},
        {"updates", [](Manifest& m) { m["updates"] = "u1"; }, "not an array"},
        {"mirror",
         [](Manifest& m) {
             m["mirrors"] = {"https://a.example.com", "a.example.net/emberhollow"};
         },
         "Mirror 'a.example.net/emberhollow' is not an absolute http or https URL."},
        {"mirrors", [](Manifest& m) { m["mirrors"] = "https://a.example.com"; }, "mirrors is not a list"},
        {"missing pack", [](Manifest& m) { m["addon_profiles"].erase("full"); }, ""},
        {"missing template", [](Manifest& m) { m["realmlist_templates"]["tailscale"] = ""; }, ""},
    };
    // Absolute http and https mirrors, with a path or a port, must be accepted before the damaged
    // rows can mean anything.
    Manifest mirrored = good;
    mirrored["mirrors"] = {"https://eu.example.com/emberhollow/", "http://us.example.net:8080"};
    EXPECT_TRUE(check_manifest(dir(), mirrored).ready());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Copying the good manifest for each row keeps a single fault in play at a time.
        Manifest damaged = good;
        c.damage(damaged);
        const ManifestReport report = check_manifest(dir(), damaged);
        EXPECT_FALSE(report.ready());
        if (*c.says) {
            ASSERT_FALSE(report.errors.empty());
            // Only the first error is checked, so the row's fault must be the first one reported.
            EXPECT_NE(report.errors.front().find(c.says), std::string::npos) << report.errors.front();
        } else {
            EXPECT_TRUE(report.consistent());
            EXPECT_EQ(report.missing.size(), 1u);
        }
        // Writes the damaged manifest to disk so the `check` command reads the same fault the
        // function saw.
        write_file(manifest_path(dir()), damaged.dump(2));
        std::string err;
        EXPECT_EQ(publish_cmd({"check", dir().string()}, nullptr, &err), EXIT_FAILED);
        EXPECT_NE(err.find("not ready to serve"), std::string::npos) << err;
    }
}

TEST_F(PublishRefusals, HelpExistsForEveryCommand)
{
    for (const char* command :
         {"init", "client", "update", "release", "withdraw", "addons", "realmlist", "motd", "check"}) {
        SCOPED_TRACE(command);
        std::string out;
        EXPECT_EQ(publish_cmd({command, "--help"}, &out), EXIT_OK);
        // The help text must start with the usage line for that command.
        EXPECT_EQ(out.rfind(std::string("Usage: emberhollow-publish ") + command, 0), 0u) << out;
    }
    std::string out;
    EXPECT_EQ(publish_cmd({"--help"}, &out), EXIT_OK);
    EXPECT_NE(out.find("check DIR"), std::string::npos);
    // Running with no words at all also succeeds.
    EXPECT_EQ(publish_cmd({}, &out), EXIT_OK);
}
