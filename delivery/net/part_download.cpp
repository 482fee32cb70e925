/*
 * Fetches one archive of known size in several byte ranges at once into a file pre-sized to the
 * full length, each range on its own thread and possibly from a different source. Each thread
 * writes only its own range through its own stream, and retries from the byte it reached, moving
 * to another source after each failure. The calling thread polls the parts every 50 ms for
 * progress and tells the rest to give up as soon as one part fails. It then joins all threads and
 * rethrows the first recorded failure; otherwise it reports which sources sent bytes and the
 * SHA-256 of the finished file.
 */
#include "part_download.h"

#include "delivery_log.h"
#include "launcher_error.h"
#include "path_text.h"
#include "range_fetch.h"
#include "sha256.h"
#include "thread_start.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr std::size_t BLOCK_SIZE = 262144;
constexpr int ATTEMPTS_PER_SOURCE = 3;

// One range of the file. received and finished are atomic because the polling thread reads them
// while the part's thread writes them; error and senders are read only after finished is set or
// after the join.
struct Part {
    long long from = 0;
    long long to = 0; // exclusive
    std::size_t first_source = 0;
    std::atomic<long long> received{0};
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    std::vector<std::size_t> senders;
};

// Thrown from the block callback to unwind a part quietly once another part has failed; it is not
// a std::exception, so the generic handler never sees it.
struct Abandoned {};

void fetch_part(ArchiveSources& sources, const std::string& path, const std::filesystem::path& dest, Part& part,
                const HttpTimeouts& timeouts, const std::atomic<bool>& abandon)
{
    // Opening with in|out leaves the pre-sized file untruncated, so the streams of all parts can
    // write into it side by side.
    std::ofstream out(dest, std::ios::binary | std::ios::in | std::ios::out);
    if (!out)
        throw LauncherError("Cannot write " + to_qstring(dest).toStdString());
    long long at = part.from;
    std::size_t source = part.first_source;
    // All sources share one failure budget: with 2 sources, a part gives up at its 6th failure.
    const int limit = ATTEMPTS_PER_SOURCE * static_cast<int>(sources.size());
    for (int failures = 0;;) {
        const std::string url = sources.url(source, path);
        try {
            // After a failure, the next request resumes at the byte already reached, not at the
            // start of the part.
            out.seekp(at);
            long long wanted = 0;
            http_get_stream(
                url, timeouts,
                [&](const HttpHead& head) {
                    const std::optional<ContentRange> range = parse_content_range(head.content_range);
                    // Only a 206 for exactly the bytes asked is written; a 200 carrying the whole
                    // file, or a shifted range, fails the attempt.
                    if (head.status != 206 || !range || range->first != at || range->last != part.to - 1)
                        throw LauncherError("The server did not answer the range asked of " + url + " (status " +
                                            std::to_string(head.status) + " " + head.content_range + ").");
                    wanted = part.to - at;
                },
                [&](const char* data, std::size_t size) {
                    if (abandon)
                        throw Abandoned();
                    throw_if_stopped(timeouts.stop);
                    if (static_cast<long long>(size) > wanted)
                        throw LauncherError("The server sent more than the range asked of " + url);
                    // A source is recorded once per run of blocks, so a part that goes back to an
                    // earlier source lists it again.
                    if (part.senders.empty() || part.senders.back() != source)
                        part.senders.push_back(source);
                    if (!out.write(data, static_cast<std::streamsize>(size)))
                        throw LauncherError("Cannot write " + to_qstring(dest).toStdString());
                    at += static_cast<long long>(size);
                    wanted -= static_cast<long long>(size);
                    // Example: a part that starts at 1000 and has written up to 1500 shows
                    // received 500.
                    part.received = at - part.from;
                },
                BLOCK_SIZE, {"Range: bytes=" + std::to_string(at) + "-" + std::to_string(part.to - 1)});
            if (at != part.to)
                throw LauncherError("The server sent less than the range asked of " + url);
            out.flush();
            if (!out)
                throw LauncherError("Cannot write " + to_qstring(dest).toStdString());
            return;
        } catch (const Abandoned&) {
            return;
        } catch (const JobStopped&) {
            throw;
        } catch (const std::exception& error) {
            // A stop that arrives during a failure turns it into JobStopped instead of a retry.
            throw_if_stopped(timeouts.stop);
            if (abandon)
                return;
            sources.set_aside(source, error.what());
            if (++failures >= limit)
                throw;
            source = sources.next_except(source);
        }
    }
}

} // namespace

