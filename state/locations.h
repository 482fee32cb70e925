#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* APP_NAME = "Emberhollow";
inline constexpr const char* WOW_EXE_NAME = "Wow.exe";

// Per-user folders and the default install folder, taken from the environment.
struct Locations {
    std::filesystem::path CONFIG_DIR;
    std::filesystem::path CONFIG_PATH;
    std::filesystem::path CACHE_DIR;
    std::filesystem::path DEFAULT_WOW_GUESS;
};

// Computed from the environment on first use and kept for the life of the process.
const Locations& locations();
// Computes them again from the current environment; for tests that point HOME or APPDATA elsewhere.
void reload_locations();
// The launcher's log files: "logs" in the per-user cache folder.
std::filesystem::path log_dir();

// Creates the folder and its missing parents; an existing folder is fine, anything else throws LauncherError.
void safe_mkdir(const std::filesystem::path& dir);

// The game client in `dir`: the path of "Wow.exe", else of "WoW.exe", else nothing.
std::optional<std::filesystem::path> find_wow_exe(const std::filesystem::path& dir);
bool has_wow_exe(const std::filesystem::path& dir);

// The folders discovery tries, in order. Off Windows the program-files folders come only from the
// environment and only as absolute paths: their Windows defaults would name folders in the working folder.
std::vector<std::filesystem::path> wow_install_candidates(bool windows, const std::filesystem::path& default_guess,
                                                          const QString& program_files,
                                                          const QString& program_files_x86);
// The first candidate for this platform and environment that holds the client.
std::optional<std::filesystem::path> find_wow_install();

std::filesystem::path get_launcher_dir();
// The images folder of a launcher in `launcher_dir`: "assets" beside it (the build tree, the Windows and macOS
// layouts), else the installed share folder "../share/emberhollow/assets"; "assets" beside it when neither exists.
std::filesystem::path assets_dir_for(const std::filesystem::path& launcher_dir);
std::filesystem::path asset_path(const std::string& name);
// Makes asset_path look in `dir` instead (empty: back to the launcher's own); tests only.
void override_assets_dir(const std::filesystem::path& dir);
void create_install_marker_file(const std::string& name = APP_NAME);
