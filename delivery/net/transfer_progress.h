#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <optional>

// The speed of one transfer, smoothed over its last few seconds so that blocks arriving in bursts don't
// make it jump.
class TransferMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds WINDOW{5000};
    static constexpr std::chrono::milliseconds SHORTEST_SPAN{500};

    // `received` bytes so far at `now`; fewer than before means the transfer started again.
    void add(long long received, Clock::time_point now);
    void reset();
    // Bytes a second over the window; none until it spans SHORTEST_SPAN.
    std::optional<double> bytes_per_second() const;

private:
    struct Sample {
        Clock::time_point at;
        long long received;
    };
    std::deque<Sample> samples_;
};

// "312 MB", "1.1 GB", "640 B": decimal units, one decimal below 100 of a unit.
QString byte_size_text(double bytes);

// The progress bar's text while a transfer runs: "312 MB of 1.1 GB · 48.2 MB/s · 0:17 left", leaving out
// what is not known (`total` 0 when the size is unknown, no speed yet).
QString transfer_progress_text(long long received, long long total, std::optional<double> bytes_per_second);
