// The install job unpacks archives while they arrive when the server reads ranges, resumes cut transfers,
// falls back to download-then-extract where that can't serve, and checks free space before it starts.
#include "free_space.h"
#include "path_text.h"
#include "test_home.h"
#include "test_install_worker_fixture.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Path of the client archive on the test server; it keys the before-hooks, `ranged()` and the
// request counts below.
const std::string CLIENT = "/client/client.zip";

// Covers a directory entry and a zero-length file next to two large members; the seed changes the
// executable's text and both noise members, so `big_client(2)` has other bytes at about the same
// size.
std::vector<ZipMember> big_client(unsigned seed = 1)
{
    return {{"Wow.exe", "MZ client " + std::to_string(seed)},
            {"Data/common.MPQ", noise(700000, seed)},
            {"Data/speech.MPQ", noise(300000, seed + 7), ZipMember::Kind::file, true},
            {"Interface/", ""},
            {"Data/empty.txt", ""}};
}

// The statuses and the result, without the progress values.
std::vector<std::string> steps_of(const JobResult& result)
{
    // `rfind(prefix, 0)` only tests the start of each line, so a status that merely contains
    // "progress " elsewhere is kept.
    std::vector<std::string> steps;
    for (const std::string& line : result.outline)
        if (line.rfind("progress ", 0) != 0)
            steps.push_back(line);
    return steps;
}

// The lines the job logs while alive.
class LogCapture {
public:
    // The lines are cleared under the lock before the handler goes in, so a capture only sees what
    // was logged during its own life.
    LogCapture()
    {
        std::lock_guard lock(mutex());
        lines().clear();
        // The handler is a captureless lambda because `QtMessageHandler` is a plain function
        // pointer, which is why the lines and their mutex live in function-local statics; the lock
        // matters because messages can come from the job's threads.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            std::lock_guard lock(mutex());
            // A message without a category gets an empty prefix rather than reading a null
            // pointer.
            lines().push_back(std::string(context.category ? context.category : "") + ": " + text.toStdString());
        });
    }
    // Restores whatever handler was there before; the captured lines stay until the next capture
    // clears them.
    ~LogCapture() { qInstallMessageHandler(previous_); }
    std::string all() const
    {
        std::lock_guard lock(mutex());
        std::string text;
        for (const std::string& line : lines())
            text += line + "\n";
        return text;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    QtMessageHandler previous_ = nullptr;
};

struct Outcome {
    JobResult result;
    // Keys are file paths in the install folder, as the `count("Wow.exe")` check relies on.
    std::map<std::string, std::string> files;
    bool archive_stored = false; // an archive was in the temporary folder while one was downloaded
};

// Runs the job on `stage`'s content, with ranges served or refused, and notes whether an archive was stored.
Outcome install_with(const std::function<void(ContentScenario&)>& stage, bool ranges)
{
    ContentScenario s;
    stage(s);
    // With `ranges` false the server refuses range requests, which pushes the job onto
    // download-then-extract.
    s.server.refuse_ranges(!ranges);
    Outcome outcome;
    std::mutex seen;
    // The map only serves to iterate the client and pack archive paths; each gets a hook run just
    // before the server answers it.
    for (const auto& [path, ignored] : std::map<std::string, int>{{CLIENT, 0}, {"/addons/minimal.zip", 0}})
        s.server.before(path, [&, temp = s.temp_root] {
            // Hooks may run on server threads while others run, hence the lock around the shared
            // flag.
            std::lock_guard lock(seen);
            outcome.archive_stored = outcome.archive_stored || !tree_of(temp).empty();
        });
    outcome.result = s.run();
    outcome.files = snapshot(s.install);
    // Both modes must leave the temporary folder empty once the job ends, so a stored archive is
    // always cleaned up.
    EXPECT_TRUE(tree_of(s.temp_root).empty());
    return outcome;
}

} // namespace

