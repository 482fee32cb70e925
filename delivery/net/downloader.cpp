/*
 * Downloads a file to disk, or streams one into any sink, from one or several sources. Dropped
 * answers are resumed with Range and If-Range, and after a failure the job moves to another
 * source. _download_from first tries a parallel parts download when both the size and the SHA-256
 * are known and the size warrants more than one part. Otherwise, or when that fails, it calls
 * _transfer_from, which repeats _attempt calls and keeps their progress in a Resume record. With
 * mirrors, the whole result is checked here and every sender is set aside on a mismatch. The last
 * download's size, mtime and streamed hash are kept so _verify_size_and_sha can skip hashing the
 * file again.
 */
#include "downloader.h"

#include "delivery_log.h"
#include "file_open.h"
#include "http_client.h"
#include "launcher_error.h"
#include "path_text.h"
#include "range_fetch.h"
#include "sha256.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The Content-Length header as a number; absent, empty or 0 give nothing, anything else but digits throws.
std::optional<long long> content_length_of(const HttpHead& head)
{
    // A length of 0 is treated like an absent one, so progress and the end-of-answer check do not
    // use it.
    if (!head.content_length || head.content_length->empty())
        return std::nullopt;
    const std::string& text = *head.content_length;
    // At most 18 digits keeps std::stoll in range: 999999999999999999 is below 2^63-1. The digit
    // test also rejects signs, spaces and hex.
    if (text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        throw LauncherError("Invalid Content-Length: " + text);
    const long long value = std::stoll(text);
    if (value == 0)
        return std::nullopt;
    return value;
}

std::string write_error(const std::filesystem::path& path)
{
    // errno is read before the message is built, because the string and QString work could change
    // it.
    const int code = errno;
    return "Cannot write " + to_qstring(path).toStdString() + ": " + errno_text(code);
}

std::string lower(std::string text)
{
    // The unsigned char cast keeps std::tolower defined for bytes above 127. It is used for
    // case-insensitive hex digest comparison.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The destination file of a download: opened (emptied) at the first byte or at a restart, so an error status
// never creates it.
class FileSink : public TransferSink {
public:
    // Only stores the path; the file is not created until a byte arrives, finish() runs, or
    // restart() is called.
    explicit FileSink(std::filesystem::path path)
        : path_(std::move(path))
    {
    }

    // Reopening with "wb" truncates whatever an earlier answer wrote, so a whole file sent again
    // replaces it.
    void restart() override { _open(); }

    void write(const char* data, std::size_t size) override
    {
        if (!out_)
            _open();
        // A short fwrite count means a failed write, for example a full disk.
        if (std::fwrite(data, 1, size, out_.get()) != size)
            throw LauncherError(write_error(path_));
    }

    // An empty body still leaves an (empty) file.
    void finish()
    {
        if (!out_)
            _open();
        // release() before fclose keeps the unique_ptr from closing the stream a second time. A
        // failing close, where the last bytes reach disk, is reported as a write error.
        if (std::fclose(out_.release()) != 0)
            throw LauncherError(write_error(path_));
    }

    // Closes without checking; used on a stop, just before the file is removed.
    void close() { out_.reset(); }

private:
    void _open()
    {
        out_.reset(open_file(path_, "wb"));
        if (!out_)
            throw LauncherError(write_error(path_));
        // Unbuffered, so each fwrite goes straight to the system and a failing write shows up at
        // the write that caused it.
        std::setvbuf(out_.get(), nullptr, _IONBF, 0);
    }

    std::filesystem::path path_;
    // Null until _open; closed by fclose when the sink is destroyed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_{nullptr, &std::fclose};
};

} // namespace

// What a dropped transfer can pick up from.
struct Downloader::Resume {
    long long offset = 0; // bytes the sink holds, from the first byte of the file
    // Of the answer those bytes came from; "" means the next attempt starts over.
    std::string validator;
    // The bytes carry over to another source, asked for with a plain Range.
    bool carried = false;
    // The whole file's size as that answer gave it.
    std::optional<long long> total;
    // The SHA-256 of the bytes the sink holds, carried on across resumed answers and restarted
    // whenever the whole file comes again.
    std::optional<Sha256> hash;
    bool sink_written = false; // since its last restart
    // Set when the sink threw; the loop then starts the file over at the same source instead of
    // switching.
    bool sink_failed = false;
    int status = 0;                   // of the last answer
    std::size_t source = 0;           // asked now
    std::vector<std::size_t> senders; // the sources whose bytes the sink holds

    // A resume is possible with a validator for If-Range, or with bytes carried from another
    // source.
    bool continues() const { return carried || !validator.empty(); }
    // sink_written is kept, so the next whole answer still restarts the sink; status and source
    // are left for the caller.
    void start_over()
    {
        offset = 0;
        validator.clear();
        carried = false;
        total.reset();
        hash.reset();
        senders.clear();
    }
};

// An expected size of 0 or none skips the size check, and an empty expected hash skips the hash
// check. Hex digests compare without regard to case.
void verify_size_and_sha(long long size, const std::string& sha256, std::optional<long long> expected_size,
                         const std::string& expected_sha256)
{
    if (expected_size && *expected_size != 0 && size != *expected_size)
        throw LauncherError("Size mismatch: got " + std::to_string(size) + ", expected " +
                            std::to_string(*expected_size));
    if (!expected_sha256.empty() && lower(sha256) != lower(expected_sha256))
        throw LauncherError("SHA256 mismatch (download corrupted or tampered).");
}

Downloader::Downloader(std::function<void(int)> progress, TransferTuning tuning, const StopFlag* stop,
                       TransferLane lane)
    : progress_(std::move(progress))
    , tuning_(tuning)
    , stop_(stop)
    , lane_(lane)
{
}

void Downloader::set_byte_progress(std::function<void(long long, long long)> receiver)
{
    byte_progress_ = std::move(receiver);
}

// A single URL becomes a one-source list with an empty path, so url(0, "") is the URL itself. With
// no hash the download is never split into parts.
void Downloader::_download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                         std::optional<long long> expected_size)
{
    ArchiveSources only({url});
    _download_from(only, {}, dest, expected_size, {});
}

