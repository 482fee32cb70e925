#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>

inline constexpr const char* PLAY_FAILED_TITLE = "Could not start the game";

// How PLAY starts the client, or, when `error` is set, why it cannot.
struct PlayCommand {
    QString program;
    QStringList arguments;
    QString working_dir;
    QString error;
};

// `configured` is the settings' play_command: a program name or path (in double quotes when it holds spaces),
// possibly with arguments; the client's path goes last. Blank means the default: the client itself on Windows,
// `wine` elsewhere. `find_program` resolves a bare program name to its path, or "" when there is none.
// `settings_file` is the settings file's path as shown to the player.
PlayCommand play_command_for(const std::filesystem::path& exe, const QString& configured, bool windows,
                             const std::function<QString(const QString&)>& find_program, const QString& settings_file);

// The text of the box that says why PLAY did not start the client.
QString play_failure_text(const QString& reason);

// A program on the PATH, then in `fallback_dirs`; "" when in neither.
QString find_runner(const QString& name, const QStringList& fallback_dirs);
// Programs opened from the Finder get launchd's short PATH, which lacks Homebrew's folders.
QStringList runner_fallback_dirs(bool macos);

// Starts the command detached, in its working folder; "" on success, else why it failed. `pid`, when given, gets
// the started process's id where the platform's start tells it (0 otherwise).
QString start_play_command(const PlayCommand& command, qint64* pid = nullptr);

// Starts the client `exe` as the settings and this platform say; "" on success, else the reason for the player.
QString start_client(const std::filesystem::path& exe, qint64* pid = nullptr);
