#pragma once

#include "config_store.h"

#include <filesystem>
#include <string>

// Fetches the template of `mode` and writes Data/enUS/realmlist.wtf, keeping the previous file as
// realmlist.wtf.bak. The template is fetched before anything is written.
void write_realmlist_from_template(const std::filesystem::path& install_dir, const std::string& base_url,
                                   const Settings& manifest, const std::string& mode);
