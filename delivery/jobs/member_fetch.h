#pragma once

#include "fetch_request.h"
#include "kept_members.h"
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
// when stopped, DiskFull at once when the disk is full); the targets then hold their old bytes, all of them.
FetchReport fetch_members(const std::string& archive_url, const std::vector<MemberToFetch>& members,
                          const MemberFetchOptions& options);

// The room fetch_members takes on the install folder's disk for each member, in the order given: its staged file,
// unless a file `kept` holds gives it by a hard link, and, where the disk makes no hard links (`links` false,
// disk_makes_hard_links), the kept copy of each member fetched. Added up, the need a free-space check asks for.
std::vector<std::uint64_t> staging_room(const std::vector<MemberToFetch>& members, const KeptMembers& kept, bool links);
