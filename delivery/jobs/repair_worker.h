#pragma once

#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>

#include <filesystem>

// Brings back what the recorded install holds (repair_step.h) and rewrites the realmlist as an install does.
// Runs once on the global pool and reports only through `job_signals`: statuses, progress, and one
// done(ok, message). Settings are only read: a repair records nothing new.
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
