#pragma once

#include <zip.h>

#include <filesystem>

// Opens a zip archive for reading through a source that reads the file in 64 KiB blocks. libzip's own
// file source seeks and reads a few KiB at a time, which makes extraction cost two system calls per
// 8 KiB. Throws LauncherError with the zip reader's message.
zip_t* open_zip_for_reading(const std::filesystem::path& archive);
