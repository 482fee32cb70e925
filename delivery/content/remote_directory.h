#pragma once

#include "http_client.h"
#include "zip_directory.h"

#include <cstddef>
#include <optional>
#include <string>

// The central directory of the archive at `url`, read with range requests from its end before the archive
// itself; nothing when the server or the archive does not allow it (the reason goes to the log). `archive_size`
// becomes the size the server reports.
std::optional<ZipDirectory> read_remote_directory(const std::string& url, const HttpTimeouts& timeouts,
                                                  std::optional<long long>& archive_size);

struct ArchiveIndex;

// What the manifest says of an archive and of its published index.
struct PublishedArchive {
    std::string url;
    std::optional<long long> size;
    std::string sha256; // "" when the manifest gives none
    std::string index_url;
    std::string index_sha256;
};

// The body at `url`, which must hash to `sha256` as the manifest pins it, at most `max_bytes` long; `what` names it
// in the messages ("The index {url} does not match the manifest."). Throws LauncherError.
std::string fetch_pinned_document(const std::string& url, const std::string& sha256, std::size_t max_bytes,
                                  const std::string& what, const HttpTimeouts& timeouts);

// The index published for the archive, whose text must hash to its index_sha256 and which must describe the
// archive the manifest names (its size and SHA-256). Throws LauncherError.
ArchiveIndex fetch_published_index(const PublishedArchive& archive, const HttpTimeouts& timeouts);
