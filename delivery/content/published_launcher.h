#pragma once

#include "config_store.h"
#include "launcher_versions.h"

#include <optional>
#include <string>
#include <vector>

// The manifest's `launcher` entry: the newest launcher the operator publishes, one archive per platform.
//   "launcher": {"version": "1.4.0",
//                "platforms": {"linux-x86_64": {"url": "/launcher/linux-x86_64/emberhollow-1.4.0.zip",
//                                               "size": 123, "sha256": "...", "index_url": "...",
//                                               "index_sha256": "..."}}}
// Only signed content may carry it; a launcher runs such an archive only from a signed manifest it accepted.
struct PublishedLauncher {
    std::string version;
    std::string url; // a path on the server, as every manifest url
    long long size = 0;
    std::string sha256; // lower-case hex
    std::string index_url;
    std::string index_sha256;
};

// The platforms a launcher archive is published for.
const std::vector<std::string>& launcher_platforms();
// This build's platform among them.
std::string this_launcher_platform();

// The entry for `platform`; nothing when the manifest has none, or one that is malformed in any part.
std::optional<PublishedLauncher> published_launcher(const Settings& manifest, const std::string& platform);
