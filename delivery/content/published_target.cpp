#include "published_target.h"

#include "launcher_error.h"
#include "manifest.h"
#include "sha256.h"
#include "worker_manifest_fields.h"

namespace {

// A list names every file of the client: a few hundred bytes each, room for hundreds of thousands.
constexpr std::size_t MAX_LIST_BYTES = 128 * 1024 * 1024;

std::optional<PublishedTarget> target_of(const Settings& entry, std::string id)
{
    const std::string url = trimmed_text(entry_text(entry, "files_url"));
    const std::string sha256 = lower_text(trimmed_text(entry_text(entry, "files_sha256")));
    if (url.empty() || !is_sha256_hex(sha256))
        return std::nullopt;
    std::string name = entry_text(entry, "name");
    return PublishedTarget{std::move(id), name.empty() ? std::string() : std::move(name), url, sha256};
}

} // namespace

std::optional<PublishedTarget> newest_target(const Settings& manifest)
{
    if (!manifest_lacks(manifest, "updates")) {
        const Settings& updates = manifest.at("updates");
        if (!updates.is_array())
            throw LauncherError("Manifest 'updates' is not a list.");
        for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
            if (!it->is_object())
                throw LauncherError("Manifest holds an update entry that is not an object.");
            const std::string id = update_id(*it);
            if (!id.empty())
                return target_of(*it, id);
        }
    }
    if (manifest_lacks(manifest, "client") || !manifest.at("client").is_object())
        return std::nullopt;
    return target_of(manifest.at("client"), "client");
}

TargetList fetch_target_list(const std::string& base_url, const PublishedTarget& target, const HttpTimeouts& timeouts)
{
    const std::string url = base_url + target.url;
    HttpResponse response;
    try {
        response = http_get(url, timeouts, MAX_LIST_BYTES);
    } catch (const BodyTooLarge&) {
        throw LauncherError("The list of files " + url + " is larger than " + size_limit_text(MAX_LIST_BYTES) + ".");
    }
    if (response.head.status != 200)
        throw LauncherError("HTTP Error " + std::to_string(response.head.status) + " for " + url);
    if (!sha256_matches(response.body, target.sha256))
        throw LauncherError("The list of files " + url + " does not match the manifest.");
    TargetList list = parse_target_list(response.body);
    list.id = target.id;
    return list;
}
