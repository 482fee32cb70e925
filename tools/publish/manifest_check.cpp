/*
 * Checks a content folder's manifest against the files it names and collects every problem into
 * one ManifestReport instead of stopping at the first. check_manifest goes through the client
 * entry, updates, add-on profiles, realmlist templates, message of the day, launcher, extra
 * content hashes, mirrors and target lists in that order. All of these share one Checker, which
 * holds the folder, the staged files and the report. Checker turns a url into a file, preferring a
 * staged file over the content folder, then checks size, sha256, archive contents and any index
 * beside the archive. read_manifest loads and parses the manifest JSON and throws instead of
 * reporting.
 */
#include "manifest_check.h"

#include "archive_probe.h"
#include "content_hashes.h"
#include "content_paths.h"
#include "index_check.h"
#include "launcher_error.h"
#include "manifest_mirrors.h"
#include "path_text.h"
#include "published_content.h"
#include "published_launcher.h"
#include "published_targets.h"
#include "sha256.h"
#include "timestamps.h"
#include "worker_manifest_fields.h"

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Accepts upper- and lower-case hex digits; callers fold the text with lower() before comparing it
// with a computed hash.
bool is_hex64(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Folds ASCII letters only, which is all a hex digest holds.
std::string lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The launcher reads a size given as a whole number or as a string of decimal digits.
std::optional<std::uintmax_t> size_of(const Manifest& value)
{
    // Negative integers, floating-point numbers, booleans and strings with any non-digit give
    // nullopt, which callers report as no size.
    if (value.is_number_unsigned())
        return value.get<std::uintmax_t>();
    if (value.is_number_integer() && value.get<std::intmax_t>() >= 0)
        return static_cast<std::uintmax_t>(value.get<std::intmax_t>());
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // At most 19 digits keeps std::stoull in range: 9999999999999999999 is below 2^64, about
        // 1.8e19, so it cannot throw out_of_range. Leading zeros are allowed, so "007" reads as 7.
        if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoull(text);
    }
    return std::nullopt;
}

// Null, {}, [] and "" all count as absent, so a manifest may leave a section empty without an
// error.
bool is_blank(const Manifest& value)
{
    return value.is_null() || (value.is_object() && value.empty()) || (value.is_array() && value.empty()) ||
           (value.is_string() && value.get<std::string>().empty());
}

// Holds references to the folder, the staged map and the report, so it must not outlive the
// check_manifest call that builds it. Every check appends to that same report.
class Checker {
public:
    Checker(const fs::path& dir, const StagedFiles& staged, ManifestReport& report)
        : dir_(dir)
        , staged_(staged)
        , report_(report)
    {
    }

    // The file a url names, or nothing after reporting why there is none.
    std::optional<fs::path> file(const std::string& where, const Manifest& url)
    {
        // A non-string url and an empty one get the same message.
        if (!url.is_string() || url.get<std::string>().empty()) {
            error(where + " has no url.");
            return std::nullopt;
        }
        const std::string text = url.get<std::string>();
        // A staged entry wins over the content folder and is returned without testing that it
        // exists; only content-folder paths are tested as regular files.
        if (auto it = staged_.find(text); it != staged_.end())
            return it->second;
        std::optional<fs::path> file = file_for_url(dir_, text);
        if (!file) {
            error(where + " url '" + text + "' is not a plain path beginning with '/'.");
            return std::nullopt;
        }
        std::error_code ec;
        if (!fs::is_regular_file(*file, ec)) {
            error(where + " url '" + text + "' names no file in the content folder.");
            return std::nullopt;
        }
        return file;
    }

    // An entry with url, size and sha256; returns the file when all three hold.
    std::optional<fs::path> archive_entry(const std::string& where, const Manifest& entry)
    {
        if (!entry.is_object()) {
            error(where + " is not an object.");
            return std::nullopt;
        }
        // A url that resolves to no file stops the entry here, so size and sha256 are checked only
        // against a file that exists.
        std::optional<fs::path> path = file(where, entry.value("url", Manifest()));
        if (!path)
            return std::nullopt;
        std::error_code ec;
        // When file_size fails it sets ec and returns the all-ones value, so any declared size is
        // then reported as a mismatch.
        const std::uintmax_t size = fs::file_size(*path, ec);
        const std::optional<std::uintmax_t> declared_size = size_of(entry.value("size", Manifest()));
        if (!declared_size)
            error(where + " has no size.");
        else if (ec || *declared_size != size)
            error(where + " size " + std::to_string(*declared_size) + " does not match the file (" +
                  std::to_string(size) + " bytes).");
        const Manifest declared_sha = entry.value("sha256", Manifest());
        if (!declared_sha.is_string() || !is_hex64(declared_sha.get<std::string>())) {
            error(where + " has no sha256 of 64 hexadecimal digits.");
        } else {
            try {
                if (lower(declared_sha.get<std::string>()) != sha256_file(*path))
                    error(where + " sha256 does not match the file.");
            } catch (const std::exception& e) {
                error(where + ": " + e.what());
            }
        }
        // The path is returned even after size or hash errors, so the archive's contents are still
        // checked and reported as well.
        return path;
    }

