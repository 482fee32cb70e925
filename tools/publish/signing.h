#pragma once

#include "manifest_check.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

inline constexpr int DEFAULT_EXPIRES_IN_DAYS = 30;
inline constexpr int MAX_EXPIRES_IN_DAYS = 3650;

// The keys one publication signs with; without a key the manifest is written unsigned.
struct SigningKeys {
    std::string key_pem;
    std::string old_key_pem; // signs too while players move to a new key
    int expires_in_days = DEFAULT_EXPIRES_IN_DAYS;

    bool signs() const { return !key_pem.empty(); }
    // The public key texts of the keys given, the key first.
    std::vector<std::string> public_texts() const;
};

std::filesystem::path signature_path(const std::filesystem::path& dir);

// The content folder around `path`: its nearest ancestor folder holding manifest/manifest.json.
std::optional<std::filesystem::path> content_folder_around(const std::filesystem::path& path);

// Reads a private key file; throws LauncherError when it is unreadable, holds no Ed25519 key or lies in
// a content folder (`dir` or any other), where a static server would hand it out.
std::string read_key_file(const std::filesystem::path& key_file, const std::filesystem::path& dir);

// Creates a new key: the private key in `key_file`, created readable by its owner only, and the public
// key text in `key_file` + ".pub". Returns the public key text. Refuses an existing file and a place in a
// content folder.
std::string create_key_file(const std::filesystem::path& key_file);

// A signed folder has a signature file or a manifest with a sequence.
bool is_signed_folder(const std::filesystem::path& dir, const Manifest& manifest);

// Throws LauncherError, before anything changes, when signing with `keys` would make launchers that
// check signatures refuse the folder: no key for a signed folder, keys the present signature does not
// name, or a next_key among none of them.
void require_fitting_keys(const std::filesystem::path& dir, const Manifest& manifest, const SigningKeys& keys);

// The manifest's sequence, 0 when it has none; throws LauncherError for one that is not a whole number >= 1.
std::int64_t manifest_sequence(const Manifest& manifest);

// "2027-01-15T12:00:00Z": `days` from now, in UTC.
std::string expiry_from_now(int days);

// Writes the manifest. With a key it first advances sequence and sets expires, then writes the
// signature file over the exact bytes written.
void write_manifest(const std::filesystem::path& dir, Manifest& manifest, const SigningKeys& keys);
