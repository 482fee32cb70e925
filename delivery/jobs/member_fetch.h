#pragma once

#include "archive_index.h"
#include "http_client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Members whose bytes lie closer than this share one request: a small gap costs less than another request.
inline constexpr std::uint64_t MEMBER_MERGE_GAP = 65536;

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
};

struct FetchReport {
    long long bytes_downloaded = 0;
    int files_replaced = 0;
};

// Fetches the members' bytes from the archive at `archive_url` with Range requests (near members merged, each
// request after the first guarded by If-Range), reads each with the one member reader (local header, size, CRC-32,
// SHA-256) into the commit step's staging folder, and swaps them all in at the end. A server that ignores Range
// gives the whole archive once, checked against archive_size and archive_sha256. Throws LauncherError (JobStopped
// when stopped); the targets then hold their old bytes, all of them.
FetchReport fetch_members(const std::string& archive_url, const std::vector<MemberToFetch>& members,
                          const MemberFetchOptions& options);

class FileCommit;

// Reads the members from an archive on disk, each from its local header's offset, into `commit`'s staging folder.
void unpack_members_from_file(const std::filesystem::path& archive, const std::vector<MemberToFetch>& members,
                              const StopFlag* stop, FileCommit& commit);
// The same, swapped into `root` on its own. Returns how many.
int unpack_members_from_file(const std::filesystem::path& archive, const std::vector<MemberToFetch>& members,
                             const StopFlag* stop, const std::filesystem::path& root);
