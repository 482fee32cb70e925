#pragma once

#include "stop_request.h"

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
    // The wait after failed attempt k is k times this.
    std::chrono::milliseconds retry_unit{250};
};

// Downloads archives with retries and a live percentage, and checks them against size and SHA-256.
// A set `stop` ends a download or a hash between blocks with JobStopped; a stopped download is not
// retried and its file is removed.
class Downloader {
public:
    explicit Downloader(std::function<void(int)> progress, TransferTuning tuning = {}, const StopFlag* stop = nullptr);

    // Also told after each block: the bytes received and the expected total (0 when unknown).
    void set_byte_progress(std::function<void(long long received, long long total)> receiver);

    void _download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                 std::optional<long long> expected_size);
    void _verify_size_and_sha(const std::filesystem::path& file, std::optional<long long> expected_size,
                              const std::string& expected_sha256);

private:
    void _attempt(const std::string& url, const std::filesystem::path& dest, std::optional<long long> expected_size);
    std::optional<std::string> _digest_of_last_download(const std::filesystem::path& file) const;
    void _wait_before_retry(std::chrono::milliseconds wait) const;
    [[noreturn]] void _stopped(const std::filesystem::path& dest) const;

    std::function<void(int)> progress_;
    std::function<void(long long, long long)> byte_progress_;
    TransferTuning tuning_;
    const StopFlag* stop_;

    // The file the last successful download wrote, and its digest computed while streaming.
    struct LastDownload {
        std::filesystem::path path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type mtime;
        std::string sha256;
    };
    std::optional<LastDownload> last_;
};
