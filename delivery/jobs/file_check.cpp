/*
 * Finds the files of a repair plan that don't hold their member's bytes. A stat pass first marks
 * missing or wrong-sized files damaged. The rest are hashed on at most two threads, each given a
 * share of about equal bytes by hash_shares. The threads record results under one mutex and wake
 * the caller's thread, which alone reports progress. A failure on either side halts and joins
 * every thread before the exception leaves. The result lists damaged indexes in plan order, with
 * the sum of their compressed sizes.
 */
#include "file_check.h"

#include "checked_size.h"
#include "file_open.h"
#include "page_buffer.h"
#include "sha256.h"
#include "thread_start.h"

#include <zlib.h>

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One mebibyte per read, allocated once per thread through a PageBuffer.
constexpr std::size_t READ_BLOCK_SIZE = 1048576;
constexpr std::size_t HASH_THREADS = 2;

// Whether the file's bytes are the member's; false when it can't be read to the end.
bool content_matches(const fs::path& file, const IndexedMember& member, PageBuffer& buffer, const StopFlag* stop,
                     const StopFlag& halt)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(open_file(file, "rb"), &std::fclose);
    if (!in)
        return false;
    // Unbuffered: reads are already whole blocks into the page buffer, so a stdio buffer would
    // only add a copy.
    std::setvbuf(in.get(), nullptr, _IONBF, 0);
    const bool by_sha256 = !member.sha256.empty();
    Sha256 sha256;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t total = 0;
    for (;;) {
        // Both flags are checked before each block: the caller's stop request, and the halt set
        // when the caller's side fails.
        throw_if_stopped(stop);
        throw_if_stopped(&halt);
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (got == 0)
            break;
        total += got;
        if (by_sha256) {
            sha256.update(buffer.data(), got);
        } else {
            // zlib takes at most a uInt at a time; a block is far below that.
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        }
    }
    // A read error, or a size that has changed since the stat check, means damaged.
    if (std::ferror(in.get()) || total != member.size)
        return false;
    // Hex digests compare without regard to case.
    if (by_sha256)
        return QString::fromStdString(sha256.hex_digest())
                   .compare(QString::fromStdString(member.sha256), Qt::CaseInsensitive) == 0;
    return static_cast<std::uint32_t>(crc) == member.crc32;
}

// What stat alone tells: false when the file is surely damaged.
bool may_match(const fs::path& file, const IndexedMember& member)
{
    // fs::status follows links, so a link to a regular file of the right size passes this check.
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::is_regular_file(status))
        return false;
    const std::uintmax_t size = fs::file_size(file, error);
    return !error && size == member.size;
}

} // namespace

std::vector<std::vector<std::size_t>> hash_shares(const std::vector<std::uint64_t>& sizes, std::size_t count)
{
    // At least one share, even when count is 0.
    std::vector<std::vector<std::size_t>> out(std::max<std::size_t>(count, 1));
    std::vector<std::uint64_t> load(out.size(), 0);
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Largest first; equal sizes keep their original order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    for (std::size_t index : order) {
        // Greedy: each file goes to the lightest share. Sizes 10, 7 and 5 over two shares give
        // loads of 4106 and 4103 after the first two files; 5 then joins the second share,
        // reaching 8204, so the shares are {0} and {1, 2}.
        const auto lightest = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        // Each file costs an open and a close besides its bytes.
        load[lightest] += sizes[index] + 4096;
        out[lightest].push_back(index);
    }
    return out;
}

DamagedFiles find_damaged_files(const RepairPlan& plan, const CheckProgress& progress, const StopFlag* stop)
{
    throw_if_stopped(stop);
    const std::size_t total = plan.files.size();
    std::vector<char> damaged(total, 0);
    std::vector<std::size_t> to_hash;
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < total; ++i) {
        const ExpectedFile& expected = plan.files[i];
        if (may_match(expected.target, expected.member)) {
            to_hash.push_back(i);
            sizes.push_back(expected.member.size);
        } else {
            damaged[i] = 1;
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Files already found damaged by stat count as checked from the start.
    std::size_t checked = total - to_hash.size();
    std::size_t running = 0;
    std::exception_ptr failure;
    // Set when the caller's side fails, so the threads end before the exception leaves.
    StopFlag halt{false};
    // Capped by the number of files, so two files never need more than two threads. With none to
    // hash, the one share is empty and no thread starts.
    const auto shares = hash_shares(sizes, std::min(HASH_THREADS, to_hash.size()));
    auto hash_share = [&](const std::vector<std::size_t>& share) {
        try {
            PageBuffer buffer(READ_BLOCK_SIZE);
            for (std::size_t position : share) {
                const std::size_t i = to_hash[position];
                const bool matches = content_matches(plan.files[i].target, plan.files[i].member, buffer, stop, halt);
                // The lock covers the damaged flag, the count and the wake-up, one file at a time.
                std::lock_guard lock(mutex);
                damaged[i] = matches ? 0 : 1;
                ++checked;
                changed.notify_all();
            }
        } catch (const JobStopped&) {
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
        // Reached on every exit, so the caller's wait on running always ends.
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> threads;
    // Sets halt so hashing threads leave at their next block, then joins them all.
    const auto end_threads = [&] {
        halt = true;
        for (std::thread& thread : threads)
            thread.join();
    };
    for (const std::vector<std::size_t>& share : shares) {
        if (share.empty())
            continue;
        {
            std::lock_guard lock(mutex);
            // Counted before the thread starts, so the caller never sees zero while a started
            // thread is still due to finish.
            ++running;
        }
        try {
            threads.push_back(start_thread([&hash_share, &share] { hash_share(share); }));
        } catch (const std::exception& error) {
            // The threads already hashing must end before the vector holding them goes.
            end_threads();
            throw LauncherError(std::string("Could not start a thread to check the files: ") + error.what());
        }
    }
    // Progress is told here, on the caller's thread, each time the count moves.
    std::size_t told = std::numeric_limits<std::size_t>::max();
    try {
        std::unique_lock lock(mutex);
        for (;;) {
            if (checked != told) {
                told = checked;
                if (progress) {
                    // The callback runs unlocked, so hashing threads aren't held up by it.
                    lock.unlock();
                    progress(told, total);
                    lock.lock();
                }
            }
            if (running == 0)
                break;
            changed.wait(lock, [&] { return running == 0 || checked != told; });
        }
    } catch (...) {
        end_threads();
        throw;
    }
    for (std::thread& thread : threads)
        thread.join();
    // A stop takes precedence over a thread's failure.
    throw_if_stopped(stop);
    if (failure)
        std::rethrow_exception(failure);

    DamagedFiles out;
    for (std::size_t i = 0; i < total; ++i) {
        if (damaged[i]) {
            out.files.push_back(i);
            // Summed with an overflow check that names the archive index as the source of bad
            // sizes.
            out.compressed_bytes =
                add_sizes(out.compressed_bytes, plan.files[i].member.compressed_size, "the archive index");
        }
    }
    return out;
}
