#include "fuzz_check.h"
#include "timestamps.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace std::chrono;

namespace {

// Whatever reads as an instant must read back the same after being written in the canonical form.
void check_round_trip(const Instant& instant)
{
    const sys_seconds whole = floor<seconds>(instant);
    const year_month_day date{floor<days>(whole)};
    // Away from the ends of four-digit years, so no offset below pushes the local date out of them.
    if (date.year() < year{2} || date.year() > year{9998})
        return;
    for (int offset : {0, 19800, -36000, 50400}) {
        const std::string text = format_iso(whole, offset);
        const std::optional<Instant> again = parse_iso_dt(text);
        fuzz_require(again.has_value(), "format_iso output is readable");
        fuzz_require(*again == Instant{whole}, "format_iso output reads back as the same instant");
    }
}

void check_text(const std::string& text)
{
    const std::optional<Instant> parsed = parse_iso_dt(text);
    if (parsed)
        check_round_trip(*parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_text(text);
    // Time stamps arrive from files and servers at any length, but mutation seldom grows an input past a few
    // KiB; so each input is also read with its last character repeated 64 Ki times.
    if (!text.empty())
        check_text(text + std::string(65536, text.back()));

    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!value.is_discarded()) {
        const std::optional<Instant> from_json = parse_iso_dt(value);
        if (value.is_string())
            fuzz_require(from_json == parse_iso_dt(value.get<std::string>()), "a JSON string reads as its text");
        if (value.is_null())
            fuzz_require(!from_json, "null is no instant");
        if (from_json)
            check_round_trip(*from_json);
    }
    return 0;
}