    // `kind` names the archive in messages: "client", "update" or "add-on".
    void zip_content(const std::string& where, const Manifest& entry, const fs::path& path, const std::string& kind)
    {
        // Only the client archive goes through check_client_archive; updates and add-ons share
        // check_archive, with kind used in its messages.
        try {
            if (kind == "client")
                check_client_archive(path);
            else
                check_archive(path, kind);
        } catch (const LauncherError& e) {
            error(where + ": " + e.what());
            // The index check runs only when the archive itself passed.
            return;
        }
        archive_index(where, entry, path);
    }

    // The index beside an archive, when the entry names one: the file its hash names, describing the archive.
    void archive_index(const std::string& where, const Manifest& entry, const fs::path& archive)
    {
        const Manifest url = entry.value("index_url", Manifest());
        const Manifest sha = entry.value("index_sha256", Manifest());
        // No index_url means the entry has no index; an index_sha256 on its own is an error, while
        // the archive's other checks still stand.
        if (url.is_null()) {
            if (!sha.is_null())
                error(where + " has index_sha256 but no index_url.");
            return;
        }
        std::optional<fs::path> path = file(where + " index", url);
        if (!path)
            return;
        if (!sha.is_string() || !is_hex64(sha.get<std::string>())) {
            error(where + " has no index_sha256 of 64 hexadecimal digits.");
            return;
        }
        try {
            // The index file must first match its declared hash. Only then is it parsed and
            // compared with an index built fresh from the archive.
            if (lower(sha.get<std::string>()) != sha256_file(*path)) {
                error(where + " index_sha256 does not match the index file.");
                return;
            }
            const std::string why = index_mismatch(read_index_file(*path), index_archive(archive));
            if (!why.empty())
                error(where + " index does not match its archive: " + why + "; publish the archive again.");
        } catch (const LauncherError& e) {
            error(where + " index: " + e.what());
        }
    }

    // The file behind a url without reporting anything: the entry's own check reports a missing file.
    std::optional<fs::path> found_file(const Manifest& url) const
    {
        // Follows the same lookup as file(): a non-string url, a url that is not a plain path, or
        // one that names no regular file yields nothing.
        if (!url.is_string())
            return std::nullopt;
        const std::string text = url.get<std::string>();
        if (auto it = staged_.find(text); it != staged_.end())
            return it->second;
        std::optional<fs::path> file = file_for_url(dir_, text);
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec))
            return std::nullopt;
        return file;
    }

    // A hash the manifest gives for a file it names by url alone, when it gives one.
    void content_hash(const std::string& where, const Manifest& url, const Manifest& sha)
    {
        // An absent hash is fine. A present one must be 64 hex digits, even when its file cannot
        // be found.
        if (sha.is_null())
            return;
        if (!sha.is_string() || !is_hex64(sha.get<std::string>())) {
            error(where + " has no hash of 64 hexadecimal digits.");
            return;
        }
        const std::optional<fs::path> path = found_file(url);
        // Without a file the hash is not checked; the url's own entry reports that the file is
        // missing.
        if (!path)
            return;
        try {
            if (lower(sha.get<std::string>()) != sha256_file(*path))
                error(where + " does not match its hash in the manifest; publish it again.");
        } catch (const LauncherError& e) {
            error(where + ": " + e.what());
        }
    }

    void error(const std::string& text) { report_.errors.push_back(text); }
    void missing(const std::string& text) { report_.missing.push_back(text); }

private:
    const fs::path& dir_;
    const StagedFiles& staged_;
    ManifestReport& report_;
};

