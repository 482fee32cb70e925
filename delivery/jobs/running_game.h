#pragma once

#include <filesystem>
#include <vector>

inline constexpr const char* GAME_RUNNING_MESSAGE = "The game is running. Close it and press UPDATE again.";

// Whether a process started from `image` is the game of `folder`: the client executable directly in that folder,
// names compared as the platform compares them.
bool is_game_of_folder(const std::filesystem::path& image, const std::filesystem::path& folder, bool ignore_case);

// The executables of the running processes this user can see; empty where the platform does not tell.
std::vector<std::filesystem::path> running_executables();

// Whether the game of `folder` runs, as far as the process list tells (a client under Wine shows as Wine).
bool game_runs(const std::filesystem::path& folder);

// Whether the process `pid` still runs; false for 0 and where the platform does not tell.
bool process_runs(long long pid);

// Throws LauncherError GAME_RUNNING_MESSAGE when the game of `folder` runs: its files are held open (on Windows a
// replace fails) and would change under it.
void refuse_while_game_runs(const std::filesystem::path& folder);
