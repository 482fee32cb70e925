#include "transfer_progress.h"

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

TEST(TransferProgress, TextShowsWhatIsKnown)
{
    struct Case {
        long long received;
        long long total;
        std::optional<double> speed;
        const char* text;
    };
    const Case cases[] = {
        {312'000'000, 1'100'000'000, 48'200'000, "312 MB of 1.1 GB \u00B7 48.2 MB/s \u00B7 0:17 left"},
        {312'000'000, 1'100'000'000, std::nullopt, "312 MB of 1.1 GB"},
        {312'000'000, 0, 48'200'000, "312 MB \u00B7 48.2 MB/s"},
        {640, 2048, 100, "640 B of 2.0 kB \u00B7 100 B/s \u00B7 0:15 left"},
        {0, 5'000'000'000, 1'000'000, "0 B of 5.0 GB \u00B7 1.0 MB/s \u00B7 1:23:20 left"},
        {999'960, 0, std::nullopt, "1.0 MB"},
        {99'960'000, 0, std::nullopt, "100 MB"},
        {1'100'000'000, 1'100'000'000, 48'200'000, "1.1 GB of 1.1 GB \u00B7 48.2 MB/s"},
        {12, 4'000'000'000'000, 1, "12 B of 4.0 TB \u00B7 1 B/s"},
        {500, 1000, 0, "500 B of 1.0 kB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(transfer_progress_text(c.received, c.total, c.speed).toStdString(), c.text);
    }
}

TEST(TransferProgress, SpeedIsSmoothedOverTheWindowAndStartsAgainWithTheTransfer)
{
    TransferMeter meter;
    const TransferMeter::Clock::time_point t0{};
    meter.add(0, t0);
    meter.add(1'000'000, t0 + 100ms);
    EXPECT_EQ(meter.bytes_per_second(), std::nullopt) << "too short a span to tell";

    // Blocks come in clumps: 1 MB once a second, read four times a second. Read that way, the speed would
    // swing between 0 and 4 MB/s; smoothed, it stays at 1 MB/s.
    meter.reset();
    long long received = 0;
    auto at = t0;
    for (int tick = 0; tick < 80; ++tick, at += 250ms) {
        if (tick % 4 == 3)
            received += 1'000'000;
        meter.add(received, at);
        if (tick >= 24) {
            ASSERT_TRUE(meter.bytes_per_second().has_value());
            EXPECT_NEAR(*meter.bytes_per_second(), 1'000'000, 100'000) << "at tick " << tick;
        }
    }
    // The rate changes: after a window's length, only the new rate counts.
    for (int tick = 0; tick < 24; ++tick, at += 250ms) {
        received += 2'500'000;
        meter.add(received, at);
    }
    EXPECT_NEAR(*meter.bytes_per_second(), 10'000'000, 500'000);

    // A new attempt starts the file again: the old samples say nothing about it.
    meter.add(1000, at);
    EXPECT_EQ(meter.bytes_per_second(), std::nullopt);
}
