#pragma once

#include "config_store.h"

#include <filesystem>
#include <optional>
#include <string>

// Typed access to the settings file's keys. Each function reads or writes only its own keys, so the file keeps
// its format and every other key, known or not, survives. The record of what was installed in a folder is
// in install_record.h; the trust state has its own file (trust_store.h).

// "wow_path": the install folder the player chose, as written; "" when none.
std::string install_folder_text(const Settings& settings);
void set_install_folder(Settings& settings, const std::filesystem::path& folder);

// "profile" as written (callers lower it), and "profile_locked": after a first install the add-on profile stays.
std::string chosen_profile(const Settings& settings);
void set_profile(Settings& settings, const std::string& profile);
bool profile_locked(const Settings& settings);
void lock_profile(Settings& settings, const std::string& profile);

// "last_motd": the message of the day the last install fetched; nothing when absent or not text.
std::optional<std::string> last_motd(const Settings& settings);
void set_last_motd(Settings& settings, const std::string& motd);

// "shortcut_prompted": the desktop shortcut was offered once.
bool shortcut_prompted(const Settings& settings);
void set_shortcut_prompted(Settings& settings);

// The key naming the program that starts the client, e.g. a Proton or Wine-prefix wrapper; its messages name it.
inline constexpr const char* PLAY_COMMAND_KEY = "play_command";
std::string play_command(const Settings& settings);

// "speed_limit_mbps": the player's limit on all downloads together, in MB/s of 1,000,000 bytes; 0 means none.
// Absent, negative or not a number is none; more than MAX_SPEED_MBPS counts as MAX_SPEED_MBPS.
inline constexpr double MAX_SPEED_MBPS = 10000;
double speed_limit_mbps(const Settings& settings);
void set_speed_limit_mbps(Settings& settings, double mbps);
// The same in bytes per second.
long long transfer_speed_limit(const Settings& settings);

// "background_downloads": the launcher may fetch updates on its own; true unless set false (or 0).
bool background_downloads(const Settings& settings);
void set_background_downloads(Settings& settings, bool on);

// "while_playing_mbps": the background downloads' limit while the game runs, read as speed_limit_mbps; 0 (or
// absent) pauses them meanwhile.
double while_playing_mbps(const Settings& settings);
void set_while_playing_mbps(Settings& settings, double mbps);
long long while_playing_limit(const Settings& settings);

// Older launchers kept an uninstall request in the file; such a key must never start an uninstall.
void forget_uninstall_request(Settings& settings);
