#pragma once

#include <stdexcept>
#include <string>

// A failure whose one-line message is meant for the player, shown unchanged.
class LauncherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write the disk refused for want of room: a job that knows what it needed says so instead.
class DiskFull : public LauncherError {
public:
    using LauncherError::LauncherError;
};