bool Downloader::_in_parts(const ArchiveSources& sources, std::optional<long long> expected_size,
                           const std::string& expected_sha256) const
{
    // Parts need a known size, and a known hash because parts cannot be checked one by one.
    // part_count decides from the size, the sources and part_min.
    return expected_size && !expected_sha256.empty() && part_count(sources, *expected_size, tuning_.part_min) > 1;
}

bool Downloader::_download_parts(ArchiveSources& sources, const std::string& path, const std::filesystem::path& dest,
                                 long long size, const std::string& expected_sha256)
{
    // With mirrors, the read time-out is capped by read_timeout.
    HttpTimeouts timeouts =
        HttpTimeouts::transfer(tuning_.connect_timeout, sources.read_timeout(tuning_.read_timeout), stop_, lane_);
    const int parts = part_count(sources, size, tuning_.part_min);
    PartsDone done;
    QElapsedTimer clock;
    clock.start();
    try {
        done = download_parts(sources, path, dest, size, parts, timeouts,
                              [&](long long received) { _report(received, size); });
    } catch (const JobStopped&) {
        throw;
    } catch (const std::exception& error) {
        // An error the stop caused becomes JobStopped here. Any other failure returns false, and
        // _download_from fetches the file again one source at a time.
        throw_if_stopped(stop_);
        qCWarning(lcDelivery).noquote() << "Parts of" << QString::fromStdString(path)
                                        << "failed; one source at a time from now:" << error.what();
        return false;
    }
    // Which part was bad is unknown, so every sender rests. Returning false makes the
    // single-source path rewrite dest from the first byte.
    if (lower(done.sha256) != lower(expected_sha256)) {
        for (const std::size_t sender : done.senders)
            sources.set_aside(sender, "SHA256 mismatch (download corrupted or tampered).");
        return false;
    }
    std::error_code error;
    // Both calls share one error_code; if either fails, last_ stays empty and verification hashes
    // the file from disk.
    LastDownload last{dest, std::filesystem::file_size(dest, error), std::filesystem::last_write_time(dest, error),
                      done.sha256};
    if (!error)
        last_ = std::move(last);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    qCInfo(lcDelivery).noquote() << "GET" << QString::fromStdString(path) << "in" << parts << "parts," << size
                                 << "bytes in" << QString::number(seconds, 'f', 2) << "s";
    return true;
}

