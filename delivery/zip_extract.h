#pragma once

#include "same_file_groups.h"
#include "stop_request.h"

#include <filesystem>

// Unpacks a zip archive into `dest` (created as needed). Every member name is checked before anything
// is written: one that would land outside `dest`, or a symbolic-link member, throws
// "Blocked unsafe zip path: {member}". Reader and write failures throw LauncherError, and a member
// that could not be completed is removed. Members named like the game's executable, in any folder, are
// written only after every other member is complete, so an extraction that fails never leaves a folder
// that looks like an installed client. A set `stop` throws JobStopped between write blocks. Members that
// name one file (by case too when `names_ignore_case`) are written once, with the last one's bytes.
void safe_extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                      const StopFlag* stop = nullptr, bool names_ignore_case = file_names_ignore_case());
