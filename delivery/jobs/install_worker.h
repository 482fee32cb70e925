#pragma once

#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>
#include <QSize>
#include <QString>

#include <filesystem>
#include <string>

// Brings the install folder in step with the update server: client, pending updates, add-on pack,
// realmlist, each a step of its own (client_step.h, update_steps.h). Runs once on the global pool and reports
// only through `job_signals`.
class InstallerWorker : public QRunnable {
public:
    // Runs on the GUI thread: the primary screen's size is read here, never during the run.
    InstallerWorker(std::filesystem::path install_dir, QString profile, WorkerSignals* job_signals,
                    DeliveryConfig config = {});

    void run() override;

    std::filesystem::path wow_path;
    std::string profile;
    WorkerSignals* job_signals; // "signals" is a Qt keyword
    QSize screen_size;

private:
    void _run_steps();

    DeliveryConfig config_;
};
