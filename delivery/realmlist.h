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
    return HttpTimeouts{std::chrono::seconds(8), std::chrono::seconds(8), std::chrono::seconds(30), stop};
}

// Fetches the template of `mode` and writes Data/enUS/realmlist.wtf, keeping the previous file as
// realmlist.wtf.bak. The template is fetched before anything is written; an error status or a template
// above MAX_TEMPLATE_BYTES fails the same way as a fetch that fails.
void write_realmlist_from_template(const std::filesystem::path& install_dir, const std::string& base_url,
                                   const Settings& manifest, const std::string& mode,
                                   const HttpTimeouts& timeouts = template_timeouts());
