#pragma once

#include <chrono>
#include <cstddef>

// A rate in bytes per second with a short burst, on times the caller passes in, so its arithmetic needs no
// waiting to test. A rate of 0 lets everything through.
class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;
    // The burst is this long at the rate, and never less than MIN_BURST bytes: a quarter second keeps any ten
    // seconds within 2.5 % of the rate and absorbs a thread that wakes late.
    static constexpr std::chrono::milliseconds BURST_TIME{250};
    static constexpr long long MIN_BURST = 16384;

    // Starts full; a new rate keeps what was saved, up to the new burst.
    void set_rate(long long bytes_per_second, Clock::time_point now);
    long long rate() const { return rate_; }
    // The most one take may ask for; with no rate, anything.
    std::size_t burst() const;
    // How long until `bytes` (at most burst()) may pass; zero when they may now.
    Clock::duration wait_for(std::size_t bytes, Clock::time_point now);
    // Takes `bytes` that wait_for() said may pass.
    void take(std::size_t bytes, Clock::time_point now);

private:
    void _refill(Clock::time_point now);

    long long rate_ = 0;
    double tokens_ = 0;
    Clock::time_point updated_{};
};
