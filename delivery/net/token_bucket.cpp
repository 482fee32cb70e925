/*
 * Keeps a count of byte tokens that fills at rate_ per second up to burst(). It is brought up to
 * date lazily: each call first refills from the time the caller passes. wait_for and take form a
 * pair, and take may drive the count negative. A rate of 0 makes every call return at once.
 */
#include "token_bucket.h"

#include <algorithm>
#include <cmath>
#include <limits>

void TokenBucket::set_rate(long long bytes_per_second, Clock::time_point now)
{
    const bool was_unlimited = rate_ <= 0;
    _refill(now);
    rate_ = std::max(0LL, bytes_per_second);
    const double full = static_cast<double>(burst());
    // Going from no rate to a rate starts the bucket full; otherwise saved tokens are cut to the
    // new burst.
    tokens_ = was_unlimited ? full : std::min(tokens_, full);
    updated_ = now;
}

std::size_t TokenBucket::burst() const
{
    if (rate_ <= 0)
        return std::numeric_limits<std::size_t>::max();
    // 1,000,000 B/s gives 250,000 bytes; 20,000 B/s gives 5,000, which is raised to 16,384.
    const long long per_burst = rate_ * BURST_TIME.count() / 1000;
    return static_cast<std::size_t>(std::max(MIN_BURST, per_burst));
}

TokenBucket::Clock::duration TokenBucket::wait_for(std::size_t bytes, Clock::time_point now)
{
    if (rate_ <= 0)
        return Clock::duration::zero();
    _refill(now);
    // A request is capped at the burst, since a larger one could never fit. At 1,000,000 B/s,
    // 50,000 missing tokens mean a 0.05 s wait.
    const double missing = static_cast<double>(std::min(bytes, burst())) - tokens_;
    if (missing <= 0)
        return Clock::duration::zero();
    const std::chrono::duration<double> seconds(missing / static_cast<double>(rate_));
    // Rounded up: waking a moment early would only mean asking again.
    return std::chrono::ceil<Clock::duration>(seconds);
}

void TokenBucket::take(std::size_t bytes, Clock::time_point now)
{
    if (rate_ <= 0)
        return;
    _refill(now);
    // More than was there stays owed, so the rate holds over time.
    tokens_ -= static_cast<double>(bytes);
}

void TokenBucket::_refill(Clock::time_point now)
{
    // A time at or before the last one adds nothing, and updated_ never moves back.
    if (rate_ <= 0 || now <= updated_) {
        updated_ = std::max(updated_, now);
        return;
    }
    const double seconds = std::chrono::duration<double>(now - updated_).count();
    tokens_ = std::min(static_cast<double>(burst()), tokens_ + seconds * static_cast<double>(rate_));
    updated_ = now;
}
