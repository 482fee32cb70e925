#pragma once

#include "archive_index.h"
#include "archive_sources.h"
#include "http_client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class FileCommit;

// What the repair asks of one archive: which members go to which files, and how to fetch them.
struct MemberToFetch {
    IndexedMember member;
    std::filesystem::path target; // already checked safe by the caller; unused for a scratch member
    // Kept in the staging folder for the step before the swap (a patch) rather than put in place.
    bool scratch = false;
};

struct MemberFetchOptions {
    HttpTimeouts timeouts; // its stop flag ends the fetch with JobStopped
    // Where the ranges come from when set: the archive at `path` of each source, the server's URL being the one
    // fetch_members is given. Unset: that URL alone.
    ArchiveSources* sources = nullptr;
    std::string path;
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
    // patches, files to remove). `scratch` holds each scratch member's file, by position (empty for the others).
    // Throwing leaves the folder as it was.
    std::function<void(FileCommit&, const std::vector<std::filesystem::path>& scratch)> before_commit;
    // Fetches and keeps the members (see kept_members.h) without swapping anything in: a download ahead of time.
    bool keep_only = false;
};
