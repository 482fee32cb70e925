#pragma once

#include "archive_index.h"
#include "http_client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class FileCommit;

// What the repair asks of one archive: which members go to which files, and how to fetch them.
struct MemberToFetch {
    IndexedMember member;
    std::filesystem::path target; // already checked safe by the caller
};

struct MemberFetchOptions {
    HttpTimeouts timeouts; // its stop flag ends the fetch with JobStopped
    // What the index tells of the whole archive; 0 and "" when unknown.
    std::uint64_t archive_size = 0;
    std::string archive_sha256;
    // The install folder, where the members' files are staged and swapped in together.
    std::filesystem::path root;
    // Where the whole archive goes when the server ignores Range; empty: the system's temporary folder.
    std::filesystem::path temp_root;
    // Bytes received of the bytes to receive (0 when unknown).
    std::function<void(long long received, long long total)> progress;
    // Runs once every member is staged, before the swap: adds what else the swap must do (files made from
    // patches, files to remove). Throwing leaves the folder as it was.
    std::function<void(FileCommit&)> before_commit;
};
