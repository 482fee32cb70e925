#pragma once

#include <filesystem>
#include <optional>
#include <string>

// What a signed launcher remembers of the manifests it accepted. It lives in its own file, not in the
// settings: a settings file that reads as empty, or an uninstall, must never make an older manifest or the
// built-in key after a rotation acceptable again.
struct TrustState {
    long long sequence = 0; // the highest sequence accepted; 0: none yet
    std::string rotation;   // the key a signed manifest rotated to; "" for none
    std::string built_in;   // the built-in key that rotation descends from
    bool operator==(const TrustState&) const = default;
};

// "trust.json" beside the settings file.
std::filesystem::path trust_file_path();

// The trust file's state; an empty state when there is no file. Values an older launcher kept in the settings
// ("manifest_sequence", "manifest_key") are taken over once, the higher sequence winning, and then leave the
// settings. A trust file that cannot be read, or does not hold a trust state, throws LauncherError and stays
// as it is: nothing here ever lowers what was accepted on its own.
TrustState load_trust_state();

// Raises the sequence to `sequence` (never lowers it) and, when `rotation` is not empty, records the rotation;
// written atomically. Throws LauncherError, also when the trust file cannot be read. Returns the state saved.
TrustState record_trust(long long sequence, const std::string& rotation, const std::string& built_in);

// The trust file's text, and its reading: nothing for text that is not a trust state.
std::string trust_file_text(const TrustState& state);
std::optional<TrustState> parse_trust_text(const std::string& text);
