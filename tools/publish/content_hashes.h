#pragma once

#include "manifest_check.h"

#include <filesystem>

// The message of the day and the realmlist templates are fetched by url alone, so the manifest carries
// their hashes too: a launcher that checks signatures then trusts them as it trusts the archives.
inline constexpr const char* MOTD_SHA256_KEY = "motd_sha256";
inline constexpr const char* TEMPLATES_SHA256_KEY = "realmlist_templates_sha256";

// Sets motd_sha256 and realmlist_templates_sha256 from the files the manifest names (or their staged
// copies), and drops a hash whose file is not named or not there; the manifest check reports those.
void set_content_hashes(const std::filesystem::path& dir, Manifest& manifest, const StagedFiles& staged = {});
