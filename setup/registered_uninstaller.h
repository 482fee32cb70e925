#pragma once

#include <QString>
#include <filesystem>
#include <optional>

// Where the per-user installer registers its uninstaller, as QSettings names a registry key.
inline constexpr const char* UNINSTALL_KEY =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Emberhollow";
inline constexpr const char* UNINSTALLER_NAME = "Uninstall.exe";
// Asks the uninstaller to run without its window; it waits for the launcher to end.
inline constexpr const char* UNINSTALLER_SILENT = "/S";

// The program a command line starts: the text inside the leading pair of double quotes, else the text up to
// the first ".exe" that ends a word, else the whole; trimmed. Empty when there is none.
QString command_program(const QString& command);

// The uninstaller to hand the removal over to: the program of `uninstall_string` when it is Uninstall.exe
// (case ignored) right in `launcher_dir`, the running launcher's own folder, or in the versions root above it
// (versions_root_above), and is a file there. Anything else, another folder's uninstaller included, is no value:
// the launcher removes itself instead.
std::optional<std::filesystem::path> registered_uninstaller(const QString& uninstall_string,
                                                            const std::filesystem::path& launcher_dir);

// The UninstallString under UNINSTALL_KEY; empty off Windows or when there is none.
QString registered_uninstall_string();
