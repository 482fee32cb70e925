/*
 * Each test builds an Installed, which installs a client, one update and the minimal pack, then
 * publishes them in one of the PUBLISHING ways and snapshots the install's digests. The test then
 * damages or changes the install, calls run_repair, and judges the job by its recorded outline and
 * message and by digest_of before and after. The fixture's install always runs before the index is
 * published and before ranges are refused, so only the repair sees the chosen way.
 */
#include <gtest/gtest.h>
// The repair job checks the files an install unpacked from the server's archives and fetches only the
// damaged members, through a published index or the archive's own directory, with Range honoured or not.
#include "archive_index.h"
#include "path_text.h"
#include "repair_step.h"
#include "repair_worker.h"
#include "test_home.h"
#include "test_install_worker_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

// Server paths of the three archives; the fixture's scenario is built with all three.
const std::string CLIENT = "/client/client.zip";
const std::string UPDATE = "/updates/u1.zip";
const std::string PACK = "/addons/minimal.zip";

// Publishes the index of `bytes` beside the archive that `entry` names and names it in the entry.
void publish_index(ContentScenario& s, Settings& entry, const std::string& bytes)
{
    QTemporaryDir dir;
    const fs::path archive = to_path(dir.path()) / "archive.zip";
    write_bytes(archive, bytes);
    const std::string text = archive_index_text(index_archive(archive));
    const std::string path = entry["url"].get<std::string>() + ".index.json";
    s.server.put(path, text);
    entry["index_url"] = path;
    entry["index_sha256"] = sha256_hex(text);
}

// The folder's entries with each file's SHA-256 instead of its bytes; the realmlist's backup aside, which each
// realmlist write renews.
std::map<std::string, std::string> digest_of(const fs::path& root)
{
    // Hashing keeps the maps small enough to compare and print; values that start with "<" are
    // kept as they stand.
    std::map<std::string, std::string> digests;
    for (const auto& [path, bytes] : game_files(root))
        if (path != "Data/enUS/realmlist.wtf.bak")
            digests[path] = bytes.rfind("<", 0) == 0 ? bytes : sha256_hex(bytes);
    return digests;
}

// The manifest is published first, so changes a test made to it are served. DirectConnection makes
// the recorder's slots run inside worker.run(), so the result is complete once run() returns.
JobResult run_repair(ContentScenario& s)
{
    s.publish();
    WorkerSignals notifier;
    JobRecorder recorder(notifier, Qt::DirectConnection);
    RepairWorker worker(s.install, &notifier, s.config());
    worker.run();
    return {recorder.outline(), recorder.done_count(), recorder.ok(), recorder.message()};
}

