#pragma once

#include "archive_sources.h"
#include "http_client.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A large archive comes over several connections at once, each from its own source, when there are mirrors.
inline constexpr long long PART_MIN_BYTES = 16LL * 1024 * 1024;
inline constexpr int MAX_PARTS = 4;

// How many parts of at least `part_min` bytes an archive of `size` is fetched in: 1 (whole) without mirrors, and
// beyond one part per source, a multiple of the sources.
int part_count(const ArchiveSources& sources, long long size, long long part_min = PART_MIN_BYTES);

struct PartsDone {
    std::string sha256; // of the file, hashed from disk once every part is in
    std::vector<std::size_t> senders;
};

// Bytes [0, size) of the archive at `path` into `dest` (made that size), in `parts` ranges at once, each on a
// thread of its own. A part whose source fails or stalls goes on at the next source from the byte it reached.
// `progress` is told the bytes received so far on the calling thread only. Throws LauncherError when a part
// cannot be had from any source, JobStopped when `timeouts.stop` is set; `dest` is then incomplete.
PartsDone download_parts(ArchiveSources& sources, const std::string& path, const std::filesystem::path& dest,
                         long long size, int parts, const HttpTimeouts& timeouts,
                         const std::function<void(long long)>& progress);
