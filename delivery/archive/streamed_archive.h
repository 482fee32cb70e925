#pragma once

#include "file_commit.h"
#include "same_file_groups.h"
#include "stop_request.h"
#include "transfer_sink.h"
#include "zip_directory.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The unpacked files could not be written (a full disk, a file held by another program): the download ends.
class StagingWriteFailed : public TransferRefused {
public:
    using TransferRefused::TransferRefused;
};

// Unpacks an archive while it downloads: the receiving thread hands each block to a second thread, which
// unpacks it into the commit step's staging folder inside `dest`; move_into_place() then swaps the members into
// `dest` all at once. Until then `dest` is left as it was, and a failure or the destructor removes the staging.
class StreamedArchive : public TransferSink {
public:
    // Plans every member against `dest` with the shared name check (throws "Blocked unsafe zip path: {name}"
    // before anything is written), creates `dest` when missing and a staging folder inside it. What a killed
    // launcher left in `dest` is put right first. With `flatten_client`, a client archive's single top folder is
    // dropped from the names.
    StreamedArchive(ZipDirectory directory, std::filesystem::path dest, const StopFlag* stop,
                    bool names_ignore_case = file_names_ignore_case(), bool flatten_client = false);
    ~StreamedArchive() override;
    StreamedArchive(const StreamedArchive&) = delete;
    StreamedArchive& operator=(const StreamedArchive&) = delete;

    void restart() override;
    // Throws the unpacking thread's first error as it is, or JobStopped.
    void write(const char* data, std::size_t size) override;
    // After the last block: waits for the unpacking thread and checks that the whole archive arrived.
    void finish();
    // Folders first, then the files, the client executable last, all or none.
    void move_into_place();

    static constexpr const char* STAGING_PREFIX = FileCommit::STAGING_PREFIX;

private:
    // A member whose bytes are written, and where they are staged.
    struct Planned {
        std::size_t entry = 0;
        std::filesystem::path staged;
    };

    void _start();
    void _stop_worker();
    void _run();
    void _fail(std::exception_ptr error);
    void _rethrow_locked();

    ZipDirectory directory_;
    const StopFlag* stop_;
    std::unique_ptr<FileCommit> commit_;
    std::size_t folder_count_ = 0;
    std::vector<Planned> files_; // one per written file, the client executable last

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    bool ended_ = false;
    bool cancelled_ = false;
    bool worker_done_ = false;
    std::exception_ptr error_;
    std::thread worker_;
};