void Downloader::_download_from(ArchiveSources& sources, const std::string& path, const std::filesystem::path& dest,
                                std::optional<long long> expected_size, const std::string& expected_sha256)
{
    // Cleared first, so a failed download never leaves an old record that matches dest.
    last_.reset();
    if (_in_parts(sources, expected_size, expected_sha256)) {
        try {
            if (_download_parts(sources, path, dest, *expected_size, expected_sha256))
                return;
        } catch (const JobStopped&) {
            // A stop during parts removes the partial file before passing on.
            std::error_code ignored;
            std::filesystem::remove(dest, ignored);
            throw;
        }
    }
    FileSink sink(dest);
    TransferResult result;
    try {
        result = _transfer_from(sources, path, sink, expected_size, expected_sha256);
        // finish() also creates a file for an empty body and reports a failed close.
        sink.finish();
    } catch (const JobStopped&) {
        sink.close();
        std::error_code ignored;
        std::filesystem::remove(dest, ignored);
        throw;
    }
    std::error_code error;
    LastDownload done;
    done.path = dest;
    done.size = std::filesystem::file_size(dest, error);
    done.mtime = std::filesystem::last_write_time(dest, error);
    // If the file cannot be examined, no record is kept and verification falls back to hashing
    // from disk.
    if (error)
        return;
    done.sha256 = result.sha256;
    last_ = std::move(done);
}

TransferResult Downloader::_transfer(const std::string& url, TransferSink& sink, std::optional<long long> expected_size,
                                     TransferOptions options)
{
    // As _download_with_progress: one source, no hash, so the result is checked only by the
    // caller.
    ArchiveSources only({url});
    return _transfer_from(only, {}, sink, expected_size, {}, options);
}

