#include "self_removal.h"

#include "config_store.h"
#include "installed_files.h"
#include "locations.h"
#include "path_text.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

namespace {

QString batch_literal(const QString& path)
{
    QString text = path;
    return text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QString windows_child(const QString& dir, const QString& relative)
{
    QString child = QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return dir.endsWith(QLatin1Char('\\')) ? dir + child : dir + QLatin1Char('\\') + child;
}

} // namespace

QString self_removal_script_name(qint64 seconds_since_epoch)
{
    return QStringLiteral("ehl_uninstall_%1.bat").arg(seconds_since_epoch);
}

QByteArray self_removal_script_text(const QString& exe, const QString& marker, const QString& dir,
                                    const QStringList& files)
{
    const QString e = batch_literal(exe);
    const QString m = batch_literal(marker);
    const QString d = batch_literal(dir);
    QStringList lines = {
        QStringLiteral("@echo off"),
        // cmd reads the file in the console's code page; the paths are UTF-8.
        QStringLiteral("chcp 65001 >nul"),
        // Out of the launcher folder, so that it can go; %~f0 below is read against this folder.
        QStringLiteral("cd /d \"%~dp0\""),
        QStringLiteral("set tries=0"),
        // A running executable cannot be deleted: success means the launcher has ended. No `timeout`: it
        // quits at once without a console of its own.
        QStringLiteral(":wait"),
        QStringLiteral("if not exist \"%1\" goto gone").arg(e),
        QStringLiteral("del /f /q \"%1\" >nul 2>&1").arg(e),
        QStringLiteral("if not exist \"%1\" goto gone").arg(e),
        QStringLiteral("set /a tries+=1"),
        QStringLiteral("if %tries% geq %1 goto done").arg(SELF_REMOVAL_TRIES),
        QStringLiteral("ping -n 2 127.0.0.1 >nul"),
        QStringLiteral("goto wait"),
        QStringLiteral(":gone"),
        QStringLiteral("REM delete launcher folder"),
    };
    for (const QString& file : files) {
        const QString f = windows_child(d, file);
        // del given a folder deletes the files in it: only ever a file.
        lines << QStringLiteral("if exist \"%1\" if not exist \"%1\\*\" del /f /q \"%1\"").arg(f);
    }
    for (const QString& folder : installed_folders(files))
        lines << QStringLiteral("if exist \"%1\" rmdir \"%1\"").arg(windows_child(d, folder));
    lines << QStringLiteral("if exist \"%1\" del /f /q \"%1\"").arg(m)
          << QStringLiteral("if exist \"%1\" rmdir \"%1\"").arg(d) << QStringLiteral(":done")
          << QStringLiteral("del /f /q \"%~f0\"");
    QByteArray text;
    for (const QString& line : lines)
        text += line.toUtf8() + "\r\n";
    return text;
}

ScriptLaunch self_removal_launch(const QString& script)
{
    const qsizetype cut = std::max(script.lastIndexOf(QLatin1Char('/')), script.lastIndexOf(QLatin1Char('\\')));
    const bool root = cut == 0 || (cut == 2 && script.at(1) == QLatin1Char(':'));
    const QString folder = cut < 0 ? QStringLiteral(".") : script.left(root ? cut + 1 : cut);
    // /d: no AutoRun commands; /v:off: "!" is plain text; /s /c: the outer quotes go and the rest runs as is.
    return {QStringLiteral("cmd"), QStringLiteral("/d /v:off /s /c \"\".\\%1\"\"").arg(script.mid(cut + 1)), folder};
}

std::filesystem::path write_self_removal_script(const std::filesystem::path& launcher_dir,
                                                const std::filesystem::path& exe)
{
    const QString marker = normal_path_text(launcher_dir / APP_NAME);
    const std::filesystem::path script =
        to_path(QDir::tempPath()) / to_path(self_removal_script_name(QDateTime::currentSecsSinceEpoch()));
    const QByteArray text = self_removal_script_text(normal_path_text(exe), marker, normal_path_text(launcher_dir),
                                                     read_installed_files(launcher_dir).value_or(QStringList()));
    write_file_atomically(script, text.toStdString());
    return script;
}
