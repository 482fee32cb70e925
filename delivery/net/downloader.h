#pragma once

#include "archive_sources.h"
#include "part_download.h"
#include "stop_request.h"
#include "transfer_sink.h"
#include "transfer_throttle.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

inline constexpr int DOWNLOAD_ATTEMPTS = 3;
inline constexpr std::size_t DOWNLOAD_BLOCK_SIZE = 262144;

struct TransferTuning {
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds read_timeout{30000};
    // The wait after the k-th attempt that made no progress is k times this; one that did resumes at once.
    std::chrono::milliseconds retry_unit{250};
    // With mirrors, an archive pinned by size and SHA-256 comes in parts of at least this many bytes at once.
    long long part_min = PART_MIN_BYTES;
};

struct TransferResult {
    long long size = 0; // bytes of the whole file
    std::string sha256; // lower-case hex, of the whole file
};

struct TransferOptions {
    bool require_length = false;
};

// Thrown, before any byte reaches the sink, when require_length is set and the answer has no Content-Length.
class LengthUnknown : public TransferRefused {
public:
    using TransferRefused::TransferRefused;
};

// The size and SHA-256 check of a downloaded file: "Size mismatch: ..." or "SHA256 mismatch ...". An expected
// size of 0 or none, or an empty expected SHA-256, is not checked.
void verify_size_and_sha(long long size, const std::string& sha256, std::optional<long long> expected_size,
                         const std::string& expected_sha256);

// Downloads archives with retries and a live percentage, and checks them against size and SHA-256. A
// dropped transfer resumes with a Range request guarded by If-Range when the first answer named a
// validator; the third attempt that ends no further than it began ends the download. A set `stop` ends
// a download or a hash between blocks with JobStopped; a stopped download is not retried and its file
// is removed. Every block passes the player's throttle in `lane`.
class Downloader {
public:
    explicit Downloader(std::function<void(int)> progress, TransferTuning tuning = {}, const StopFlag* stop = nullptr,
                        TransferLane lane = TransferLane::foreground);

    // Also told after each block: the bytes received and the expected total (0 when unknown).
    void set_byte_progress(std::function<void(long long received, long long total)> receiver);

    void _download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                 std::optional<long long> expected_size);
    // The bytes of `url` into `sink`, hashed as they arrive. TransferRefused and JobStopped from the sink end it
    // at once, as they are; any other sink failure fails the attempt and the next one starts over.
    TransferResult _transfer(const std::string& url, TransferSink& sink, std::optional<long long> expected_size,
                             TransferOptions options = {});
    void _verify_size_and_sha(const std::filesystem::path& file, std::optional<long long> expected_size,
                              const std::string& expected_sha256);

    // As above, for the archive at `path` of `sources`. A source that fails or stalls is set aside and the next
    // one goes on: from where the last one left off when the manifest pins size and SHA-256 (with a plain Range,
    // as validators differ between servers), else from the first byte. With mirrors the whole is checked against
    // size and SHA-256 at the end; a mismatch sets aside every source that sent bytes of it and starts over.
    void _download_from(ArchiveSources& sources, const std::string& path, const std::filesystem::path& dest,
                        std::optional<long long> expected_size, const std::string& expected_sha256);
    // Whether _download_from fetches this archive in parts at once rather than whole from one source at a time.
    bool _in_parts(const ArchiveSources& sources, std::optional<long long> expected_size,
                   const std::string& expected_sha256) const;
    TransferResult _transfer_from(ArchiveSources& sources, const std::string& path, TransferSink& sink,
                                  std::optional<long long> expected_size, const std::string& expected_sha256,
                                  TransferOptions options = {});

private:
    struct Resume;
    void _attempt(const std::string& url, TransferSink& sink, std::optional<long long> expected_size,
                  TransferOptions options, Resume& resume, std::chrono::milliseconds read_timeout);
    // The next source after `failed`, and whether the bytes held so far carry over to it.
    std::size_t _switch_source(ArchiveSources& sources, std::size_t failed, Resume& resume, bool pinned,
                               const std::string& why) const;
    void _report(long long received, std::optional<long long> total) const;
    std::optional<std::string> _digest_of_last_download(const std::filesystem::path& file) const;
    void _wait_before_retry(std::chrono::milliseconds wait) const;
    // The parts at once into `dest`; false when they failed or the whole did not check out (the file then holds
    // nothing of use).
    bool _download_parts(ArchiveSources& sources, const std::string& path, const std::filesystem::path& dest,
                         long long size, const std::string& expected_sha256);

    std::function<void(int)> progress_;
    std::function<void(long long, long long)> byte_progress_;
    TransferTuning tuning_;
    const StopFlag* stop_;
    TransferLane lane_;

    // The file the last successful download wrote, and its digest computed while streaming.
    struct LastDownload {
        std::filesystem::path path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type mtime;
        std::string sha256;
    };
    std::optional<LastDownload> last_;
};
