#pragma once

#include "fetch_request.h"
// The repair reads members from an archive it already holds with unpack_members_from_file, declared there.
#include "whole_archive_members.h"

#include <cstdint>
#include <string>
#include <vector>

// Members whose bytes lie closer than this share one request: a small gap costs less than another request.
inline constexpr std::uint64_t MEMBER_MERGE_GAP = 65536;

struct FetchReport {
    long long bytes_downloaded = 0;
    long long bytes_kept = 0; // of members a job before had fetched and kept
    int files_replaced = 0;
};

// Fetches the members' bytes from the archive at `archive_url` with Range requests (near members merged, each
// request after the first guarded by If-Range), reads each with the one member reader (local header, size, CRC-32,
// SHA-256) into the commit step's staging folder, and swaps them all in at the end. Members kept by a job before are
// taken from there instead, and each member read is kept until the swap is done. A server that ignores Range
// gives the whole archive once, checked against archive_size and archive_sha256. Throws LauncherError (JobStopped
// when stopped); the targets then hold their old bytes, all of them.
FetchReport fetch_members(const std::string& archive_url, const std::vector<MemberToFetch>& members,
                          const MemberFetchOptions& options);