// True if any outline line starts with prefix.
bool has_line(const JobResult& result, const std::string& prefix)
{
    for (const std::string& line : result.outline)
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// An archive as streaming writers make it: python3's zipfile writing to a pipe, which it cannot seek, so every
// member carries a data descriptor. `stored` names the members kept uncompressed.
std::string stream_written_zip(const std::vector<std::pair<std::string, std::string>>& members,
                               const std::vector<std::string>& stored)
{
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    std::string names;
    for (const auto& [name, bytes] : members) {
        write_bytes(root / "in" / name, bytes);
        names += " " + name;
    }
    // Stored names are joined with commas for argv[1]. With none, the script's split gives only an
    // empty name, which matches no member.
    std::string kept;
    for (const std::string& name : stored)
        kept += (kept.empty() ? "" : ",") + name;
    // A compression of None keeps the ZipFile's default, ZIP_DEFLATED.
    write_bytes(root / "write.py", "import sys, zipfile\n"
                                   "stored = set(sys.argv[1].split(','))\n"
                                   "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                   "    for name in sys.argv[2:]:\n"
                                   "        z.write(name, name, zipfile.ZIP_STORED if name in stored else None)\n");
    // Through a pipe, as a shell command: the writer cannot seek back to fill in the local headers.
    const std::string command = "cd '" + utf8_file_name(root / "in") + "' && python3 ../write.py '" + kept + "'" +
                                names + " | cat > ../out.zip";
    // Needs python3 and a shell; a non-zero status fails here and leaves out.zip unread.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_bytes(root / "out.zip");
}

struct Publishing {
    const char* what;
    // true runs publish_index for all three archives.
    bool indexed;
    // false makes the server refuse ranges and each archive ignore Range headers.
    bool ranges;
    bool zip64_client = false;
    bool stream_written_client = false;
};

// An installed client (deflated and stored members), one update over it and the minimal pack.
class Installed {
public:
    explicit Installed(const Publishing& how)
        : s({CLIENT, UPDATE, PACK})
    {
        std::string client;
        // The three branches build the same five members, with Data/stored.bin kept uncompressed.
        // Only set_client writes the manifest entry itself; the other two write it by hand, with
        // the archive's SHA-256 and size.
        if (how.stream_written_client) {
            client = stream_written_zip({{"Wow.exe", "MZ client"},
                                         {"Data/common.MPQ", noise(300000, 1)},
                                         {"Data/stored.bin", noise(200000, 2)},
                                         {"Data/small.txt", "small text"},
                                         {"Data/big.MPQ", noise(300000, 3)}},
                                        {"Data/stored.bin"});
            // "PK\x07\x08" is the zip data descriptor signature; without it this case would test
            // nothing new.
            EXPECT_NE(client.find(std::string("PK\x07\x08", 4)), std::string::npos) << "no data descriptor";
            s.manifest["client"] = {{"url", CLIENT}, {"sha256", sha256_hex(client)}, {"size", client.size()}};
            s.server.put(CLIENT, client);
        } else if (how.zip64_client) {
            RawZipOptions zip64;
            zip64.zip64 = true;
            client = raw_zip({{"Wow.exe", "MZ client"},
                              {"Data/common.MPQ", noise(300000, 1)},
                              {"Data/stored.bin", noise(200000, 2), false},
                              {"Data/small.txt", "small text"},
                              {"Data/big.MPQ", noise(300000, 3)}},
                             zip64);
            s.manifest["client"] = {{"url", CLIENT}, {"sha256", sha256_hex(client)}, {"size", client.size()}};
            s.server.put(CLIENT, client);
        } else {
            client = s.set_client({{"Wow.exe", "MZ client"},
                                   {"Data/common.MPQ", noise(300000, 1)},
                                   {"Data/stored.bin", noise(200000, 2), ZipMember::Kind::file, true},
                                   {"Data/small.txt", "small text"},
                                   {"Data/big.MPQ", noise(300000, 3)}});
        }
        const std::string update =
            s.add_update("u1", {{"Data/common.MPQ", noise(250000, 4)}, {"Data/patch-1.MPQ", noise(1000, 5)}}, "u1.zip");
        const std::string pack = s.set_pack("minimal", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini"},
                                                        {"Interface/AddOns/Mini/big.blp", "blp"}});
        // The install runs before the chosen publishing is applied, so it always succeeds the
        // ordinary way.
        const JobResult installed = s.run();
        EXPECT_TRUE(installed.ok) << installed.message;
        // Kept for the test that compares the bytes asked for against the archive's size.
        archive_size = client.size();
        if (how.indexed) {
            publish_index(s, s.manifest["client"], client);
            publish_index(s, s.manifest["updates"][0], update);
            publish_index(s, s.manifest["addon_profiles"]["minimal"], pack);
        }
        if (!how.ranges) {
            s.server.refuse_ranges();
            for (const std::string& path : {CLIENT, UPDATE, PACK})
                s.server.ranged(path).ignore_range();
        }
        // Taken last, after the install and publishing, as the state each repair must bring back.
        original = digest_of(s.install);
    }

    fs::path file(const std::string& relative) const { return s.install / path_from_utf8(relative); }

    ContentScenario s;
    std::map<std::string, std::string> original;
    std::size_t archive_size = 0;
};

// PUBLISHING[0] is index with ranges; PUBLISHING[3] is directory with ranges refused.
const Publishing PUBLISHING[] = {
    {"index, ranges", true, true},
    {"index, ranges refused", true, false},
    {"directory, ranges", false, true},
    {"directory, ranges refused", false, false},
    {"zip64 client, index, ranges", true, true, true},
    {"zip64 client, directory, ranges", false, true, true},
#ifndef _WIN32 // written by python3 through a shell pipe
    {"stream-written client, index, ranges", true, true, false, true},
    {"stream-written client, directory, ranges", false, true, false, true},
    {"stream-written client, index, ranges refused", true, false, false, true},
#endif
};

} // namespace

TEST(RepairWorker, ThousandsAreSeparatedByCommas)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {2057, "2,057"}, {123456, "123,456"}, {1234567, "1,234,567"}};
    for (const auto& [number, text] : cases)
        EXPECT_EQ(thousands_text(number), text);
}

