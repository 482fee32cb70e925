/*
 * Tests the staged swap that FileCommit makes in an install folder. Each test stages new bytes
 * through stage(), queues removals with remove(), calls commit(), and compares snapshot(root) with
 * a tree built from a file map. A swap that fails part-way, a commit that is dropped uncommitted,
 * a foreign staging folder and a forged journal must each leave the folder as it was, or as
 * finish_interrupted_commits makes it. The replace-file helpers are checked for which rename
 * errors they retry, the retry waits, the failure text and read-only files. The killed-commit test
 * sends the commit_child helper one "ROOT STEP" line per kill and requires the recovered folder to
 * be the all-old or the all-new tree.
 */
#include "commit_child_files.h"
#include "config_store.h"
#include "file_commit.h"
#include "file_open.h"
#include "launcher_error.h"
#include "path_text.h"
#include "replace_file.h"
#include "test_home.h"
#include "zip_builder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace fs = std::filesystem;

namespace {

using Files = std::map<fs::path, std::string>;

// Creates each file's parent folders first, so nested names such as Data/New/c.txt can be written
// into a root that does not exist yet.
void write_tree(const fs::path& root, const Files& files)
{
    for (const auto& [name, bytes] : files) {
        fs::create_directories((root / name).parent_path());
        write_bytes(root / name, bytes);
    }
}

// Writes the files into a throwaway temporary folder and snapshots it, so the expected tree has
// exactly the format that snapshot() gives for the folder under test.
std::map<std::string, std::string> expected_tree(const Files& files)
{
    QTemporaryDir dir;
    write_tree(to_path(dir.path()), files);
    return snapshot(to_path(dir.path()));
}

// Stages `files` and commits them into `root`.
void commit_files(const fs::path& root, const Files& files)
{
    FileCommit commit(root);
    // The test writes the bytes to the path that stage() returns; the file under root changes only
    // at commit().
    for (const auto& [name, bytes] : files)
        write_bytes(commit.stage(root / name), bytes);
    commit.commit();
}

// base is taken by value, so the caller's map is left as it was. A name in over replaces the same
// name in base: merged(old_files, new_files) has a.txt = "new a" and keeps keep.txt = "kept".
Files merged(Files base, const Files& over)
{
    for (const auto& [name, bytes] : over)
        base[name] = bytes;
    return base;
}

class FileCommitTest : public ::testing::Test {
protected:
    // Clears any step hook after each test, so a hook cannot fire in a later test's commit.
    void TearDown() override { FileCommit::set_step_hook({}); }

    QTemporaryDir tmp;
    // A subfolder that does not exist yet, so a test can see whether a commit makes it or takes it
    // away again.
    fs::path root = to_path(tmp.path()) / "install";
    const Files old_files = {{"a.txt", "old a"}, {"Data/b.txt", "old b"}, {"keep.txt", "kept"}};
};

} // namespace

TEST_F(FileCommitTest, SwapsEveryFileInAndLeavesNothingBehind)
{
    write_tree(root, old_files);
    // keep.txt is left out, so it must come through the swap unchanged, while Data/New is a folder
    // the commit must create.
    const Files new_files = {{"a.txt", "new a"}, {"Data/b.txt", "new b"}, {"Data/New/c.txt", "new c"}};
    commit_files(root, new_files);
    EXPECT_EQ(snapshot(root), expected_tree(merged(old_files, new_files)));

    // A removal of a file that is gone meanwhile is no failure.
    FileCommit commit(root);
    commit.remove(root / "keep.txt");
    commit.remove(root / "gone.txt");
    commit.commit();
    // gone.txt never existed, so only keep.txt drops out of the expected tree.
    Files after = merged(old_files, new_files);
    after.erase("keep.txt");
    EXPECT_EQ(snapshot(root), expected_tree(after));
}

// A swap that fails half-way (a folder where a later file should go) puts back every file it replaced or removed,
// and removes the folders it made.
TEST_F(FileCommitTest, AFailedSwapPutsTheOldFilesBack)
{
    write_tree(root, old_files);
    // A folder named z.txt, and not empty, stands where the staged z.txt must go, so that file
    // cannot be moved into place.
    fs::create_directories(root / "z.txt" / "in the way");
    // before includes the folder that is in the way, so putting files back must leave it where it
    // is.
    const auto before = snapshot(root);
    try {
        FileCommit commit(root);
        commit.remove(root / "Data/b.txt");
        for (const auto& [name, bytes] : Files{{"a.txt", "new a"}, {"Data/New/c.txt", "new c"}, {"z.txt", "new z"}})
            write_bytes(commit.stage(root / name), bytes);
        commit.commit();
        ADD_FAILURE() << "the commit succeeded";
    } catch (const LauncherError& error) {
        // The error must name the file whose move failed.
        EXPECT_NE(std::string(error.what()).find("z.txt"), std::string::npos) << error.what();
    }
    EXPECT_EQ(snapshot(root), before);
}

