/*
 * Hands a download to a second thread through a bounded queue. write() cuts the bytes into blocks
 * of at most QUEUE_BLOCK and queues them under mutex_. The worker from _start() feeds them in
 * order to a ZipStreamUnpacker that writes into the files the constructor staged with FileCommit.
 * Both sides wait on changed_ with a STOP_POLL timeout, so a stop request is seen while blocked.
 * The worker's error goes to error_ along with worker_done_, and write() and finish() rethrow it
 * on the calling thread.
 */
#include "streamed_archive.h"

#include "delivery_log.h"
#include "launcher_error.h"
#include "locations.h"
#include "member_targets.h"
#include "path_text.h"
#include "thread_start.h"
#include "zip_stream_unpacker.h"

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Blocks the unpacking thread may lag behind: bounds the memory of a download that outruns the disk.
constexpr std::size_t QUEUE_LIMIT = 8 * 1048576;
// A write waits only while QUEUE_LIMIT bytes or more are queued, so the queue can reach one block
// past the limit: with 8 MiB less one byte queued, one more MiB still goes in.
constexpr std::size_t QUEUE_BLOCK = 1048576;
constexpr auto STOP_POLL = std::chrono::milliseconds(50);

} // namespace

StreamedArchive::StreamedArchive(ZipDirectory directory, fs::path dest, const StopFlag* stop, bool names_ignore_case,
                                 bool flatten_client)
    : directory_(std::move(directory))
    , stop_(stop)
{
    throw_if_stopped(stop_);
    const std::string why = directory_.why_not_streamable();
    if (!why.empty())
        throw LauncherError("The archive cannot be unpacked as it downloads: " + why + ".");
    std::vector<std::string> names;
    std::vector<bool> symlinks;
    for (const ZipDirectoryEntry& entry : directory_.entries) {
        names.push_back(entry.name);
        symlinks.push_back(entry.symlink);
    }
    // Names and link marks go in directory order, so each PlannedFile::member is an index into
    // directory_.entries.
    const ArchivePlan plan = plan_archive(dest, names, symlinks, names_ignore_case, flatten_client);
    folder_count_ = plan.folders.size();
    commit_ = std::make_unique<FileCommit>(plan.root);
    for (const fs::path& folder : plan.folders)
        commit_->add_folder(folder);
    for (const PlannedFile& file : plan.files)
        files_.push_back({file.member, commit_->stage(file.target)});
    _start();
}

StreamedArchive::~StreamedArchive()
{
    _stop_worker();
}

void StreamedArchive::_start()
{
    queue_.clear();
    queued_bytes_ = 0;
    ended_ = false;
    cancelled_ = false;
    worker_done_ = false;
    error_ = nullptr;
    try {
        worker_ = start_thread([this] { _run(); });
    } catch (const std::system_error& error) {
        throw LauncherError(std::string("Could not start a thread to unpack the archive: ") + error.what());
    }
}

void StreamedArchive::_stop_worker()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the worker's loop, which tests it under the same lock, sees it on
        // its next wake.
        cancelled_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void StreamedArchive::_run()
{
    try {
        // Entries with no planned file keep an empty path in outputs.
        std::vector<fs::path> outputs(directory_.entries.size());
        for (const Planned& planned : files_)
            outputs[planned.entry] = planned.staged;
        ZipStreamUnpacker unpacker(directory_, std::move(outputs));
        for (;;) {
            std::string block;
            {
                std::unique_lock lock(mutex_);
                // The wait wakes every STOP_POLL so a stop request is noticed even when no block
                // arrives; ended_ with an empty queue leads to the break below and then to
                // unpacker.finish().
                while (queue_.empty() && !ended_ && !cancelled_) {
                    changed_.wait_for(lock, STOP_POLL);
                    if (stop_requested(stop_))
                        throw JobStopped();
                }
                if (cancelled_)
                    return;
                if (queue_.empty())
                    break;
                block = std::move(queue_.front());
                queue_.pop_front();
                queued_bytes_ -= block.size();
            }
            // Wakes a write() waiting for the queue to drop under QUEUE_LIMIT.
            changed_.notify_all();
            throw_if_stopped(stop_);
            unpacker.feed(block.data(), block.size());
        }
        unpacker.finish();
        std::lock_guard lock(mutex_);
        worker_done_ = true;
    } catch (const TransferRefused&) {
        // TransferRefused and JobStopped are caught ahead of LauncherError, so whatever they
        // derive from, they keep their own type instead of becoming StagingWriteFailed.
        _fail(std::current_exception());
    } catch (const JobStopped&) {
        _fail(std::current_exception());
    } catch (const LauncherError& error) {
        // Writing the unpacked files failed. As when extracting a stored archive, no further download mends
        // that, so it ends the download as it is.
        _fail(std::make_exception_ptr(StagingWriteFailed(error.what())));
    } catch (...) {
        _fail(std::current_exception());
    }
    changed_.notify_all();
}

void StreamedArchive::_fail(std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    worker_done_ = true;
}

void StreamedArchive::_rethrow_locked()
{
    if (error_)
        std::rethrow_exception(error_);
}

void StreamedArchive::restart()
{
    // The worker is joined before the staged files are removed, so nothing still writes to them;
    // removal errors are ignored.
    _stop_worker();
    std::error_code error;
    for (const Planned& planned : files_)
        fs::remove(planned.staged, error);
    _start();
}

void StreamedArchive::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t take = std::min(size, QUEUE_BLOCK);
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                _rethrow_locked();
                throw_if_stopped(stop_);
                // Errors are rethrown before this test, so here worker_done_ means the worker
                // finished cleanly, and any more bytes run past what the directory describes.
                if (worker_done_)
                    throw TransferRefused("The archive is longer than its directory says.");
                if (queued_bytes_ < QUEUE_LIMIT)
                    break;
                changed_.wait_for(lock, STOP_POLL);
            }
            queue_.emplace_back(data, take);
            queued_bytes_ += take;
        }
        changed_.notify_all();
        data += take;
        size -= take;
    }
}

void StreamedArchive::finish()
{
    {
        std::unique_lock lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    {
        std::unique_lock lock(mutex_);
        while (!worker_done_) {
            changed_.wait_for(lock, STOP_POLL);
            // On a stop, the worker is cancelled and joined before JobStopped is thrown; the lock
            // is released first because _stop_worker takes it.
            if (!worker_done_ && stop_requested(stop_)) {
                lock.unlock();
                _stop_worker();
                throw JobStopped();
            }
        }
        _rethrow_locked();
    }
    if (worker_.joinable())
        worker_.join();
}

void StreamedArchive::move_into_place()
{
    throw_if_stopped(stop_);
    commit_->commit();
    qCInfo(lcDelivery).noquote() << "Unpacked while downloading into" << normal_path_text(commit_->root()) << ":"
                                 << files_.size() << "files," << folder_count_ << "folders,"
                                 << directory_.unpacked_size() << "bytes";
}