TEST(RepairWorker, RepairsEachKindOfDamageHoweverTheArchivesArePublished)
{
    struct Damage {
        const char* what;
        std::function<void(const Installed&)> apply;
    };
    const Damage damages[] = {
        {"missing stored member", [](const Installed& i) { fs::remove(i.file("Data/stored.bin")); }},
        {"truncated deflated member", [](const Installed& i) { fs::resize_file(i.file("Data/big.MPQ"), 1000); }},
        {"same size, other bytes", [](const Installed& i) { write_bytes(i.file("Data/small.txt"), "SMALL TEXT"); }},
        {"file an update replaced",
         [](const Installed& i) { write_bytes(i.file("Data/common.MPQ"), noise(250000, 99)); }},
        {"file only an update brought", [](const Installed& i) { fs::remove(i.file("Data/patch-1.MPQ")); }},
        {"pack file", [](const Installed& i) { write_bytes(i.file("Interface/AddOns/Mini/big.blp"), "BLP"); }},
    };
    for (const Publishing& how : PUBLISHING) {
        SCOPED_TRACE(how.what);
        Installed installed(how);
        // The damages hit the same install one after another, and each is repaired before the
        // next, so every run must find exactly one damaged file.
        for (const Damage& damage : damages) {
            SCOPED_TRACE(damage.what);
            damage.apply(installed);
            // Fails if a damage left the install as it was, since the repair would then prove
            // nothing.
            ASSERT_NE(digest_of(installed.s.install), installed.original);
            const JobResult result = run_repair(installed.s);
            EXPECT_TRUE(result.ok) << result.message;
            EXPECT_EQ(result.dones, 1);
            EXPECT_EQ(result.message.rfind("Repaired 1 file (", 0), 0u) << result.message;
            EXPECT_TRUE(has_line(result, "status Repairing 1 file ("));
            EXPECT_EQ(digest_of(installed.s.install), installed.original);
        }
        // No temporary files are left once every repair in this way of publishing has run.
        EXPECT_TRUE(tree_of(installed.s.temp_root).empty());
    }
}

TEST(RepairWorker, AnIntactInstallIsReportedAndThePlayersFilesAreLeftAlone)
{
    for (const Publishing& how : {PUBLISHING[0], PUBLISHING[3]}) {
        SCOPED_TRACE(how.what);
        Installed installed(how);
        // The screenshot, the player's own addon and WTF config are in no archive; the check below
        // shows the repair neither counts nor changes them.
        write_bytes(installed.file("Screenshots/shot.jpg"), "jpeg");
        write_bytes(installed.file("Interface/AddOns/Mine/Mine.toc"), "## Title: Mine");
        write_bytes(installed.file("WTF/Config.wtf"), "SET gxApi \"D3D11\"\n");
        const auto before = digest_of(installed.s.install);
        const JobResult result = run_repair(installed.s);
        EXPECT_TRUE(result.ok) << result.message;
        // Wow.exe, four data files, one brought by the update, two of the pack.
        EXPECT_EQ(result.message, "All 8 files are intact.");
        EXPECT_TRUE(has_line(result, "status Checking files... (0 of 8)"));
        EXPECT_TRUE(has_line(result, "status Checking files... (8 of 8)"));
        EXPECT_EQ(digest_of(installed.s.install), before);
    }
}

TEST(RepairWorker, FetchesOnlyTheDamagedMembersBytesWhenRangesAreServed)
{
    Installed installed(PUBLISHING[0]);
    // Requests made while installing are counted here, so only the repair's requests are summed
    // below.
    const std::size_t install_requests = installed.s.server.ranged(CLIENT).requests().size();
    const std::size_t update_requests = installed.s.server.ranged(UPDATE).requests().size();
    fs::remove(installed.file("Data/small.txt"));
    const JobResult result = run_repair(installed.s);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(digest_of(installed.s.install), installed.original);
    const std::vector<RangeServer::Seen> seen = installed.s.server.ranged(CLIENT).requests();
    ASSERT_GT(seen.size(), install_requests);
    long long asked = 0;
    for (std::size_t i = install_requests; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].range);
        const auto dash = seen[i].range.find('-');
        // Each range must be "bytes=a-b" with an end; its length is b - a + 1, and substr(6) skips
        // "bytes=". For "bytes=100-199" that adds 100.
        ASSERT_EQ(seen[i].range.rfind("bytes=", 0), 0u);
        ASSERT_NE(dash, std::string::npos);
        ASSERT_LT(dash + 1, seen[i].range.size());
        asked += std::stoll(seen[i].range.substr(dash + 1)) - std::stoll(seen[i].range.substr(6, dash - 6)) + 1;
    }
    // Fetching small.txt, ten bytes of text, must cost under a tenth of the client archive.
    EXPECT_LT(asked, static_cast<long long>(installed.archive_size) / 10);
    // small.txt comes only from the client, so the update archive is not asked again.
    EXPECT_EQ(installed.s.server.ranged(UPDATE).requests().size(), update_requests);
}

