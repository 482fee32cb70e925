#include "app_log.h"
#include "locations.h"
#include "path_text.h"
#include "test_home.h"
#include "thread_start.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

QStringList lines_of(const fs::path& file)
{
    if (!fs::exists(file))
        return {};
    return QString::fromUtf8(read_bytes(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A folder with a file in it at every name launcher.log could move to when it rotates: no rename onto one
// succeeds and none can be removed, whoever runs the test.
void block_rotation(const fs::path& dir)
{
    for (int n = 1; n <= LOG_KEPT_FILES + 1; ++n)
        write_bytes(dir / (std::string(LOG_FILE_NAME) + "." + std::to_string(n)) / "held", "x");
}

void unblock_rotation(const fs::path& dir)
{
    for (int n = 1; n <= LOG_KEPT_FILES + 1; ++n)
        fs::remove_all(dir / (std::string(LOG_FILE_NAME) + "." + std::to_string(n)));
}

// `count` lines of 40 bytes, numbered on from `next`.
QByteArray numbered_lines(int& next, int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += QByteArray::number(next++).rightJustified(6, '0') + ' ' + QByteArray(32, 'x') + '\n';
    return lines;
}

// The numbers of the lines in `file`, in order.
std::vector<int> line_numbers(const fs::path& file)
{
    std::vector<int> out;
    for (const QString& line : lines_of(file))
        out.push_back(line.left(6).toInt());
    return out;
}

std::vector<int> numbers_from(int first, int end)
{
    std::vector<int> out;
    for (int n = first; n < end; ++n)
        out.push_back(n);
    return out;
}

} // namespace

TEST(AppLog, FormatsOneLinePerEvent)
{
    const QDateTime when(QDate(2026, 12, 16), QTime(23, 59, 1, 123));
    struct Case {
        QtMsgType type;
        const char* category;
        QString text;
        const char* expected;
    };
    const Case cases[] = {
        {QtInfoMsg, "jobs", QStringLiteral("Install started"), "2026-12-16 23:59:01.123 info jobs: Install started"},
        {QtWarningMsg, "delivery", QStringLiteral("GET /a.zip: 404"),
         "2026-12-16 23:59:01.123 warning delivery: GET /a.zip: 404"},
        {QtDebugMsg, "state", QStringLiteral("x"), "2026-12-16 23:59:01.123 debug state: x"},
        {QtCriticalMsg, "setup", QStringLiteral("y"), "2026-12-16 23:59:01.123 critical setup: y"},
        {QtInfoMsg, nullptr, QStringLiteral("from Qt"), "2026-12-16 23:59:01.123 info default: from Qt"},
        {QtInfoMsg, "app", QStringLiteral("two\r\nlines\nand\rmore"),
         "2026-12-16 23:59:01.123 info app: two lines and more"},
        {QtInfoMsg, "state", QStringLiteral("Ordner C:\\Spiele\\Wörld"),
         "2026-12-16 23:59:01.123 info state: Ordner C:\\Spiele\\Wörld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_log_line(when, c.type, c.category, c.text), QByteArray(c.expected));
    }
    EXPECT_STREQ(log_line_end(true), "\r\n");
    EXPECT_STREQ(log_line_end(false), "\n");
}

TEST(AppLog, RotatesAtOneMebibyteKeepingThree)
{
    TestHome home;
    const fs::path dir = home.path("logs");
    LogFile file(dir);
    const QByteArray padding(90, 'x');
    // About 4.6 MiB in batches of 100 lines: past four rotations, so the oldest files fall off.
    int next = 0;
    for (int batch = 0; batch < 500; ++batch) {
        QByteArray lines;
        for (int i = 0; i < 100; ++i)
            lines += QByteArray::number(next++).rightJustified(6, '0') + ' ' + padding + '\n';
        ASSERT_TRUE(file.append(lines));
    }
    EXPECT_FALSE(fs::exists(dir / "launcher.log.4"));
    // Newest first: launcher.log, .1, .2, .3; each line's number follows the one before it across files.
    const char* names[] = {"launcher.log.3", "launcher.log.2", "launcher.log.1", "launcher.log"};
    int expected = -1;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        ASSERT_TRUE(fs::exists(path));
        const auto size = static_cast<std::int64_t>(fs::file_size(path));
        EXPECT_LE(size, LOG_ROTATE_BYTES);
        if (std::string(name) != "launcher.log") {
            EXPECT_GT(size, LOG_ROTATE_BYTES - 100);
        }
        EXPECT_EQ(read_bytes(path).back(), '\n');
        for (const QString& line : lines_of(path)) {
            const int number = line.left(6).toInt();
            if (expected >= 0) {
                ASSERT_EQ(number, expected);
            }
            expected = number + 1;
        }
    }
    EXPECT_EQ(expected, next);
}

TEST(AppLog, UnmovableLogKeepsGrowingAndRotationIsTriedAgainLater)
{
    TestHome home;
    const fs::path dir = home.path("logs");
    block_rotation(dir);
    constexpr std::int64_t limit = 1600;
    LogFile file(dir, limit);
    int next = 0;
    // Ten times the limit, one line at a time.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(file.append(numbered_lines(next, 1)));
    EXPECT_EQ(line_numbers(file.path()), numbers_from(0, next));
    // A try when the limit is reached, then one each time the file has grown by a sixteenth of it.
    EXPECT_GE(file.rotations_tried(), 1);
    EXPECT_LE(file.rotations_tried(), (400 * 40 - limit) / (limit / 16) + 1);

    // Once the way is free, the next try moves the grown file aside.
    unblock_rotation(dir);
    const int before_free = next;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(file.append(numbered_lines(next, 1)));
    const std::vector<int> rotated = line_numbers(dir / (std::string(LOG_FILE_NAME) + ".1"));
    ASSERT_FALSE(rotated.empty());
    EXPECT_EQ(rotated.front(), 0);
    EXPECT_GE(rotated.back() + 1, before_free);
    EXPECT_EQ(line_numbers(file.path()), numbers_from(rotated.back() + 1, next));
}

// The writer thread, at a full log whose rotation fails, goes on writing instead of retrying without end.
TEST(AppLog, WriterGoesOnWhenTheLogCannotRotate)
{
    TestHome home;
    const fs::path dir = log_dir();
    block_rotation(dir);
    int next = 0;
    QByteArray full;
    while (full.size() < LOG_ROTATE_BYTES)
        full += numbered_lines(next, 1);
    write_bytes(dir / LOG_FILE_NAME, full.toStdString());
    {
        const AppLog log(dir, false);
        for (int i = 0; i < 100; ++i)
            qCInfo(lcState) << "after the limit" << i;
        EXPECT_TRUE(AppLog::flush(10s)) << "the writer is stuck on the rotation";
    }
    const QStringList lines = lines_of(dir / LOG_FILE_NAME);
    ASSERT_EQ(lines.size(), next + 100);
    EXPECT_TRUE(lines.back().endsWith(QLatin1String(" info state: after the limit 99"))) << lines.back().toStdString();
}

TEST(AppLog, HandlerWritesCategoriesAndQuietScopeKeepsOnlyCritical)
{
    TestHome home;
    {
        const AppLog log(log_dir(), false);
        qCInfo(lcState) << "loud info";
        {
            const QuietLogScope quiet;
            qCInfo(lcState) << "quiet info";
            qCWarning(lcState) << "quiet warning";
            qCCritical(lcState) << "quiet critical";
            // Only this thread is quiet.
            std::thread([] { qCInfo(lcState) << "other thread"; }).join();
        }
        qCWarning(lcState) << "loud warning";
        EXPECT_TRUE(AppLog::flush());
    }
    const QStringList lines = lines_of(log_dir() / LOG_FILE_NAME);
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).toStdString();
    const QString expected[] = {
        QStringLiteral(" info state: loud info"),
        QStringLiteral(" critical state: quiet critical"),
        QStringLiteral(" info state: other thread"),
        QStringLiteral(" warning state: loud warning"),
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lines[i].endsWith(expected[i])) << lines[i].toStdString();
        EXPECT_EQ(lines[i].indexOf(QLatin1Char(' '), 11), 23) << "date, time with milliseconds, then level";
    }
    EXPECT_FALSE(QuietLogScope::active());
}

