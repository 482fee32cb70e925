/*
 * Fetches the realmlist template for a mode from the update server and writes it as the game's
 * realmlist file. template_path looks up the mode's path in the manifest. fetch_realmlist_template
 * downloads it with a size cap and an optional hash check. write_realmlist copies the old file
 * aside, then replaces it atomically. write_realmlist_from_template fetches before it writes, so a
 * failed fetch leaves the existing file untouched.
 */
#include "realmlist.h"

#include "delivery_log.h"
#include "http_client.h"
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"
#include "replace_file.h"
#include "sha256.h"

#include <system_error>

namespace {

std::string template_path(const Settings& manifest, const std::string& mode)
{
    // A missing or non-object realmlist_templates, a missing mode, or a path that is not a string
    // all give an empty path. fetch_realmlist_template turns that into a LauncherError.
    const auto templates = manifest.find("realmlist_templates");
    if (templates != manifest.end() && templates->is_object()) {
        const auto path = templates->find(mode);
        if (path != templates->end() && path->is_string())
            return path->get<std::string>();
    }
    return {};
}

std::string platform_line_ends(const std::string& text)
{
#ifdef _WIN32
    std::string out;
    // Leaves room for one added '\r' per 16 bytes; text with more bare newlines just grows the
    // string further.
    out.reserve(text.size() + text.size() / 16);
    // On Windows each bare '\n' gets a '\r' before it, and an existing "\r\n" is left alone, so
    // "a\nb\r\nc" becomes "a\r\nb\r\nc".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
#else
    return text;
#endif
}

} // namespace

std::string fetch_realmlist_template(const std::string& base_url, const Settings& manifest, const std::string& mode,
                                     const HttpTimeouts& timeouts, const std::string& expected_sha256)
{
    const std::string path = template_path(manifest, mode);
    if (path.empty())
        throw LauncherError("Manifest missing realmlist template for mode: " + mode);

    HttpResponse response;
    try {
        response = http_get(base_url + path, timeouts, MAX_TEMPLATE_BYTES);
    } catch (const BodyTooLarge&) {
        throw LauncherError("Realmlist template " + path + " is larger than " + size_limit_text(MAX_TEMPLATE_BYTES) +
                            ".");
    }
    // An error page must never become the realmlist.
    if (response.head.status >= 400)
        throw LauncherError("Realmlist template request failed: HTTP " + std::to_string(response.head.status) +
                            " for " + path);
    // An empty expected hash skips the check, as required_template_sha256 gives for a launcher
    // that takes manifests unsigned.
    if (!expected_sha256.empty() && !sha256_matches(response.body, expected_sha256))
        throw LauncherError("Realmlist template " + path + " does not match the manifest's SHA-256.");
    return response.text();
}

void write_realmlist(const std::filesystem::path& install_dir, const std::string& text)
{
    const std::filesystem::path folder = install_dir / "Data" / "enUS";
    safe_mkdir(folder);
    const std::filesystem::path realmlist = folder / "realmlist.wtf";
    std::error_code ignored;
    // Players mark the realmlist read-only to keep it; Windows then refuses to replace it or its backup.
    clear_read_only(realmlist);
    clear_read_only(folder / "realmlist.wtf.bak");
    // Errors in making the backup go into `ignored`: a failed check or copy does not stop the new
    // realmlist from being written.
    if (std::filesystem::exists(realmlist, ignored))
        std::filesystem::copy_file(realmlist, folder / "realmlist.wtf.bak",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    write_file_atomically(realmlist, platform_line_ends(text));
    qCInfo(lcDelivery).noquote() << "Wrote" << to_qstring(realmlist);
}

void write_realmlist_from_template(const std::filesystem::path& install_dir, const std::string& base_url,
                                   const Settings& manifest, const std::string& mode, const HttpTimeouts& timeouts,
                                   const std::string& expected_sha256)
{
    write_realmlist(install_dir, fetch_realmlist_template(base_url, manifest, mode, timeouts, expected_sha256));
}
