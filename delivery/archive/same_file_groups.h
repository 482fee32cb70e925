#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

// Whether this platform's file systems take names that differ only in case for one file: Windows and
// macOS do by default.
bool file_names_ignore_case();

// Groups the paths that name one file: exactly equal, or, when `ignore_case`, equal after Unicode case
// folding. Each group lists indices into `paths` in their order there; groups come in the order of their
// first path. One writer must take a whole group in order, or two writers share one file.
std::vector<std::vector<std::size_t>> same_file_groups(const std::vector<std::filesystem::path>& paths,
                                                       bool ignore_case);
