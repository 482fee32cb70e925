#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using Manifest = nlohmann::ordered_json;

// What a content folder's manifest gets wrong (`errors`: a player's install would fail or be unsafe)
// and what it still lacks before it can go live (`missing`: a profile or a realmlist template).
struct ManifestReport {
    std::vector<std::string> errors;
    std::vector<std::string> missing;

    bool consistent() const { return errors.empty(); }
    bool ready() const { return errors.empty() && missing.empty(); }
};

// URL paths whose file is not yet in place: the check reads the staged file instead.
using StagedFiles = std::map<std::string, std::filesystem::path>;

// Checks every entry against the files under `dir`: each url maps to a file there, sizes and
// sha256 match, archives are readable zips without unsafe members, the client archive holds the
// game client where the launcher finds it, update ids are safe and unique, release times parse, and
// an archive's index, where its entry names one, matches its index_sha256 and describes the archive, and a file
// list, where an entry names one, matches its files_sha256 and lists what the published archives give that entry.
ManifestReport check_manifest(const std::filesystem::path& dir, const Manifest& manifest,
                              const StagedFiles& staged = {});

// Reads DIR's manifest; throws LauncherError when it is missing, unreadable or not a JSON object.
Manifest read_manifest(const std::filesystem::path& dir);
