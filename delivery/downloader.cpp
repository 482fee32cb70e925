/*
 * Downloads a URL to a file in up to DOWNLOAD_ATTEMPTS tries, reporting percentage and byte
 * progress, then checks size and SHA-256. Each attempt hashes bytes as they stream and records
 * path, size, mtime and digest in last_. _verify_size_and_sha reuses that digest while the file
 * still matches that record, else it rehashes from disk. The stop flag is checked before each
 * attempt, per block and during retry waits. Once the flag is set, the destination is removed and
 * JobStopped is thrown. Calling _download_with_progress before _verify_size_and_sha on the same
 * path avoids a second hash pass.
 */
#include "downloader.h"

#include "file_open.h"
#include "http_client.h"
#include "launcher_error.h"
#include "path_text.h"
#include "sha256.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// The Content-Length header as a number; absent, empty or 0 give nothing, anything else but digits throws.
std::optional<long long> content_length_of(const HttpHead& head)
{
    if (!head.content_length || head.content_length->empty())
        return std::nullopt;
    const std::string& text = *head.content_length;
    // The 18-digit cap keeps stoll inside long long, whose maximum has 19 digits, so no overflow
    // can occur. "123456789012345678" is accepted; any 19-digit value is refused.
    if (text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        throw LauncherError("Invalid Content-Length: " + text);
    const long long value = std::stoll(text);
    // A length of zero is treated as unknown, so the percentage computation never divides by zero.
    if (value == 0)
        return std::nullopt;
    return value;
}

std::string write_error(const std::filesystem::path& path)
{
    // errno is read first, before building the message can overwrite it.
    const int code = errno;
    return "Cannot write " + to_qstring(path).toStdString() + ": " + std::strerror(code);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

Downloader::Downloader(std::function<void(int)> progress, TransferTuning tuning, const StopFlag* stop)
    : progress_(std::move(progress))
    , tuning_(tuning)
    , stop_(stop)
{
}

void Downloader::set_byte_progress(std::function<void(long long, long long)> receiver)
{
    byte_progress_ = std::move(receiver);
}

void Downloader::_download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                         std::optional<long long> expected_size)
{
    std::string last_error;
    // Failed attempts wait 250, 500 and 750 ms with the default tuning. The 750 ms wait also
    // follows the third failure, before the final throw.
    for (int attempt = 1; attempt <= DOWNLOAD_ATTEMPTS; ++attempt) {
        if (stop_requested(stop_))
            _stopped(dest);
        try {
            _attempt(url, dest, expected_size);
            return;
        } catch (const std::exception& error) {
            // Whatever the transfer reports once the flag is set, the cause is the stop: no retry.
            if (stop_requested(stop_))
                _stopped(dest);
            // Only the last attempt's message reaches the final error.
            last_error = error.what();
        }
        _wait_before_retry(tuning_.retry_unit * attempt);
    }
    if (stop_requested(stop_))
        _stopped(dest);
    throw LauncherError("Download failed after " + std::to_string(DOWNLOAD_ATTEMPTS) + " attempts: " + last_error);
}

void Downloader::_wait_before_retry(std::chrono::milliseconds wait) const
{
    constexpr std::chrono::milliseconds SLICE{50};
    const auto until = std::chrono::steady_clock::now() + wait;
    // Sleeps in slices of at most 50 ms, so a stop is noticed quickly. On a stop it returns early,
    // and the caller's next check throws.
    for (auto now = std::chrono::steady_clock::now(); now < until && !stop_requested(stop_);
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(SLICE, until - now));
}

void Downloader::_stopped(const std::filesystem::path& dest) const
{
    std::error_code ignored;
    // Removal errors are ignored so that JobStopped is thrown regardless.
    std::filesystem::remove(dest, ignored);
    throw JobStopped();
}

void Downloader::_attempt(const std::string& url, const std::filesystem::path& dest,
                          std::optional<long long> expected_size)
{
    // Cleared first so that a failed attempt leaves no stale digest vouching for a different file.
    last_.reset();
    // The FILE closes itself if an exception escapes. On success it is released and closed
    // explicitly so a close error can be reported.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(nullptr, &std::fclose);
    Sha256 hash;
    std::optional<long long> total;
    long long received = 0;

    auto open_dest = [&] {
        // Opened only after the status passes, so an HTTP error does not truncate an existing
        // destination.
        out.reset(open_file(dest, "wb"));
        if (!out)
            throw LauncherError(write_error(dest));
        // Unbuffered, so each fwrite goes straight to the OS and a write error shows up on the
        // block that caused it.
        std::setvbuf(out.get(), nullptr, _IONBF, 0);
    };

    HttpTimeouts timeouts{tuning_.connect_timeout, tuning_.read_timeout};
    timeouts.stop = stop_;
    http_get_stream(
        url, timeouts,
        [&](const HttpHead& head) {
            // Only 400–599 is refused here; any other status has its body written.
            if (head.status >= 400 && head.status <= 599)
                throw LauncherError("HTTP Error " + std::to_string(head.status) + " for " + url);
            total = content_length_of(head);
            // The server's length wins, and expected_size fills in only when it is positive. With
            // no header and no expected size, no percentage is reported.
            if (!total)
                total = expected_size && *expected_size > 0 ? expected_size : std::nullopt;
            open_dest();
        },
        [&](const char* data, std::size_t size) {
            throw_if_stopped(stop_);
            if (std::fwrite(data, 1, size, out.get()) != size)
                throw LauncherError(write_error(dest));
            hash.update(data, size);
            received += static_cast<long long>(size);
            if (total && progress_)
                progress_(static_cast<int>(std::min<long long>(100, received * 100 / *total)));
            if (byte_progress_)
                byte_progress_(received, total.value_or(0));
        },
        DOWNLOAD_BLOCK_SIZE);

    if (std::fclose(out.release()) != 0)
        throw LauncherError(write_error(dest));
    std::error_code error;
    LastDownload done;
    done.path = dest;
    done.size = std::filesystem::file_size(dest, error);
    done.mtime = std::filesystem::last_write_time(dest, error);
    // If stat fails, last_ stays empty but the download still succeeds, and verification rehashes
    // from disk.
    if (error)
        return;
    done.sha256 = hash.hex_digest();
    last_ = std::move(done);
}

std::optional<std::string> Downloader::_digest_of_last_download(const std::filesystem::path& file) const
{
    if (!last_)
        return std::nullopt;
    std::error_code error;
    // A missing file or any error from equivalent means the streamed digest is not used.
    if (!std::filesystem::equivalent(file, last_->path, error) || error)
        return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    const auto mtime = std::filesystem::last_write_time(file, error);
    // A different size or mtime means the file changed since it was downloaded, so the recorded
    // digest no longer applies.
    if (error || size != last_->size || mtime != last_->mtime)
        return std::nullopt;
    return last_->sha256;
}

void Downloader::_verify_size_and_sha(const std::filesystem::path& file, std::optional<long long> expected_size,
                                      const std::string& expected_sha256)
{
    // An absent or zero expected size skips the size check.
    if (expected_size && *expected_size != 0) {
        std::error_code error;
        const auto actual = std::filesystem::file_size(file, error);
        if (error)
            throw LauncherError("Cannot read " + to_qstring(file).toStdString() + ": " + error.message());
        if (static_cast<long long>(actual) != *expected_size)
            throw LauncherError("Size mismatch: got " + std::to_string(actual) + ", expected " +
                                std::to_string(*expected_size));
    }
    // An empty expected hash skips the digest check entirely, so no hashing happens.
    if (expected_sha256.empty())
        return;
    const std::optional<std::string> streamed = _digest_of_last_download(file);
    const std::string actual = streamed ? *streamed : sha256_file(file, stop_);
    // The expected digest is lower-cased before the comparison.
    if (actual != lower(expected_sha256))
        throw LauncherError("SHA256 mismatch (download corrupted or tampered).");
}
