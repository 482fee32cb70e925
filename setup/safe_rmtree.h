#pragma once

#include <QtGlobal>
#include <filesystem>
#include <optional>

// Deletes a file, a link or a folder tree as far as it can; never fails and reports nothing.
// Links (and Windows directory junctions) are removed as entries and never followed.
void safe_rmtree(const std::filesystem::path& path);
// The same for a folder, except its entry named `kept` and the folder itself while that entry exists.
void safe_rmtree_keeping(const std::filesystem::path& dir, const std::filesystem::path& kept);

// True for a symbolic link and, on Windows, for a directory junction or any other reparse point.
bool is_link_entry(const std::filesystem::path& path);

// Whether Windows file attributes (GetFileAttributesW) mark a reparse point; the error value marks nothing.
bool attributes_mark_reparse_point(quint32 attributes);

// What SetFileAttributesW should set to take the read-only mark off an entry with these attributes
// (GetFileAttributesW): the ones it can set, less read-only, or FILE_ATTRIBUTE_NORMAL when none is left. No
// value when the entry is not read-only, is a link or junction, or the attributes are the error value.
std::optional<quint32> attributes_without_read_only(quint32 attributes);
