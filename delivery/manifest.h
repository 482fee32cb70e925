#pragma once

#include "config_store.h"

#include <chrono>
#include <optional>
#include <string>

inline constexpr const char* MANIFEST_PATH = "/manifest/manifest.json";

// The server's manifest as a JSON object; throws LauncherError with the HTTP client's or JSON reader's message.
Settings read_manifest(const std::string& base_url, std::chrono::milliseconds timeout);

enum class PendingState { pending, not_pending, ignored };

// Whether an update entry still has to be applied, given the applied map (id -> time stamp or null).
PendingState pending_state(const Settings& update_entry, const Settings& applied);

// The entry's id, trimmed; a JSON number as its decimal text; "" when absent.
std::string update_id(const Settings& entry);

// The entry's `size`: an integer or a digit string; null, absent or 0 give nothing.
std::optional<long long> manifest_size(const Settings& entry);
