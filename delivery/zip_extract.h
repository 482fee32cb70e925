#pragma once

#include "stop_request.h"

#include <filesystem>

// Unpacks a zip archive into `dest` (created as needed). Every member name is checked before anything
// is written: one that would land outside `dest`, or a symbolic-link member, throws
// "Blocked unsafe zip path: {member}". Reader and write failures throw LauncherError, and a member
// that could not be completed is removed. Members named like the game's executable, in any folder, are
// written only after every other member is complete, so an extraction that fails never leaves a folder
// that looks like an installed client. A set `stop` throws JobStopped between write blocks.
void safe_extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                      const StopFlag* stop = nullptr);
