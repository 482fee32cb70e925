#pragma once

#include "stop_request.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Binary patches in zstd's patch-from mode: the old file is the reference the new one is compressed against, so a
// few changed blocks in a large file cost about their own size. The files read are mapped; the file a patch makes is
// written in order, and zstd keeps the part of it a patch may still refer to (up to the file's size) in memory.

// Members below this folder of an update archive are binary patches for other members. They are read only through
// the archive index's `patches`, and never unpacked into the install folder.
inline constexpr const char* PATCH_FOLDER = ".emberhollow-patches/";
bool is_patch_member(const std::string& name);

// Files larger than this get no patch: zstd's window cannot reach further.
inline constexpr std::uint64_t MAX_PATCH_BASE = std::uint64_t{1} << 31;

// The patch that turns `base` into `target`, or nothing when it would be larger than `limit` bytes or either file is
// too large. Throws LauncherError when a file cannot be read.
std::optional<std::string> make_binary_patch(const std::filesystem::path& base, const std::filesystem::path& target,
                                             std::uint64_t limit);

// Writes what `patch` (a file) makes of `base` to `output`, which must come out `size` bytes long with the SHA-256
// `sha256`. Throws LauncherError naming `base` when it does not (`output` then holds no promise), DiskFull naming
// `output` when the disk has no room for it, JobStopped when stopped.
void apply_binary_patch(const std::filesystem::path& base, const std::filesystem::path& patch,
                        const std::filesystem::path& output, std::uint64_t size, const std::string& sha256,
                        const StopFlag* stop = nullptr);
