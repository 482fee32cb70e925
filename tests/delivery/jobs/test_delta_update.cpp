// Updates published with an index, binary patches and deletions, applied member by member: a player fetches only
// what the folder lacks, and whatever is refused leaves the folder as it was.
#include "archive_index.h"
#include "binary_patch.h"
#include "config_store.h"
#include "file_commit.h"
#include "folder_lock.h"
#include "free_space.h"
#include "install_worker.h"
#include "kept_members.h"
#include "path_text.h"
#include "small_disk.h"
#include "test_install_worker_fixture.h"
#include "update_check_worker.h"
#include "update_delta.h"

#include <QSignalSpy>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// `bytes` with a few short runs replaced, as a game archive with a few blocks rebuilt.
std::string edited(std::string bytes, unsigned seed)
{
    for (const std::size_t at : {bytes.size() / 5, bytes.size() / 2, bytes.size() - 3000})
        bytes.replace(at, 1500, noise(1500, seed++));
    return bytes;
}

struct Release {
    Files files;              // added or changed
    Files patch_from;         // name: the published bytes its patch applies to
    Files deletions;          // name: the published bytes
    bool wrong_patch = false; // the patches make other bytes than the members
};

const std::string BIG = "Data/patch-3.MPQ";

class DeltaUpdate : public ::testing::Test {
protected:
    DeltaUpdate()
        : s({"/updates/r1.zip", "/updates/r2.zip"})
    {
        s.set_pack("minimal", {{"Interface/AddOns/A/A.toc", "## Title: A"}});
    }

    // Publishes update `id` at /updates/ID.zip with its index, patches and deletions.
    void add_release(const std::string& id, const Release& release)
    {
        QTemporaryDir dir;
        const fs::path root = to_path(dir.path());
        std::vector<ZipMember> members;
        std::vector<IndexedPatch> patches;
        for (const auto& [name, bytes] : release.files) {
            members.push_back({name, bytes});
            const auto base = release.patch_from.find(name);
            if (base == release.patch_from.end())
                continue;
            write_bytes(root / "base", base->second);
            write_bytes(root / "target", release.wrong_patch ? edited(bytes, 99) : bytes);
            const std::string patch = *make_binary_patch(root / "base", root / "target", bytes.size());
            const std::string member = PATCH_FOLDER + name + ".zst";
            members.push_back({member, patch, ZipMember::Kind::file, true});
            patches.push_back({name, member, sha256_hex(base->second), base->second.size(), sha256_hex(bytes)});
        }
        const std::string archive = zip_bytes(members);
        write_bytes(root / "archive.zip", archive);
        ArchiveIndex index = index_archive(root / "archive.zip");
        index.patches = patches;
        const std::string index_text = archive_index_text(index);
        const std::string url = "/updates/" + id + ".zip";
        Settings entry = {{"id", id},
                          {"name", "Release " + id},
                          {"url", url},
                          {"sha256", sha256_hex(archive)},
                          {"size", archive.size()},
                          {"released_at", "2025-03-01T12:00:00+00:00"},
                          {"index_url", url + ".index.json"},
                          {"index_sha256", sha256_hex(index_text)}};
        for (const auto& [name, bytes] : release.deletions)
            entry["deletions"].push_back({{"path", name}, {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}});
        s.manifest["updates"].push_back(entry);
        s.server.put(url, archive);
        s.server.put(url + ".index.json", index_text);
        indexes[id] = index;
    }

    void install(const Files& files)
    {
        put_client_exe(s.install);
        for (const auto& [name, bytes] : files)
            write_bytes(s.install / path_from_utf8(name), bytes);
    }

    // The archive files of the install folder: what the job writes itself aside.
    Files folder() const
    {
        Files files;
        for (const auto& [name, bytes] : game_files(s.install)) {
            if (bytes != "<dir>" && name != "Wow.exe" && name.rfind("Data/enUS/", 0) != 0 &&
                name.rfind("Interface/", 0) != 0)
                files[name] = bytes;
        }
        return files;
    }