// Files an update removes: names of files below the game folder, each once, with the hash they were published with.
void check_deletions(Checker& check, const Manifest& entry, const std::string& id, const std::string& where)
{
    std::vector<PublishedDeletion> deletions;
    try {
        // update_deletions throws LauncherError on a malformed list; that single error is reported
        // and no deletion is checked.
        deletions = update_deletions(entry, id);
    } catch (const LauncherError& e) {
        check.error(e.what());
        return;
    }
    std::set<std::string> seen;
    for (const PublishedDeletion& deletion : deletions) {
        // A path is refused when it is an unsafe member name, maps to no name below the game
        // folder, or is a patch member.
        const std::string name = game_file_name(deletion.path);
        if (is_unsafe_member_name(deletion.path) || name.empty() || is_patch_member(name))
            check.error(where + " deletes '" + deletion.path + "', which is no file of the game folder.");
        else if (!seen.insert(game_name_key(name)).second)
            check.error(where + " deletes " + deletion.path + " twice.");
    }
}

void check_updates(Checker& check, const Manifest& updates)
{
    if (is_blank(updates))
        return;
    if (!updates.is_array()) {
        check.error("updates is not an array.");
        return;
    }
    std::set<std::string> seen;
    for (const Manifest& entry : updates) {
        // A non-object entry gets a null id, is reported as having no id, and none of its other
        // fields are checked.
        const Manifest id = entry.is_object() ? entry.value("id", Manifest()) : Manifest();
        const std::string id_text = id.is_string() ? id.get<std::string>() : "";
        if (!is_safe_id(id_text)) {
            check.error("An update has no id made of letters, digits, '.', '_' and '-' (got " + id.dump() + ").");
            continue;
        }
        const std::string where = "Update '" + id_text + "'";
        // A duplicate id is reported, but the entry is still checked in full.
        if (!seen.insert(id_text).second)
            check.error(where + " is listed twice.");
        const Manifest name = entry.value("name", Manifest());
        if (!name.is_null() && !name.is_string())
            check.error(where + " name is not text.");
        const Manifest released = entry.value("released_at", Manifest());
        // released_at may be absent; when present it must be a string that parse_iso_dt accepts.
        if (!released.is_null() && (!released.is_string() || !parse_iso_dt(released)))
            check.error(where + " released_at " + released.dump() + " is not an ISO-8601 time.");
        if (std::optional<fs::path> path = check.archive_entry(where, entry))
            check.zip_content(where, entry, *path, "update");
        // Deletions are checked even when the update's archive failed its checks.
        check_deletions(check, entry, id_text, where);
    }
}

void check_profiles(Checker& check, const Manifest& profiles)
{
    // A blank section is not an error, yet both profiles are still listed as missing below.
    if (!is_blank(profiles) && !profiles.is_object()) {
        check.error("addon_profiles is not an object.");
        return;
    }
    if (profiles.is_object()) {
        for (const auto& [name, entry] : profiles.items()) {
            if (!is_profile_name(name)) {
                check.error("Unknown add-on profile '" + name + "' (use minimal or full).");
                continue;
            }
            if (std::optional<fs::path> path = check.archive_entry("Add-on pack '" + name + "'", entry))
                check.zip_content("Add-on pack '" + name + "'", entry, *path, "add-on");
        }
    }
    // A profile that is present but faulty counts as an error only and is not listed as missing.
    for (const char* name : {"minimal", "full"}) {
        if (!profiles.is_object() || !profiles.contains(name))
            check.missing(std::string("add-on pack '") + name + "'");
    }
}

void check_templates(Checker& check, const Manifest& templates)
{
    if (!is_blank(templates) && !templates.is_object()) {
        check.error("realmlist_templates is not an object.");
        return;
    }
    if (templates.is_object()) {
        for (const auto& [mode, url] : templates.items()) {
            // A known mode with a blank url is skipped here and listed as missing below. An
            // unknown mode is an error whether its url is blank or not.
            if (is_blank(url) && is_network_mode(mode))
                continue;
            if (!is_network_mode(mode)) {
                check.error("Unknown realmlist mode '" + mode + "' (use lan or tailscale).");
                continue;
            }
            std::optional<fs::path> path = check.file("Realmlist template '" + mode + "'", url);
            std::error_code ec;
            // Only a resolved file is tested. An empty template is an error, not a missing
            // template.
            if (path && fs::file_size(*path, ec) == 0)
                check.error("Realmlist template '" + mode + "' is empty.");
        }
    }
    for (const char* mode : {"lan", "tailscale"}) {
        // A known mode with a non-blank url that does not resolve is an error above, not a missing
        // template.
        if (!templates.is_object() || is_blank(templates.value(mode, Manifest())))
            check.missing(std::string("realmlist template '") + mode + "'");
    }
}

