/*
 * Fills the manifest's hash fields for the message of the day and the realmlist templates. hash_of
 * resolves a URL to a file, preferring a staged copy, and returns its SHA-256 or nothing.
 * set_content_hashes writes each hash it gets and erases the key when there is none.
 */
#include "content_hashes.h"

#include "content_paths.h"
#include "sha256.h"

#include <optional>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> hash_of(const fs::path& dir, const Manifest& url, const StagedFiles& staged)
{
    // A missing, non-string or empty URL gives nothing, so "motd_url": "" removes motd_sha256.
    if (!url.is_string() || url.get<std::string>().empty())
        return std::nullopt;
    const std::string text = url.get<std::string>();
    std::optional<fs::path> file;
    // A staged copy is looked up by the exact URL text. Otherwise file_for_url maps the URL into
    // `dir`, and a URL it refuses also gives nothing.
    if (auto it = staged.find(text); it != staged.end())
        file = it->second;
    else
        file = file_for_url(dir, text);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        return std::nullopt;
    return sha256_file(*file);
}

} // namespace

void set_content_hashes(const fs::path& dir, Manifest& manifest, const StagedFiles& staged)
{
    if (const std::optional<std::string> motd = hash_of(dir, manifest.value("motd_url", Manifest()), staged))
        manifest[MOTD_SHA256_KEY] = *motd;
    else
        manifest.erase(MOTD_SHA256_KEY);

    // Only modes whose file hashes appear. When none do, the key is erased rather than left as an
    // empty object.
    Manifest hashes = Manifest::object();
    const Manifest templates = manifest.value("realmlist_templates", Manifest());
    if (templates.is_object()) {
        for (const auto& [mode, url] : templates.items()) {
            if (const std::optional<std::string> hash = hash_of(dir, url, staged))
                hashes[mode] = *hash;
        }
    }
    if (hashes.empty())
        manifest.erase(TEMPLATES_SHA256_KEY);
    else
        manifest[TEMPLATES_SHA256_KEY] = hashes;
}
