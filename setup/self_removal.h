#pragma once

#include "process_runner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <filesystem>

// The script waits this many times about a second for the launcher to end before giving up.
inline constexpr int SELF_REMOVAL_TRIES = 30;

// "ehl_uninstall_{seconds}.bat", seconds since 1970-01-01 UTC.
QString self_removal_script_name(qint64 seconds_since_epoch);

// Whether the script may spell a listed name (relative, "/" between names) out after "%EH_DIR%\": ASCII
// letters, digits, spaces and . _ - + ( ) [ ] { } ~ # @ $ , ; = ' only. cmd reads a script in the console's
// code page and gives % and ! a meaning even between quotes; any other name reaches it through a variable.
bool plain_script_name(const QString& relative);

// The batch file that deletes the launcher once it has ended, and the variables it reads its paths from.
struct SelfRemovalScript {
    // ASCII only, CR LF after every line. It tries to delete the executable until that succeeds or
    // SELF_REMOVAL_TRIES have failed, then deletes `files` (relative to `dir`; none: the executable alone),
    // the folders that held them when empty, deepest first, the marker, `dir` when empty, and itself.
    QByteArray text;
    // EH_EXE, EH_DIR and EH_MARKER; EH_FILE_n and EH_FOLDER_n (from 1, in the script's order) for each
    // listed file or folder whose name is not plain, relative to EH_DIR with "\" between names. Every
    // reference sits between double quotes, so & | < > ^ ( ) in a value stay text, and cmd expands a value
    // only once, so % in it does too; delayed expansion is off, so ! does.
    EnvironmentVariables environment;
};
SelfRemovalScript self_removal_script(const QString& exe, const QString& marker, const QString& dir,
                                      const QStringList& files = {});

// How cmd is started on the script: by its full path in `system_dir`, in the script's folder, naming the
// script by its file name alone, so no folder name reaches cmd's parsing of its command line, where % and ^
// keep a meaning that quotes don't end; the paths go in `environment`.
struct ScriptLaunch {
    QString program;
    QString arguments; // the command line after the program, exactly as Windows should pass it
    QString working_dir;
    EnvironmentVariables environment;
};
ScriptLaunch self_removal_launch(const QString& script, const QString& system_dir,
                                 const EnvironmentVariables& environment);

// What the script removes for the launcher `exe` running from `launcher_dir`. A launcher in a folder of its own:
// `exe`, the package's file list in `launcher_dir` when valid, the marker beside it, the folder. A launcher that
// updates itself (versions_root_above): the stub ROOT/emberhollow.exe, which runs as long as the launcher does, and
// below ROOT the record and every file now in an app-* entry, all of them its own; the folders when empty.
struct SelfRemovalTarget {
    std::filesystem::path exe;
    std::filesystem::path marker;
    std::filesystem::path dir;
    QStringList files; // relative to `dir`, "/" between names
};
SelfRemovalTarget self_removal_target(const std::filesystem::path& launcher_dir, const std::filesystem::path& exe);

// Writes the script that removes self_removal_target(launcher_dir, exe) into the temporary folder. Throws
// LauncherError when the script cannot be written.
struct WrittenScript {
    std::filesystem::path path;
    EnvironmentVariables environment;
};
WrittenScript write_self_removal_script(const std::filesystem::path& launcher_dir, const std::filesystem::path& exe);
