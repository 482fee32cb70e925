#pragma once

#include "config_store.h"
#include "file_check.h"
#include "http_client.h"
#include "install_temp_dir.h"
#include "repair_plan.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// "2,057": digits grouped by commas whatever the locale.
std::string thousands_text(std::uint64_t number);

// Checks every file of the install folder that came from the server's archives and fetches only the damaged
// members' bytes; rewrites the realmlist as an install does. Runs once on the global pool and reports only
// through `job_signals`: statuses, progress, and one done(ok, message).
class RepairWorker : public QRunnable {
public:
    RepairWorker(std::filesystem::path install_dir, WorkerSignals* job_signals, DeliveryConfig config = {});

    void run() override;

private:
    void _run_steps();
    // The archive a manifest entry names, with its index: the published one, else its central directory read
    // by ranges, else the index of the whole archive downloaded now and kept for unpacking.
    RepairSource _source(const std::string& base_url, const Settings& entry, const std::string& what);
    ArchiveIndex _downloaded_index(const std::string& url, std::optional<long long> size, const std::string& sha256);
    DamagedFiles _check_files(const RepairPlan& plan);
    void _repair_files(const RepairPlan& plan, const DamagedFiles& damaged);
    void _write_realmlist(const std::string& base_url, const Settings& manifest);
    HttpTimeouts _fetch_timeouts(std::chrono::milliseconds wait) const;
    HttpTimeouts _transfer_timeouts() const;
    const StopFlag* _stop() const { return config_.stop.get(); }
    void _status(const std::string& text);
    void _progress(int percent);

    std::filesystem::path wow_path_;
    WorkerSignals* job_signals_;
    DeliveryConfig config_;
    // Archives downloaded whole while indexing (the server ignores Range and published no index), by URL.
    struct Downloaded {
        std::string url;
        std::unique_ptr<InstallTempDir> folder;
        std::filesystem::path file;
    };
    std::vector<Downloaded> downloaded_;
    long long downloaded_bytes_ = 0;
};
