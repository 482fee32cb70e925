#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// ISO-8601 date-time to an instant; a value without an offset is UTC. Never fails: unreadable gives nothing.
std::optional<Instant> parse_iso_dt(const std::string& text);
std::optional<Instant> parse_iso_dt(const nlohmann::ordered_json& value);

// Local time to whole seconds with its UTC offset, e.g. 2025-03-01T14:05:09+01:00.
std::string now_iso();
// The same form for a given instant and offset in seconds east of UTC.
std::string format_iso(std::chrono::sys_seconds instant, int offset_seconds);
