#include "desktop_shortcut.h"

#include "launcher_error.h"
#include "process_runner.h"
#include "setup_log.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

QString quoted(const QString& value)
{
    return QLatin1Char('"') + ps_escape(value) + QLatin1Char('"');
}

QStringList desktop_lines(const QString& shortcut_name)
{
    return {
        QString(),
        QStringLiteral("$desktop = [Environment]::GetFolderPath(\"Desktop\")"),
        QStringLiteral("$lnkPath = Join-Path $desktop ") + quoted(shortcut_name + QStringLiteral(".lnk")),
    };
}

QString script_text(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

QString ps_escape(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('`'), QStringLiteral("``"));
    QString out;
    out.reserve(escaped.size() + 8);
    for (const QChar c : escaped) {
        const char16_t u = c.unicode();
        if (u == u'$' || u == u'"' || u == u'\u201C' || u == u'\u201D' || u == u'\u201E')
            out += QLatin1Char('`');
        out += c;
    }
    return out;
}

QString shortcut_creation_script(const QString& shortcut_name, const QString& target_path, const QString& arguments,
                                 const QString& working_dir, const QString& icon_path)
{
    QStringList lines = desktop_lines(shortcut_name);
    lines << QStringLiteral("$WshShell = New-Object -ComObject WScript.Shell")
          << QStringLiteral("$Shortcut = $WshShell.CreateShortcut($lnkPath)")
          << QStringLiteral("$Shortcut.TargetPath = ") + quoted(target_path)
          << QStringLiteral("$Shortcut.Arguments = ") + quoted(arguments)
          << QStringLiteral("$Shortcut.WorkingDirectory = ") + quoted(working_dir)
          << QStringLiteral("$Shortcut.IconLocation = ") + quoted(icon_path) << QStringLiteral("$Shortcut.Save()");
    return script_text(lines);
}

QString shortcut_removal_script(const QString& shortcut_name)
{
    QStringList lines = desktop_lines(shortcut_name);
    // -LiteralPath: brackets in a folder name are wildcards to -Path.
    lines << QStringLiteral("if (Test-Path -LiteralPath $lnkPath) { Remove-Item -LiteralPath $lnkPath -Force }");
    return script_text(lines);
}

namespace {

ProcessRunner::Result run_powershell(const QString& script)
{
    return process_runner().run_and_wait(QStringLiteral("powershell"),
                                         {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                                          QStringLiteral("Bypass"), QStringLiteral("-Command"), script},
                                         POWERSHELL_TIMEOUT_SECONDS);
}

} // namespace

void run_powershell_script(const QString& script)
{
    const ProcessRunner::Result result = run_powershell(script);
    if (!result.started)
        throw LauncherError("PowerShell could not be started.");
    if (result.timed_out)
        throw LauncherError("PowerShell did not finish within " + std::to_string(POWERSHELL_TIMEOUT_SECONDS) +
                            " seconds.");
    if (result.exit_code != 0)
        throw LauncherError("PowerShell ended with exit status " + std::to_string(result.exit_code) + ".");
}

void create_windows_desktop_shortcut(const QString& shortcut_name, const QString& target_path, const QString& arguments,
                                     const QString& working_dir, const QString& icon_path)
{
#ifdef Q_OS_WIN
    const QString dir = working_dir.isEmpty() ? QFileInfo(target_path).absolutePath() : working_dir;
    const QString icon = icon_path.isEmpty() ? target_path : icon_path;
    run_powershell_script(
        shortcut_creation_script(shortcut_name, target_path, arguments, QDir::toNativeSeparators(dir), icon));
#else
    Q_UNUSED(shortcut_name);
    Q_UNUSED(target_path);
    Q_UNUSED(arguments);
    Q_UNUSED(working_dir);
    Q_UNUSED(icon_path);
    throw LauncherError("Desktop shortcut creation is only supported on Windows.");
#endif
}

void remove_windows_desktop_shortcut(const QString& shortcut_name)
{
#ifdef Q_OS_WIN
    const ProcessRunner::Result result = run_powershell(shortcut_removal_script(shortcut_name));
    qCInfo(lcSetup) << "Desktop shortcut removal: PowerShell" << (result.started ? "exit status" : "not started")
                    << result.exit_code << (result.timed_out ? "(timed out)" : "");
#else
    Q_UNUSED(shortcut_name);
#endif
}
