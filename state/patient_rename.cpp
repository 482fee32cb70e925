/*
 * Retries a rename while another program briefly holds the file. Each failure is sorted by
 * rename_may_succeed_later, and the wait comes from rename_retry_wait. The loop ends on success,
 * on an error that will not pass, or after the seventh retry.
 */
#include "patient_rename.h"

#include <thread>

namespace fs = std::filesystem;

namespace {

// Win32 error values, as std::filesystem reports them there.
constexpr int WIN_ACCESS_DENIED = 5;
constexpr int WIN_SHARING_VIOLATION = 32;
constexpr int WIN_LOCK_VIOLATION = 33;
constexpr std::chrono::milliseconds FIRST_WAIT{50};
constexpr int RETRIES = 7; // 50 ms doubling: 6.35 s at most

} // namespace

bool running_on_windows()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

bool rename_may_succeed_later(const std::error_code& error, bool windows)
{
    if (!windows || error.category() != std::system_category())
        return false;
    const int value = error.value();
    return value == WIN_SHARING_VIOLATION || value == WIN_LOCK_VIOLATION || value == WIN_ACCESS_DENIED;
}

std::optional<std::chrono::milliseconds> rename_retry_wait(int attempt)
{
    if (attempt < 1 || attempt > RETRIES)
        return std::nullopt;
    // Attempt n waits 50·2^(n-1) ms: 50, 100, and so on up to 3200 for attempt 7.
    return FIRST_WAIT * (1 << (attempt - 1));
}

std::error_code rename_with_patience(const fs::path& from, const fs::path& to, const SleepFor& sleep)
{
    const bool windows = running_on_windows();
    for (int attempt = 1;; ++attempt) {
        std::error_code error;
        fs::rename(from, to, error);
        if (!error)
            return {};
        const std::optional<std::chrono::milliseconds> wait =
            rename_may_succeed_later(error, windows) ? rename_retry_wait(attempt) : std::nullopt;
        if (!wait)
            return error;
        // A given sleep replaces the real wait. An empty one makes this thread sleep.
        if (sleep)
            sleep(*wait);
        else
            std::this_thread::sleep_for(*wait);
    }
}
