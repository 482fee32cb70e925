#pragma once

#include "config_store.h"

#include <string>

// One of two complete settings maps of a few KB that differ in every value; `which` is 0 or 1.
inline Settings settings_writer_map(int which)
{
    Settings map = Settings::object();
    map["wow_path"] = which == 0 ? "/games/first" : "/games/second";
    map["profile"] = which == 0 ? "minimal" : "full";
    Settings applied = Settings::object();
    for (int i = 0; i < 80; ++i)
        applied["update-" + std::to_string(i)] = "2025-03-01T10:00:0" + std::to_string(which) + "+00:00";
    map["applied_updates"] = applied;
    map["last_motd"] = std::string(1500, which == 0 ? 'a' : 'b') + "\xC3\xA9";
    return map;
}
