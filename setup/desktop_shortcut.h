#pragma once

#include <QString>

inline constexpr const char* SHORTCUT_NAME = "Emberhollow";

// "{name}.lnk", the shortcut's file on the desktop.
QString shortcut_file_name(const QString& shortcut_name);

// The folder holding the last name of a Windows path, in Windows form: "C:\Games\x.exe" -> "C:\Games",
// "C:\x.exe" -> "C:\"; empty when the path names no folder.
QString windows_parent_folder(const QString& path);

// What the shortcut records, every path in Windows form: an empty working folder is the target's folder, an
// empty icon the target itself.
struct ShortcutTarget {
    QString target;
    QString arguments;
    QString working_dir;
    QString icon;
};
ShortcutTarget shortcut_target(const QString& target_path, const QString& arguments, const QString& working_dir,
                               const QString& icon_path);

// Makes (or rewrites) the desktop shortcut through the shell's link object; Windows only, elsewhere and on
// any failure it throws LauncherError.
void create_windows_desktop_shortcut(const QString& shortcut_name, const QString& target_path,
                                     const QString& arguments = QString(), const QString& working_dir = QString(),
                                     const QString& icon_path = QString());

// Deletes the desktop shortcut if there is one; never fails, does nothing outside Windows.
void remove_windows_desktop_shortcut(const QString& shortcut_name);
