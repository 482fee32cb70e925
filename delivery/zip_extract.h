#pragma once

#include <filesystem>

// Unpacks a zip archive into `dest` (created as needed). Every member name is checked before anything
// is written: one that would land outside `dest`, or a symbolic-link member, throws
// "Blocked unsafe zip path: {member}". Reader and write failures throw LauncherError.
void safe_extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);
