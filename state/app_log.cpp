/*
 * Routes Qt's messages into a rotating log file without making callers wait on the disk. AppLog
 * installs handle_message, which formats each message on the logging thread and posts it to a
 * LogQueue. One detached writer thread drains that queue in batches into LogFile, which appends
 * whole lines and rotates the file. If the thread cannot start, each line is written directly
 * under the queue mutex. The queue is published in g_active under its own mutex, and every user
 * holds a shared_ptr to it, so teardown only has to unpublish it. stop_file closes the file while
 * leaving the handler in place, and QuietLogScope keeps a per-thread depth that filters out lower
 * levels.
 */
#include "app_log.h"

#include "path_text.h"
#include "thread_start.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

Q_LOGGING_CATEGORY(lcState, "state")

namespace fs = std::filesystem;

namespace {

// Kept per thread, so a scope on one thread never silences another; as a depth it allows nested
// scopes.
thread_local int g_quiet_depth = 0;

const char* level_name(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    // Reached only for a value outside the listed QtMsgType cases.
    return "info";
}

const char* this_platform_line_end()
{
#ifdef Q_OS_WIN
    return log_line_end(true);
#else
    return log_line_end(false);
#endif
}

// Lines on their way to one log folder. The writer thread owns its share of this through a shared pointer,
// so a writer stuck on a dead disk can be left behind at exit without pointing at freed memory.
struct LogQueue {
    // The file uses the default rotation size, LOG_ROTATE_BYTES.
    explicit LogQueue(const fs::path& dir)
        : file(dir)
    {
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    QByteArray pending;
    int pending_lines = 0;
    // Lines refused since the last batch; the writer resets it to zero when it writes the notice.
    std::uint64_t dropped = 0;
    // accepted and done are sequence counts of lines: done is set to the accepted count the writer
    // had taken when its batch reached the file, and wait_written compares the two.
    std::uint64_t accepted = 0;
    std::uint64_t done = 0;
    bool stopping = false;
    // Set by the writer as it exits, or at once when no writer exists, so no one waits for a
    // thread that is not there.
    bool finished = false;
    // The file is closed for good: every message goes to `previous` alone.
    std::atomic<bool> file_stopped = false;
    LogFile file;
    QtMessageHandler previous = nullptr;
    bool echo = false;
    // No writer thread could start: each line is written, under `mutex`, by the thread that logs it.
    bool direct = false;
};

std::mutex g_active_mutex;
std::shared_ptr<LogQueue> g_active;

std::shared_ptr<LogQueue> active_queue()
{
    std::lock_guard lock(g_active_mutex);
    // Copying the pointer under the mutex keeps the queue alive for the caller, even if the
    // destructor clears g_active meanwhile.
    return g_active;
}

void post(LogQueue& queue, const QByteArray& line)
{
    {
        std::lock_guard lock(queue.mutex);
        // Once stopping, lines are refused without being counted as dropped.
        if (queue.stopping)
            return;
        // The limit counts lines, not bytes: with 2000 pending, the next line is counted as
        // dropped until the writer takes the batch.
        if (queue.pending_lines >= LOG_QUEUE_LINES) {
            ++queue.dropped;
            return;
        }
        queue.pending += line;
        ++queue.pending_lines;
        ++queue.accepted;
    }
    // Notifies after unlocking, so the writer does not wake only to block on the mutex.
    queue.wake.notify_one();
}

bool wait_written(LogQueue& queue, std::chrono::milliseconds limit)
{
    std::unique_lock lock(queue.mutex);
    // Captures the count at call time, so lines logged during the wait do not lengthen it; returns
    // false on timeout.
    const std::uint64_t target = queue.accepted;
    return queue.written.wait_for(lock, limit, [&] { return queue.done >= target || queue.finished; });
}

void run_writer(const std::shared_ptr<LogQueue>& queue)
{
    std::unique_lock lock(queue->mutex);
    for (;;) {
        // A drop count alone also wakes the writer, so the notice gets written.
        queue->wake.wait(lock, [&] { return !queue->pending.isEmpty() || queue->dropped > 0 || queue->stopping; });
        // Exits only when stopping and fully drained, so lines queued before the stop still reach
        // the file.
        if (queue->pending.isEmpty() && queue->dropped == 0 && queue->stopping)
            break;
        QByteArray batch = std::exchange(queue->pending, QByteArray());
        queue->pending_lines = 0;
        const std::uint64_t dropped = std::exchange(queue->dropped, 0);
        const std::uint64_t upto = queue->accepted;
        // The disk write runs unlocked: posters keep filling a fresh pending buffer instead of
        // waiting on the file.
        lock.unlock();
        // The notice follows the batch, for example "5 log lines dropped: the disk was too slow"
        // at warning level in category state.
        if (dropped > 0)
            batch += format_log_line(QDateTime::currentDateTime(), QtWarningMsg, "state",
                                     QStringLiteral("%1 log lines dropped: the disk was too slow").arg(dropped)) +
                     this_platform_line_end();
        queue->file.append(batch);
        lock.lock();
        // Counts the batch as handled even when append returned false, so flush waits are not held
        // up by a failing disk.
        queue->done = upto;
        queue->written.notify_all();
    }
    // Still under the lock, since the loop breaks while holding it.
    queue->finished = true;
    queue->written.notify_all();
}

void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const std::shared_ptr<LogQueue> queue = active_queue();
    if (!queue)
        return;
    // After stop_file only the previous handler sees messages, with no second echo.
    if (queue->file_stopped) {
        if (queue->previous)
            queue->previous(type, context, text);
        return;
    }
    // The echo comes before the quiet check, so quiet messages still reach the previous handler.
    if (queue->echo && queue->previous)
        queue->previous(type, context, text);
    if (QuietLogScope::active() && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    const QByteArray line =
        format_log_line(QDateTime::currentDateTime(), type, context.category, text) + this_platform_line_end();
    // Without a writer the logging thread writes the line itself. The stopping check keeps
    // anything from being written once teardown has begun.
    if (queue->direct) {
        std::lock_guard lock(queue->mutex);
        if (!queue->stopping)
            queue->file.append(line);
        return;
    }
    post(*queue, line);
    // Qt aborts once we return: the reason must be on disk first.
    if (type == QtFatalMsg)
        wait_written(*queue, std::chrono::seconds(2));
}

} // namespace

QByteArray format_log_line(const QDateTime& when, QtMsgType type, const char* category, const QString& text)
{
    QString flat = text;
    // CR LF is replaced first, so that a Windows line break becomes one space rather than two.
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // A null category is written as "default".
    const QString line = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ') +
                         QLatin1String(level_name(type)) + QLatin1Char(' ') +
                         QString::fromUtf8(category ? category : "default") + QLatin1String(": ") + flat;
    return line.toUtf8();
}

const char* log_line_end(bool windows)
{
    return windows ? "\r\n" : "\n";
}

bool log_echo_requested()
{
    const QString value = qEnvironmentVariable(LOG_ECHO_VARIABLE);
    // Only empty or "0" turns the echo off; any other value, "false" included, turns it on.
    return !value.isEmpty() && value != QLatin1String("0");
}

LogFile::LogFile(fs::path dir, std::int64_t rotate_bytes)
    : dir_(std::move(dir))
    , rotate_bytes_(rotate_bytes)
{
}

fs::path LogFile::path() const
{
    return dir_ / LOG_FILE_NAME;
}

bool LogFile::append(const QByteArray& lines)
{
    std::error_code ec;
    // Recreates the folder on each append in case it was deleted; its error is ignored, and a
    // failed open reports the problem.
    fs::create_directories(dir_, ec);
    QFile out(to_qstring(path()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    bool ok = true;
    qsizetype from = 0;
    while (from < lines.size()) {
        // Bytes left before the limit; this is negative once the file has grown past it after a
        // failed rotation.
        const qint64 room = rotate_bytes_ - out.size();
        qsizetype end = lines.size();
        // Rotation is considered only when the rest does not fit and the file has reached
        // next_try_bytes_, which is 0 after a successful rotation.
        if (end - from > room && out.size() >= next_try_bytes_) {
            // Finds the last line end within the room, so whole lines that fit go into the current
            // file first. For example, with 576 bytes of room, the cut falls at the last newline
            // before from+576.
            const qsizetype cut = room > 0 ? lines.lastIndexOf('\n', from + room - 1) : -1;
            // With no whole line fitting, a non-empty file is rotated; an empty file takes one
            // line even if it exceeds the limit.
            if (cut >= from) {
                end = cut + 1;
            } else if (out.size() > 0) {
                // Windows renames no open file.
                const qint64 size = out.size();
                out.close();
                // On failure the next try waits until the file has grown by a sixteenth of the
                // limit, 65,536 bytes for 1 MiB; the max keeps the step at least 1 for tiny
                // limits.
                next_try_bytes_ = _rotate() ? 0 : size + std::max<std::int64_t>(rotate_bytes_ / 16, 1);
                // After a successful rotation this creates a new, empty launcher.log.
                if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
                    return false;
                // Retries the same position against the reopened file's room.
                continue;
            } else {
                const qsizetype line_end = lines.indexOf('\n', from);
                end = line_end < 0 ? lines.size() : line_end + 1;
            }
        }
        // A short write leaves ok false but writing goes on, so as much as possible reaches the
        // disk.
        ok = out.write(lines.constData() + from, end - from) == end - from && ok;
        from = end;
    }
    return out.flush() && ok;
}

int LogFile::rotations_tried() const
{
    return rotations_tried_;
}

bool LogFile::_rotate()
{
    // Counted before any move, so failed attempts are included.
    ++rotations_tried_;
    std::error_code ec;
    const fs::path current = path();
    // Appended piece by piece: GCC 12 at -O3 misreads "." + text as overlapping copies (-Wrestrict).
    const auto numbered = [&current](int n) {
        fs::path file = current;
        if (n > 0) {
            file += '.';
            file += std::to_string(n);
        }
        return file;
    };
    // launcher.log moves first, to the name just past the kept ones: when it cannot move, the older files stay.
    const fs::path spare = numbered(LOG_KEPT_FILES + 1);
    fs::remove(spare, ec);
    fs::rename(current, spare, ec);
    // If launcher.log cannot move, the numbered files are left untouched.
    if (ec)
        return false;
    // Shifts .2 to .3 and then .1 to .2, replacing the oldest; errors for missing files are
    // ignored.
    for (int n = LOG_KEPT_FILES; n >= 2; --n) {
        const fs::path older = numbered(n);
        fs::remove(older, ec);
        fs::rename(numbered(n - 1), older, ec);
    }
    fs::remove(numbered(1), ec);
    // The spare becomes .1, completing the rotation.
    fs::rename(spare, numbered(1), ec);
    return true;
}

AppLog::AppLog(const fs::path& dir, bool echo)
{
    auto queue = std::make_shared<LogQueue>(dir);
    queue->echo = echo;
    // Until the queue is published the handler drops what it gets; `previous` is set before anyone reads it.
    queue->previous = qInstallMessageHandler(handle_message);
    QString failure;
    try {
        // The thread holds its own shared_ptr copy; it is detached so that teardown never has to
        // join a thread stuck on the disk.
        start_thread([queue] { run_writer(queue); }).detach();
    } catch (const std::exception& error) {
        // The file is kept at the cost of callers waiting on the disk.
        queue->direct = true;
        // Marked finished so that flush, stop_file and the destructor return at once instead of
        // waiting for a writer.
        queue->finished = true;
        failure = QString::fromLocal8Bit(error.what());
    }
    {
        std::lock_guard lock(g_active_mutex);
        g_active = queue;
    }
    // Logged after publication, so the warning goes through handle_message into the file.
    if (!failure.isEmpty())
        qCWarning(lcState).noquote() << "The log writer thread did not start:" << failure
                                     << "- each line is written as it comes";
}

AppLog::~AppLog()
{
    std::shared_ptr<LogQueue> queue;
    {
        std::lock_guard lock(g_active_mutex);
        // Unpublishing first makes handle_message return early for any message that arrives from
        // now on.
        queue = std::exchange(g_active, nullptr);
    }
    if (!queue)
        return;
    qInstallMessageHandler(queue->previous);
    {
        std::lock_guard lock(queue->mutex);
        queue->stopping = true;
    }
    queue->wake.notify_one();
    // Written out if the disk answers at all; a writer stuck on it is left behind rather than hang the exit.
    std::unique_lock lock(queue->mutex);
    // In direct mode finished is already true, so this returns at once.
    queue->written.wait_for(lock, std::chrono::seconds(5), [&] { return queue->finished; });
}

bool AppLog::flush(std::chrono::milliseconds limit)
{
    const std::shared_ptr<LogQueue> queue = active_queue();
    // False when no AppLog is active or when the limit passes first.
    return queue && wait_written(*queue, limit);
}

void AppLog::stop_file(std::chrono::milliseconds limit)
{
    const std::shared_ptr<LogQueue> queue = active_queue();
    if (!queue)
        return;
    // Set before stopping, so handle_message goes to the previous handler at once. The queue stays
    // published until the destructor restores the handler.
    queue->file_stopped = true;
    {
        std::lock_guard lock(queue->mutex);
        queue->stopping = true;
    }
    queue->wake.notify_one();
    std::unique_lock lock(queue->mutex);
    queue->written.wait_for(lock, limit, [&] { return queue->finished; });
}

QuietLogScope::QuietLogScope()
{
    ++g_quiet_depth;
}

QuietLogScope::~QuietLogScope()
{
    --g_quiet_depth;
}

bool QuietLogScope::active()
{
    return g_quiet_depth > 0;
}
