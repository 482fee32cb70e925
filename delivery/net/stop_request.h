#pragma once

#include "launcher_error.h"

#include <atomic>

// Set on the GUI thread when the player quits during a job; jobs check it between blocks of download,
// hashing and extraction, and a transfer checks it while it waits for data.
using StopFlag = std::atomic<bool>;

// Thrown where a job sees its stop flag; the job ends without recording what it did not finish.
class JobStopped : public LauncherError {
public:
    JobStopped()
        : LauncherError("Stopped.")
    {
    }
};

inline bool stop_requested(const StopFlag* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

inline void throw_if_stopped(const StopFlag* stop)
{
    if (stop_requested(stop))
        throw JobStopped();
}
