#pragma once

#include "config_store.h"

#include <filesystem>

// The settings record what was installed (the applied updates and the add-on pack's hash) for one install folder,
// named under "installed_folder". A record made in another folder says nothing of this one: pointing the launcher
// at a new folder, or reinstalling the client into it, starts from an empty record.
inline constexpr const char* INSTALLED_FOLDER_KEY = "installed_folder";

// Whether the record describes `folder`. A file from before the key names its folder under "wow_path"; with
// neither, the record is taken to be the folder's own.
bool install_record_describes(const Settings& settings, const std::filesystem::path& folder);

// `settings` with the record of another folder emptied: no applied updates, no pack hashes.
Settings install_record_for(Settings settings, const std::filesystem::path& folder);

// Makes `settings` record an empty install in `folder`: what the client step leaves after installing the client.
void start_install_record(Settings& settings, const std::filesystem::path& folder);
