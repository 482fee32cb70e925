#pragma once

#include "patient_rename.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

// Putting files in place where another program may hold them: on Windows a file open in the game or being
// scanned by an antivirus refuses a rename for a moment (a sharing violation), and a read-only file refuses to be
// removed. The decisions are plain functions, so every platform tests them.

// The player's message for a file that could not be put in place; names the likely holder when it is one.
std::string replace_failure_message(const QString& path_text, const std::error_code& error, bool held_by_another);

// Renames `from` to `to` (which must not exist), waiting out a passing hold on the file. Throws LauncherError with
// replace_failure_message.
void rename_patiently(const std::filesystem::path& from, const std::filesystem::path& to, const SleepFor& sleep = {});

// Clears the read-only mark of a file so that it can be removed or replaced; failures are left to the next step.
void clear_read_only(const std::filesystem::path& file);
// Removes a tree, read-only files included; quietly leaves what it cannot remove.
void remove_tree(const std::filesystem::path& root);
