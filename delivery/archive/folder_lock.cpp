#include "folder_lock.h"

#include "delivery_log.h"
#include "file_commit.h"
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"

#include <QLockFile>

#include <chrono>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// How long one wait for the lock lasts before the stop flag is looked at again.
constexpr std::chrono::milliseconds LOCK_POLL{200};

std::string lock_failure(const fs::path& folder)
{
    return "Cannot write in " + normal_path_text(folder).toStdString() + ": its lock file " + FolderLock::FILE_NAME +
           " cannot be made.";
}

} // namespace

FolderLock::FolderLock(const fs::path& folder)
    : folder_(folder)
    , file_(std::make_unique<QLockFile>(to_qstring(folder / FILE_NAME)))
{
    // A job holds the folder for as long as it runs: only a holder whose process is gone leaves a stale lock.
    file_->setStaleLockTime(0);
}

FolderLock::~FolderLock()
{
    if (file_)
        unlock();
}

FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;

void FolderLock::lock(const StopFlag* stop, const std::function<void()>& waiting)
{
    bool waited = false;
    for (;;) {
        throw_if_stopped(stop);
        std::error_code error;
        if (!fs::exists(folder_, error)) {
            safe_mkdir(folder_);
            made_folder_ = true;
        }
        if (file_->tryLock(waited ? LOCK_POLL : std::chrono::milliseconds::zero()))
            return;
        if (file_->error() != QLockFile::LockFailedError) {
            // A holder that made the folder removes it again when it lets go: then it is made anew.
            if (fs::exists(folder_, error))
                throw LauncherError(lock_failure(folder_));
            continue;
        }
        if (!waited) {
            qCInfo(lcDelivery).noquote() << "Waiting for another holder of" << to_qstring(folder_ / FILE_NAME);
            if (waiting)
                waiting();
            waited = true;
        }
    }
}

bool FolderLock::try_lock()
{
    return file_->tryLock(std::chrono::milliseconds::zero());
}

void FolderLock::unlock()
{
    file_->unlock();
    if (std::exchange(made_folder_, false)) {
        // A job that failed before writing anything leaves no folder behind, as it found none.
        std::error_code ignored;
        fs::remove(folder_, ignored);
    }
}

bool FolderLock::locked() const
{
    return file_->isLocked();
}

FolderLock lock_for_job(const fs::path& folder, const StopFlag* stop, const std::function<void()>& waiting)
{
    FolderLock lock(folder);
    lock.lock(stop, waiting);
    if (!finish_interrupted_commits(folder))
        throw LauncherError("Files an interrupted update replaced in " + normal_path_text(folder).toStdString() +
                            " could not be put back yet. Close the programs that use the folder and try again.");
    return lock;
}

bool finish_interrupted_commits_if_free(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return true; // nothing was ever swapped in there
    FolderLock lock(folder);
    if (!lock.try_lock()) {
        qCInfo(lcDelivery).noquote() << "Not looking for interrupted swaps in" << normal_path_text(folder)
                                     << ": its lock is held by a job or cannot be made";
        return false;
    }
    finish_interrupted_commits(folder);
    return true;
}
