#pragma once

#include "config_store.h"

// A settings value read as a flag: false, null, 0 and empty texts, arrays and objects count as false,
// as does an absent key.
inline bool settings_flag(const Settings& settings, const char* key)
{
    const auto it = settings.find(key);
    if (it == settings.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0.0;
    if (it->is_string())
        return !it->get_ref<const std::string&>().empty();
    if (it->is_array() || it->is_object())
        return !it->empty();
    return false;
}
