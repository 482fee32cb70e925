/*
 * Decides what to delete when the launcher removes itself, writes a batch script that does it
 * after the launcher has ended, and builds the cmd command line that runs that script.
 * self_removal_target picks the files: either the launcher's own folder and its file list, or,
 * when a versions root lies above it, the stub, the record files and everything under that root's
 * app-prefixed entries. self_removal_script turns that list into ASCII text in which every path is
 * read from an environment variable or is a plain relative name. write_self_removal_script writes
 * that text into the temporary folder and returns the variables, which self_removal_launch must
 * hand to cmd unchanged.
 */
#include "self_removal.h"

#include "config_store.h"
#include "installed_files.h"
#include "launcher_root.h"
#include "launcher_versions.h"
#include "locations.h"
#include "path_text.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

// Works on a copy because QString::replace changes the string it is called on, and `relative` is
// const.
QString windows_relative(const QString& relative)
{
    return QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The quoted path of a listed name as the script spells it; a name that is not plain goes into a variable.
QString listed_path(const QString& relative, const char* prefix, int& count, EnvironmentVariables& environment)
{
    // A plain name is spelled inline, e.g. "app-1.0/lib.dll" becomes "%EH_DIR%\app-1.0\lib.dll" in
    // quotes.
    if (plain_script_name(relative))
        return QStringLiteral("\"%EH_DIR%\\%1\"").arg(windows_relative(relative));
    // `count` is incremented before it is used and is shared across the calls for one prefix, so
    // the first name that is not plain becomes EH_FILE_1, the next EH_FILE_2, and so on.
    const QString name = QStringLiteral("%1_%2").arg(QLatin1String(prefix)).arg(++count);
    environment.emplace_back(name, windows_relative(relative));
    // arg fills only the %1; the % before it stays, so the script reads "%EH_DIR%\%EH_FILE_1%".
    return QStringLiteral("\"%EH_DIR%\\%%1%\"").arg(name);
}

} // namespace

// A script written at second 1700000000 is named ehl_uninstall_1700000000.bat.
QString self_removal_script_name(qint64 seconds_since_epoch)
{
    return QStringLiteral("ehl_uninstall_%1.bat").arg(seconds_since_epoch);
}

bool plain_script_name(const QString& relative)
{
    // "/" is allowed so that relative names with folders pass. "\", "%", "!", "&", "^" and any
    // non-ASCII character are not allowed.
    static const QString allowed = QStringLiteral(" ._-+()[]{}~#@$,;='/");
    // An empty name is never plain, so it goes through a variable.
    return !relative.isEmpty() && std::all_of(relative.begin(), relative.end(), [](QChar c) {
        // Explicit ASCII ranges rather than isLetter, so a non-ASCII letter, which the console
        // code page could spell differently, always goes through a variable.
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || allowed.contains(c);
    });
}

SelfRemovalScript self_removal_script(const QString& exe, const QString& marker, const QString& dir,
                                      const QStringList& files)
{
    SelfRemovalScript script;
    script.environment = {
        {QStringLiteral("EH_EXE"), exe}, {QStringLiteral("EH_DIR"), dir}, {QStringLiteral("EH_MARKER"), marker}};
    QStringList lines = {
        QStringLiteral("@echo off"),
        // Out of the launcher folder, so that it can go; %~f0 below is read against this folder.
        QStringLiteral("cd /d \"%~dp0\""),
        QStringLiteral("set tries=0"),
        // A running executable cannot be deleted: success means the launcher has ended. No `timeout`: it
        // quits at once without a console of its own.
        QStringLiteral(":wait"),
        QStringLiteral("if not exist \"%EH_EXE%\" goto gone"),
        QStringLiteral("del /f /q \"%EH_EXE%\" >nul 2>&1"),
        QStringLiteral("if not exist \"%EH_EXE%\" goto gone"),
        QStringLiteral("set /a tries+=1"),
        QStringLiteral("if %tries% geq %1 goto done").arg(SELF_REMOVAL_TRIES),
        QStringLiteral("\"%SystemRoot%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul"),
        QStringLiteral("goto wait"),
        QStringLiteral(":gone"),
        QStringLiteral("REM delete launcher folder"),
    };
    // Numbering for EH_FILE_n, which follows the order of `files`.
    int file_count = 0;
    for (const QString& file : files) {
        const QString f = listed_path(file, "EH_FILE", file_count, script.environment);
        // del given a folder deletes the files in it: only ever a file.
        lines << QStringLiteral("if exist %1 if not exist %2 del /f /q %1").arg(f, f.chopped(1) + "\\*\"");
    }
    int folder_count = 0;
    for (const QString& folder : installed_folders(files)) {
        const QString f = listed_path(folder, "EH_FOLDER", folder_count, script.environment);
        // rmdir without /s removes only an empty folder, so a folder that still holds unlisted
        // content stays.
        lines << QStringLiteral("if exist %1 rmdir %1").arg(f);
    }
    // The marker goes first and then EH_DIR, which is removed only if nothing is left in it. After
    // too many tries the wait loop jumps to :done, which skips every deletion. In both cases %~f0,
    // the script's full path, is deleted last.
    lines << QStringLiteral("if exist \"%EH_MARKER%\" del /f /q \"%EH_MARKER%\"")
          << QStringLiteral("if exist \"%EH_DIR%\" rmdir \"%EH_DIR%\"") << QStringLiteral(":done")
          << QStringLiteral("del /f /q \"%~f0\"");
    for (const QString& line : lines)
        script.text += line.toLatin1() + "\r\n";
    return script;
}

