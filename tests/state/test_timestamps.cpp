#include "timestamps.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, long us = 0)
{
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

} // namespace

TEST(ParseIsoDt, AcceptedForms)
{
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
    for (const char* text : {"", "   ", "soon", "2025-13-01", "2025-02-30", "2025-03-01T25:00", "2025/03/01",
                             "2025-03-01T10:00:00+01:00 trailing"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_iso_dt(std::string(text)).has_value());
    }
    EXPECT_FALSE(parse_iso_dt(nlohmann::ordered_json()).has_value());
    EXPECT_FALSE(parse_iso_dt(nlohmann::ordered_json::object()).has_value());
}

TEST(ParseIsoDt, EqualInstantsCompareEqual)
{
    EXPECT_EQ(parse_iso_dt(std::string("2025-03-01T10:00:00Z")),
              parse_iso_dt(std::string("2025-03-01T11:00:00+01:00")));
    EXPECT_EQ(parse_iso_dt(std::string("2025-03-01T10:00:00")), parse_iso_dt(std::string("2025-03-01T10:00:00Z")));
}

TEST(NowIso, WrittenForm)
{
    const auto instant = sys_seconds{floor<seconds>(utc(2025, 3, 1, 13, 5, 9, 987000)).time_since_epoch()};
    EXPECT_EQ(format_iso(instant, 3600), "2025-03-01T14:05:09+01:00");
    EXPECT_EQ(format_iso(instant, 0), "2025-03-01T13:05:09+00:00");
    EXPECT_EQ(format_iso(instant, -(3 * 3600 + 30 * 60)), "2025-03-01T09:35:09-03:30");

    const std::string now = now_iso();
    EXPECT_EQ(now.size(), 25u) << now;
    const auto parsed = parse_iso_dt(now);
    ASSERT_TRUE(parsed.has_value()) << now;
    const auto diff = system_clock::now() - *parsed;
    EXPECT_LT(abs(duration_cast<seconds>(diff).count()), 5);
}
