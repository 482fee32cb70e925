#pragma once

#include "fetch_request.h"
#include "stop_request.h"

#include <filesystem>
#include <string>
#include <vector>

class FileCommit;

// Members read from the whole archive: a copy already on disk, or one downloaded whole because the server ignores
// Range. Each member is read from its local header's offset within its index's length.

// Reads the members from an archive on disk into `commit`'s staging folder.
void unpack_members_from_file(const std::filesystem::path& archive, const std::vector<MemberToFetch>& members,
                              const StopFlag* stop, FileCommit& commit);
// The same, swapped into `root` on its own. Returns how many.
int unpack_members_from_file(const std::filesystem::path& archive, const std::vector<MemberToFetch>& members,
                             const StopFlag* stop, const std::filesystem::path& root);

// Downloads the archive at `url` once into a temporary folder in options.temp_root, checks it against
// archive_size and archive_sha256, and reads the members from it into `commit`'s staging folder; the folder is
// removed after. Returns the bytes downloaded. Throws LauncherError (JobStopped when stopped).
long long stage_members_from_whole_archive(const std::string& url, const std::vector<MemberToFetch>& members,
                                           const MemberFetchOptions& options, FileCommit& commit);
