#pragma once

#include "launcher_error.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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

// Sleeps for `wait`, or less when `stop` is set meanwhile.
inline void wait_unless_stopped(const StopFlag* stop, std::chrono::milliseconds wait)
{
    constexpr std::chrono::milliseconds SLICE{50};
    const auto until = std::chrono::steady_clock::now() + wait;
    for (auto now = std::chrono::steady_clock::now(); now < until && !stop_requested(stop);
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(SLICE, until - now));
}
