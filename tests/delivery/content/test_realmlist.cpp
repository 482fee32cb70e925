/*
 * Tests write_realmlist_from_template against a loopback HTTP server whose realmlist route answers
 * by name. The template path for the chosen mode is taken from the manifest and fetched. It is
 * decoded by its declared charset and written with the platform's line ending to
 * Data/enUS/realmlist.wtf under the install folder, and the previous file becomes
 * realmlist.wtf.bak. The fixture also serves oversized, trickling, failing and Latin-1 templates,
 * so the failure cases can check that neither file changes when the lookup or fetch fails.
 */
#include "failure_of.h"
#include "launcher_error.h"
#include "loopback_server.h"
#include "realmlist.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The written realmlist ends in the native line ending, so each expectation appends EOL after the
// template's single line.
const char* const EOL = "\r\n";
#else
const char* const EOL = "\n";
#endif

class RealmlistTest : public ::testing::Test {
protected:
    RealmlistTest()
    {
        // The captured name picks the answer. Any name not listed below yields a template naming
        // <name>.test, so /realmlist/a.wtf gives "set realmlist a.test".
        srv.server().Get("/realmlist/(\\w+)\\.wtf", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string which = req.matches[1];
            if (which == "huge") {
                // One byte over MAX_TEMPLATE_BYTES, just enough to trip the size limit.
                res.set_content(std::string(MAX_TEMPLATE_BYTES + 1, '#'), "text/plain");
            } else if (which == "trickle") {
                // Writes one '#' per call after srv.stall(100), 40 bytes in all, so no single gap
                // is long but the whole body outlasts the one-second deadline the trickle case
                // sets.
                res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= 40) {
                        sink.done();
                        return true;
                    }
                    srv.stall(100);
                    return sink.write("#", 1);
                });
            } else if (which == "broken") {
                // An error status with an HTML body; the expected message names only the status
                // and the path.
                res.status = 500;
                res.set_content("<html>Internal Server Error</html>", "text/html");
            } else if (which == "latin1") {
                // 0xE9 is é in ISO-8859-1, and the expected file holds its UTF-8 form. The charset
                // parameter is quoted and mixed-case, so both forms must be accepted.
                res.set_content("set realmlist caf\xe9.test\n", "text/plain; Charset=\"ISO-8859-1\"");
            } else {
                res.set_content("set realmlist " + which + ".test\n", "text/plain");
            }
        });
    }
    // Names one template path per mode. An empty lan path is reported as missing, as the failure
    // cases show.
    Settings manifest_with(const std::string& lan, const std::string& tailscale = "/realmlist/ts.wtf") const
    {
        return {{"realmlist_templates", {{"lan", lan}, {"tailscale", tailscale}}}};
    }
    fs::path realmlist() const { return install / "Data" / "enUS" / "realmlist.wtf"; }
    fs::path backup() const { return install / "Data" / "enUS" / "realmlist.wtf.bak"; }

    QTemporaryDir tmp;
    // The install folder does not exist yet, so the first write must create it and Data/enUS below
    // it.
    fs::path install = fs::path(tmp.path().toStdString()) / "WoW";
    LoopbackServer srv;
};

} // namespace

