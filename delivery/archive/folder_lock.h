#pragma once

#include "stop_request.h"

#include <filesystem>
#include <functional>
#include <memory>

class QLockFile;

// One writer at a time in an install folder, across processes and within one: every job, the download ahead of time
// and the recovery of an interrupted swap hold the folder's lock file (FILE_NAME, beside the staging folders) while
// they work there, so that none of them removes another's staging folder or puts back files under a swap in progress.
// Each FolderLock is a holder of its own: the window's job and its download ahead exclude each other as two launchers
// do. A holder killed outright leaves a lock file the next taker finds stale (its process is gone) and takes; a live
// holder's lock never goes stale, however long its job runs.
class FolderLock {
public:
    static constexpr const char* FILE_NAME = ".emberhollow-lock";

    // `folder` is the install folder; nothing is taken yet.
    explicit FolderLock(const std::filesystem::path& folder);
    // Releases the lock when held.
    ~FolderLock();
    FolderLock(FolderLock&&) noexcept;
    FolderLock& operator=(FolderLock&&) noexcept;

    // Takes the lock, making the folder when it is missing, and waits while another holder has it: `waiting` is
    // called once when it must. Throws JobStopped when `stop` is set meanwhile, LauncherError when the lock file
    // cannot be made.
    void lock(const StopFlag* stop, const std::function<void()>& waiting = {});
    // Takes the lock only when no one holds it now; false too when the lock file cannot be made.
    bool try_lock();
    // Releases the lock; a folder lock() made goes again when nothing else came into it.
    void unlock();
    bool locked() const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<QLockFile> file_;
    bool made_folder_ = false;
};

// What a job shows while it waits for the lock.
inline constexpr const char* FOLDER_BUSY_TEXT = "Waiting for the install folder to be free...";

// Takes `folder`'s lock for a job, as FolderLock::lock does, and then puts back what an interrupted swap there
// replaced (finish_interrupted_commits): the job starts from a whole folder, and no live holder's staging is touched.
// Throws LauncherError when replaced files could not be put back yet.
FolderLock lock_for_job(const std::filesystem::path& folder, const StopFlag* stop,
                        const std::function<void()>& waiting = {});

// The recovery before the game starts: finish_interrupted_commits when the folder's lock is free. When a job or a
// download ahead of time holds it, nothing is touched (their staging folders are theirs) and the answer is false.
bool finish_interrupted_commits_if_free(const std::filesystem::path& folder);
