/*
 * Runs a repair job on a pool thread: run() first calls pool_handoff_acquire on the same object
 * the constructor passed to pool_handoff_release, then turns any exception from the steps into one
 * done(false, message) signal.
 */
#include "repair_worker.h"

#include "launcher_error.h"
#include "pool_handoff.h"

#include <utility>

RepairWorker::RepairWorker(std::filesystem::path install_dir, WorkerSignals* job_signals, DeliveryConfig config)
    : wow_path_(std::move(install_dir))
    , job_signals_(job_signals)
    , config_(std::move(config))
{
    pool_handoff_release(this);
}

void RepairWorker::run()
{
    pool_handoff_acquire(this);
    try {
        _run_steps();
    } catch (const std::exception& error) {
        emit job_signals_->done(false, QString::fromStdString(error.what()));
    } catch (...) {
        emit job_signals_->done(false, QStringLiteral("Unexpected error."));
    }
}

void RepairWorker::_run_steps()
{
    throw LauncherError("Repair is not available yet.");
}
