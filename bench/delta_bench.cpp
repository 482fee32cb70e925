// Runs one install job on an install folder whose record lives under HOME (kept between runs), and prints
// "seconds update_seconds peak_rss_growth_kib peak_anon_growth_kib". update_seconds runs from the first
// "update K/N" status to the next status that is not one ("-" when the job applied none). The job's log and
// statuses go to stderr with their times.
#include "install_worker.h"
#include "locations.h"
#include "path_text.h"
#include "proc_status.h"
#include "test_home_env.h"

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Anonymous memory is what the job holds itself, apart from the files it maps; VmHWM counts both, so the
// peak of RssAnon is sampled.
class AnonPeak {
public:
    AnonPeak()
        : start_(status_kib("RssAnon:"))
        , peak_(start_)
        , thread_([this] {
            while (!stop_) {
                peak_ = std::max(peak_.load(), status_kib("RssAnon:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~AnonPeak() { finish(); }
    AnonPeak(const AnonPeak&) = delete;
    AnonPeak& operator=(const AnonPeak&) = delete;

    long finish()
    {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return peak_ - start_;
    }

private:
    long start_;
    std::atomic<long> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Clock::time_point g_start = Clock::now();

double since_start()
{
    return std::chrono::duration<double>(Clock::now() - g_start).count();
}

// The job's log lines and statuses in one stream, each with its time since the job's start: where the time goes.
void timed_message(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    std::fprintf(stderr, "  %8.3fs  %s: %s\n", since_start(), context.category ? context.category : "",
                 text.toUtf8().constData());
}

} // namespace

// eh_bench_delta BASE_URL INSTALL_DIR TEMP_ROOT HOME
int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: eh_bench_delta BASE_URL INSTALL_DIR TEMP_ROOT HOME\n");
        return 2;
    }
    isolate_home_for_bench(QString::fromLocal8Bit(argv[4]));
    reload_locations();

    WorkerSignals notifier;
    bool ok = false;
    QString message;
    QObject::connect(&notifier, &WorkerSignals::done, [&](bool success, const QString& text) {
        ok = success;
        message = text;
    });
    std::vector<std::pair<double, QString>> steps;
    QObject::connect(&notifier, &WorkerSignals::status, [&](const QString& text) {
        steps.emplace_back(since_start(), text);
        std::fprintf(stderr, "  %8.3fs  status: %s\n", steps.back().first, text.toUtf8().constData());
    });
    qInstallMessageHandler(timed_message);
    DeliveryConfig config;
    config.base_urls = {argv[1]};
    config.temp_root = path_from_utf8(argv[3]);
    InstallerWorker worker(path_from_utf8(argv[2]), QStringLiteral("minimal"), &notifier, config);

    const long start_kib = status_kib("VmRSS:");
    AnonPeak anon;
    g_start = Clock::now();
    worker.run();
    const double seconds = since_start();
    const long anon_kib = anon.finish();
    const long peak_kib = status_kib("VmHWM:") - start_kib;

    const QRegularExpression update_step(QStringLiteral("[Uu]pdate \\d+/\\d+"));
    double update_start = -1;
    double update_end = -1;
    for (const auto& [at, text] : steps) {
        const bool in_update = update_step.match(text).hasMatch();
        if (in_update && update_start < 0)
            update_start = at;
        else if (!in_update && update_start >= 0 && update_end < 0)
            update_end = at;
    }
    if (update_end < 0)
        update_end = seconds;
    if (!ok) {
        std::fprintf(stderr, "job failed: %s\n", message.toUtf8().constData());
        return 1;
    }
    char update[32] = "-";
    if (update_start >= 0)
        std::snprintf(update, sizeof update, "%.3f", update_end - update_start);
    std::printf("%.3f %s %ld %ld\n", seconds, update, peak_kib, anon_kib);
    return 0;
}
