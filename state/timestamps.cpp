#include "timestamps.h"

#include <QDateTime>

#include <cstdio>
#include <regex>

using namespace std::chrono;

namespace {

std::string trimmed(const std::string& text)
{
    const char* ws = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

int number(const std::ssub_match& m, int fallback = 0)
{
    return m.matched ? std::stoi(m.str()) : fallback;
}

} // namespace

std::optional<Instant> parse_iso_dt(const std::string& raw)
{
    std::string text = trimmed(raw);
    if (text.empty())
        return std::nullopt;
    if (text.back() == 'Z')
        text.replace(text.size() - 1, 1, "+00:00");

    static const std::regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::(\d{2})(?::(\d{2})(?:\.(\d{1,}))?)?)?)"
        R"((?:([+-])(\d{2})(?::?(\d{2}))?)?)?$)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern))
        return std::nullopt;

    const year_month_day date{year{number(m[1])}, month{static_cast<unsigned>(number(m[2]))},
                              day{static_cast<unsigned>(number(m[3]))}};
    const int hh = number(m[4]), mm = number(m[5]), ss = number(m[6]);
    if (!date.ok() || hh > 23 || mm > 59 || ss > 59)
        return std::nullopt;

    long long micros = 0;
    if (m[7].matched) {
        std::string digits = m[7].str().substr(0, 6);
        digits.resize(6, '0');
        micros = std::stoll(digits);
    }
    int offset_minutes = 0;
    if (m[8].matched) {
        const int oh = number(m[9]), om = number(m[10]);
        if (oh > 23 || om > 59)
            return std::nullopt;
        offset_minutes = (oh * 60 + om) * (m[8].str() == "-" ? -1 : 1);
    }
    return sys_days{date} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{micros} -
           minutes{offset_minutes};
}

std::optional<Instant> parse_iso_dt(const nlohmann::ordered_json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return parse_iso_dt(value.get<std::string>());
    return parse_iso_dt(value.dump());
}

std::string format_iso(sys_seconds instant, int offset_seconds)
{
    const auto local = instant + seconds{offset_seconds};
    const auto day_point = floor<days>(local);
    const year_month_day date{day_point};
    const hh_mm_ss<seconds> time{local - day_point};
    const int offset_abs = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()), offset_seconds < 0 ? '-' : '+',
                  offset_abs / 3600, (offset_abs % 3600) / 60);
    return buffer;
}

std::string now_iso()
{
    const QDateTime now = QDateTime::currentDateTime();
    return format_iso(sys_seconds{seconds{now.toSecsSinceEpoch()}}, now.offsetFromUtc());
}
