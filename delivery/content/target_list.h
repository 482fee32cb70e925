#pragma once

#include "archive_index.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The whole content a publication leaves a player with ("NAME.zip.files.json.gz" beside its archive): every file, its
// bytes' size and SHA-256, where those bytes lie (an archive's member) and the binary patches that lead to them. The
// manifest entry names it by `files_url` and `files_sha256`, so a signature covers it. A launcher makes the install
// folder equal to the newest such list, whatever the folder held before; the list of the client is the client's
// files, that of an update the client overlaid by every update up to it.
// The list is published gzip-compressed: a client's list is mostly hashes and offsets, a sixth of its text compressed.
inline constexpr const char* TARGET_FILES_SUFFIX = ".files.json.gz";

// An archive on the server that holds members of the list, as the manifest pins it.
struct TargetArchive {
    std::string url; // a path on the server, as manifest entries give them ("/updates/r7.zip")
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
};

// One step of a chain of patches: applied to a file holding base_sha256 (base_size bytes), the patch member gives
// a file of `size` bytes hashing to `sha256`.
struct TargetPatch {
    std::size_t archive = 0; // into TargetList::archives
    IndexedMember member;    // the patch's own member, below PATCH_FOLDER
    std::string base_sha256;
    std::uint64_t base_size = 0;
    std::string sha256;
    std::uint64_t size = 0;
};

struct TargetFile {
    std::string path; // below the install folder, '/' between folders, the client's top folder dropped
    std::uint64_t size = 0;
    std::string sha256;      // lower-case hex
    std::size_t archive = 0; // into TargetList::archives
    IndexedMember member;    // its full bytes; member.sha256 == sha256
    // Oldest first; the last one produces this file. A file holding the base of step k is brought here by the
    // steps from k on.
    std::vector<TargetPatch> patches;
};

struct TargetList {
    std::string id; // the manifest entry's: an update id, or "client"
    std::vector<TargetArchive> archives;
    std::vector<TargetFile> files; // sorted by path, no two alike as Windows compares names
};

// As JSON text, and back. Parsing refuses (LauncherError) anything malformed, out of range, or inconsistent (an
// archive position past the list, a patch chain whose steps do not lead from one to the next and to the file); it
// takes the text gzip-compressed too.
std::string target_list_text(const TargetList& list);
TargetList parse_target_list(const std::string& text);
// The text gzip-compressed as published, the same bytes for the same list.
std::string packed_target_list(const TargetList& list);
