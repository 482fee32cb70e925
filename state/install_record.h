#pragma once

#include "config_store.h"

#include <filesystem>
#include <string>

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

// "installed_folder": the folder the record describes.
void set_recorded_folder(Settings& settings, const std::filesystem::path& folder);

// "applied_updates" in object form (id -> when applied); {} when absent. Older files hold a list of ids, which
// applied_updates_in_list_form() tells, so that a reader can save the converted map.
Settings recorded_applied_updates(const Settings& settings);
bool applied_updates_in_list_form(const Settings& settings);
void set_applied_updates(Settings& settings, const Settings& applied);

// The add-on pack's hash, lower-cased: "installed_pack_sha256", else the older "installed_addons_sha256". Both
// are written, so an older launcher reads the same pack.
std::string recorded_pack_hash(const Settings& settings);
void set_recorded_pack_hash(Settings& settings, const std::string& hash);

// The published target the folder last reached ("installed_target": the entry's id and its list's SHA-256); empty
// texts when none is recorded (a folder brought up update by update).
struct RecordedTarget {
    std::string id;
    std::string sha256;
    bool operator==(const RecordedTarget&) const = default;
};
RecordedTarget recorded_target(const Settings& settings);
void set_recorded_target(Settings& settings, const RecordedTarget& target);
