#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

// Renames where another program may hold the file: on Windows a file being scanned by an antivirus, or open in
// the game, refuses a rename for a moment. Plain standard C++, so the launcher's stub uses it too.

// Whether a failed rename is worth trying again: Windows' sharing and lock violations, and the access denial it
// gives for a file another program has open for deletion.
bool rename_may_succeed_later(const std::error_code& error, bool windows);
// The wait before retry `attempt` (1, 2, ...): doubling from 50 ms, about six seconds in all; nothing once spent.
std::optional<std::chrono::milliseconds> rename_retry_wait(int attempt);

using SleepFor = std::function<void(std::chrono::milliseconds)>;

// Renames `from` to `to`, waiting out a passing hold; the last error when it never succeeds.
std::error_code rename_with_patience(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const SleepFor& sleep = {});

bool running_on_windows();
