#pragma once

#include "archive_index.h"

#include <filesystem>
#include <string>

// How a published index differs from the index of its archive as it is now: "" when it describes it exactly.
std::string index_mismatch(const ArchiveIndex& published, const ArchiveIndex& actual);

// How a published member differs from the archive's: "" when it describes it exactly.
std::string member_mismatch(const IndexedMember& published, const IndexedMember& actual);

// Reads and parses an index file; throws LauncherError when it is unreadable, too large or malformed.
ArchiveIndex read_index_file(const std::filesystem::path& file);
