#pragma once

#include "config_store.h"
#include "http_client.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

inline constexpr std::size_t MAX_TEMPLATE_BYTES = 64 * 1024;

// 8 seconds to connect and for each wait for data, 30 for the whole fetch.
inline HttpTimeouts template_timeouts(const StopFlag* stop = nullptr)
{
    return HttpTimeouts::document(std::chrono::seconds(8), std::chrono::seconds(30), stop);
}

// The template of `mode` as UTF-8 text. An error status, a template above MAX_TEMPLATE_BYTES or one that does
// not hash to a non-empty `expected_sha256` throws LauncherError, as a fetch that fails does.
std::string fetch_realmlist_template(const std::string& base_url, const Settings& manifest, const std::string& mode,
                                     const HttpTimeouts& timeouts = template_timeouts(),
                                     const std::string& expected_sha256 = {});

// Writes Data/enUS/realmlist.wtf, keeping the previous file as realmlist.wtf.bak.
void write_realmlist(const std::filesystem::path& install_dir, const std::string& text);

// Both: the template is fetched before anything is written.
void write_realmlist_from_template(const std::filesystem::path& install_dir, const std::string& base_url,
                                   const Settings& manifest, const std::string& mode,
                                   const HttpTimeouts& timeouts = template_timeouts(),
                                   const std::string& expected_sha256 = {});