int part_count(const ArchiveSources& sources, long long size, long long part_min)
{
    // Without mirrors, or with no minimum part size, the file comes in one piece.
    if (!sources.has_mirrors() || part_min <= 0)
        return 1;
    // Example: a size of 100 MiB with part_min at 16 MiB gives 6 parts when MAX_PARTS is at least
    // 6; with 4 sources that drops to 4, while with 3 or 8 sources it stays 6.
    int parts = static_cast<int>(std::clamp<long long>(size / part_min, 1, MAX_PARTS));
    // As many parts on every source: one source with two parts would hold the others back.
    const auto sources_count = static_cast<int>(sources.size());
    if (parts > sources_count)
        parts -= parts % sources_count;
    return parts;
}

PartsDone download_parts(ArchiveSources& sources, const std::string& path, const std::filesystem::path& dest,
                         long long size, int parts, const HttpTimeouts& timeouts,
                         const std::function<void(long long)>& progress)
{
    {
        // The stream closes at the end of this block, before the file is resized.
        std::ofstream create(dest, std::ios::binary | std::ios::trunc);
        if (!create)
            throw LauncherError("Cannot write " + to_qstring(dest).toStdString());
    }
    std::error_code error;
    // Pre-sizing lets each part seek to its own offset and write there.
    std::filesystem::resize_file(dest, static_cast<std::uintmax_t>(size), error);
    if (error)
        throw LauncherError("Cannot write " + to_qstring(dest).toStdString() + ": " + error.message());

    std::vector<std::unique_ptr<Part>> all;
    for (int k = 0; k < parts; ++k) {
        auto part = std::make_unique<Part>();
        // An integer split with no gaps or overlap: size 10 in 3 parts gives 0-3, 3-6 and 6-10,
        // with the last part taking the remainder.
        part->from = size * k / parts;
        part->to = size * (k + 1) / parts;
        part->first_source = sources.next();
        all.push_back(std::move(part));
    }
    std::atomic<bool> abandon{false};
    std::vector<std::thread> threads;
    const auto join_all = [&] {
        for (std::thread& thread : threads)
            thread.join();
    };
    try {
        for (const std::unique_ptr<Part>& part : all) {
            Part* p = part.get();
            threads.push_back(start_thread([&sources, &path, &dest, p, &timeouts, &abandon] {
                try {
                    fetch_part(sources, path, dest, *p, timeouts, abandon);
                } catch (...) {
                    // Any failure stays with its part, so a thread never throws past its own body.
                    p->error = std::current_exception();
                }
                p->finished = true;
            }));
        }
    } catch (const std::system_error& refused) {
        // Threads already started stop at their next block, and joining them before the throw
        // keeps them from outliving the references they hold.
        abandon = true;
        join_all();
        throw LauncherError(std::string("Cannot start a download thread: ") + refused.what());
    }
    // Progress is told from here: the parts' threads touch nothing but their own part.
    for (;;) {
        long long received = 0;
        bool done = true;
        for (const std::unique_ptr<Part>& part : all) {
            received += part->received;
            done = done && part->finished;
            // One failed part makes the others abandon at their next block instead of running on.
            if (part->finished && part->error)
                abandon = true;
        }
        // Progress is told on every pass, including the last one after all parts have finished.
        if (progress)
            progress(received);
        if (done)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    join_all();
    // Abandoned parts leave no error, so what gets rethrown is the first real failure in part
    // order.
    for (const std::unique_ptr<Part>& part : all) {
        if (part->error)
            std::rethrow_exception(part->error);
    }
    PartsDone result;
    for (const std::unique_ptr<Part>& part : all) {
        // Each source appears once, in the order it was first seen.
        for (const std::size_t sender : part->senders) {
            if (std::find(result.senders.begin(), result.senders.end(), sender) == result.senders.end())
                result.senders.push_back(sender);
        }
    }
    // Hashed only after every part is done, by reading the whole file back; a stop can end this
    // step too.
    result.sha256 = sha256_file(dest, timeouts.stop);
    return result;
}