    // Bytes of update `id`'s archive the job asked for since request `since`, the one-byte probe aside.
    long long fetched(const std::string& id, std::size_t since = 0)
    {
        long long total = 0;
        const std::vector<RangeServer::Seen> requests = s.server.ranged("/updates/" + id + ".zip").requests();
        for (std::size_t i = since; i < requests.size(); ++i) {
            const RangeServer::Seen& seen = requests[i];
            if (seen.range.empty()) {
                total += static_cast<long long>(s.server.ranged("/updates/" + id + ".zip").content().size());
                continue;
            }
            const auto dash = seen.range.find('-');
            const long long from = std::stoll(seen.range.substr(6, dash - 6));
            const long long to = std::stoll(seen.range.substr(dash + 1));
            if (to > from)
                total += to - from + 1;
        }
        return total;
    }

    const IndexedMember& member(const std::string& id, const std::string& name) const
    {
        for (const IndexedMember& m : indexes.at(id).members) {
            if (m.name == name)
                return m;
        }
        throw std::runtime_error("no member " + name);
    }

    ContentScenario s;
    std::map<std::string, ArchiveIndex> indexes;
};

const Files BASE = {{BIG, noise(300000, 1)}, {"a.txt", "alpha"}, {"old.txt", "old"}, {"keep.txt", "keep"}};

Release first_release()
{
    return {{{BIG, edited(BASE.at(BIG), 10)}, {"a.txt", "alpha 2"}, {"new.txt", "new"}},
            {{BIG, BASE.at(BIG)}},
            {{"old.txt", "old"}}};
}

Files after(Files files, const Release& release)
{
    for (const auto& [name, bytes] : release.files)
        files[name] = bytes;
    for (const auto& [name, bytes] : release.deletions)
        files.erase(name);
    return files;
}

// One release, players in four states: each ends with the release's files, having fetched only what it lacked, and a
// file the player changed that the release deletes stays.
TEST_F(DeltaUpdate, EachPlayerFetchesOnlyWhatTheFolderLacks)
{
    const Release release = first_release();
    const Files published = after(BASE, release);
    struct Case {
        const char* name;
        Files folder;
        Files expected;
        const char* fetches; // "patch", "member" (the big file whole) or "nothing"
    };
    Files other_big = BASE;
    other_big[BIG] = noise(300000, 7);
    Files edited_old = BASE;
    edited_old["old.txt"] = "my own notes";
    Files kept = published;
    kept["old.txt"] = "my own notes";
    const Case cases[] = {
        {"up to date", BASE, published, "patch"},
        {"has the release already", published, published, "nothing"},
        {"big file not the patch's base", other_big, published, "member"},
        {"edited a deleted file", edited_old, kept, "patch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save_config(Settings::object());
        fs::remove_all(s.install);
        s.manifest["updates"] = Settings::array();
        add_release("r1", release);
        s.publish();
        install(c.folder);
        const std::size_t requests_before = s.server.ranged("/updates/r1.zip").requests().size();
        const JobResult result = s.run();
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(folder(), c.expected);
        const long long big_member = static_cast<long long>(member("r1", BIG).length);
        const long long bytes = fetched("r1", requests_before);
        if (std::string(c.fetches) == "nothing")
            EXPECT_EQ(bytes, 0);
        else if (std::string(c.fetches) == "patch")
            EXPECT_LT(bytes, big_member / 4);
        else
            EXPECT_GT(bytes, big_member);
        EXPECT_TRUE(load_config()["applied_updates"].contains("r1"));
    }
}

// Two releases behind: the patches apply one after the other; a file the second release changes again whole is
// fetched once, from the second; a file the first deletes and the second publishes again is not removed first.
TEST_F(DeltaUpdate, TwoReleasesBehindApplyInOrderAndFetchAFileChangedTwiceOnce)
{
    Files base = BASE;
    base["c.bin"] = noise(200000, 3);
    base["back.txt"] = "back";
    install(base);
    Release first = first_release();
    first.files["c.bin"] = noise(200000, 4);
    first.deletions["back.txt"] = "back";
    Release second{{{BIG, edited(first.files.at(BIG), 20)}, {"c.bin", noise(200000, 5)}, {"back.txt", "back"}},
                   {{BIG, first.files.at(BIG)}},
                   {}};
    add_release("r1", first);
    add_release("r2", second);
    s.publish();

    const JobResult result = s.run();

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(folder(), after(after(base, first), second));
    // c.bin comes only from the second release; the big file only as two patches.
    EXPECT_LT(fetched("r1"), static_cast<long long>(member("r1", "c.bin").length));
    EXPECT_LT(fetched("r1") + fetched("r2"), static_cast<long long>(member("r2", BIG).length) / 4 +
                                                 static_cast<long long>(member("r2", "c.bin").length) + 4096);
    const Settings applied = load_config()["applied_updates"];
    EXPECT_TRUE(applied.contains("r1") && applied.contains("r2"));
}

// A patch that makes other bytes than its member, a server that cuts the patch's transfer: the job fails, the folder
// is all old, and the release stays pending.
TEST_F(DeltaUpdate, ARefusedPatchOrACutTransferLeavesTheFolderAllOld)
{
    Release wrong = first_release();
    wrong.wrong_patch = true;
    add_release("r1", wrong);
    s.publish();
    install(BASE);

    JobResult result = s.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "The patch for patch-3.MPQ does not give the published file.");
    EXPECT_EQ(folder(), BASE);
    EXPECT_FALSE(load_config().value("applied_updates", Settings::object()).contains("r1"));

    s.manifest["updates"] = Settings::array();
    add_release("r1", first_release());
    s.publish();
    // The job's first request is the probe; its second fetches the patch, and each time it is asked again it is cut.
    RangeServer& archive = s.server.ranged("/updates/r1.zip");
    for (int attempt = 0; attempt < DOWNLOAD_ATTEMPTS; ++attempt)
        archive.cut(static_cast<int>(archive.requests().size()) + 2 + attempt, 100);
    result = s.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(folder(), BASE);
    for (const auto& entry : fs::directory_iterator(s.install))
        EXPECT_FALSE(to_qstring(entry.path().filename()).startsWith(QStringLiteral(".emberhollow-staging-")));

    result = s.run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(folder(), after(BASE, first_release()));
}

