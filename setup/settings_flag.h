#pragma once

#include "config_store.h"

// A settings key read as a flag by the settings' one truth-value rule; an absent key is false.
inline bool settings_flag(const Settings& settings, const char* key)
{
    const auto it = settings.find(key);
    return it != settings.end() && settings_truthy(*it);
}
