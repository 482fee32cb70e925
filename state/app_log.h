#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>

// Settings, folders and time stamps.
Q_DECLARE_LOGGING_CATEGORY(lcState)

inline constexpr const char* LOG_FILE_NAME = "launcher.log";
// launcher.log moves to launcher.log.1 when a line would take it past this size; .1 to .2, .2 to .3.
inline constexpr std::int64_t LOG_ROTATE_BYTES = 1024 * 1024;
inline constexpr int LOG_KEPT_FILES = 3;
// Lines waiting for the disk; beyond this a line is dropped (and counted) rather than wait.
inline constexpr int LOG_QUEUE_LINES = 2000;
// Set to anything but "0" or empty, every message also goes to the handler before ours (stderr).
inline constexpr const char* LOG_ECHO_VARIABLE = "EMBERHOLLOW_LOG_STDERR";

// "2026-12-16 23:59:01.123 info jobs: text", local time, no line end; line breaks in the text become spaces
// so one event stays one line.
QByteArray format_log_line(const QDateTime& when, QtMsgType type, const char* category, const QString& text);
// CR LF on Windows, LF elsewhere.
const char* log_line_end(bool windows);
// Whether the environment asks for the echo to stderr.
bool log_echo_requested();

// The log folder's files, written synchronously: appends whole lines, rotates, swallows every file error.
// When launcher.log cannot be moved (on Windows a viewer may hold it), lines go on into it past the limit and
// the next rotation is tried once it has grown by a sixteenth of the limit.
class LogFile {
public:
    explicit LogFile(std::filesystem::path dir, std::int64_t rotate_bytes = LOG_ROTATE_BYTES);
    // `lines` ends with a line end. Returns false when the bytes did not reach the disk.
    bool append(const QByteArray& lines);
    std::filesystem::path path() const;
    // Rotations tried so far, whether or not they moved the file.
    int rotations_tried() const;

private:
    // Whether launcher.log was moved away.
    bool _rotate();

    std::filesystem::path dir_;
    std::int64_t rotate_bytes_;
    // No rotation is tried while launcher.log is smaller than this.
    std::int64_t next_try_bytes_ = 0;
    int rotations_tried_ = 0;
};

// Our message handler for the life of the object: messages are formatted on the calling thread, queued and
// written by one writer thread, so no caller ever waits on the disk. Restores the previous handler and writes
// out what is queued on destruction. One at a time per process.
class AppLog {
public:
    AppLog(const std::filesystem::path& dir, bool echo);
    ~AppLog();
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    // Waits, at most `limit`, until the lines queued so far have been handed to the file.
    static bool flush(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Writes out what is queued (waiting at most `limit`) and closes the file for good: later messages go only
    // to the handler before ours, so that nothing makes the log folder again (the uninstall deletes it).
    static void stop_file(std::chrono::milliseconds limit = std::chrono::seconds(5));
};

// While one lives on a thread, that thread's debug, info and warning lines stay out of the file; critical ones
// still go in. For work that repeats every minute: whoever starts it logs only a changed answer.
class QuietLogScope {
public:
    QuietLogScope();
    ~QuietLogScope();
    QuietLogScope(const QuietLogScope&) = delete;
    QuietLogScope& operator=(const QuietLogScope&) = delete;

    static bool active();
};
