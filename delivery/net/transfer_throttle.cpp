/*
 * Holds every metered transfer's limit and pause state under one mutex: shared_ caps all metered
 * lanes together, and background_ adds a cap for the background lane. The setters change state
 * under the lock, then notify_all, so waiting takes look again at once. take passes bytes in
 * chunks no larger than the shared burst. Between chunks it sleeps on the condition variable for
 * at most STOP_CHECK, so the stop flag and pause changes are seen in time. Waiting foreground
 * takes are counted, and the last one out wakes the rest.
 */
#include "transfer_throttle.h"

#include <algorithm>

void TransferThrottle::set_limit(long long bytes_per_second)
{
    {
        const std::lock_guard lock(mutex_);
        shared_.set_rate(bytes_per_second, Clock::now());
    }
    // Waiters are notified after the lock is released.
    changed_.notify_all();
}

void TransferThrottle::set_paused(TransferLane lane, bool paused)
{
    {
        const std::lock_guard lock(mutex_);
        if (lane == TransferLane::foreground)
            foreground_paused_ = paused;
        else if (lane == TransferLane::background)
            background_paused_ = paused;
    }
    changed_.notify_all();
}

void TransferThrottle::set_background_limit(long long bytes_per_second)
{
    {
        const std::lock_guard lock(mutex_);
        background_.set_rate(bytes_per_second, Clock::now());
    }
    changed_.notify_all();
}

bool TransferThrottle::paused(TransferLane lane) const
{
    const std::lock_guard lock(mutex_);
    if (lane == TransferLane::foreground)
        return foreground_paused_;
    if (lane == TransferLane::background)
        return background_paused_;
    return false;
}

long long TransferThrottle::limit() const
{
    const std::lock_guard lock(mutex_);
    return shared_.rate();
}

long long TransferThrottle::background_limit() const
{
    const std::lock_guard lock(mutex_);
    return background_.rate();
}

bool TransferThrottle::_background_may_go(Clock::time_point now) const
{
    // A paused foreground waits too: the player paused to have the connection for something else.
    if (background_paused_ || foreground_waiting_ > 0)
        return false;
    // Under a limit the background gets the tokens the foreground leaves; without one it has no measure of what
    // is left, and waits for the foreground to go quiet.
    return shared_.rate() > 0 || now - foreground_moved_ >= FOREGROUND_QUIET;
}

void TransferThrottle::take(TransferLane lane, std::size_t bytes, const StopFlag* stop)
{
    // Unmetered bytes never lock the mutex.
    if (lane == TransferLane::unmetered)
        return;
    const bool foreground = lane == TransferLane::foreground;
    std::unique_lock lock(mutex_);
    std::size_t left = bytes;
    while (left > 0) {
        if (stop_requested(stop))
            throw JobStopped();
        const Clock::time_point now = Clock::now();
        Clock::duration wait = STOP_CHECK;
        if (foreground ? !foreground_paused_ : _background_may_go(now)) {
            // With no shared rate the burst is the largest size_t, so all the bytes pass in one
            // chunk.
            std::size_t chunk = std::min(left, shared_.burst());
            // The background keeps half the shared burst untouched: it takes only what the foreground lets pile up.
            std::size_t reserve = 0;
            if (!foreground) {
                // With a shared burst of 250,000, reserve is 125,000: a background chunk is at
                // most 125,000 but needs 250,000 tokens present.
                reserve = shared_.rate() > 0 ? shared_.burst() / 2 : 0;
                // The max with 1 keeps the chunk above zero, or the loop would never progress.
                chunk = std::min({chunk, std::max<std::size_t>(1, shared_.burst() - reserve), background_.burst()});
            }
            // Tokens for the reserve must be there, but only the chunk is taken.
            wait = shared_.wait_for(chunk + reserve, now);
            if (!foreground)
                wait = std::max(wait, background_.wait_for(chunk, now));
            if (wait == Clock::duration::zero()) {
                shared_.take(chunk, now);
                if (!foreground)
                    background_.take(chunk, now);
                else
                    foreground_moved_ = now;
                left -= chunk;
                continue;
            }
        }
        // A paused foreground take also lands here, so it counts as waiting and holds the
        // background back.
        if (foreground)
            ++foreground_waiting_;
        // When the lane may not go, wait is still STOP_CHECK, so the stop flag is checked every
        // 100 ms.
        changed_.wait_for(lock, std::min<Clock::duration>(wait, STOP_CHECK));
        // When the last foreground waiter leaves, others wake so background takes can check again.
        if (foreground && --foreground_waiting_ == 0)
            changed_.notify_all();
    }
}

TransferThrottle& transfer_throttle()
{
    // A function-local static is built once, even with calls from several threads.
    static TransferThrottle throttle;
    return throttle;
}
