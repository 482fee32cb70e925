#include "file_commit.h"
#include "folder_lock.h"
#include "launcher_error.h"
#include "path_text.h"
#include "test_home.h"
#include "zip_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class FolderLockTest : public ::testing::Test {
protected:
    // What a killed swap leaves: Wow.exe moved aside into a staging folder whose journal says "swapping".
    void leave_interrupted_swap()
    {
        write_bytes(staging / "old-0", "MZ old");
        write_bytes(staging / "journal.json",
                    R"({"state": "swapping", "files": [{"target": "Wow.exe", "existed": true}], "folders": []})");
    }

    QTemporaryDir tmp;
    fs::path root = to_path(tmp.path()) / "install";
    fs::path staging = root / (std::string(FileCommit::STAGING_PREFIX) + "in-use");
};

#ifndef _WIN32
// Another process holding the folder's lock until told to let go, or until killed.
class OtherHolder {
public:
    explicit OtherHolder(const fs::path& root)
    {
        if (pipe(ready_) != 0 || pipe(release_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready_[0]);
            close(release_[1]);
            FolderLock lock(root);
            const char answer = lock.try_lock() ? 'y' : 'n';
            if (write(ready_[1], &answer, 1) != 1)
                _exit(3);
            char go = 0;
            if (read(release_[0], &go, 1) < 0)
                _exit(4);
            lock.unlock();
            _exit(0);
        }
        close(ready_[1]);
        close(release_[0]);
        char answer = 0;
        holds_ = pid_ > 0 && read(ready_[0], &answer, 1) == 1 && answer == 'y';
    }
    ~OtherHolder()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(ready_[0]);
        close(release_[1]);
    }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;

    bool holds() const { return holds_; }
    // Tells the holder to unlock and end; true when it ended on its own.
    bool release()
    {
        const char go = 'g';
        if (write(release_[1], &go, 1) != 1)
            return false;
        return _wait() == 0;
    }
    // Ends the holder with SIGKILL: its lock file stays behind.
    void kill_it()
    {
        kill(pid_, SIGKILL);
        _wait();
    }

private:
    int _wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool holds_ = false;
    bool ended_ = false;
};
#endif

} // namespace

// Two holders in one process (the window's job and its download ahead of time) exclude each other as two launchers
// do: a second FolderLock fails to try and waits to lock, until the first lets go.
TEST_F(FolderLockTest, TwoHoldersInOneProcessExcludeEachOther)
{
    fs::create_directories(root);
    FolderLock job(root);
    job.lock(nullptr);
    EXPECT_TRUE(job.locked());
    EXPECT_TRUE(fs::exists(root / FolderLock::FILE_NAME));

    FolderLock ahead(root);
    EXPECT_FALSE(ahead.try_lock());
    int waits = 0;
    ahead.lock(nullptr, [&] {
        ++waits;
        job.unlock();
    });
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(ahead.locked());
    EXPECT_FALSE(job.try_lock());

    // A stop while waiting ends the wait, holding nothing.
    StopFlag stop{false};
    EXPECT_THROW(job.lock(&stop, [&] { stop = true; }), JobStopped);
    EXPECT_FALSE(job.locked());
    ahead.unlock();
    EXPECT_FALSE(fs::exists(root / FolderLock::FILE_NAME));
    EXPECT_TRUE(job.try_lock());
}

#ifdef _WIN32
TEST_F(FolderLockTest, AnotherProcessHoldsTheFolderUntilItLetsGoOrIsKilled)
{
    GTEST_SKIP() << "the other holder is a forked process";
}
#else
// Another launcher's job holds the folder: this one's try fails and its lock waits until the other lets go; a holder
// killed outright leaves its lock file, which the next taker finds stale and takes.
TEST_F(FolderLockTest, AnotherProcessHoldsTheFolderUntilItLetsGoOrIsKilled)
{
    fs::create_directories(root);
    {
        OtherHolder other(root);
        ASSERT_TRUE(other.holds());
        FolderLock mine(root);
        EXPECT_FALSE(mine.try_lock());
        bool released = false;
        mine.lock(nullptr, [&] { released = other.release(); });
        EXPECT_TRUE(released);
        EXPECT_TRUE(mine.locked());
    }
    {
        OtherHolder other(root);
        ASSERT_TRUE(other.holds());
        FolderLock mine(root);
        StopFlag stop{false};
        EXPECT_THROW(mine.lock(&stop, [&] { stop = true; }), JobStopped);
        other.kill_it();
        EXPECT_TRUE(fs::exists(root / FolderLock::FILE_NAME)) << "the killed holder's lock file";
        EXPECT_TRUE(mine.try_lock());
    }
}

// The recovery before PLAY, and a job's, leave a held folder alone: the staging folder in use there survives, and
// the old Wow.exe is put back only once the holder has let go.
TEST_F(FolderLockTest, NoRecoveryWhileAnotherHolderHasTheFolder)
{
    leave_interrupted_swap();
    OtherHolder other(root);
    ASSERT_TRUE(other.holds());

    EXPECT_FALSE(finish_interrupted_commits_if_free(root));
    StopFlag stop{false};
    EXPECT_THROW(lock_for_job(root, &stop, [&] { stop = true; }), JobStopped);
    EXPECT_TRUE(fs::exists(staging / "journal.json"));
    EXPECT_FALSE(fs::exists(root / "Wow.exe"));

    ASSERT_TRUE(other.release());
    EXPECT_TRUE(finish_interrupted_commits_if_free(root));
    EXPECT_EQ(read_bytes(root / "Wow.exe"), "MZ old");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(root / FolderLock::FILE_NAME)) << "PLAY's recovery holds the folder only for itself";
}
#endif

// A job takes the folder, then puts back what a killed swap left, and keeps the folder until it ends.
TEST_F(FolderLockTest, AJobRecoversUnderItsLock)
{
    leave_interrupted_swap();
    {
        const FolderLock job = lock_for_job(root, nullptr);
        EXPECT_TRUE(job.locked());
        EXPECT_EQ(read_bytes(root / "Wow.exe"), "MZ old");
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(finish_interrupted_commits_if_free(root));
    }
    EXPECT_TRUE(FolderLock(root).try_lock());
}

// A job that finds no folder makes it, and one that leaves nothing in it takes it away again, as it found it; a
// second holder waiting meanwhile makes it anew. PLAY in a missing folder has nothing to put back and makes nothing.
TEST_F(FolderLockTest, AFolderTheLockMadeGoesWhenNothingCameIntoIt)
{
    EXPECT_TRUE(finish_interrupted_commits_if_free(root));
    EXPECT_FALSE(fs::exists(root));
    {
        FolderLock first(root);
        first.lock(nullptr);
        EXPECT_TRUE(fs::is_directory(root));
        FolderLock second(root);
        second.lock(nullptr, [&] { first.unlock(); });
        EXPECT_TRUE(second.locked());
    }
    EXPECT_FALSE(fs::exists(root));
    {
        FolderLock job(root);
        job.lock(nullptr);
        write_bytes(root / "Wow.exe", "MZ");
    }
    EXPECT_EQ(read_bytes(root / "Wow.exe"), "MZ");
}
