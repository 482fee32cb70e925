#pragma once

#include <functional>
#include <thread>

// Starts `work` on a new thread. The threads the launcher starts itself go through here, so that a test can
// make a start fail the way a system out of threads does: std::system_error, which the caller must handle.
std::thread start_thread(std::function<void()> work);

// While one lives, the starts after the first `allowed` fail. One at a time per process; for tests.
class ThreadStartLimit {
public:
    explicit ThreadStartLimit(int allowed);
    ~ThreadStartLimit();
    ThreadStartLimit(const ThreadStartLimit&) = delete;
    ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;

    // How many starts failed so far.
    int refused() const;
};
