#pragma once

#include <filesystem>

// Whether errno `code` says the disk, or the user's share of it, is full.
bool means_disk_full(int code);

// "Cannot write {path}: {reason}" for errno `code`; a DiskFull when the disk is full.
[[noreturn]] void throw_write_error(const std::filesystem::path& path, int code);
