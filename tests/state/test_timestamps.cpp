/*
 * Tests the ISO 8601 reader and writer used for recorded times. parse_iso_dt accepts a date with
 * an optional time, fraction and offset, and returns the UTC instant. It gives an empty optional
 * for anything malformed, non-ASCII, out of range, huge, or not a JSON string. format_iso writes
 * whole seconds with a colon offset, and now_iso writes the current local time in that form.
 */
#include "timestamps.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

// Builds the expected UTC instant from calendar fields. sys_days counts days from the epoch, so
// the hours, minutes and smaller units add on as plain durations.
Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, long us = 0)
{
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

} // namespace

TEST(ParseIsoDt, AcceptedForms)
{
    // Rules these cases pin down. A text without an offset is read as UTC. An offset is
    // subtracted, so 11:00 at +01:00 and 08:30 at -01:30 both give 10:00. A fraction keeps six
    // digits and drops the rest without rounding, so .1234567 gives 123456 microseconds.
    // Surrounding whitespace is ignored. A +23:59 offset at 00:30 lands at 00:31 on the previous
    // day, across a month end.
    const struct {
        const char* text;
        Instant expected;
    } cases[] = {
        {"2025-03-01", utc(2025, 3, 1)},
        {"2025-03-01T10", utc(2025, 3, 1, 10)},
        {"2025-03-01 10:30", utc(2025, 3, 1, 10, 30)},
        {"2025-03-01T10:30:15", utc(2025, 3, 1, 10, 30, 15)},
        {"2025-03-01T10:30:15.5", utc(2025, 3, 1, 10, 30, 15, 500000)},
        {"2025-03-01T10:30:15.1234567", utc(2025, 3, 1, 10, 30, 15, 123456)},
        {"2025-03-01T10:00:00Z", utc(2025, 3, 1, 10)},
        {"2025-03-01T11:00:00+01:00", utc(2025, 3, 1, 10)},
        {"2025-03-01T11:00:00+0100", utc(2025, 3, 1, 10)},
        {"2025-03-01T11:00:00+01", utc(2025, 3, 1, 10)},
        {"2025-03-01T08:30:00-01:30", utc(2025, 3, 1, 10)},
        {"  2025-03-01T10:00:00  ", utc(2025, 3, 1, 10)},
        {"\t2025-03-01T10:00:00Z\r\n", utc(2025, 3, 1, 10)},
        {"2025-03-01T10:30:15.123456789012345678901234567Z", utc(2025, 3, 1, 10, 30, 15, 123456)},
        {"2025-03-01T10:30:15.000001+00:00", utc(2025, 3, 1, 10, 30, 15, 1)},
        {"2025-03-01T23:59:59.999999", utc(2025, 3, 1, 23, 59, 59, 999999)},
        {"2025-03-01T00:30:00+23:59", utc(2025, 2, 28, 0, 31)},
        {"2025-03-01T10:00-0930", utc(2025, 3, 1, 19, 30)},
        {"2024-02-29", utc(2024, 2, 29)},
        {"0001-01-01T00:00:00Z", utc(1, 1, 1)},
        {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_iso_dt(std::string(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ParseIsoDt, UnreadableGivesNothing)
{
    // Refused forms include impossible calendar days, hour 24, minute or second 60, offsets of 24
    // hours or with minute 60, single-digit fields, a lowercase or doubled Z, an offset without a
    // time, and embedded NUL bytes. A 60-digit fraction is refused, although a 27-digit one is
    // accepted, and so are numbers too large for their field.
    const std::string refused[] = {
        "",
        "   ",
        "soon",
        "2025-13-01",
        "2025-00-10",
        "2025-02-30",
        "2023-02-29",
        "2025-03-00",
        "2025-03-01T25:00",
        "2025-03-01T24:00",
        "2025-03-01T24:00:00Z",
        "2025-03-01T10:60",
        "2025-03-01T10:00:60",
        "2025-03-01T10:00:00+24:00",
        "2025-03-01T10:00:00-24:00",
        "2025-03-01T10:00:00+01:60",
        "2025/03/01",
        "2025-3-01",
        "25-03-01",
        "+2025-03-01",
        "2025-03-01T",
        "2025-03-01T1",
        "2025-03-01T10:",
        "2025-03-01T10:00:",
        "2025-03-01T10:00:00.",
        "2025-03-01T10:00.5",
        "2025-03-01T10:00:00+",
        "2025-03-01T10:00:00+1",
        "2025-03-01T10:00:00+01:",
        "2025-03-01T10:00:00+01:0",
        "2025-03-01T10:00:00+010",
        "2025-03-01Z",
        "2025-03-01+01:00",
        "2025-03-01T10:00:00ZZ",
        "2025-03-01T10:00:00z",
        "2025-03-01T10:00:00+01:00Z",
        "2025-03-01T10:00:00+01:00 trailing",
        "2025-03-01T10:00:00 x",
        "2025-03-01x",
        // Digits outside ASCII: Arabic-Indic after the date and in the day, full-width in the year.
        "2025-03-01\xD9\xA1",
        "2025-03-\xD9\xA0\xD9\xA1",
        "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x95-03-01",
        std::string("2025-03-01\0T10:00:00", 19),
        std::string("2025-03-01T10:00:00\0", 20),
        std::string("2025-03\0-01", 11),
        "2025-03-01T10:30:15." + std::string(60, '1'),
        "2025-03-01T10:30:15.1" + std::string(50, ' ') + "Z",
        "99999999999999999999-03-01",
        "2025-03-01T10:00:00+99999999999999999999",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_FALSE(parse_iso_dt(text).has_value());
    }
    // Only a JSON string can hold a time: null, objects, numbers, booleans and arrays are all
    // refused, even an array wrapping a valid date.
    EXPECT_FALSE(parse_iso_dt(nlohmann::ordered_json()).has_value());
    EXPECT_FALSE(parse_iso_dt(nlohmann::ordered_json::object()).has_value());
    for (const char* json : {"20250301", "2025", "-2025.5", "true", R"(["2025-03-01"])", R"({"at": "2025-03-01"})"}) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(parse_iso_dt(nlohmann::ordered_json::parse(json)).has_value());
    }
}

TEST(ParseIsoDt, HugeTextOnASmallStackGivesNothing)
{
    // A manifest entry of this shape must not take the launcher down; 1 MiB is the Windows thread stack.
    const std::string inputs[] = {
        "2025-03-01T10:30:15." + std::string(30000, '7'),
        "2025-03-01T10:30:15." + std::string(30000, '7') + "Z",
        "2025-03-01T10:30:15." + std::string(5000, '7') + "+01:00",
        std::string(30000, ' ') + "2025-03-01" + std::string(30000, ' '),
        std::string(100000, '9'),
    };
    // A date wrapped in 30000 single-element arrays; it must be refused like any other array, and
    // without exhausting the small stack.
    nlohmann::ordered_json deep = "2025-03-01";
    for (int i = 0; i < 30000; ++i)
        deep = nlohmann::ordered_json::array({std::move(deep)});
    std::vector<bool> parsed;
    // Runs every input on a thread whose stack is 1 MiB, so parsing that uses stack in proportion
    // to input length would overflow there. Each result is recorded in order.
    QThread* thread = QThread::create([&] {
        for (const std::string& text : inputs)
            parsed.push_back(parse_iso_dt(text).has_value());
        parsed.push_back(parse_iso_dt(nlohmann::ordered_json(inputs[0])).has_value());
        parsed.push_back(parse_iso_dt(deep).has_value());
    });
    thread->setStackSize(1024 * 1024);
    thread->start();
    // wait with a deadline returns false once 60 seconds pass, so a hang fails the test instead of
    // blocking it.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(60000)));
    delete thread;
    // In order: the three long fractions fail, the padded date is read because surrounding spaces
    // are trimmed, the 100000 nines fail, the long fraction given as a JSON string fails, and the
    // nested array fails.
    EXPECT_EQ(parsed, (std::vector<bool>{false, false, false, true, false, false, false}));
}

TEST(ParseIsoDt, EqualInstantsCompareEqual)
{
    // Parsed results compare as instants, so the same moment written with different offsets, or
    // with none (read as UTC), is equal.
    EXPECT_EQ(parse_iso_dt(std::string("2025-03-01T10:00:00Z")),
              parse_iso_dt(std::string("2025-03-01T11:00:00+01:00")));
    EXPECT_EQ(parse_iso_dt(std::string("2025-03-01T10:00:00")), parse_iso_dt(std::string("2025-03-01T10:00:00Z")));
}

TEST(NowIso, WrittenForm)
{
    // floor drops the 987 ms, so the written form shows 09 seconds and never rounds up to 10.
    const auto instant = sys_seconds{floor<seconds>(utc(2025, 3, 1, 13, 5, 9, 987000)).time_since_epoch()};
    // format_iso takes the offset in seconds and shifts the printed local time: 13:05:09 UTC at
    // 3600 prints 14:05:09+01:00, and at -12600 prints 09:35:09-03:30.
    EXPECT_EQ(format_iso(instant, 3600), "2025-03-01T14:05:09+01:00");
    EXPECT_EQ(format_iso(instant, 0), "2025-03-01T13:05:09+00:00");
    EXPECT_EQ(format_iso(instant, -(3 * 3600 + 30 * 60)), "2025-03-01T09:35:09-03:30");

    const std::string now = now_iso();
    // 25 characters: 19 for the date and time and 6 for the signed offset with its colon, with no
    // fraction.
    EXPECT_EQ(now.size(), 25u) << now;
    const auto parsed = parse_iso_dt(now);
    ASSERT_TRUE(parsed.has_value()) << now;
    const auto diff = system_clock::now() - *parsed;
    // Reparsing now_iso must land within 5 seconds of the clock, which shows that the offset it
    // prints matches the local time it prints.
    EXPECT_LT(abs(duration_cast<seconds>(diff).count()), 5);
}