TransferResult Downloader::_transfer_from(ArchiveSources& sources, const std::string& path, TransferSink& sink,
                                          std::optional<long long> expected_size, const std::string& expected_sha256,
                                          TransferOptions options)
{
    Resume resume;
    // Only attempts that gained no bytes count toward the limit. attempt_limit is
    // DOWNLOAD_ATTEMPTS times the number of sources.
    int fruitless = 0;
    int attempts = 0;
    // Whole files that failed the size or hash check; once there are as many as there are sources,
    // the mismatch is thrown.
    std::size_t refused_wholes = 0;
    const int attempt_limit = DOWNLOAD_ATTEMPTS * static_cast<int>(sources.size());
    // Only a file pinned by size and hash may carry bytes from one source over to another.
    const bool pinned = expected_size && *expected_size > 0 && !expected_sha256.empty();
    const std::chrono::milliseconds read_timeout = sources.read_timeout(tuning_.read_timeout);
    std::string last_error;
    resume.source = sources.next();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        throw_if_stopped(stop_);
        const std::string url = sources.url(resume.source, path);
        const QString url_text = QString::fromStdString(url);
        // Where this attempt begins, so the loop can tell whether it gained ground.
        const long long started_at = resume.continues() ? resume.offset : 0;
        ++attempts;
        bool complete = false;
        try {
            _attempt(url, sink, expected_size, options, resume, read_timeout);
            if (!resume.hash)
                resume.hash.emplace();
            const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
            qCInfo(lcDelivery).noquote() << "GET" << url_text << "status" << resume.status << resume.offset
                                         << "bytes in" << QString::number(seconds, 'f', 2) << "s ("
                                         << QString::number(resume.offset / 1024.0 / std::max(seconds, 0.001), 'f', 1)
                                         << "KiB/s)," << attempts << (attempts == 1 ? "attempt" : "attempts");
            complete = true;
        } catch (const TransferRefused& refused) {
            // A refusal is final: no retry and no other source.
            qCInfo(lcDelivery).noquote() << "GET" << url_text << "refused:" << refused.what();
            throw;
        } catch (const JobStopped&) {
            qCInfo(lcDelivery).noquote() << "GET" << url_text << "stopped after" << resume.offset << "bytes";
            throw;
        } catch (const std::exception& error) {
            // Whatever the transfer reports once the flag is set, the cause is the stop: no retry.
            throw_if_stopped(stop_);
            last_error = error.what();
            qCWarning(lcDelivery).noquote() << "GET" << url_text << "attempt" << attempts << "failed (status"
                                            << resume.status << "after" << resume.offset << "bytes):" << error.what();
        }
        if (complete) {
            // The size is the byte count the sink holds, and the digest covers exactly those
            // bytes.
            const TransferResult result{resume.offset, resume.hash->hex_digest()};
            // A single source's bytes are checked by the caller, as they always were.
            if (!sources.has_mirrors())
                return result;
            try {
                verify_size_and_sha(result.size, result.sha256, expected_size, expected_sha256);
                return result;
            } catch (const LauncherError& mismatch) {
                // Which sender lied is unknown: all of them rest, and the next whole comes from one source.
                for (const std::size_t sender : resume.senders)
                    sources.set_aside(sender, mismatch.what());
                // Each mismatch starts the file over from byte 0 at a source picked anew.
                if (++refused_wholes >= sources.size())
                    throw;
                resume.start_over();
                resume.source = sources.next();
                continue;
            }
        }
        // The sink failed, not the server: the same source is asked again from byte 0, and the
        // head callback restarts the sink.
        if (resume.sink_failed) {
            resume.sink_failed = false;
            resume.validator.clear();
            resume.carried = false;
        } else if (sources.has_mirrors()) {
            // With mirrors, every other failure sets the source aside and may move to another one.
            resume.source = _switch_source(sources, resume.source, resume, pinned, last_error);
        }
        // Example: an attempt from byte 0 drops at 5 MB with a validator, so resumes_at is 5 MB
        // and the loop retries at once without counting. If the switch went to an unpinned source,
        // continues() is false, resumes_at is 0 and the attempt counts as fruitless.
        const long long resumes_at = resume.continues() ? resume.offset : 0;
        // A connection that dropped after getting further is taken up again at once: the server answers.
        if (resumes_at > started_at)
            continue;
        ++fruitless;
        // Another source in use is asked at once; the same one, or one still resting, after a wait.
        if (!sources.has_mirrors() || !sources.in_use(resume.source))
            _wait_before_retry(tuning_.retry_unit * fruitless);
        if (fruitless == attempt_limit)
            break;
    }
    // A stop is reported as a stop, not as a failed download.
    throw_if_stopped(stop_);
    qCWarning(lcDelivery).noquote() << "GET" << QString::fromStdString(sources.url(resume.source, path))
                                    << "given up after" << attempts << "attempts,"
                                    << QString::number(clock.elapsed() / 1000.0, 'f', 2) << "s";
    throw LauncherError("Download failed after " + std::to_string(attempt_limit) + " attempts: " + last_error);
}

