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
// request after the first guarded by If-Range), checks each member's local header, unpacks it, checks its size and
// SHA-256 (its CRC-32 when the SHA-256 is unknown), and only then renames it over its target; a member of unknown
// length has its local header read first. A server that ignores Range gives the whole archive once, checked against
// archive_size and archive_sha256. Throws LauncherError (JobStopped when stopped); every target then holds either
// its old bytes or its member's, never a part.
FetchReport fetch_members(const std::string& archive_url, const std::vector<MemberToFetch>& members,
                          const MemberFetchOptions& options);

// Unpacks the members from an archive on disk over their targets, each found by its local header's offset
// (members of one name too) and checked and renamed into place as a fetched member is. Returns how many.
int unpack_members_from_file(const std::filesystem::path& archive, const std::vector<MemberToFetch>& members,
                             const StopFlag* stop);
