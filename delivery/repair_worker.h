#pragma once

#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>

#include <filesystem>

// Checks every file of the install folder that came from the server's archives and fetches only the damaged
// members' bytes; rewrites the realmlist as an install does. Runs once on the global pool and reports only
// through `job_signals`: statuses, progress, and one done(ok, message).
class RepairWorker : public QRunnable {
public:
    RepairWorker(std::filesystem::path install_dir, WorkerSignals* job_signals, DeliveryConfig config = {});

    void run() override;

private:
    void _run_steps();

    std::filesystem::path wow_path_;
    WorkerSignals* job_signals_;
    DeliveryConfig config_;
};
