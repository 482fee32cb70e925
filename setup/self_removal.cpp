#include "self_removal.h"

#include "config_store.h"
#include "locations.h"
#include "path_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStringList>

namespace {

QString batch_literal(const QString& path)
{
    QString text = path;
    return text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

} // namespace

QString self_removal_script_name(qint64 seconds_since_epoch)
{
    return QStringLiteral("ehl_uninstall_%1.bat").arg(seconds_since_epoch);
}

QByteArray self_removal_script_text(const QString& exe, const QString& marker, const QString& dir)
{
    const QString e = batch_literal(exe);
    const QString m = batch_literal(marker);
    const QString d = batch_literal(dir);
    const QStringList lines = {
        QStringLiteral("@echo off"),
        // cmd reads the file in the console's code page; the paths are UTF-8.
        QStringLiteral("chcp 65001 >nul"),
        QStringLiteral("timeout /t 2 /nobreak >nul"),
        QStringLiteral("cd /d \"%TEMP%\""),
        QStringLiteral("REM delete launcher folder"),
        QStringLiteral("if exist \"%1\" del /f /q \"%1\"").arg(e),
        QStringLiteral("if exist \"%1\" del /f /q \"%1\"").arg(m),
        QStringLiteral("if exist \"%1\" rmdir \"%1\"").arg(d),
        QStringLiteral("del /f /q \"%~f0\""),
    };
    QByteArray text;
    for (const QString& line : lines)
        text += line.toUtf8() + "\r\n";
    return text;
}

std::filesystem::path write_self_removal_script()
{
    const std::filesystem::path dir = get_launcher_dir();
    const QString exe = normal_path_text(QCoreApplication::applicationFilePath());
    const QString marker = normal_path_text(dir / APP_NAME);
    const std::filesystem::path script =
        to_path(QDir::tempPath()) / to_path(self_removal_script_name(QDateTime::currentSecsSinceEpoch()));
    const QByteArray text = self_removal_script_text(exe, marker, normal_path_text(dir));
    write_file_atomically(script, text.toStdString());
    return script;
}