std::size_t Downloader::_switch_source(ArchiveSources& sources, std::size_t failed, Resume& resume, bool pinned,
                                       const std::string& why) const
{
    // With one source set_aside does nothing. next_except gives back the failed source when no
    // other is in use, and then the validator is kept for resuming there.
    sources.set_aside(failed, why);
    const std::size_t next = sources.next_except(failed);
    if (next == failed)
        return failed;
    // Another server's validators mean nothing here: only a manifest that pins the whole lets its bytes carry over.
    resume.validator.clear();
    // Carried bytes are asked for from the new source with a plain Range, and its 206 must state
    // the pinned total, or the bytes are dropped.
    resume.carried = pinned && resume.offset > 0;
    qCInfo(lcDelivery).noquote() << "Going on at" << QString::fromStdString(sources.base(next))
                                 << (resume.carried ? "from byte " + QString::number(resume.offset)
                                                    : QStringLiteral("from the first byte"));
    return next;
}

void Downloader::_attempt(const std::string& url, TransferSink& sink, std::optional<long long> expected_size,
                          TransferOptions options, Resume& resume, std::chrono::milliseconds read_timeout)
{
    // Without a validator or carried bytes the request has no Range, and the whole file comes.
    const long long asked = resume.continues() ? resume.offset : 0;
    std::vector<std::string> headers;
    if (asked > 0) {
        headers = {"Range: bytes=" + std::to_string(asked) + "-"};
        // With If-Range, a server whose file changed sends the whole file; the head callback sees
        // a non-206 answer and starts over.
        if (!resume.validator.empty())
            headers.push_back("If-Range: " + resume.validator);
    }
    // Marks sink failures so the loop restarts the file instead of blaming the source; refusals
    // and stops pass unmarked.
    const auto to_sink = [&](const auto& call) {
        try {
            call();
        } catch (const TransferRefused&) {
            throw;
        } catch (const JobStopped&) {
            throw;
        } catch (...) {
            resume.sink_failed = true;
            throw;
        }
    };

    const HttpTimeouts timeouts = HttpTimeouts::transfer(tuning_.connect_timeout, read_timeout, stop_, lane_);
    http_get_stream(
        url, timeouts,
        [&](const HttpHead& head) {
            resume.status = head.status;
            // Statuses other than 4xx and 5xx go on; anything but 206 is taken as the whole file.
            if (head.status >= 400 && head.status <= 599)
                throw LauncherError("HTTP Error " + std::to_string(head.status) + " for " + url);
            std::optional<ContentRange> range;
            if (head.status == 206) {
                range = parse_content_range(head.content_range);
                // Totals that are unknown on either side count as the same.
                const bool same_total = !range || range->total < 0 || !resume.total || range->total == *resume.total;
                // Carried bytes join only a file of the size the manifest pins.
                const bool pinned_total = !resume.carried || (range && range->total == expected_size.value_or(-1));
                // A wrong range clears the validator and the carry, so the next attempt asks from
                // byte 0.
                if (!range || range->first != asked || !same_total || !pinned_total) {
                    resume.validator.clear();
                    resume.carried = false;
                    throw LauncherError("The server resumed " + url + " with the wrong bytes (" + head.content_range +
                                        ", asked from byte " + std::to_string(asked) + ").");
                }
                // The range fits: bytes append to the sink. A source taking carried bytes gives
                // its own validator for later resumes there. A 206 from byte 0 falls through and
                // is handled as the whole file.
                if (asked > 0) {
                    if (!resume.total && range->total >= 0)
                        resume.total = range->total;
                    if (resume.carried) {
                        resume.carried = false;
                        resume.validator = validator_of(head);
                    }
                    return;
                }
            }
            if (options.require_length && (!head.content_length || head.content_length->empty()))
                throw LengthUnknown("The server does not tell the size of " + url + ".");
            // The whole file comes (again): from a server that ignores Range, or because the file changed.
            resume.total =
                range && range->total >= 0 ? std::optional<long long>(range->total) : content_length_of(head);
            // The sink is restarted only if it was written since its last restart, so a first
            // answer never reopens it.
            if (resume.sink_written) {
                to_sink([&] { sink.restart(); });
                resume.sink_written = false;
            }
            resume.offset = 0;
            resume.hash.emplace();
            resume.validator = validator_of(head);
            resume.carried = false;
            resume.senders.clear();
        },
        [&](const char* data, std::size_t size) {
            throw_if_stopped(stop_);
            resume.sink_written = true;
            // Records each run of bytes by source: bytes from source 0, then 1, give [0, 1]; those
            // sources are set aside if the whole fails its check.
            if (resume.senders.empty() || resume.senders.back() != resume.source)
                resume.senders.push_back(resume.source);
            to_sink([&] { sink.write(data, size); });
            resume.hash->update(data, size);
            resume.offset += static_cast<long long>(size);
            // Progress is measured against the answer's total when known, else against the
            // expected size.
            _report(resume.offset, resume.total ? resume.total : expected_size);
        },
        DOWNLOAD_BLOCK_SIZE, headers);
    // A partial answer that ends before the file does is not the file; the next attempt resumes from here.
    if (resume.total && resume.offset < *resume.total)
        throw LauncherError("The answer for " + url + " ended at byte " + std::to_string(resume.offset) + " of " +
                            std::to_string(*resume.total) + ".");
}