// When the writer thread cannot start, the launcher still starts and the file still gets every line.
TEST(AppLog, WithoutAWriterThreadEachLineIsWrittenAsItComes)
{
    TestHome home;
    {
        const ThreadStartLimit no_threads(0);
        const AppLog log(log_dir(), false);
        EXPECT_EQ(no_threads.refused(), 1);
        qCInfo(lcState) << "first";
        std::thread([] { qCInfo(lcState) << "from another thread"; }).join();
        EXPECT_TRUE(AppLog::flush());
    }
    const QStringList lines = lines_of(log_dir() / LOG_FILE_NAME);
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines[0].contains(QLatin1String(" warning state: The log writer thread did not start: ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QLatin1String(" info state: first")));
    EXPECT_TRUE(lines[2].endsWith(QLatin1String(" info state: from another thread")));
}

TEST(AppLog, UnwritableFolderNeitherThrowsNorBlocks)
{
    TestHome home;
    // A file where the log folder should be: nothing under it can be created.
    write_bytes(home.path("blocked"), "not a folder");
    const fs::path dir = home.path("blocked") / "logs";
    EXPECT_FALSE(LogFile(dir).append("line\n"));
    auto run = std::async(std::launch::async, [&] {
        const AppLog log(dir, false);
        for (int i = 0; i < 3 * LOG_QUEUE_LINES; ++i)
            qCWarning(lcState) << "line" << i;
        AppLog::flush(5s);
    });
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    EXPECT_NO_THROW(run.get());
    EXPECT_FALSE(fs::exists(dir));
}

#ifdef Q_OS_UNIX
// A log file whose open never returns (a FIFO nobody reads) stands for a disk that hangs: logging threads
// must go on, dropping what the queue cannot hold, and the writer goes on once the disk answers.
TEST(AppLog, StuckDiskNeverBlocksTheLoggingThread)
{
    TestHome home;
    const fs::path dir = log_dir();
    fs::create_directories(dir);
    const fs::path fifo = dir / LOG_FILE_NAME;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string from_fifo;
    std::atomic<bool> stop_reading{false};
    std::thread drain;
    {
        const AppLog log(dir, false);
        qCInfo(lcState) << "first";
        auto run = std::async(std::launch::async, [] {
            for (int i = 0; i < 3 * LOG_QUEUE_LINES; ++i)
                qCInfo(lcState) << "line" << i;
        });
        const auto status = run.wait_for(60s);
        EXPECT_FALSE(AppLog::flush(200ms)) << "the writer should be stuck in the FIFO's open";
        // A reader lets the stuck open return; once the FIFO is gone the writer's next open makes a plain file.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        drain = std::thread([&, reader] {
            char buffer[4096];
            // Until told to stop, and then until the pipe holds nothing more.
            for (;;) {
                const auto got = ::read(reader, buffer, sizeof buffer);
                if (got > 0)
                    from_fifo.append(buffer, static_cast<std::size_t>(got));
                else if (stop_reading)
                    break;
                else
                    std::this_thread::sleep_for(1ms);
            }
            ::close(reader);
        });
        fs::remove(fifo);
        ASSERT_EQ(status, std::future_status::ready);
        // Once the full queue has gone to disk there is room again: a line logged now is not dropped.
        EXPECT_TRUE(AppLog::flush(10s));
        qCInfo(lcState) << "after";
        EXPECT_TRUE(AppLog::flush(10s));
    }
    stop_reading = true;
    drain.join();
    const QString text = QString::fromStdString(from_fifo) + lines_of(dir / LOG_FILE_NAME).join(QLatin1Char('\n'));
    EXPECT_LT(text.count(QLatin1String("info state: line ")), 3 * LOG_QUEUE_LINES) << "some lines were dropped";
    // The writer went on: the line logged after the disk answered reached the FIFO or the file made after it.
    EXPECT_TRUE(text.contains(QLatin1String("info state: after")));
}
#endif