TEST(StreamedInstall, UnpacksWhileDownloadingToTheSameResultAsTheFilePath)
{
    struct Case {
        const char* what;
        std::function<void(ContentScenario&)> stage;
    };
    const Case cases[] = {
        {"flat client", [](ContentScenario& s) { s.set_client(big_client()); }},
        {"client in a top folder",
         [](ContentScenario& s) {
             s.set_client({{"Emberhollow/Wow.exe", "MZ"},
                           {"Emberhollow/Data/common.MPQ", noise(400000, 3)},
                           {"Emberhollow/WTF/", ""}});
         }},
        {"client, updates overwriting files, and a pack",
         [](ContentScenario& s) {
             s.set_client(big_client());
             s.add_update("u1", {{"Data/common.MPQ", noise(200000, 9)}, {"Data/patch-1.MPQ", "one"}}, "u1.zip");
             s.add_update("u2", {{"Data/patch-1.MPQ", "one again"}, {"Interface/FrameXML/a.lua", "x"}}, "u2.zip");
             s.set_pack("minimal", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini"},
                                    {"Interface/AddOns/Mini/big.blp", noise(150000, 5)}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome streamed = install_with(c.stage, true);
        const Outcome stored = install_with(c.stage, false);
        EXPECT_TRUE(streamed.result.ok) << streamed.result.message;
        EXPECT_TRUE(stored.result.ok) << stored.result.message;
        // Streaming must never spill an archive into the temporary folder, while the refused-range
        // run must, which proves each run took the path it was meant to.
        EXPECT_FALSE(streamed.archive_stored);
        EXPECT_TRUE(stored.archive_stored);
        // Both paths must report the same statuses and leave identical files, including the
        // updates' overwrites and the pack.
        EXPECT_EQ(steps_of(streamed.result), steps_of(stored.result));
        EXPECT_EQ(streamed.files, stored.files);
        // Holds for the top-folder case too, so a single enclosing folder is dropped from member
        // paths.
        EXPECT_TRUE(streamed.files.count("Wow.exe"));
    }
}

TEST(StreamedInstall, AFaultFoundAtTheEndLeavesTheInstallFolderAsItWas)
{
    struct Case {
        const char* what;
        // Edits the update's archive bytes and its manifest entry.
        std::function<void(std::string& bytes, Settings& entry)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {"hash differs", [](std::string&, Settings& entry) { entry["sha256"] = sha256_hex("other"); },
         "SHA256 mismatch (download corrupted or tampered)."},
        {"size differs", [](std::string& bytes, Settings& entry) { entry["size"] = bytes.size() + 1; },
         "Size mismatch: got "},
        {"a local header disagrees with the central directory",
         [](std::string& bytes, Settings& entry) {
             // The first occurrence is the local header's copy of the name; the directory's stays.
             bytes.replace(bytes.find("Data/patch-1.MPQ"), 16, "Data/patch-X.MPQ");
             // The hash is recomputed over the edited bytes, so only the header disagreement can
             // be caught.
             entry["sha256"] = sha256_hex(bytes);
         },
         "central directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentScenario s;
        s.set_client(big_client());
        // A first clean install gives the state the failed update must leave untouched.
        ASSERT_TRUE(s.run().ok);
        const auto before = snapshot(s.install);

        std::string bytes = zip_bytes({{"Data/common.MPQ", noise(300000, 4)}, {"Data/patch-1.MPQ", "one"}});
        Settings entry = {{"id", "u1"},
                          {"url", "/updates/u1.zip"},
                          {"sha256", sha256_hex(bytes)},
                          {"size", bytes.size()},
                          {"released_at", "2025-03-01T12:00:00+00:00"}};
        c.spoil(bytes, entry);
        s.manifest["updates"].push_back(entry);
        s.server.put("/updates/u1.zip", bytes);
        const JobResult result = s.run();
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        // The install folder must match its snapshot exactly, so nothing was written before the
        // fault showed.
        EXPECT_EQ(snapshot(s.install), before);
        // Range requests prove the update went the streamed way, so the fault is caught at the end
        // of streaming, not before it.
        EXPECT_GT(s.server.range_requests("/updates/u1.zip"), 0);
    }

    ContentScenario fresh;
    fresh.set_client(big_client());
    // A wrong client hash on a first install must not even create the install folder.
    fresh.manifest["client"]["sha256"] = sha256_hex("other");
    EXPECT_EQ(fresh.run().message, "SHA256 mismatch (download corrupted or tampered).");
    EXPECT_FALSE(fs::exists(fresh.install));
}

TEST(StreamedInstall, ACutTransferResumesWhereItStopped)
{
    // Bytes of a different client, served by `change_after` when the file changes mid-transfer.
    const std::string second = zip_bytes(big_client(2));
    const std::size_t third = second.size() / 3; // both clients are about as large
    struct Case {
        const char* what;
        std::function<void(RangeServer&)> faults;
        bool ok;
        // Requests of the archive: the tail read, the download, then each resume.
        std::vector<std::string> ranges;
        std::string failure;
    };
    // Each resume asks for an open-ended range from the bytes already held; if the archive were
    // 3,000,000 bytes, `third` is 1,000,000 and this reads "bytes=1000000-".
    const std::string from_third = "bytes=" + std::to_string(third) + "-";
    const std::string from_two_thirds = "bytes=" + std::to_string(2 * third) + "-";
    const Case cases[] = {
        {"cut once", [&](RangeServer& r) { r.cut(2, third); }, true, {"tail", "", from_third}, ""},
        {"cut twice",
         [&](RangeServer& r) {
             r.cut(2, third);
             // The resumed response is cut after another `third` bytes too, so the second resume
             // starts at `2 * third`.
             r.cut(3, third);
         },
         true,
         {"tail", "", from_third, from_two_thirds},
         ""},
        {"stalled past the read time-out",
         [&](RangeServer& r) { r.stall(2, third, std::chrono::seconds(4)); },
         true,
         {"tail", "", from_third},
         ""},
        {"ranges ignored: the download starts over",
         [&](RangeServer& r) {
             // The resume request still carries its range, but the server answers with the whole
             // file, so the job must drop what it held and start over.
             r.ignore_range();
             r.cut(2, third);
         },
         true,
         {"tail", "", from_third},
         ""},
        {"the file changed meanwhile: it starts over and the new bytes fail their hash",
         [&](RangeServer& r) {
             r.cut(2, third);
             // After the second request the content is swapped, so the resume's `If-Range` no
             // longer matches and the whole new file arrives.
             r.change_after(2, second);
         },
         false,
         {"tail", "", from_third},
         "SHA256 mismatch (download corrupted or tampered)."},
        {"the file was touched meanwhile: it starts over and succeeds",
         [&](RangeServer& r) {
             r.cut(2, third);
             r.change_after(2, r.content());
         },
         true,
         {"tail", "", from_third},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentScenario s({CLIENT});
        s.set_client(big_client(1));
        RangeServer& archive = s.server.ranged(CLIENT);
        c.faults(archive);
        // Read before the run so every resume must carry the validator of the file as it first
        // was.
        const std::string etag = archive.etag();
        const JobResult result = s.run();
        EXPECT_EQ(result.ok, c.ok) << result.message;
        if (c.ok) {
            EXPECT_TRUE(read_bytes(s.install / "Data" / "common.MPQ") == noise(700000, 1));
        } else {
            EXPECT_EQ(result.message, c.failure);
            EXPECT_FALSE(fs::exists(s.install));
        }

        const std::vector<RangeServer::Seen> seen = archive.requests();
        ASSERT_EQ(seen.size(), c.ranges.size());
        // The first request is a suffix range ("bytes=-N") that reads the archive's end before the
        // download.
        EXPECT_EQ(seen[0].range.rfind("bytes=-", 0), 0u) << seen[0].range;
        // The download itself asks for no range; only the resumes from index 2 on do.
        EXPECT_EQ(seen[1].range, "");
        for (std::size_t i = 2; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].range, c.ranges[i]);
            EXPECT_EQ(seen[i].if_range, etag);
        }
    }
}

TEST(StreamedInstall, FallsBackToTheFilePathWhereStreamingCannotServe)
{
    struct Case {
        const char* what;
        std::function<void(ContentScenario&)> stage;
        bool ok;
        std::string log;
    };
    const Case cases[] = {
        {"the server sends no length",
         [](ContentScenario& s) {
             s.set_client(big_client());
             s.server.ranged(CLIENT).omit_length();
         },
         true, "no length"},
        {"an encrypted member",
         [](ContentScenario& s) {
             s.set_client({{"Wow.exe", "MZ"}, {"Data/secret.MPQ", "locked", ZipMember::Kind::file, false, true}});
         },
         false, "to a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> files[2];
        std::vector<std::string> steps[2];
        // Run 0 has the server ignore ranges, so the job goes straight to the file path; run 1
        // honours them, so the job tries streaming and must fall back.
        for (int ranges = 0; ranges < 2; ++ranges) {
            ContentScenario s({CLIENT});
            c.stage(s);
            s.server.ranged(CLIENT).ignore_range(ranges == 0);
            const LogCapture log;
            const JobResult result = s.run();
            steps[ranges] = steps_of(result);
            files[ranges] = snapshot(s.install);
            if (ranges == 1) {
                // Only the ranged run can log why streaming could not serve.
                EXPECT_NE(log.all().find(c.log), std::string::npos) << log.all();
            }
            EXPECT_EQ(result.ok, c.ok) << result.message;
        }
        // Falling back must give the same statuses and files as the forced file path, including
        // failing the same way for the encrypted member.
        EXPECT_EQ(steps[1], steps[0]);
        EXPECT_EQ(files[1], files[0]);
    }
}

TEST(StreamedInstall, NotEnoughFreeSpaceFailsAtOnceAndWritesNothing)
{
    struct Case {
        const char* what;
        bool ranges;
        long long install_free;
        long long temp_free;
        std::string disk;
    };
    // 2^40 bytes, far above anything the client needs, so only the other disk can run short.
    constexpr long long PLENTY = 1LL << 40;
    const Case cases[] = {
        {"streamed: the install folder's disk", true, 1000, PLENTY, "/games"},
        {"stored: the install folder's disk", false, 1000, PLENTY, "/games"},
        {"stored: the temporary folder's disk", false, PLENTY, 1000, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentScenario s;
        s.set_client(big_client());
        s.server.refuse_ranges(!c.ranges);
        // Publishing is needed here because the job is started through `run_job` with a changed
        // config instead of `s.run()`.
        s.publish();
        DeliveryConfig config = s.config();
        const fs::path install = s.install;
        // Every folder other than the install folder reports the temporary disk's space; streaming
        // checks only the install disk, while the stored path checks both.
        config.free_space = [&](const fs::path& folder) -> std::optional<DiskSpace> {
            if (folder == install)
                return DiskSpace{"games", "/games", c.install_free};
            return DiskSpace{"tmp", "/tmp", c.temp_free};
        };
        const JobResult result = run_job(s.install, QStringLiteral("minimal"), config);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message.rfind("Not enough free space on " + c.disk + ": ", 0), 0u) << result.message;
        // The 1000 free bytes are shown as "1.0 kB", i.e. in decimal units with one decimal.
        EXPECT_NE(result.message.find(" needed, 1.0 kB free."), std::string::npos) << result.message;
        EXPECT_FALSE(fs::exists(s.install));
        EXPECT_TRUE(tree_of(s.temp_root).empty());
        // No full download and a single range request show the check happens after reading the
        // archive's end but before any download.
        EXPECT_EQ(s.server.hits(CLIENT), 0);
        EXPECT_EQ(s.server.range_requests(CLIENT), 1); // only the read of the archive's end
    }
}
