#pragma once

#include "stop_request.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// SHA-256 of a file read in 1 MiB blocks, as 64 lower-case hex digits; throws LauncherError on read failure,
// and JobStopped when `stop` is set between blocks.
std::string sha256_file(const std::filesystem::path& file, const StopFlag* stop = nullptr);

// Whether `bytes` hash to `expected_hex`, compared without regard to case.
bool sha256_matches(std::string_view bytes, std::string_view expected_hex);
// Whether `text` is a SHA-256 as the published files write it: 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);
// Whether two SHA-256 texts name the same digest, without regard to case.
bool same_sha256_text(std::string_view a, std::string_view b);

// Incremental SHA-256 through OpenSSL's EVP interface.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // The digest as lower-case hex; the object starts afresh afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};
