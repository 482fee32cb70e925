/*
 * Turns the play_command setting into a program, its arguments and a working folder for the
 * client, then starts that detached. play_command_for makes the choice: a blank setting means the
 * client itself on Windows or wine elsewhere; otherwise the setting's first word is the runner and
 * the client's path follows its other words. start_client gathers the platform, the macOS fallback
 * folders and the saved setting. A reason travels as text: an empty string means the client
 * started.
 */
#include "play_command.h"

#include "config_store.h"
#include "launcher_settings.h"
#include "locations.h"
#include "path_text.h"
#include "windows_process_start.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

bool names_a_path(const QString& program, bool windows)
{
    // A backslash separates folders only on Windows, so elsewhere "a\b" is looked up as a bare
    // program name.
    return program.contains(QLatin1Char('/')) || (windows && program.contains(QLatin1Char('\\')));
}

} // namespace

PlayCommand play_command_for(const std::filesystem::path& exe, const QString& configured, bool windows,
                             const std::function<QString(const QString&)>& find_program, const QString& settings_file)
{
    PlayCommand command;
    // The client starts in its own folder: /games/wow/Wow.exe runs in /games/wow.
    command.working_dir = to_qstring(exe.parent_path());
    const QString client = to_qstring(exe);
    if (configured.trimmed().isEmpty()) {
        if (windows) {
            command.program = client;
            return command;
        }
        command.program = find_program(QStringLiteral("wine"));
        if (command.program.isEmpty())
            command.error =
                QStringLiteral("wine was not found on the PATH.\nInstall Wine, or name another runner as %1 in:\n%2")
                    .arg(QLatin1String(PLAY_COMMAND_KEY), settings_file);
        else
            command.arguments = {client};
        return command;
    }
    // Double quotes keep spaces: `"/opt/my runner" --fast` splits into two words, the first
    // holding the space.
    QStringList words = QProcess::splitCommand(configured);
    // A setting of just `""` splits into one empty word, which names no program either.
    if (words.isEmpty() || words.first().isEmpty()) {
        command.error =
            QStringLiteral("%1 names no program. Check it in:\n%2").arg(QLatin1String(PLAY_COMMAND_KEY), settings_file);
        return command;
    }
    const QString runner = words.takeFirst();
    // A runner given as a path is used as written; if it is not there, the start itself reports
    // the failure.
    if (names_a_path(runner, windows)) {
        command.program = runner;
    } else {
        command.program = find_program(runner);
        if (command.program.isEmpty()) {
            command.error = QStringLiteral("%1 was not found on the PATH. Check %2 in:\n%3")
                                .arg(runner, QLatin1String(PLAY_COMMAND_KEY), settings_file);
            return command;
        }
    }
    // For "proton run" and /g/Wow.exe the runner is proton's found path and the arguments are
    // ["run", "/g/Wow.exe"].
    command.arguments = words;
    command.arguments.append(client);
    return command;
}

QString play_failure_text(const QString& reason)
{
    return QStringLiteral("Could not start %1: %2").arg(QLatin1String(WOW_EXE_NAME), reason);
}

QString find_runner(const QString& name, const QStringList& fallback_dirs)
{
    const QString on_path = QStandardPaths::findExecutable(name);
    // The fallback folders are searched only when the PATH has nothing; with no fallback folders,
    // as off macOS, the empty result is returned.
    if (!on_path.isEmpty() || fallback_dirs.isEmpty())
        return on_path;
    return QStandardPaths::findExecutable(name, fallback_dirs);
}

QStringList runner_fallback_dirs(bool macos)
{
    if (!macos)
        return {};
    return {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin")};
}

QString start_play_command(const PlayCommand& command, qint64* pid)
{
    // Zeroed first, so a failed start leaves 0 in pid.
    if (pid)
        *pid = 0;
#ifdef Q_OS_WIN
    // Through CreateProcess itself: a client that must run as administrator needs the shell's elevated start,
    // and only the error code says so.
    const QString failure = start_detached_on_windows(command.program, command.arguments, command.working_dir);
    if (failure.isEmpty())
        return {};
    return QStringLiteral("%1: %2").arg(normal_path_text(command.program), failure);
#else
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setWorkingDirectory(command.working_dir);
    if (process.startDetached(pid))
        return {};
    return QStringLiteral("%1: %2").arg(normal_path_text(command.program), process.errorString());
#endif
}

QString start_client(const std::filesystem::path& exe, qint64* pid)
{
#ifdef Q_OS_WIN
    const bool windows = true;
#else
    const bool windows = false;
#endif
#ifdef Q_OS_MACOS
    const QStringList fallback_dirs = runner_fallback_dirs(true);
#else
    const QStringList fallback_dirs = runner_fallback_dirs(false);
#endif
    const QString configured = QString::fromStdString(play_command(load_config()));
    const PlayCommand command = play_command_for(
        exe, configured, windows, [&](const QString& name) { return find_runner(name, fallback_dirs); },
        normal_path_text(locations().CONFIG_PATH));
    // A setting that cannot be used starts nothing; its text goes straight to the player.
    if (!command.error.isEmpty())
        return command.error;
    return start_play_command(command, pid);
}
