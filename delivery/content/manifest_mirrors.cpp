/*
 * Turns the manifest's mirrors list into usable base URLs plus one refusal sentence per rejected
 * entry, keeping the list's order. manifest_mirrors strips trailing slashes from each text and
 * checks it with mirror_refusal. It then drops duplicates and anything past MAX_MIRRORS.
 * mirror_refusal checks in a fixed order and reports only the first problem it finds.
 */
#include "manifest_mirrors.h"

#include "update_servers.h"

#include <algorithm>
#include <cctype>

namespace {

std::string without_trailing_slashes(std::string base)
{
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// Compares case-insensitively by lowering only the text, so the prefix must already be lower case.
bool starts_with_lower(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char p, char t) { return p == std::tolower(static_cast<unsigned char>(t)); });
}

} // namespace

std::string mirror_refusal(const std::string& base)
{
    const std::string quoted = "Mirror '" + base + "'";
    if (std::any_of(base.begin(), base.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return quoted + " contains spaces or control characters.";
    if (!starts_with_lower(base, "http://") && !starts_with_lower(base, "https://"))
        return quoted + " is not an absolute http or https URL.";
    // The scheme check guarantees that "://" is present. The authority runs up to the first '/',
    // so an '@' in the path is not taken for credentials.
    const std::string rest = base.substr(base.find("://") + 3);
    const std::string authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string::npos)
        return quoted + " carries credentials; a mirror serves archives to anyone.";
    if (base.find_first_of("?#") != std::string::npos)
        return quoted + " has a query or fragment; archive paths are appended to it.";
    const std::string host = url_host(base);
    // An empty host or empty brackets are refused.
    if (host.empty() || host == "[]")
        return quoted + " has no host.";
    // The last ':' marks a port unless the authority ends in ']', which is a bracketed IPv6 host
    // with no port, such as "[::1]". Five digits at most keeps stoi in range. "host:" and "host:0"
    // are refused, while "host:8080" passes.
    const auto port_colon = authority.rfind(':');
    if (port_colon != std::string::npos && authority.back() != ']') {
        const std::string port = authority.substr(port_colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
            std::stoi(port) == 0 || std::stoi(port) > 65535)
            return quoted + " has an invalid port.";
    }
    return {};
}

ManifestMirrors manifest_mirrors(const Settings& manifest)
{
    ManifestMirrors mirrors;
    const auto listed = manifest.find("mirrors");
    if (listed == manifest.end() || listed->is_null())
        return mirrors;
    if (!listed->is_array()) {
        mirrors.refusals.push_back("mirrors is not a list of base URLs.");
        return mirrors;
    }
    for (const Settings& item : *listed) {
        if (!item.is_string()) {
            mirrors.refusals.push_back("Mirror " + item.dump() + " is not a text.");
            continue;
        }
        const std::string base = without_trailing_slashes(item.get<std::string>());
        if (std::string why = mirror_refusal(base); !why.empty()) {
            mirrors.refusals.push_back(std::move(why));
        } else if (std::find(mirrors.bases.begin(), mirrors.bases.end(), base) != mirrors.bases.end()) {
            mirrors.refusals.push_back("Mirror '" + base + "' is listed twice.");
        } else if (mirrors.bases.size() == MAX_MIRRORS) {
            mirrors.refusals.push_back("Mirror '" + base + "' is past the first " + std::to_string(MAX_MIRRORS) +
                                       ", which is as many as the launcher uses.");
        } else {
            mirrors.bases.push_back(base);
        }
    }
    return mirrors;
}
