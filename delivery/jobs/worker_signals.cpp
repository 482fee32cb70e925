/*
 * Runs a job's steps and turns any exception into a single done(false, ...) signal. Standard
 * exceptions are also logged with the job's name; anything else reports a fixed message.
 */
#include "worker_signals.h"

#include "delivery_log.h"

#include <exception>

void run_job_steps(WorkerSignals* job_signals, const char* job, const std::function<void()>& steps)
{
    try {
        steps();
    } catch (const std::exception& error) {
        qCWarning(lcJobs).noquote() << job << "job failed:" << error.what();
        emit job_signals->done(false, QString::fromStdString(error.what()));
    } catch (...) {
        emit job_signals->done(false, QStringLiteral("Unexpected error."));
    }
}