ScriptLaunch self_removal_launch(const QString& script, const QString& system_dir,
                                 const EnvironmentVariables& environment)
{
    const QString folder = folder_of_path_text(script);
    // cut is -1 when the path has no separator, so mid(0) takes the whole text. For
    // "C:/Temp/ehl_uninstall_5.bat" the arguments are /d /v:off /s /c "".\ehl_uninstall_5.bat"".
    const qsizetype cut = std::max(script.lastIndexOf(QLatin1Char('/')), script.lastIndexOf(QLatin1Char('\\')));
    // /d: no AutoRun commands; /v:off: "!" is plain text; /s /c: the outer quotes go and the rest runs as is.
    return {system_program(system_dir, QStringLiteral("cmd.exe")),
            QStringLiteral("/d /v:off /s /c \"\".\\%1\"\"").arg(script.mid(cut + 1)),
            folder.isEmpty() ? QStringLiteral(".") : folder, environment};
}

SelfRemovalTarget self_removal_target(const fs::path& launcher_dir, const fs::path& exe)
{
    const std::optional<fs::path> root = versions_root_above(launcher_dir);
    // If no versions root is found, the marker lies in the launcher folder. A missing or
    // unreadable file list gives an empty list, so the script deletes only the executable.
    if (!root)
        return {exe, launcher_dir / APP_NAME, launcher_dir, read_installed_files(launcher_dir).value_or(QStringList())};
    QStringList files;
    for (const char* record : {"", ".new"}) {
        const QString name = QString::fromLatin1(LAUNCHER_VERSIONS_FILE) + QLatin1String(record);
        std::error_code error;
        // symlink_status finds a record that is itself a link, without following it.
        if (fs::exists(fs::symlink_status(*root / to_path(name), error)))
            files << name;
    }
    std::error_code error;
    // An error while listing ends the loop and keeps the names gathered so far.
    for (fs::directory_iterator it(*root, error), end; !error && it != end; it.increment(error)) {
        const QString name = to_qstring(it->path().filename());
        if (!name.startsWith(QLatin1String(APP_FOLDER_PREFIX)))
            continue;
        std::error_code status_error;
        // A file or a link, even a link to a folder, is listed by its own name and never entered.
        if (!fs::is_directory(it->symlink_status(status_error))) {
            files << name;
            continue;
        }
        std::error_code walk_error;
        // Without follow_directory_symlink the walk does not descend through linked folders.
        for (fs::recursive_directory_iterator file(it->path(), walk_error), last; !walk_error && file != last;
             file.increment(walk_error)) {
            // Folders are not listed as files; the script removes them as folders.
            if (fs::is_directory(file->symlink_status(status_error)))
                continue;
            QStringList names;
            // Joined with "/", which is the form plain_script_name and listed_path expect.
            for (const fs::path& part : file->path().lexically_relative(*root))
                names << to_qstring(part);
            files << names.join(QLatin1Char('/'));
        }
    }
    // Sorting gives a fixed order, so EH_FILE_n numbers do not depend on directory order.
    files.sort();
    // The stub in the root is named after the running executable's file name.
    return {*root / exe.filename(), *root / APP_NAME, *root, files};
}

WrittenScript write_self_removal_script(const std::filesystem::path& launcher_dir, const std::filesystem::path& exe)
{
    const SelfRemovalTarget target = self_removal_target(launcher_dir, exe);
    const std::filesystem::path path =
        to_path(QDir::tempPath()) / to_path(self_removal_script_name(QDateTime::currentSecsSinceEpoch()));
    SelfRemovalScript script = self_removal_script(normal_path_text(target.exe), normal_path_text(target.marker),
                                                   normal_path_text(target.dir), target.files);
    // The environment is returned beside the path because the script reads every non-plain path
    // from those variables.
    write_file_atomically(path, script.text.toStdString());
    return {path, std::move(script.environment)};
}
