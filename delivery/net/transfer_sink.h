#pragma once

#include "launcher_error.h"

#include <cstddef>

// Where a download's bytes go, in order from the first byte of the file. A transfer that must start over
// from the first byte (the server sent the whole file again, or the sink itself failed) calls restart()
// before sending them again.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    virtual void restart() = 0;
    // A LauncherError fails the attempt (the next one starts over); TransferRefused ends the download.
    virtual void write(const char* data, std::size_t size) = 0;
};

// A fault no further attempt can mend (content the sink refuses): the download ends with this error as it is.
class TransferRefused : public LauncherError {
public:
    using LauncherError::LauncherError;
};
