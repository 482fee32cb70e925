#pragma once

#include <QString>

inline constexpr const char* SHORTCUT_NAME = "Emberhollow";

// Escapes a value for a double-quoted PowerShell string: backticks doubled, then a backtick before
// every dollar sign and every straight or typographic double quote.
QString ps_escape(const QString& text);

// The PowerShell scripts, built apart from running them so their text is checked on every platform.
QString shortcut_creation_script(const QString& shortcut_name, const QString& target_path, const QString& arguments,
                                 const QString& working_dir, const QString& icon_path);
QString shortcut_removal_script(const QString& shortcut_name);

// PowerShell is killed when a script runs longer than this.
inline constexpr int POWERSHELL_TIMEOUT_SECONDS = 60;

// Runs a script through `powershell -NoProfile -ExecutionPolicy Bypass -Command`; throws LauncherError
// when PowerShell cannot be started, does not finish in POWERSHELL_TIMEOUT_SECONDS or ends with a non-zero
// exit status.
void run_powershell_script(const QString& script);

// Makes (or rewrites) the desktop shortcut; Windows only, elsewhere it throws LauncherError.
// An empty working_dir is the folder of target_path; an empty icon_path is target_path.
void create_windows_desktop_shortcut(const QString& shortcut_name, const QString& target_path,
                                     const QString& arguments = QString(), const QString& working_dir = QString(),
                                     const QString& icon_path = QString());

// Deletes the desktop shortcut if there is one; never fails, does nothing outside Windows.
void remove_windows_desktop_shortcut(const QString& shortcut_name);
