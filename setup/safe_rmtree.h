#pragma once

#include <filesystem>

// Deletes a file, a link or a folder tree as far as it can; never fails and reports nothing.
// Links (and Windows directory junctions) are removed as entries and never followed.
void safe_rmtree(const std::filesystem::path& path);

// True for a symbolic link and, on Windows, for a directory junction.
bool is_link_entry(const std::filesystem::path& path);
