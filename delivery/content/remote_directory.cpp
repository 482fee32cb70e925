/*
 * Reads a remote zip archive's central directory with range requests, and fetches documents the
 * manifest pins by SHA-256. read_remote_directory fetches the archive's tail, finds the directory,
 * and fetches the bytes before the tail only when the directory starts earlier. Every failure
 * except a stop gives nothing, so the caller downloads the whole file instead.
 * fetch_pinned_document is the shared capped, hash-checked GET; fetch_published_index uses it and
 * cross-checks the index against the manifest.
 */
#include "remote_directory.h"

#include "archive_index.h"
#include "delivery_log.h"
#include "range_fetch.h"
#include "sha256.h"
#include "stop_request.h"

#include <cstdint>
#include <exception>

namespace {

// A larger directory (hundreds of thousands of members) is read from the downloaded file instead.
constexpr std::uint64_t MAX_DIRECTORY_BYTES = 64ULL * 1024 * 1024;
// Indexes are a few hundred bytes a member; this leaves room for hundreds of thousands of members.
constexpr std::size_t MAX_INDEX_BYTES = 64 * 1024 * 1024;

} // namespace

std::optional<ZipDirectory> read_remote_directory(const std::string& url, const HttpTimeouts& timeouts,
                                                  std::optional<long long>& archive_size)
{
    try {
        const RangeReply tail = fetch_tail(url, static_cast<long long>(ZIP_TAIL_READ), timeouts);
        // A server that ignores the range or reports no total size cannot be read from the end.
        if (!tail.honoured || tail.total <= 0) {
            qCInfo(lcJobs) << "downloading" << url.c_str() << "to a file: the server does not serve ranges";
            return std::nullopt;
        }
        // archive_size is set as soon as the total is known, even when a later step gives nothing.
        archive_size = tail.total;
        const auto total = static_cast<std::uint64_t>(tail.total);
        const auto tail_offset = static_cast<std::uint64_t>(tail.offset);
        const std::uint64_t offset = locate_zip_directory(tail.bytes, tail_offset, total);
        // The directory lies inside the tail, so it is sliced out. For example, with the tail at
        // offset 900 and the directory at 950, reading starts 50 bytes into the tail.
        if (offset >= tail_offset)
            return read_zip_directory(tail.bytes.substr(offset - tail_offset), offset, total);
        // A gap above 64 MiB between the directory and the tail gives up rather than fetching it.
        if (tail_offset - offset > MAX_DIRECTORY_BYTES) {
            qCInfo(lcJobs) << "downloading" << url.c_str() << "to a file: its directory is too large to read first";
            return std::nullopt;
        }
        // Fetches from the directory's start up to the tail's offset, passing the tail's validator
        // along. rest followed by tail then covers the directory's start to the archive's end.
        const RangeReply rest = fetch_range(url, static_cast<long long>(offset), tail.offset, tail.validator, timeouts);
        if (!rest.honoured)
            return std::nullopt;
        return read_zip_directory(rest.bytes + tail.bytes, offset, total);
    } catch (const JobStopped&) {
        throw;
    } catch (const std::exception& error) {
        // The download itself reports what is wrong with the server or the archive, in the usual words.
        qCInfo(lcJobs) << "downloading" << url.c_str() << "to a file: its end could not be read:" << error.what();
        return std::nullopt;
    }
}

std::string fetch_pinned_document(const std::string& url, const std::string& sha256, std::size_t max_bytes,
                                  const std::string& what, const HttpTimeouts& timeouts)
{
    HttpResponse response;
    try {
        response = http_get(url, timeouts, max_bytes);
    } catch (const BodyTooLarge&) {
        throw LauncherError(what + " " + url + " is larger than " + size_limit_text(max_bytes) + ".");
    }
    // Any status other than 200, including another 2xx, throws.
    if (response.head.status != 200)
        throw LauncherError("HTTP Error " + std::to_string(response.head.status) + " for " + url);
    if (!sha256_matches(response.body, sha256))
        throw LauncherError(what + " " + url + " does not match the manifest.");
    return std::move(response.body);
}

ArchiveIndex fetch_published_index(const PublishedArchive& archive, const HttpTimeouts& timeouts)
{
    ArchiveIndex index = parse_archive_index(
        fetch_pinned_document(archive.index_url, archive.index_sha256, MAX_INDEX_BYTES, "The index", timeouts));
    // The size is compared only when the manifest gives one, and the hash only when it is
    // non-empty.
    if ((archive.size && index.archive_size != static_cast<std::uint64_t>(*archive.size)) ||
        (!archive.sha256.empty() && !same_sha256_text(index.archive_sha256, archive.sha256)))
        throw LauncherError("The index of " + archive.url + " describes another archive than the manifest names.");
    return index;
}
