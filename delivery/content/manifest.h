#pragma once

#include "config_store.h"
#include "http_client.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

inline constexpr const char* MANIFEST_PATH = "/manifest/manifest.json";
inline constexpr std::size_t MAX_MANIFEST_BYTES = 16 * 1024 * 1024;
// A server that trickles the manifest must not hold a job for longer than this.
inline constexpr std::chrono::seconds MANIFEST_DEADLINE{30};

// The server's manifest as a JSON object; throws LauncherError with the HTTP client's or JSON reader's message.
// `timeout` bounds connecting and each wait for data; the whole read is bounded by MANIFEST_DEADLINE.
Settings read_manifest(const std::string& base_url, std::chrono::milliseconds timeout);
Settings read_manifest(const std::string& base_url, const HttpTimeouts& timeouts);

// The manifest's bytes, bounded by MAX_MANIFEST_BYTES; throws LauncherError.
std::string fetch_manifest_body(const std::string& base_url, const HttpTimeouts& timeouts);

// A manifest body as a JSON object; throws LauncherError when it is not JSON or not an object.
Settings parse_manifest(const std::string& body);

enum class PendingState { pending, not_pending, ignored };

// Whether an update entry still has to be applied, given the applied map (id -> time stamp or null).
PendingState pending_state(const Settings& update_entry, const Settings& applied);

// The time stamp to record for an update applied at `now`: the later of `now` and its release time, so a
// player whose clock lags the publisher's doesn't see the same release as pending again. Whole seconds,
// rounded up, in the local time form of now_iso.
std::string applied_time_for(const Settings& update_entry,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The entry's id, trimmed; a JSON number as its decimal text; "" when absent.
std::string update_id(const Settings& entry);

// The entry's `size`: an integer or a digit string; null, absent or 0 give nothing.
std::optional<long long> manifest_size(const Settings& entry);
