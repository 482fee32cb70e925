/*
 * Maps the manifest's URL paths to files in a content folder, and checks ids, profile names and
 * network modes. It also creates the folder layout with an empty manifest. file_for_url rebuilds
 * the path part by part, so the returned file is always `dir` joined with plain parts.
 */
#include "content_paths.h"

#include "config_store.h"
#include "launcher_error.h"
#include "locations.h"

#include <array>

namespace fs = std::filesystem;

namespace {

bool is_plain_char(char c)
{
    // Letters, digits and "._-~", the characters URLs carry unescaped.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '~';
}

const std::array<const char*, 5> LAYOUT_FOLDERS = {"manifest", "client", "updates", "addons", "realmlist"};

} // namespace

std::string update_url(const std::string& id)
{
    return "/updates/" + id + ".zip";
}

std::string addons_url(const std::string& profile)
{
    return "/addons/" + profile + ".zip";
}

std::string realmlist_url(const std::string& mode)
{
    return "/realmlist/" + mode + ".wtf";
}

std::string index_url(const std::string& archive_url)
{
    return archive_url + ".index.json";
}

fs::path manifest_path(const fs::path& dir)
{
    return dir / "manifest" / "manifest.json";
}

std::optional<fs::path> file_for_url(const fs::path& dir, const std::string& url)
{
    if (url.size() < 2 || url.front() != '/')
        return std::nullopt;
    fs::path file = dir;
    std::string part;
    // The loop runs to i == size so the last part is checked and joined too. "/updates/u1.zip"
    // gives dir/updates/u1.zip, while "/a/", "/a//b", "/a/../b" and "/a b" give nothing.
    for (std::size_t i = 1; i <= url.size(); ++i) {
        if (i == url.size() || url[i] == '/') {
            if (part.empty() || part == "." || part == "..")
                return std::nullopt;
            file /= part;
            part.clear();
        } else if (is_plain_char(url[i])) {
            part += url[i];
        } else {
            return std::nullopt;
        }
    }
    return file;
}

bool is_safe_id(const std::string& id)
{
    if (id.empty() || id.size() > 64 || id.front() == '.')
        return false;
    for (char c : id) {
        // Stricter than is_plain_char: "~" is refused too, and a leading dot rules out "." and
        // ".." as ids.
        if (!is_plain_char(c) || c == '~')
            return false;
    }
    return true;
}

bool is_profile_name(const std::string& name)
{
    return name == "minimal" || name == "full";
}

bool is_network_mode(const std::string& mode)
{
    return mode == "lan" || mode == "tailscale";
}

bool init_content_dir(const fs::path& dir)
{
    // The folders are made before the manifest is looked for, so running it again restores missing
    // folders and keeps the existing manifest.
    safe_mkdir(dir);
    for (const char* folder : LAYOUT_FOLDERS)
        safe_mkdir(dir / folder);
    const fs::path manifest = manifest_path(dir);
    std::error_code ec;
    if (fs::exists(manifest, ec))
        return false;
    // The starting manifest: empty client, update list, addon profiles and templates, and an empty
    // motd_url.
    Settings empty = Settings::object();
    empty["client"] = Settings::object();
    empty["updates"] = Settings::array();
    empty["addon_profiles"] = Settings::object();
    empty["realmlist_templates"] = Settings::object();
    empty["motd_url"] = "";
    write_file_atomically(manifest, settings_file_text(empty));
    return true;
}