// Without ranges the archive comes whole, once, and the deletions still apply.
TEST_F(DeltaUpdate, AServerWithoutRangesSendsTheWholeArchiveOnce)
{
    add_release("r1", first_release());
    s.publish();
    s.server.ranged("/updates/r1.zip").ignore_range();
    install(BASE);

    const JobResult result = s.run();

    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(folder(), after(BASE, first_release()));
    int whole = 0;
    for (const RangeServer::Seen& seen : s.server.ranged("/updates/r1.zip").requests())
        whole += seen.range.empty() ? 1 : 0;
    EXPECT_EQ(whole, 1);
}

// Before the player presses UPDATE, the check says what the update will fetch: here the patch and two small files,
// and one file removed.
TEST_F(DeltaUpdate, TheCheckSaysWhatTheUpdateWillFetch)
{
    add_release("r1", first_release());
    s.publish();
    install(BASE);
    UpdateCheckSignals notifier;
    QSignalSpy spy(&notifier, &UpdateCheckSignals::result);
    UpdateCheckWorker check(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, s.config());
    check.install_dir = s.install;
    check.run();

    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    const std::uint64_t bytes = member("r1", PATCH_FOLDER + BIG + ".zst").length + member("r1", "a.txt").length +
                                member("r1", "new.txt").length;
    EXPECT_EQ(spy.at(0).at(1).toString().toStdString(), update_ready_text(4, bytes));
    EXPECT_EQ(fetched("r1"), 0) << "the check reads indexes, not archives";
}

// Fetched ahead of time, the update's members wait in the kept members and no game file changes; the next check says
// nothing is left to download, and the update then fetches nothing but its probe.
TEST_F(DeltaUpdate, ADownloadAheadOfTimeChangesNoGameFileAndLeavesTheUpdateNothingToFetch)
{
    add_release("r1", first_release());
    s.publish();
    install(BASE);
    UpdateCheckSignals notifier;
    QSignalSpy spy(&notifier, &UpdateCheckSignals::result);
    UpdateCheckWorker ahead(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, s.config());
    ahead.install_dir = s.install;
    ahead.prefetch_stop = std::make_shared<StopFlag>(false);
    ahead.run();
    EXPECT_EQ(folder(), BASE);
    EXPECT_GT(fetched("r1"), 0);

    UpdateCheckWorker again(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, s.config());
    again.install_dir = s.install;
    again.run();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(1).toString().toStdString(), update_ready_text(4, 0));

    const std::size_t before = s.server.ranged("/updates/r1.zip").requests().size();
    const JobResult result = s.run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(folder(), after(BASE, first_release()));
    EXPECT_LE(fetched("r1", before), 1) << "more than the probe";
    EXPECT_FALSE(fs::exists(s.install / ".emberhollow-kept"));
}

