/*
 * Parses ISO-8601 text into microsecond instants and formats instants back with an offset.
 * parse_iso_dt trims the text and checks its length, then reads it left to right with a Reader. It
 * reads a date, then optionally a 'T' or space with the hour, optional minutes, seconds and
 * fraction, then an optional offset. Any text left over is rejected. Formatting goes back through
 * the chrono calendar types, and now_iso feeds it Qt's local time and offset.
 */
#include "timestamps.h"

#include <QDateTime>

#include <cstdio>
#include <string_view>

using namespace std::chrono;

namespace {

// The longest form is 32 characters; room for a long fraction, but no absurd text from a server.
constexpr std::size_t MAX_TIMESTAMP_LENGTH = 64;

std::string_view trimmed(std::string_view text)
{
    const char* ws = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos)
        return {};
    // All-blank text returned above, so the last non-blank character lies at or after first.
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads over the text once, left to right; no recursion and no number wider than four digits.
class Reader {
public:
    explicit Reader(std::string_view text)
        : text_(text)
    {
    }

    bool at_end() const { return pos_ == text_.size(); }
    bool next_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    bool skip(char c)
    {
        if (!next_is(c))
            return false;
        ++pos_;
        return true;
    }

    // Exactly `count` ASCII digits.
    std::optional<int> digits(int count)
    {
        // pos_ never passes the text's size, so this subtraction cannot wrap.
        if (text_.size() - pos_ < static_cast<std::size_t>(count))
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (!is_digit(c))
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }

    // One or more digits of a fraction of a second, as microseconds; digits after the sixth are dropped.
    std::optional<long long> fraction()
    {
        long long micros = 0;
        int count = 0;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            if (count < 6)
                micros = micros * 10 + (text_[pos_] - '0');
            ++count;
            ++pos_;
        }
        if (count == 0)
            return std::nullopt;
        // The value is scaled to six digits: ".5" gives 500000 µs and ".123456789" gives 123456.
        for (int i = count; i < 6; ++i)
            micros *= 10;
        return micros;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Sign, hours and optional minutes ("+HH:MM", "+HHMM", "+HH"), or "Z"; minutes east of UTC.
std::optional<int> read_offset(Reader& in)
{
    if (in.skip('Z'))
        return 0;
    int sign = 1;
    if (in.skip('-'))
        sign = -1;
    else if (!in.skip('+'))
        return std::nullopt;
    const auto oh = in.digits(2);
    if (!oh || *oh > 23)
        return std::nullopt;
    int om = 0;
    // Anything after the hours must be minutes, and the colon is optional. "+05:30" and "+0530"
    // both give 330, and "+05:" fails for want of digits.
    if (!in.at_end()) {
        in.skip(':');
        const auto minutes_part = in.digits(2);
        if (!minutes_part || *minutes_part > 59)
            return std::nullopt;
        om = *minutes_part;
    }
    // The sign covers hours and minutes together: "-0130" gives -90.
    return sign * (*oh * 60 + om);
}

} // namespace

std::optional<Instant> parse_iso_dt(const std::string& raw)
{
    const std::string_view text = trimmed(raw);
    if (text.empty() || text.size() > MAX_TIMESTAMP_LENGTH)
        return std::nullopt;

    Reader in(text);
    const auto y = in.digits(4);
    if (!y || !in.skip('-'))
        return std::nullopt;
    const auto mo = in.digits(2);
    if (!mo || !in.skip('-'))
        return std::nullopt;
    const auto d = in.digits(2);
    if (!d)
        return std::nullopt;
    // ok() rejects days that do not exist, such as 2023-02-30, and the months 0 and 13.
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok())
        return std::nullopt;
    // A date alone is midnight UTC.
    if (in.at_end())
        return sys_days{date};

    // Either separator is accepted. Seconds are read only after minutes, and a fraction only after
    // seconds.
    if (!in.skip('T') && !in.skip(' '))
        return std::nullopt;
    const auto hh = in.digits(2);
    if (!hh || *hh > 23)
        return std::nullopt;
    int mm = 0, ss = 0;
    long long micros = 0;
    if (in.skip(':')) {
        const auto m = in.digits(2);
        if (!m || *m > 59)
            return std::nullopt;
        mm = *m;
        if (in.skip(':')) {
            const auto s = in.digits(2);
            if (!s || *s > 59)
                return std::nullopt;
            ss = *s;
            if (in.skip('.')) {
                const auto f = in.fraction();
                if (!f)
                    return std::nullopt;
                micros = *f;
            }
        }
    }
    int offset_minutes = 0;
    if (!in.at_end()) {
        const auto offset = read_offset(in);
        if (!offset || !in.at_end())
            return std::nullopt;
        offset_minutes = *offset;
    }
    // Subtracting the offset gives UTC: "2025-03-01T14:05+01:00" becomes 13:05 UTC.
    return sys_days{date} + hours{*hh} + minutes{mm} + seconds{ss} + microseconds{micros} - minutes{offset_minutes};
}

std::optional<Instant> parse_iso_dt(const nlohmann::ordered_json& value)
{
    // No number, flag, array or object reads as a date in its text form; writing a deep one out would only
    // cost stack.
    if (!value.is_string())
        return std::nullopt;
    return parse_iso_dt(value.get_ref<const std::string&>());
}

std::string format_iso(sys_seconds instant, int offset_seconds)
{
    const auto local = instant + seconds{offset_seconds};
    // floor, not truncation, keeps an instant before 1970 on its own day, with a time of day that
    // is not negative.
    const auto day_point = floor<days>(local);
    const year_month_day date{day_point};
    const hh_mm_ss<seconds> time{local - day_point};
    // The offset is shown in whole minutes and leftover seconds are dropped, so 3661 s shows as
    // +01:01.
    const int offset_abs = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()), offset_seconds < 0 ? '-' : '+', offset_abs / 3600,
                  (offset_abs % 3600) / 60);
    return buffer;
}

std::string now_iso()
{
    const QDateTime now = QDateTime::currentDateTime();
    // offsetFromUtc is in seconds east of UTC, which is what format_iso takes.
    return format_iso(sys_seconds{seconds{now.toSecsSinceEpoch()}}, now.offsetFromUtc());
}
