#pragma once

#include "config_store.h"

#include <cstddef>
#include <string>
#include <vector>

inline constexpr std::size_t MAX_MIRRORS = 16;

// The manifest's `mirrors`: base URLs that serve the same archives under the same paths. The launcher uses the
// usable ones and logs the rest; the publishing tool refuses a manifest with any of the rest.
struct ManifestMirrors {
    std::vector<std::string> bases;    // absolute http or https, without a trailing '/'
    std::vector<std::string> refusals; // one sentence per entry that cannot be used, or for the field itself
};

// Absent or null gives none. Every byte a mirror sends is checked as the server's are, so this only decides
// which entries are well-formed URLs: no credentials, query or fragment, no duplicates, at most MAX_MIRRORS.
ManifestMirrors manifest_mirrors(const Settings& manifest);

// The refusal for one entry, "" when it is a usable base URL (given without its trailing '/').
std::string mirror_refusal(const std::string& base);