// Another staging folder in the install folder may be in use (a download ahead of time, another launcher's job): a
// commit, which holds no lock of its own, leaves it alone, journal and all. Recovery is for the lock's holder.
TEST_F(FileCommitTest, ACommitLeavesOtherStagingFoldersAlone)
{
    write_tree(root, old_files);
    // The name carries STAGING_PREFIX, as FileCommit's own folders do. Its "swapping" journal
    // would move old-0 back over a.txt if a commit acted on it.
    const fs::path other = root / (std::string(FileCommit::STAGING_PREFIX) + "other");
    write_bytes(other / "old-0", "moved aside by another swap");
    write_bytes(other / "journal.json",
                R"({"state": "swapping", "files": [{"target": "a.txt", "existed": true}], "folders": []})");
    const auto theirs = snapshot(other);
    commit_files(root, {{"a.txt", "new a"}});
    EXPECT_EQ(read_bytes(root / "a.txt"), "new a");
    EXPECT_EQ(snapshot(other), theirs);
}

TEST_F(FileCommitTest, AnUncommittedStagingFolderGoesAndANewRootIsRemovedAgain)
{
    {
        FileCommit commit(root);
        write_bytes(commit.stage(root / "a.txt"), "new a");
    }
    // root did not exist before the FileCommit; dropping the commit without commit() takes away
    // both the staging folder and root.
    EXPECT_FALSE(fs::exists(root));
}

// A journal is read back from the install folder: what it names outside that folder is never touched.
TEST_F(FileCommitTest, AJournalNamingPathsOutsideTheFolderIsIgnored)
{
    write_tree(root, old_files);
    const fs::path outside = root.parent_path() / "outside.txt";
    write_bytes(outside, "not ours");
    // The journal names a path relative to the parent, an absolute path and ".." as a folder.
    const fs::path staging = root / (std::string(FileCommit::STAGING_PREFIX) + "hostile");
    fs::create_directories(staging);
    write_bytes(staging / "old-0", "planted");
    write_bytes(staging / "journal.json",
                R"({"state": "swapping", "files": [{"target": "../outside.txt", "existed": true}, )"
                R"({"target": "/etc/hostname", "existed": false}], "folders": [".."]})");
    EXPECT_TRUE(finish_interrupted_commits(root));
    EXPECT_EQ(read_bytes(outside), "not ours");
    // The tree equals old_files exactly, so the forged staging folder is gone and old-0 was placed
    // nowhere in root.
    EXPECT_EQ(snapshot(root), expected_tree(old_files));
}

TEST(ReplaceFile, RetriesOnlyWhatAnotherProgramsHoldExplains)
{
    struct Case {
        std::error_code error;
        bool windows;
        bool retry;
    };
    // The same value 32 is retried only when windows is true, so the platform flag decides how a
    // code is read.
    const Case cases[] = {
        {{32, std::system_category()}, true, true},   // sharing violation
        {{33, std::system_category()}, true, true},   // lock violation
        {{5, std::system_category()}, true, true},    // access denied: open for deletion, or scanned
        {{2, std::system_category()}, true, false},   // not found
        {{112, std::system_category()}, true, false}, // disk full
        {{32, std::system_category()}, false, false}, // EPIPE elsewhere
        {std::make_error_code(std::errc::permission_denied), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.value());
        EXPECT_EQ(rename_may_succeed_later(c.error, c.windows), c.retry);
    }
    std::chrono::milliseconds total{0};
    int attempts = 0;
    // Sums the waits until rename_retry_wait returns an empty optional; attempts count from 1.
    for (int attempt = 1; const auto wait = rename_retry_wait(attempt); ++attempt) {
        total += *wait;
        ++attempts;
    }
    EXPECT_EQ(rename_retry_wait(1), std::chrono::milliseconds(50));
    EXPECT_GE(total, std::chrono::seconds(3));
    EXPECT_LE(total, std::chrono::seconds(10));
    EXPECT_GE(attempts, 5);

    // A held file's message names its path and mentions antivirus; a not-found error on another
    // platform does not.
    const std::string held =
        replace_failure_message(QStringLiteral("C:\\Games\\Wow.exe"), {32, std::system_category()}, true);
    EXPECT_NE(held.find("C:\\Games\\Wow.exe"), std::string::npos) << held;
    EXPECT_NE(held.find("antivirus"), std::string::npos) << held;
    EXPECT_EQ(replace_failure_message(QStringLiteral("x"), {2, std::system_category()}, false).find("antivirus"),
              std::string::npos);
}

