/*
 * Measures the process-wide transfer_throttle: the rate a streamed GET holds under a limit changed
 * mid-transfer, and whether a foreground pause longer than the read timeout holds every byte and
 * then continues on the same request. The fixture puts the throttle back to no limit and no pause
 * after each test, since it is one object shared by the whole process. Rates are taken from
 * timestamped byte counts recorded in the transfer's callback.
 */
#include "downloader.h"
#include "http_client.h"
#include "loopback_server.h"
#include "range_server.h"
#include "sha256.h"
#include "transfer_sink.h"
#include "transfer_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Decimal megabyte, so the limits below are in bytes a second.
constexpr long long MB = 1000000;

std::string pattern_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    return bytes;
}

// The process's throttle as the launcher leaves it at the start: no limit, nothing paused.
class ThrottledTransfer : public ::testing::Test {
protected:
    void TearDown() override
    {
        transfer_throttle().set_limit(0);
        transfer_throttle().set_background_limit(0);
        transfer_throttle().set_paused(TransferLane::foreground, false);
        transfer_throttle().set_paused(TransferLane::background, false);
    }
};

class MemorySink : public TransferSink {
public:
    void restart() override { bytes.clear(); }
    void write(const char* data, std::size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

struct Sample {
    Clock::time_point at;
    long long received;
};

// Bytes a second from the first sample at `from` bytes or more to the first at `to` or more.
double rate_between(const std::vector<Sample>& samples, long long from, long long to)
{
    // a and b are the first samples whose totals reach from and to; the rate is the bytes between
    // them over the seconds between them. For example, 10 MB over 2.5 s gives 4 MB/s.
    const auto at_least = [&](long long bytes) {
        return *std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.received >= bytes; });
    };
    const Sample a = at_least(from);
    const Sample b = at_least(to);
    return static_cast<double>(b.received - a.received) / std::chrono::duration<double>(b.at - a.at).count();
}

} // namespace

// The limit is a rate, so this measures one: about six seconds at 4 and then 2 MB/s. Each rate is taken well past
// its start, where the throttle's burst is spent, over seconds, so a busy machine's late wake-ups average out.
TEST_F(ThrottledTransfer, HoldsTheLimitAndFollowsAChangeMidTransfer)
{
    const std::string body = pattern_bytes(static_cast<std::size_t>(19 * MB));
    LoopbackServer srv;
    // A 60-second write timeout lets the server wait out the throttled reader: 12 MB at 4 MB/s
    // plus 7 MB at 2 MB/s takes about 6.5 seconds.
    srv.server().set_write_timeout(60, 0);
    srv.server().Get(
        "/big.zip", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/zip"); });
    transfer_throttle().set_limit(4 * MB);

    std::mutex mutex;
    std::vector<Sample> samples;
    std::atomic<long long> received{0};
    std::thread transfer([&] {
        http_get_stream(
            srv.base_url() + "/big.zip", HttpTimeouts::transfer(5000ms, 5000ms), nullptr,
            [&](const char*, std::size_t size) {
                // The running total goes into an atomic so the main thread can poll it, and each
                // sample is pushed under the mutex.
                const long long now_received = received += static_cast<long long>(size);
                const std::lock_guard lock(mutex);
                samples.push_back({Clock::now(), now_received});
            },
            DOWNLOAD_BLOCK_SIZE);
    });
    // The main thread polls every 5ms and halves the limit once 12 MB are in.
    while (received < 12 * MB)
        std::this_thread::sleep_for(5ms);
    transfer_throttle().set_limit(2 * MB);
    transfer.join();

    ASSERT_EQ(received, 19 * MB);
    // The first 2 MB hold the burst and the MB after 12 MB straddles the change, so both are left
    // out; each rate must be within 5 percent.
    const double before = rate_between(samples, 2 * MB, 12 * MB);
    const double after = rate_between(samples, 13 * MB, 19 * MB);
    EXPECT_NEAR(before, 4.0 * MB, 0.05 * 4 * MB);
    EXPECT_NEAR(after, 2.0 * MB, 0.05 * 2 * MB);
}

TEST_F(ThrottledTransfer, PauseLongerThanTheReadTimeOutResumesWhereItStood)
{
    const std::string body = pattern_bytes(static_cast<std::size_t>(3 * MB));
    LoopbackServer srv;
    srv.server().set_write_timeout(60, 0);
    RangeServer file(srv, "/client.zip", body);

    // A read time-out of one second; curl's low-speed check gets the same second.
    const TransferTuning tuning{2000ms, 1000ms, 40ms};
    Downloader downloader(nullptr, tuning);
    std::mutex mutex;
    std::vector<long long> reported;
    bool pause_due = true;
    // The player presses Pause once a megabyte is in.
    downloader.set_byte_progress([&](long long received, long long) {
        const std::lock_guard lock(mutex);
        reported.push_back(received);
        // pause_due is cleared by the exchange, so Pause is pressed only once.
        if (received >= MB && std::exchange(pause_due, false))
            transfer_throttle().set_paused(TransferLane::foreground, true);
    });
    MemorySink sink;
    TransferResult result;
    std::thread transfer([&] { result = downloader._transfer(file.url(), sink, static_cast<long long>(body.size())); });

    const auto paused_count = [&] {
        const std::lock_guard lock(mutex);
        // Reads the last reported total under the same lock the callback writes it with.
        return reported.empty() ? 0 : reported.back();
    };
    const auto until = Clock::now() + 10s;
    // Waits up to 10s for the callback to pause the lane.
    while (!transfer_throttle().paused(TransferLane::foreground) && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(transfer_throttle().paused(TransferLane::foreground));
    const long long held_at = paused_count();
    std::this_thread::sleep_for(2500ms);
    // No progress may be reported for the whole 2500ms of the pause.
    EXPECT_EQ(paused_count(), held_at) << "nothing passes while paused";
    transfer_throttle().set_paused(TransferLane::foreground, false);
    transfer.join();

    EXPECT_EQ(sink.bytes, body);
    EXPECT_EQ(result.size, static_cast<long long>(body.size()));
    EXPECT_TRUE(sha256_matches(body, result.sha256));
    // The pause must not count as a stall, so the server sees exactly one request.
    EXPECT_EQ(file.requests().size(), 1u) << "one request: no time-out, no retry";
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end())) << "counted once, never from zero again";
    EXPECT_EQ(reported.back(), static_cast<long long>(body.size()));
}
