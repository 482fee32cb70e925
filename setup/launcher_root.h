#pragma once

#include "launcher_versions.h"

#include <filesystem>

// A launcher that updates itself runs from ROOT/app-VERSION/, below the stub and its record in ROOT; the installer
// put it all in ROOT, and the player starts it through the stub there.

// What a shortcut to the launcher `exe` should start: the stub (ROOT's emberhollow.exe) when it runs below one, so
// that the shortcut outlives the version it was made from; else `exe` itself.
std::filesystem::path launcher_shortcut_program(const std::filesystem::path& exe);
