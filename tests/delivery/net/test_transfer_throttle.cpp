/*
 * Checks a token bucket and a transfer throttle built on it. The TokenBucket tests pass explicit
 * time points to set_rate, wait_for and take, so refill, burst and debt come out as exact
 * milliseconds. The TransferThrottle tests run each take on its own thread through PendingTake and
 * poll it from the test thread. That lets them show that a pause, a limit or a waiting foreground
 * holds a take, and that resuming or a stop flag releases it.
 */
#include "launcher_error.h"
#include "stop_request.h"
#include "token_bucket.h"
#include "transfer_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using Clock = TokenBucket::Clock;

namespace {

// Decimal, so the quarter-second burst of a 1 MB/s rate comes out as the round 250000.
constexpr long long MB = 1000000;

// Fractional milliseconds, so EXPECT_NEAR can compare waits to within 0.01 ms.
double ms_of(Clock::duration wait)
{
    return std::chrono::duration<double, std::milli>(wait).count();
}

// A take on its own thread, so the test can look at it while it waits.
class PendingTake {
public:
    // The thread starts in the member initializer; thread_ is declared after done_ and stopped_,
    // so both flags exist before the lambda can write them. The throttle is captured by reference
    // and must outlive this object.
    PendingTake(TransferThrottle& throttle, TransferLane lane, std::size_t bytes, const StopFlag* stop = nullptr)
        : thread_([this, &throttle, lane, bytes, stop] {
            try {
                throttle.take(lane, bytes, stop);
            } catch (const JobStopped&) {
                stopped_ = true;
            }
            // Set on both the normal and the stopped path, so ends_within sees either kind of end.
            done_ = true;
        })
    {
    }
    // Joining waits for the take, so every test resumes or stops each held take before it goes out
    // of scope.
    ~PendingTake()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_; }
    bool stopped() const { return stopped_; }
    // Waits up to `limit` for the take to end; true when it did.
    bool ends_within(std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        // Polls every 5 ms, so an end is seen up to about 5 ms late.
        while (!done_ && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return done_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

} // namespace

TEST(TokenBucket, RateBurstAndRefill)
{
    const Clock::time_point t0{};
    TokenBucket bucket;
    EXPECT_EQ(bucket.wait_for(100 * MB, t0), Clock::duration::zero()) << "no rate lets everything through";

    bucket.set_rate(MB, t0);
    // Burst is a quarter second of rate: 1,000,000 / 4 = 250,000.
    ASSERT_EQ(bucket.burst(), 250000u) << "a quarter second at the rate";
    EXPECT_EQ(bucket.wait_for(250000, t0), Clock::duration::zero()) << "a new bucket starts full";
    bucket.take(250000, t0);
    // The full burst was just taken, leaving the bucket empty; 100,000 tokens at 1,000,000 per
    // second take 100 ms.
    EXPECT_NEAR(ms_of(bucket.wait_for(100000, t0)), 100, 0.01);
    // 40 ms refills 40,000 tokens, so 60,000 are still missing: 60 ms.
    EXPECT_NEAR(ms_of(bucket.wait_for(100000, t0 + 40ms)), 60, 0.01) << "waiting refills";
    EXPECT_EQ(bucket.wait_for(100000, t0 + 100ms), Clock::duration::zero());
    bucket.take(100000, t0 + 100ms);

    // Ten idle seconds save no more than one burst.
    const Clock::time_point later = t0 + 10s;
    // Refill stops at one burst, and an ask above the burst is treated as a burst, so 50 MB waits
    // nothing on a full bucket.
    EXPECT_EQ(bucket.wait_for(50 * MB, later), Clock::duration::zero()) << "asking more than a burst asks a burst";
    bucket.take(250000, later);
    // The burst was just emptied; 1000 tokens at 1 MB/s is 1 ms.
    EXPECT_NEAR(ms_of(bucket.wait_for(1000, later)), 1, 0.01);

    // More than was there is owed.
    bucket.take(500000, later + 250ms);
    // At later+250ms the bucket is full again (250,000); taking 500,000 leaves it 250,000 in debt,
    // so asking 250,000 needs 500,000 tokens: 500 ms.
    EXPECT_NEAR(ms_of(bucket.wait_for(250000, later + 250ms)), 500, 0.01);
}

TEST(TokenBucket, NewRateKeepsWhatWasSavedUpToItsBurst)
{
    const Clock::time_point t0{};
    struct Case {
        const char* name;
        long long from;
        long long to;
        std::size_t burst; // at the new rate
        std::size_t saved; // tokens right after the change, from a full bucket
    } const cases[] = {
        {"lower rate: capped at its burst", 4 * MB, MB, 250000, 250000},
        {"higher rate: keeps what it had", MB, 4 * MB, 1000000, 250000},
        {"from no rate: full", 0, 2 * MB, 500000, 500000},
        {"tiny rate: the smallest burst", MB, 1000, 16384, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenBucket bucket;
        // The first rate starts a full bucket at its own burst; for example, 4 MB/s starts at
        // 1,000,000 tokens.
        bucket.set_rate(c.from, t0);
        bucket.set_rate(c.to, t0);
        EXPECT_EQ(bucket.burst(), c.burst);
        EXPECT_EQ(bucket.wait_for(c.saved, t0), Clock::duration::zero());
        // When the saved tokens equal the burst, one more is capped back to the burst and waits
        // nothing, so only a bucket below its burst can show a wait here.
        if (c.saved < c.burst) {
            EXPECT_GT(bucket.wait_for(c.saved + 1, t0), Clock::duration::zero());
        }
    }
}

TEST(TokenBucket, HoldsTheRateOverTenSecondsOfSmallAndLargeAsks)
{
    // A greedy reader taking as soon as it may, on a simulated clock: whatever it asks, ten seconds pass
    // within 5 % of the rate.
    for (const std::size_t ask : {std::size_t{4096}, std::size_t{262144}, std::size_t{4000000}}) {
        SCOPED_TRACE(ask);
        TokenBucket bucket;
        Clock::time_point now{};
        bucket.set_rate(4 * MB, now);
        const Clock::time_point end = now + 10s;
        long long passed = 0;
        while (true) {
            // Never more than a burst per take, matching how wait_for caps asks.
            const std::size_t chunk = std::min(ask, bucket.burst());
            // Jumps the simulated clock by exactly the wait, so the reader takes at the first
            // moment it may.
            now += bucket.wait_for(chunk, now);
            if (now > end)
                break;
            bucket.take(chunk, now);
            passed += static_cast<long long>(chunk);
        }
        // 4 MB/s for 10 s is 40 MB; the bucket starts full with a 1 MB burst, giving about 41 MB,
        // inside the 2 MB bound.
        EXPECT_NEAR(static_cast<double>(passed), 40.0 * MB, 0.05 * 40 * MB);
    }
}

// The unmetered lane ignores the limit, both pauses and even a stop flag that is already set.
TEST(TransferThrottle, UnmeteredPassesAtOnceWhatever)
{
    TransferThrottle throttle;
    throttle.set_limit(1000);
    throttle.set_paused(TransferLane::foreground, true);
    throttle.set_paused(TransferLane::background, true);
    const StopFlag stop{true};
    EXPECT_NO_THROW(throttle.take(TransferLane::unmetered, 100 * MB, &stop));
    // Pausing the two metered lanes leaves unmetered unpaused and does not change the foreground
    // state.
    EXPECT_FALSE(throttle.paused(TransferLane::unmetered));
    EXPECT_TRUE(throttle.paused(TransferLane::foreground));
}

TEST(TransferThrottle, StopEndsEveryKindOfWait)
{
    struct Case {
        const char* name;
        TransferLane lane;
        std::function<void(TransferThrottle&)> hold;
    } const cases[] = {
        {"paused foreground", TransferLane::foreground,
         [](TransferThrottle& t) { t.set_paused(TransferLane::foreground, true); }},
        {"paused background", TransferLane::background,
         [](TransferThrottle& t) { t.set_paused(TransferLane::background, true); }},
        {"a limit far below the ask", TransferLane::foreground, [](TransferThrottle& t) { t.set_limit(1000); }},
        {"a background cap", TransferLane::background, [](TransferThrottle& t) { t.set_background_limit(1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferThrottle throttle;
        c.hold(throttle);
        StopFlag stop{false};
        // 10 MB is far more than the 1000-per-second limits let through before the stop.
        PendingTake take(throttle, c.lane, 10 * MB, &stop);
        // Still running after 150 ms shows the take is held, not done.
        EXPECT_FALSE(take.ends_within(150ms)) << "held";
        stop = true;
        // About 100 ms by design; the bound only says it ends.
        EXPECT_TRUE(take.ends_within(5000ms));
        EXPECT_TRUE(take.stopped());
    }
}

TEST(TransferThrottle, PauseHoldsItsLaneUntilResumed)
{
    TransferThrottle throttle;
    throttle.set_paused(TransferLane::foreground, true);
    PendingTake held(throttle, TransferLane::foreground, 1000);
    EXPECT_FALSE(held.ends_within(200ms));
    throttle.set_paused(TransferLane::foreground, false);
    EXPECT_TRUE(held.ends_within(5000ms));
    // A resumed take ends normally, not through JobStopped.
    EXPECT_FALSE(held.stopped());

    throttle.set_paused(TransferLane::background, true);
    // A null stop flag is accepted.
    EXPECT_NO_THROW(throttle.take(TransferLane::foreground, 1000, nullptr)) << "the other lane goes on";
    PendingTake background(throttle, TransferLane::background, 1000);
    EXPECT_FALSE(background.ends_within(200ms));
    throttle.set_paused(TransferLane::background, false);
    EXPECT_TRUE(background.ends_within(5000ms));
}

TEST(TransferThrottle, BackgroundWaitsWhileTheForegroundDoes)
{
    // Priority is checked both with no limit (0) and with a 1 MB/s limit.
    for (const long long limit : {0LL, MB}) {
        SCOPED_TRACE(limit);
        TransferThrottle throttle;
        throttle.set_limit(limit);
        throttle.set_paused(TransferLane::foreground, true);
        PendingTake foreground(throttle, TransferLane::foreground, 1000);
        EXPECT_FALSE(foreground.ends_within(150ms));
        PendingTake background(throttle, TransferLane::background, 1000);
        // The background lane is not paused; it waits only because a foreground take is waiting.
        EXPECT_FALSE(background.ends_within(300ms)) << "a waiting foreground comes first";
        throttle.set_paused(TransferLane::foreground, false);
        EXPECT_TRUE(foreground.ends_within(5000ms));
        EXPECT_TRUE(background.ends_within(5000ms)) << "then the background goes";
    }
}

TEST(TransferThrottle, WithoutALimitBackgroundWaitsForTheForegroundToGoQuiet)
{
    TransferThrottle throttle;
    // A foreground take just went through, so the foreground counts as active.
    throttle.take(TransferLane::foreground, 1000, nullptr);
    const auto asked = Clock::now();
    throttle.take(TransferLane::background, 1000, nullptr);
    // 100 ms of slack for timer and scheduling granularity.
    EXPECT_GE(Clock::now() - asked, TransferThrottle::FOREGROUND_QUIET - 100ms);
}
