#pragma once

#include "stop_request.h"
#include "token_bucket.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

// Which share of the player's connection a transfer uses. Documents (manifests, messages) are unmetered; the
// archives of a job the player started are foreground; what the launcher fetches on its own is background.
enum class TransferLane { unmetered, foreground, background };

// The player's speed limit and pause, shared by every archive transfer of the process.
class TransferThrottle {
public:
    // 0: none. Shared by all metered transfers together.
    void set_limit(long long bytes_per_second);
    // Foreground: the player's Pause; background: held while the game runs.
    void set_paused(TransferLane lane, bool paused);
    // 0: none; an extra cap on the background lane only.
    void set_background_limit(long long bytes_per_second);
    bool paused(TransferLane lane) const;
    long long limit() const;
    long long background_limit() const;

    // Blocks until `bytes` may pass in `lane` (at once for unmetered); ends with JobStopped when `stop` is set,
    // within about 100 ms, also while paused. Background bytes pass only while no foreground transfer waits, and,
    // with no limit, while none has moved for a moment: the foreground gets the connection first.
    void take(TransferLane lane, std::size_t bytes, const StopFlag* stop);

    // How long a foreground transfer counts as moving after its last block, for the background lane.
    static constexpr std::chrono::milliseconds FOREGROUND_QUIET{500};
    // The longest a waiting take sleeps before it looks at the stop flag again.
    static constexpr std::chrono::milliseconds STOP_CHECK{100};

private:
    using Clock = TokenBucket::Clock;
    bool _background_may_go(Clock::time_point now) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TokenBucket shared_;
    TokenBucket background_;
    bool foreground_paused_ = false;
    bool background_paused_ = false;
    int foreground_waiting_ = 0;
    Clock::time_point foreground_moved_{};
};

// The process's one throttle.
TransferThrottle& transfer_throttle();
