#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where things live in a content folder, as URL paths the launcher appends to a server's base URL.
inline constexpr const char* MANIFEST_URL = "/manifest/manifest.json";
inline constexpr const char* CLIENT_URL = "/client/client.zip";
inline constexpr const char* MOTD_URL = "/motd.txt";

std::string update_url(const std::string& id);
std::string addons_url(const std::string& profile);
std::string realmlist_url(const std::string& mode);
// The index of an archive's members, published beside the archive.
std::string index_url(const std::string& archive_url);

std::filesystem::path manifest_path(const std::filesystem::path& dir);

// The file behind a URL path, or nothing when the path is not one a static server maps plainly into
// `dir`: it must begin with "/", hold only letters, digits and "._~-/" and no empty, "." or ".." part.
std::optional<std::filesystem::path> file_for_url(const std::filesystem::path& dir, const std::string& url);

// Ids become file names and URL parts: letters, digits, ".", "_" and "-" only, at most 64 characters,
// not beginning with a dot.
bool is_safe_id(const std::string& id);

bool is_profile_name(const std::string& name);
bool is_network_mode(const std::string& mode);

// Creates the folder layout and an empty manifest; an existing manifest is kept. True when it was created.
bool init_content_dir(const std::filesystem::path& dir);
