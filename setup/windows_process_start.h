#pragma once

#include <QString>
#include <QStringList>

// Windows error codes the start of the client acts on, named here so the decisions are testable everywhere.
inline constexpr unsigned long WINDOWS_ERROR_ELEVATION_REQUIRED = 740;
inline constexpr unsigned long WINDOWS_ERROR_CANCELLED = 1223;

// One argument as CommandLineToArgvW and the C runtime read it back: unchanged when it needs no quotes, else
// in double quotes with backslashes doubled where they precede a quote or the closing quote.
QString windows_quoted_argument(const QString& argument);

// The arguments after the program, each quoted as needed, separated by spaces.
QString windows_argument_text(const QStringList& arguments);

// The whole command line: the program always in quotes (its path may hold spaces), then the arguments.
QString windows_command_line(const QString& program, const QStringList& arguments);

// Whether a failed CreateProcess should be retried through the shell's elevated start: a client marked
// "Run as administrator", or whose manifest asks for it, fails with ERROR_ELEVATION_REQUIRED.
bool needs_elevated_start(unsigned long error);

// Why a start failed, for the player; `elevated` when it was the shell's elevated start that failed.
QString windows_start_failure_text(unsigned long error, const QString& system_text, bool elevated);

// Starts `program` detached in `working_dir` (Windows only; elsewhere it reports that it cannot). Falls back to
// the shell's elevated start when Windows asks for elevation. "" on success, else the reason.
QString start_detached_on_windows(const QString& program, const QStringList& arguments, const QString& working_dir);