TEST(RepairWorker, AnIndexThatDoesNotMatchItsHashChangesNothing)
{
    Installed installed(PUBLISHING[0]);
    // The published index no longer matches this hash, so the job must stop before touching the
    // install, leaving small.txt missing.
    installed.s.manifest["client"]["index_sha256"] = sha256_hex("another index");
    fs::remove(installed.file("Data/small.txt"));
    const auto before = digest_of(installed.s.install);
    const JobResult result = run_repair(installed.s);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.dones, 1);
    EXPECT_EQ(result.message,
              "The index " + installed.s.server.base_url() + CLIENT + ".index.json does not match the manifest.");
    EXPECT_EQ(digest_of(installed.s.install), before);
}

TEST(RepairWorker, RewritesTheRealmlist)
{
    Installed installed(PUBLISHING[0]);
    // Both realmlist modes serve the same text, so the check holds whichever mode the config
    // picks.
    for (const std::string mode : {"lan", "tailscale"})
        installed.s.server.put("/realmlist/" + mode + ".wtf", "set realmlist repaired.example\n");
    const JobResult result = run_repair(installed.s);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(read_bytes(installed.file("Data/enUS/realmlist.wtf")), "set realmlist repaired.example\n");
}

TEST(RepairWorker, NeedsAnInstalledClient)
{
    ContentScenario s;
    s.set_client({{"Wow.exe", "MZ"}});
    // s.run() is never called, so there is no recorded install, only a stray data file.
    write_bytes(s.install / "Data" / "common.MPQ", "mpq");
    const JobResult result = run_repair(s);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.dones, 1);
    EXPECT_NE(result.message.find("there is no installed client to repair"), std::string::npos) << result.message;
    // The job leaves the folder exactly as it found it.
    EXPECT_EQ(tree_of(s.install), (std::vector<std::string>{"Data", "Data/common.MPQ"}));
}

TEST(RepairWorker, AStopEndsTheJobWithoutRepairing)
{
    Installed installed(PUBLISHING[0]);
    fs::remove(installed.file("Data/small.txt"));
    const auto before = digest_of(installed.s.install);
    installed.s.publish();
    DeliveryConfig config = installed.s.config();
    WorkerSignals notifier;
    JobRecorder recorder(notifier, Qt::DirectConnection);
    // Stopped while the files are checked.
    QObject::connect(&notifier, &WorkerSignals::status, &notifier, [&config](const QString& text) {
        if (text.startsWith(QStringLiteral("Checking files")))
            config.stop->store(true);
    });
    RepairWorker worker(installed.s.install, &notifier, config);
    worker.run();
    EXPECT_EQ(recorder.done_count(), 1);
    EXPECT_FALSE(recorder.ok());
    EXPECT_EQ(recorder.message(), "Stopped.");
    EXPECT_EQ(digest_of(installed.s.install), before);
}

TEST(RepairWorker, APackReplacedOnTheServerIsLeftToTheNextUpdate)
{
    Installed installed(PUBLISHING[0]);
    write_bytes(installed.file("Interface/AddOns/Mini/big.blp"), "BLP");
    // The pack now on the server is another one, so the damaged big.blp is not checked against it;
    // the install keeps "BLP" and the count drops to 6.
    installed.s.set_pack("minimal", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini 2"}});
    const auto before = digest_of(installed.s.install);
    const JobResult result = run_repair(installed.s);
    EXPECT_TRUE(result.ok) << result.message;
    // Wow.exe, four data files and the one the update brought; no pack file.
    EXPECT_EQ(result.message, "All 6 files are intact.");
    EXPECT_EQ(digest_of(installed.s.install), before);
}
