#pragma once

#include "http_client.h"
#include "zip_directory.h"

#include <optional>
#include <string>

// The central directory of the archive at `url`, read with range requests from its end before the archive
// itself; nothing when the server or the archive does not allow it (the reason goes to the log). `archive_size`
// becomes the size the server reports.
std::optional<ZipDirectory> read_remote_directory(const std::string& url, const HttpTimeouts& timeouts,
                                                  std::optional<long long>& archive_size);