// A disk whose free space, less the margin, cannot hold what the update stages (the 300 kB file its patch makes, the
// patch and two small files): the update is refused before a byte of it is fetched, with the free-space check's
// words, and the folder is all old; with room for it, the same update goes through.
TEST_F(DeltaUpdate, AnUpdateThatDoesNotFitTheDiskIsRefusedBeforeItFetches)
{
    // The folder above the install folder, so that what fills the disk is no file of the install.
    const SmallDisk disk(s.install.parent_path(), 96 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted here";
    add_release("r1", first_release());
    s.publish();
    install(BASE);
    disk.fill_until(FREE_SPACE_MARGIN + 200000);

    JobResult result = s.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.rfind("Not enough free space on ", 0), 0u) << result.message;
    EXPECT_NE(result.message.find(" needed, "), std::string::npos) << result.message;
    EXPECT_EQ(fetched("r1"), 0);
    EXPECT_EQ(folder(), BASE);
    EXPECT_FALSE(load_config().value("applied_updates", Settings::object()).contains("r1"));

    disk.empty_filler();
    disk.fill_until(FREE_SPACE_MARGIN + 2000000);
    result = s.run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(folder(), after(BASE, first_release()));
}

// The check passes, then another program fills the disk before the update has staged its files (a member it fetches,
// the file a patch makes): the update ends with the free-space check's words, nothing it staged stays, and the folder
// is all old; once there is room again, it goes through.
TEST_F(DeltaUpdate, ADiskThatFillsDuringTheUpdateEndsItWithTheFolderAllOld)
{
    // The folder above the install folder, so that what fills the disk is no file of the install.
    const SmallDisk disk(s.install.parent_path(), 96 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted here";
    Release big_member = first_release();
    big_member.files["Data/new.MPQ"] = noise(600000, 30);
    struct Case {
        const char* name;
        Release release;
        std::uint64_t left; // what the other program leaves free
    };
    const Case cases[] = {
        {"a member", big_member, 200000},
        {"the file a patch makes", first_release(), 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save_config(Settings::object());
        fs::remove_all(s.install);
        s.manifest["updates"] = Settings::array();
        add_release("r1", c.release);
        s.publish();
        install(BASE);
        DeliveryConfig config = s.config();
        bool filled = false;
        config.free_space = [&](const fs::path& folder) {
            const std::optional<DiskSpace> space = disk_space_of(folder);
            if (!filled)
                disk.fill_until(c.left);
            filled = true;
            return space;
        };

        JobResult result = run_job(s.install, QStringLiteral("minimal"), config);
        EXPECT_TRUE(filled);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message.rfind("Not enough free space on ", 0), 0u) << result.message;
        EXPECT_EQ(folder(), BASE);
        for (const auto& entry : fs::directory_iterator(s.install))
            EXPECT_FALSE(to_qstring(entry.path().filename()).startsWith(FileCommit::STAGING_PREFIX));
        EXPECT_FALSE(load_config().value("applied_updates", Settings::object()).contains("r1"));

        disk.empty_filler();
        result = s.run();
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(folder(), after(BASE, c.release));
    }
}

// The download ahead of time keeps to the disk's free space less the margin: it fetches the members that fit, in
// order, and stops quietly before the first that would not; with no room it fetches nothing.
TEST_F(DeltaUpdate, ADownloadAheadOfTimeStopsBeforeTheMemberThatWouldNotFit)
{
    add_release("r1", first_release());
    s.publish();
    install(BASE);
    const IndexedMember& a = member("r1", "a.txt");
    const IndexedMember& added = member("r1", "new.txt");
    const IndexedMember& patch = member("r1", PATCH_FOLDER + BIG + ".zst");
    ASSERT_GT(patch.size, 4 * (a.size + added.size));
    struct Case {
        const char* name;
        long long room; // beyond the margin; twice the small files, should their kept copies cost room too
        std::vector<const IndexedMember*> kept;
    };
    const Case cases[] = {
        {"no room", 0, {}},
        {"room for the small files", static_cast<long long>(2 * (a.size + added.size)), {&a, &added}},
        {"room for everything", 10 << 20, {&a, &added, &patch}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeptMembers kept(s.install);
        kept.clear();
        DeliveryConfig config = s.config();
        config.free_space = [&](const fs::path&) {
            return std::optional<DiskSpace>(DiskSpace{"disk", "D:\\", FREE_SPACE_MARGIN + c.room});
        };
        UpdateCheckSignals notifier;
        UpdateCheckWorker ahead(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, config);
        ahead.install_dir = s.install;
        ahead.prefetch_stop = std::make_shared<StopFlag>(false);
        ahead.run();
        for (const IndexedMember* m : {&a, &added, &patch}) {
            SCOPED_TRACE(m->name);
            EXPECT_EQ(kept.holds(m->size, m->sha256), std::count(c.kept.begin(), c.kept.end(), m) == 1);
        }
        EXPECT_EQ(folder(), BASE);
    }
}

// While a job holds the folder (this launcher's, or another's), the download ahead of time fetches nothing; the next
// minute, with the folder free, it does.
TEST_F(DeltaUpdate, ADownloadAheadOfTimeWaitsForAFolderAJobHolds)
{
    add_release("r1", first_release());
    s.publish();
    install(BASE);
    const auto fetch_ahead = [&] {
        UpdateCheckSignals notifier;
        UpdateCheckWorker ahead(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, s.config());
        ahead.install_dir = s.install;
        ahead.prefetch_stop = std::make_shared<StopFlag>(false);
        ahead.run();
    };
    FolderLock job(s.install);
    job.lock(nullptr);
    fetch_ahead();
    EXPECT_EQ(fetched("r1"), 0);
    EXPECT_EQ(KeptMembers(s.install).bytes(), 0u);

    job.unlock();
    fetch_ahead();
    EXPECT_GT(fetched("r1"), 0);
    EXPECT_GT(KeptMembers(s.install).bytes(), 0u);
    EXPECT_EQ(folder(), BASE);
}

// A job started while another holder (a download ahead of time, another launcher) has the folder waits for it,
// saying so, and leaves the staging folder there alone meanwhile; once it holds the folder it clears what was left
// and updates.
TEST_F(DeltaUpdate, AJobWaitsForTheFolderAndRecoversOnlyOnceItHoldsIt)
{
    add_release("r1", first_release());
    s.publish();
    install(BASE);
    const fs::path staging = s.install / (std::string(FileCommit::STAGING_PREFIX) + "ahead");
    write_bytes(staging / "0", "staged by the other holder");
    FolderLock other(s.install);
    other.lock(nullptr);

    WorkerSignals notifier;
    JobRecorder recorder(notifier, Qt::DirectConnection);
    bool waited_with_staging = false;
    QObject::connect(
        &notifier, &WorkerSignals::status, &notifier,
        [&](const QString& text) {
            if (text != QLatin1String(FOLDER_BUSY_TEXT))
                return;
            waited_with_staging = fs::exists(staging / "0");
            other.unlock();
        },
        Qt::DirectConnection);
    InstallerWorker job(s.install, QStringLiteral("minimal"), &notifier, s.config());
    job.run();

    EXPECT_TRUE(waited_with_staging);
    ASSERT_TRUE(recorder.ok()) << recorder.message();
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(folder(), after(BASE, first_release()));
}

// The planner's words for the player before an update starts.
TEST(UpdateDeltaText, SaysHowManyFilesAndHowMuch)
{
    EXPECT_EQ(update_ready_text(3, 1200000), "Update ready: 3 files, 1.2 MB");
    EXPECT_EQ(update_ready_text(1, 512), "Update ready: 1 file, 512 B");
    EXPECT_EQ(update_ready_text(2, 0), "Update ready: 2 files, nothing to download");
}

} // namespace
