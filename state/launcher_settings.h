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

// Older launchers kept an uninstall request in the file; such a key must never start an uninstall.
void forget_uninstall_request(Settings& settings);
