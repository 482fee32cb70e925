#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

using Settings = nlohmann::ordered_json;

// Reads the settings file; a missing, unreadable or corrupt file, or one that is not an object, gives {}.
Settings load_config();
// Replaces the settings file atomically with `settings`; throws LauncherError on failure. A non-empty file
// that does not read as settings is first kept as unreadable_settings_copy_path(), replacing an older copy.
void save_config(const Settings& settings);
// Reads the file's current content, lets `change` set its keys and saves, all under the settings mutex,
// so keys written meanwhile by another thread survive. Returns the map as saved.
Settings update_config(const std::function<void(Settings&)>& change);

// "config.json.unreadable" beside the settings file.
std::filesystem::path unreadable_settings_copy_path();

// The file text of a settings map: two-space indent, ASCII escapes, one line end after the brace.
std::string settings_file_text(const Settings& settings);

// Reads JSON text the way the settings file is read: {} for a byte-order mark, bad JSON or a non-object.
Settings parse_settings_text(const std::string& text);

// `applied_updates` in object form: an array of ids maps each id's text to null; any other non-object is {}.
Settings applied_updates_from(const Settings& value);

// Whether a value counts as true: true, a non-zero number, or a non-empty string, array or object.
bool settings_truthy(const Settings& value);

// A settings key as text: the string value, or "" when absent or of another type.
std::string settings_string(const Settings& settings, const char* key);
// Writes `text` to `path` atomically; throws LauncherError with the file system's message.
void write_file_atomically(const std::filesystem::path& path, const std::string& text);
