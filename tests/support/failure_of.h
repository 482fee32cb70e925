#pragma once

#include "launcher_error.h"

#include <functional>
#include <string>

// The player-facing message of the LauncherError that `action` throws, or "(no failure)".
inline std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const LauncherError& error) {
        return error.what();
    }
    return "(no failure)";
}