TEST_F(RealmlistTest, FirstWriteCreatesFoldersAndNoBackup)
{
    write_realmlist_from_template(install, srv.base_url(), manifest_with("/realmlist/a.wtf"), "lan");
    EXPECT_EQ(read_bytes(realmlist()), std::string("set realmlist a.test") + EOL);
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(RealmlistTest, EachWriteMovesThePreviousContentToTheBackup)
{
    write_bytes(realmlist(), "A");
    write_realmlist_from_template(install, srv.base_url(), manifest_with("/realmlist/b.wtf"), "lan");
    EXPECT_EQ(read_bytes(realmlist()), std::string("set realmlist b.test") + EOL);
    EXPECT_EQ(read_bytes(backup()), "A");

    // This write uses the tailscale mode, so the lan entry is left empty and only the tailscale
    // path is read.
    write_realmlist_from_template(install, srv.base_url(), manifest_with("", "/realmlist/c.wtf"), "tailscale");
    EXPECT_EQ(read_bytes(realmlist()), std::string("set realmlist c.test") + EOL);
    // Only one backup is kept: the "A" saved by the first write is overwritten by the content the
    // second write replaced.
    EXPECT_EQ(read_bytes(backup()), std::string("set realmlist b.test") + EOL);
}

// A player's read-only mark must not outlive the write: Windows refuses to replace a read-only file.
TEST_F(RealmlistTest, AReadOnlyRealmlistAndBackupAreReplaced)
{
    write_bytes(realmlist(), "A");
    write_bytes(backup(), "older");
    // Clearing every write bit makes both files read-only before the write.
    for (const fs::path& file : {realmlist(), backup()})
        fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    write_realmlist_from_template(install, srv.base_url(), manifest_with("/realmlist/b.wtf"), "lan");
    EXPECT_EQ(read_bytes(realmlist()), std::string("set realmlist b.test") + EOL);
    EXPECT_EQ(read_bytes(backup()), "A");
    // Both replaced files must be writable again afterwards.
    for (const fs::path& file : {realmlist(), backup()})
        EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none) << file;
}

TEST_F(RealmlistTest, TemplateIsDecodedByItsDeclaredCharset)
{
    write_realmlist_from_template(install, srv.base_url(), manifest_with("/realmlist/latin1.wtf"), "lan");
    EXPECT_EQ(read_bytes(realmlist()), std::string("set realmlist caf\xc3\xa9.test") + EOL);
}

TEST_F(RealmlistTest, FailuresLeaveBothFilesUntouched)
{
    struct Case {
        const char* name;
        Settings manifest;
        std::string base;
        std::string message; // "" when only the file contents matter
        // Default per-case timeouts; only the trickle case overrides them.
        HttpTimeouts timeouts = template_timeouts();
    };
    // A port nothing listens on, so the connection is refused.
    const std::string refused = "http://127.0.0.1:" + std::to_string(refused_port());
    const Case cases[] = {
        {"no templates at all", Settings::object(), srv.base_url(),
         "Manifest missing realmlist template for mode: lan"},
        {"empty path for the mode", manifest_with(""), srv.base_url(),
         "Manifest missing realmlist template for mode: lan"},
        {"error status", manifest_with("/realmlist/broken.wtf"), srv.base_url(),
         "Realmlist template request failed: HTTP 500 for /realmlist/broken.wtf"},
        {"server down", manifest_with("/realmlist/a.wtf"), refused, ""},
        {"larger than the limit", manifest_with("/realmlist/huge.wtf"), srv.base_url(),
         "Realmlist template /realmlist/huge.wtf is larger than 64 KiB."},
        {"trickled past the deadline", manifest_with("/realmlist/trickle.wtf"), srv.base_url(),
         "Timed out after 1 second", HttpTimeouts::document(std::chrono::seconds(2), std::chrono::seconds(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are reset before each case, so one case's outcome cannot hide a change made
        // by the next.
        write_bytes(realmlist(), "current");
        write_bytes(backup(), "older");
        const std::string failure =
            failure_of([&] { write_realmlist_from_template(install, c.base, c.manifest, "lan", c.timeouts); });
        // An empty message marks the server-down case, whose wording is not fixed here, so only
        // the presence of some failure is checked.
        if (c.message.empty())
            EXPECT_NE(failure, "(no failure)");
        else
            EXPECT_EQ(failure, c.message);
        EXPECT_EQ(read_bytes(realmlist()), "current");
        EXPECT_EQ(read_bytes(backup()), "older");
    }
}

TEST_F(RealmlistTest, UnwritableTargetFailsWithTheFileSystemMessage)
{
    // A folder where the realmlist should be cannot be replaced by a file.
    fs::create_directories(realmlist());
    // Only the failure itself is checked, since its wording comes from the file system.
    EXPECT_NE(failure_of([&] {
                  write_realmlist_from_template(install, srv.base_url(), manifest_with("/realmlist/a.wtf"), "lan");
              }),
              "(no failure)");
}
