#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// Opens a file by its path as the system names it: the wide name on Windows, so that names outside the
// ANSI code page open too. `mode` as for fopen; nullptr and errno set on failure. On Windows others may go on
// reading and writing the file while it is open, as with fopen: a log viewer or a virus scanner holding it
// must not make the open fail.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The fopen mode for _wfsopen: the same ASCII letters, widened.
std::wstring wide_open_mode(const char* mode);

// The text of an errno value ("No such file or directory"), for messages; in place of std::strerror, whose
// shared buffer is not thread-safe and which MSVC deprecates (C4996).
std::string errno_text(int code);

// Whether errno `code` says the disk, or the user's share of it, is full.
bool means_disk_full(int code);

// "Cannot write {path}: {reason}" for errno `code`; a DiskFull when the disk is full.
[[noreturn]] void throw_write_error(const std::filesystem::path& path, int code);