namespace {

QStringList g_passed_on;

void record_message(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_passed_on << text;
}

} // namespace

TEST(AppLog, StoppedFileTakesNothingMoreAndMakesNoFolder)
{
    TestHome home;
    const fs::path dir = home.path("cache/logs");
    g_passed_on.clear();
    const QtMessageHandler before = qInstallMessageHandler(record_message);
    {
        const AppLog log(dir, false);
        qCInfo(lcState) << "queued before the stop";
        AppLog::stop_file();
        // Written out by the stop itself.
        EXPECT_EQ(lines_of(dir / LOG_FILE_NAME).size(), 1);
        EXPECT_TRUE(lines_of(dir / LOG_FILE_NAME).value(0).endsWith("queued before the stop"));
        fs::remove_all(home.path("cache"));
        for (int i = 0; i < 3; ++i)
            qCWarning(lcState) << "after the stop" << i;
        AppLog::flush();
        EXPECT_FALSE(fs::exists(home.path("cache")));
        // Without the echo only what the file no longer takes reaches the handler before ours.
        EXPECT_EQ(g_passed_on, (QStringList{"after the stop 0", "after the stop 1", "after the stop 2"}));
    }
    qInstallMessageHandler(before);
    // A second stop, with no log at all, is harmless.
    AppLog::stop_file();
}
