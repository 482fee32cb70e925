// Runs one install job on an empty folder against a served content folder and prints
// "seconds peak_rss_growth_kib" for the whole run, from its start to its done notification.
#include "install_worker.h"
#include "locations.h"
#include "proc_status.h"
#include "test_home_env.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// eh_bench_job BASE_URL INSTALL_DIR TEMP_ROOT
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: eh_bench_job BASE_URL INSTALL_DIR TEMP_ROOT\n");
        return 2;
    }
    isolate_home_for_bench();
    reload_locations();

    WorkerSignals notifier;
    bool ok = false;
    QString message;
    QObject::connect(&notifier, &WorkerSignals::done, [&](bool success, const QString& text) {
        ok = success;
        message = text;
    });
    // Seconds since the start at each status, printed to stderr to show where the time goes.
    std::vector<std::pair<double, std::string>> steps;
    auto start = std::chrono::steady_clock::now();
    QObject::connect(&notifier, &WorkerSignals::status, [&](const QString& text) {
        steps.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                           text.toStdString());
    });
    DeliveryConfig config;
    config.base_urls = {argv[1]};
    config.temp_root = argv[3];
    // The mirrors benchmark measures one source at a time against parts at once.
    if (qEnvironmentVariableIsSet("EH_BENCH_NO_PARTS"))
        config.tuning.part_min = 0;
    InstallerWorker worker(argv[2], QStringLiteral("minimal"), &notifier, config);

    const long start_kib = status_kib("VmRSS:");
    start = std::chrono::steady_clock::now();
    worker.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak_kib = status_kib("VmHWM:") - start_kib;
    for (const auto& [at, text] : steps)
        std::fprintf(stderr, "  %8.3fs  %s\n", at, text.c_str());
    if (!ok) {
        std::fprintf(stderr, "job failed: %s\n", message.toStdString().c_str());
        return 1;
    }
    std::printf("%.3f %ld\n", seconds, peak_kib);
    return 0;
}
