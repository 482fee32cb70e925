#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// Opens a file by its path as the system names it: the wide name on Windows, so that names outside the
// ANSI code page open too. `mode` as for fopen; nullptr and errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The fopen mode for _wfopen: the same ASCII letters, widened.
std::wstring wide_open_mode(const char* mode);