TEST(ReplaceFile, ReadOnlyFilesAreReplacedAndRemoved)
{
    QTemporaryDir tmp;
    const fs::path root = to_path(tmp.path()) / "install";
    write_tree(root, {{"Data/enUS/realmlist.wtf", "old"}, {"Data/locked.MPQ", "locked"}});
    // realmlist.wtf loses every write bit, yet the commit must still replace it.
    fs::permissions(root / "Data/enUS/realmlist.wtf",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::permissions(root / "Data/locked.MPQ", fs::perms::owner_write, fs::perm_options::remove);
    commit_files(root, {{"Data/enUS/realmlist.wtf", "new"}});
    EXPECT_EQ(read_bytes(root / "Data/enUS/realmlist.wtf"), "new");
    clear_read_only(root / "Data/locked.MPQ");
    EXPECT_NE(fs::status(root / "Data/locked.MPQ").permissions() & fs::perms::owner_write, fs::perms::none);
    // Write permission is taken away again, so remove_tree must deal with a read-only file itself.
    fs::permissions(root / "Data/locked.MPQ", fs::perms::owner_write, fs::perm_options::remove);
    remove_tree(root / "Data");
    EXPECT_FALSE(fs::exists(root / "Data"));
}

#ifdef Q_OS_WIN
TEST(KilledCommit, LeavesTheFolderAllOldOrAllNew)
{
    // The test forks, which this platform lacks.
    GTEST_SKIP() << "the committing process is forked and killed with SIGKILL";
}
#else
// A launcher killed at any step of a swap, or at a random moment of staging and swapping, leaves a folder that the
// next start makes all old or all new.
TEST(KilledCommit, LeavesTheFolderAllOldOrAllNew)
{
    QTemporaryDir tmp;
    const fs::path root = to_path(tmp.path()) / "install";
    const auto old_tree = expected_tree(commit_child_old_files());
    Files after = merged(commit_child_old_files(), commit_child_new_files());
    after.erase(commit_child_removed_file());
    // The new tree is the old files overlaid with the new ones, less the removed file.
    const auto new_tree = expected_tree(after);

    QProcess child;
    // COMMIT_CHILD is the helper's path. One helper runs for every round, because it forks anew
    // for each line it reads.
    child.start(QString::fromUtf8(COMMIT_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
    // Sends "ROOT STEP" and waits up to 30 s for each chunk of a full line. On a timeout the
    // helper's stderr comes back as the answer, which fails the check below.
    const auto ask = [&](long step) {
        child.write(QByteArray::fromStdString(utf8_file_name(root) + " " + std::to_string(step) + "\n"));
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(30000))
                return std::string("no answer: ") + child.readAllStandardError().toStdString();
        }
        return child.readLine().trimmed().toStdString();
    };

    // A fixed seed makes the random delays repeat from run to run; the trace reports it on
    // failure.
    const unsigned seed = 20261217;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay_us(0, 20000);
    std::vector<long> kills;
    // The helper kills itself when the step hook reports this step; a step the commit never
    // reports lets it finish.
    for (long step = 0; step < 12; ++step)
        kills.push_back(step);
    for (int i = 0; i < 36; ++i)
        kills.push_back(-delay_us(random) - 1);
    int saw_old = 0;
    int saw_new = 0;
    for (const long step : kills) {
        SCOPED_TRACE("kill at " + std::to_string(step));
        // Each round starts again from a fresh copy of the old files.
        fs::remove_all(root);
        write_tree(root, commit_child_old_files());
        const std::string answer = ask(step);
        ASSERT_TRUE(answer == "killed" || answer == "finished") << answer;
        ASSERT_TRUE(finish_interrupted_commits(root));
        const auto now = snapshot(root);
        ASSERT_TRUE(now == old_tree || now == new_tree) << "a mix of old and new files";
        (now == old_tree ? saw_old : saw_new)++;
    }
    // Closing stdin ends the helper's getline loop, so it exits.
    child.closeWriteChannel();
    child.waitForFinished(30000);
    // Both outcomes must occur: some kills come before the swap takes effect, and some after it.
    EXPECT_GT(saw_old, 0);
    EXPECT_GT(saw_new, 0);
}
#endif
