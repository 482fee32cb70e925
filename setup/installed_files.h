#pragma once

#include <QByteArray>
#include <QStringList>
#include <filesystem>
#include <optional>

// The list a package writes beside the launcher it installed: every file it put there, itself included.
inline constexpr const char* INSTALLED_FILES_LIST = "emberhollow-files.txt";

// The listed files from the list's UTF-8 text: one path a line relative to the launcher folder, "/" or "\"
// between names, blank lines ignored. Each comes back once (case ignored, as Windows does) with "/" between
// names. No value when nothing is listed, the text is not UTF-8, or any line is not safe to delete by: an
// absolute path, a drive, "..", a wildcard or other character Windows refuses in names, a name Windows would
// change (trailing dot or space) or a device name.
std::optional<QStringList> parse_installed_files(const QByteArray& text);

// The list in `launcher_dir`; no value when it is missing, unreadable, too large or not valid.
std::optional<QStringList> read_installed_files(const std::filesystem::path& launcher_dir);

// The folders below the launcher folder that hold the listed files, each once, deepest first.
QStringList installed_folders(const QStringList& files);
