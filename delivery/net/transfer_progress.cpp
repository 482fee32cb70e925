/*
 * TransferMeter keeps (time, bytes received) samples in a deque trimmed to about WINDOW. Its speed
 * is the byte difference between the oldest and newest sample over the time between them.
 * byte_size_text writes sizes in decimal units. transfer_progress_text joins the size, speed and
 * time left with middle dots, each part shown only when its inputs are known.
 */
#include "transfer_progress.h"

#include <QStringList>

#include <cmath>

void TransferMeter::add(long long received, Clock::time_point now)
{
    // A count that falls means a new start, so the old samples would give a wrong speed.
    if (!samples_.empty() && received < samples_.back().received)
        samples_.clear();
    samples_.push_back({now, received});
    // Keep one sample at or beyond the window's start, so the window stays whole.
    while (samples_.size() > 2 && now - samples_[1].at >= WINDOW)
        samples_.pop_front();
}

void TransferMeter::reset()
{
    samples_.clear();
}

std::optional<double> TransferMeter::bytes_per_second() const
{
    // Two samples at least 500 ms apart are needed before any speed is given.
    if (samples_.size() < 2)
        return std::nullopt;
    const auto span = samples_.back().at - samples_.front().at;
    if (span < SHORTEST_SPAN)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(samples_.back().received - samples_.front().received) / seconds;
}

QString byte_size_text(double bytes)
{
    static const char* const UNITS[] = {"B", "kB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    // A negative size prints as 0 B.
    double value = std::max(0.0, bytes);
    // 999.95 would print as "1000.0": it moves up a unit like 1000 itself.
    while (value >= 999.95 && unit + 1 < std::size(UNITS)) {
        // 1,234,567 becomes 1234.567 kB, then 1.234567 MB, printed as "1.2 MB".
        value /= 1000;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(std::llround(value));
    // From 99.95 one decimal would print "100.0", so 99.96 MB prints as "100 MB".
    const int decimals = value < 99.95 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(UNITS[unit]));
}

namespace {

QString time_left_text(double seconds)
{
    // Rounded up: 16.2 s shows as "0:17", and 3725 s as "1:02:05".
    const long long whole = std::llround(std::ceil(seconds));
    const long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

} // namespace

QString transfer_progress_text(long long received, long long total, std::optional<double> bytes_per_second)
{
    QStringList parts;
    parts << (total > 0 ? QStringLiteral("%1 of %2").arg(byte_size_text(received), byte_size_text(total))
                        : byte_size_text(received));
    if (bytes_per_second && *bytes_per_second > 0) {
        parts << byte_size_text(*bytes_per_second) + QStringLiteral("/s");
        // Worked out even without a total, but shown only under the test below.
        const double seconds_left = static_cast<double>(total - received) / *bytes_per_second;
        // Beyond a hundred hours the guess says nothing.
        if (total > 0 && received < total && seconds_left < 100 * 3600)
            parts << time_left_text(seconds_left) + QStringLiteral(" left");
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}