void Downloader::_report(long long received, std::optional<long long> total) const
{
    // A total of zero or less counts as unknown: no percentage, and byte progress gets 0. The
    // percentage is capped at 100.
    if (total && *total <= 0)
        total.reset();
    if (total && progress_)
        progress_(static_cast<int>(std::min<long long>(100, received * 100 / *total)));
    if (byte_progress_)
        byte_progress_(received, total.value_or(0));
}

void Downloader::_wait_before_retry(std::chrono::milliseconds wait) const
{
    wait_unless_stopped(stop_, wait);
}

// The streamed digest is used only for the same file with unchanged size and mtime; otherwise
// nothing, and the file is hashed from disk.
std::optional<std::string> Downloader::_digest_of_last_download(const std::filesystem::path& file) const
{
    if (!last_)
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::equivalent(file, last_->path, error) || error)
        return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    const auto mtime = std::filesystem::last_write_time(file, error);
    if (error || size != last_->size || mtime != last_->mtime)
        return std::nullopt;
    return last_->sha256;
}

void Downloader::_verify_size_and_sha(const std::filesystem::path& file, std::optional<long long> expected_size,
                                      const std::string& expected_sha256)
{
    try {
        long long size = 0;
        // Without a known nonzero size, size stays 0, and the hash check below ignores it since no
        // size is expected there.
        if (expected_size && *expected_size != 0) {
            std::error_code error;
            const auto actual = std::filesystem::file_size(file, error);
            if (error)
                throw LauncherError("Cannot read " + to_qstring(file).toStdString() + ": " + error.message());
            size = static_cast<long long>(actual);
            verify_size_and_sha(size, {}, expected_size, {});
        }
        if (expected_sha256.empty())
            return;
        // The hash only once the size is right.
        const std::optional<std::string> streamed = _digest_of_last_download(file);
        const std::string actual = streamed ? *streamed : sha256_file(file, stop_);
        verify_size_and_sha(size, actual, std::nullopt, expected_sha256);
        qCInfo(lcDelivery).noquote() << "Verified" << normal_path_text(file) << "SHA-256"
                                     << QString::fromStdString(actual)
                                     << (streamed ? "(hashed while downloading)" : "(hashed from disk)");
    } catch (const JobStopped&) {
        throw;
    } catch (const std::exception& error) {
        // Logs the failure and passes it on; a stop passes unlogged.
        qCWarning(lcDelivery).noquote() << "Verification of" << normal_path_text(file) << "failed:" << error.what();
        throw;
    }
}
