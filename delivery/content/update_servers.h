#pragma once

#include "stop_request.h"

#include <chrono>
#include <string>
#include <vector>

// The LAN server first, then the Tailscale server, as set at configure time.
const std::vector<std::string>& UPDATE_BASE_URLS();

// The first three octets of the LAN server's host and the dot, e.g. "127.0.0.".
std::string lan_address_prefix();

// The first base URL whose manifest answers 200 within `timeout`; throws LauncherError when none does, and
// JobStopped as soon as `stop` is set.
std::string pick_update_base_url(const std::vector<std::string>& base_urls = UPDATE_BASE_URLS(),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(2),
                                 const StopFlag* stop = nullptr);

// "lan" when the base URL's host begins with the LAN address prefix, else "tailscale".
std::string choose_mode_for_base(const std::string& base_url);

// The host part of a URL ("" when there is none).
std::string url_host(const std::string& url);
