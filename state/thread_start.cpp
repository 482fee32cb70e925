/*
 * Thread starts go through a process-wide counter that a ThreadStartLimit sets for its lifetime.
 * Each start takes one from the counter, and once it reaches zero a start throws.
 */
#include "thread_start.h"

#include <atomic>
#include <system_error>
#include <utility>

namespace {

// Starts still allowed; negative: no limit.
std::atomic<int> g_starts_left{-1};
std::atomic<int> g_refused{0};

bool take_start()
{
    int left = g_starts_left.load();
    for (;;) {
        if (left < 0)
            return true;
        if (left == 0)
            return false;
        // On failure compare_exchange_weak reloads left, so the loop checks the fresh count. Two
        // threads can never take the same last start.
        if (g_starts_left.compare_exchange_weak(left, left - 1))
            return true;
    }
}

} // namespace

std::thread start_thread(std::function<void()> work)
{
    if (!take_start()) {
        ++g_refused;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread start refused");
    }
    return std::thread(std::move(work));
}

ThreadStartLimit::ThreadStartLimit(int allowed)
{
    g_refused = 0;
    // A negative allowance becomes zero, which refuses every start, because a negative counter
    // means no limit.
    g_starts_left = allowed < 0 ? 0 : allowed;
}

ThreadStartLimit::~ThreadStartLimit()
{
    g_starts_left = -1;
}

int ThreadStartLimit::refused() const
{
    return g_refused;
}