void check_launcher(Checker& check, const Manifest& launcher)
{
    // A blank launcher entry is neither an error nor listed as missing.
    if (is_blank(launcher))
        return;
    const Manifest platforms = launcher.is_object() ? launcher.value("platforms", Manifest()) : Manifest();
    // One message covers a non-object entry, a missing or malformed version, and a missing
    // platforms object. Nothing else about the launcher is checked in those cases.
    if (!launcher.is_object() || !launcher.value("version", Manifest()).is_string() ||
        !is_version_text(launcher["version"].get<std::string>()) || !platforms.is_object()) {
        check.error("The launcher entry needs a version such as 1.4.0 and its platforms.");
        return;
    }
    const std::vector<std::string>& known = launcher_platforms();
    for (const auto& [platform, entry] : platforms.items()) {
        if (std::find(known.begin(), known.end(), platform) == known.end()) {
            check.error("Unknown launcher platform '" + platform + "'.");
            continue;
        }
        // Launcher packages get size and hash checks only; their contents are not opened.
        check.archive_entry("The launcher for " + platform, entry);
    }
}

void check_content_hashes(Checker& check, const Manifest& manifest)
{
    check.content_hash("The message of the day", manifest.value("motd_url", Manifest()),
                       manifest.value(MOTD_SHA256_KEY, Manifest()));
    const Manifest hashes = manifest.value(TEMPLATES_SHA256_KEY, Manifest());
    // Both a missing hash object and a null one are skipped without a word.
    if (hashes.is_null())
        return;
    if (!hashes.is_object()) {
        check.error(std::string(TEMPLATES_SHA256_KEY) + " is not an object.");
        return;
    }
    const Manifest templates = manifest.value("realmlist_templates", Manifest());
    // Hashes are keyed by mode. A hash whose mode has no template url is skipped, because there is
    // no file to compare it with.
    for (const auto& [mode, sha] : hashes.items()) {
        const Manifest url = templates.is_object() ? templates.value(mode, Manifest()) : Manifest();
        if (!is_blank(url))
            check.content_hash("Realmlist template '" + mode + "'", url, sha);
    }
}

} // namespace

ManifestReport check_manifest(const fs::path& dir, const Manifest& manifest, const StagedFiles& staged)
{
    ManifestReport report;
    // A non-object manifest ends the check with this one error.
    if (!manifest.is_object()) {
        report.errors.push_back("The manifest is not a JSON object.");
        return report;
    }
    Checker check(dir, staged, report);
    const Manifest client = manifest.value("client", Manifest());
    // A blank client is neither an error nor listed as missing.
    if (!is_blank(client)) {
        if (std::optional<fs::path> path = check.archive_entry("The client", client))
            check.zip_content("The client", client, *path, "client");
    }
    check_updates(check, manifest.value("updates", Manifest()));
    check_profiles(check, manifest.value("addon_profiles", Manifest()));
    check_templates(check, manifest.value("realmlist_templates", Manifest()));
    const Manifest motd = manifest.value("motd_url", Manifest());
    // Only the file's existence is checked here; its hash, if the manifest gives one, is checked
    // in check_content_hashes.
    if (!is_blank(motd))
        check.file("The message of the day", motd);
    check_launcher(check, manifest.value("launcher", Manifest()));
    check_content_hashes(check, manifest);
    // Mirror refusals and target-list errors are copied into errors in the order their functions
    // return them.
    for (const std::string& refusal : manifest_mirrors(manifest).refusals)
        check.error(refusal);
    for (const std::string& error : target_list_errors(dir, manifest, staged))
        check.error(error);
    return report;
}

Manifest read_manifest(const fs::path& dir)
{
    const fs::path path = manifest_path(dir);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw LauncherError("No manifest at " + to_qstring(path).toStdString() + "; run 'emberhollow-publish init " +
                            to_qstring(dir).toStdString() + "' first.");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // With exceptions turned off, bad JSON parses to a discarded value, which becomes a
    // LauncherError naming the file.
    Manifest manifest = Manifest::parse(bytes.str(), nullptr, false);
    if (manifest.is_discarded())
        throw LauncherError(to_qstring(path).toStdString() + " is not valid JSON; fix or remove it first.");
    if (!manifest.is_object())
        throw LauncherError(to_qstring(path).toStdString() + " does not hold a JSON object; fix or remove it first.");
    return manifest;
}
