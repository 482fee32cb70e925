#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>

// Absolute, links resolved as far as the path exists, in the platform's normal form.
QString resolved_path_text(const std::filesystem::path& path);

// Folders the uninstall never deletes, built afresh from the environment: the system drive's root, the
// user's profile and the program-files folders, and on every platform the user's home folder and, off
// Windows, the file-system root.
QStringList dangerous_paths();

// Path text that names the root of a file system, by every platform's rules and with either separator:
// "/", a drive's root ("D:\" or "d:") or a share's root ("\\server\share" with or without a separator after).
bool is_root_path_text(const QString& text);

// `target` itself when it is a root, else the entry of `dangerous` that `target` names (as a path, or as text
// with case ignored), else empty.
QString matching_dangerous_path(const QString& target, const QStringList& dangerous);

// An existing folder the uninstall may delete: it holds Wow.exe, WoW.exe or a Data folder.
bool looks_like_wow_install(const std::filesystem::path& folder);
