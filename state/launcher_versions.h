#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A launcher that updates itself keeps each version in its own folder below one root, with a small stub at the top:
//   ROOT/emberhollow(.exe)          the stub: starts the version the record names, and does nothing else
//   ROOT/launcher-versions.json     the record, always replaced whole
//   ROOT/app-1.4.0/                 one folder per version: the launcher's executable, its images and libraries
// Plain standard C++, so that the stub carries no Qt.

inline constexpr const char* LAUNCHER_VERSIONS_FILE = "launcher-versions.json";
inline constexpr const char* APP_FOLDER_PREFIX = "app-";
// Starts of a new version that may fail to come up before the stub goes back to the previous one.
inline constexpr int FAILED_STARTS_ALLOWED = 2;

// "MAJOR.MINOR.PATCH", one to four parts of at most six digits each.
bool is_version_text(const std::string& text);
// Whether `candidate` is a later version than `running`, part by part as numbers ("1.10" > "1.9", "1.2" == "1.2.0");
// false when either is not a version.
bool is_newer_version(const std::string& candidate, const std::string& running);

struct LauncherVersions {
    std::string current;                // the version the stub starts
    std::string previous;               // the one that ran before it, kept for the way back
    bool healthy = false;               // `current` came up (its window shown, its settings read) at least once
    int failed_starts = 0;              // starts of `current` since it was chosen that did not come up
    std::vector<std::string> abandoned; // versions gone back from: never chosen again
    std::string rolled_back_from;       // said once by the version that runs again, then cleared

    bool operator==(const LauncherVersions&) const = default;
};

std::string launcher_versions_text(const LauncherVersions& record);
// Nothing unless the text is a well-formed record.
std::optional<LauncherVersions> parse_launcher_versions(std::string_view text);
std::optional<LauncherVersions> read_launcher_versions(const std::filesystem::path& root);
// Writes a file beside the record, flushes it to the disk and renames it over the record (waiting out a passing
// hold), so that a kill at any moment leaves either record whole.
std::error_code write_launcher_versions(const std::filesystem::path& root, const LauncherVersions& record);

std::string app_folder_name(const std::string& version);
std::string launcher_executable_name(bool windows);
// ROOT when `launcher_dir` is a folder named app-<version> whose parent holds the record; nothing for a launcher in
// a folder of its own (the Windows ZIP, a package, a build).
std::optional<std::filesystem::path> versions_root_above(const std::filesystem::path& launcher_dir);

// The versions whose folders below `root` hold the launcher's executable.
std::vector<std::string> app_folder_versions(const std::filesystem::path& root, bool windows);

// The stub's choice for one start, and the record to write before it starts that version.
struct StubStart {
    std::string version;
    LauncherVersions record;
};
// Goes back to `previous` once the current version has failed to come up FAILED_STARTS_ALLOWED times, and to the
// newest folder when the record is missing or names a folder that is gone. Nothing when no version is present.
std::optional<StubStart> choose_start(const std::optional<LauncherVersions>& record,
                                      const std::vector<std::string>& present);

// The running version came up: no longer counted as failing. Unchanged when the record names another.
LauncherVersions mark_healthy(LauncherVersions record, const std::string& running);
// A new version unpacked beside the running one: the stub starts it next, with the running one to go back to.
LauncherVersions switch_to(LauncherVersions record, const std::string& next, const std::string& running);
// The entries below the root, by name, that are neither the current nor the previous version's folder: older
// versions, abandoned ones and what an interrupted download left.
std::vector<std::string> app_entries_to_remove(const LauncherVersions& record, const std::vector<std::string>& names);

// Runs the stub: choose, record, start and wait, again after a start that failed before coming up (so one
// double-click gets a working launcher), at most FAILED_STARTS_ALLOWED + 1 starts. `start` runs the executable
// with the stub's arguments and returns its exit code, or nothing when it could not be started.
struct StubOutcome {
    int exit_code = 0;
    std::string error; // for the player when no version could be started
};
StubOutcome run_stub(const std::filesystem::path& root, bool windows,
                     const std::function<std::optional<int>(const std::filesystem::path& executable)>& start);
