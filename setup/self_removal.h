#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <filesystem>

// The script waits this many times about a second for the launcher to end before giving up.
inline constexpr int SELF_REMOVAL_TRIES = 30;

// "ehl_uninstall_{seconds}.bat", seconds since 1970-01-01 UTC.
QString self_removal_script_name(qint64 seconds_since_epoch);

// The batch file that deletes the launcher once it has ended: UTF-8 without a byte-order mark, CR LF after
// every line. It tries to delete the executable until that succeeds or SELF_REMOVAL_TRIES have failed, then
// deletes `files` (relative to `dir`, "/" between names; none: the executable alone), the folders that held
// them when empty, deepest first, the marker, and `dir` when empty. Percent signs in the paths are doubled
// so cmd takes them literally.
QByteArray self_removal_script_text(const QString& exe, const QString& marker, const QString& dir,
                                    const QStringList& files = {});

// How cmd is started on the script: in the script's folder, naming the script by its file name alone, so no
// folder name reaches cmd's parsing of its command line, where % and ^ keep a meaning that quotes don't end.
struct ScriptLaunch {
    QString program;
    QString arguments; // the command line after the program, exactly as Windows should pass it
    QString working_dir;
};
ScriptLaunch self_removal_launch(const QString& script);

// Writes the script that removes the launcher `exe` in `launcher_dir` into the temporary folder; returns its
// path. The package's file list in `launcher_dir`, when valid, names what else goes. Throws LauncherError
// when the script cannot be written.
std::filesystem::path write_self_removal_script(const std::filesystem::path& launcher_dir,
                                                const std::filesystem::path& exe);
