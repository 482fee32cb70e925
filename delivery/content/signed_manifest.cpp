/*
 * Decides whether a fetched manifest is accepted and which key is trusted. read_trusted_manifest
 * fetches the body and, for a launcher with a built-in key, the signature file. It verifies the
 * signature with the key trusted_manifest_key chooses, then check_signed_fields checks sequence,
 * expiry, required hashes and any next_key. The result holds what record() later writes to the
 * trust state; nothing is written here. motd_sha256 and template_sha256 read the hashes that
 * fetched files are checked against.
 */
#include "signed_manifest.h"

#include "delivery_log.h"
#include "launcher_error.h"
#include "manifest.h"
#include "manifest_signature.h"
#include "timestamps.h"
#include "worker_manifest_fields.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// A signature file is a line or two; anything larger is not one.
constexpr std::size_t MAX_SIGNATURE_BYTES = 16 * 1024;

bool is_sha256_text(const std::string& text)
{
    // Exactly 64 hex digits in either case, so an upper-case digest passes here.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

void require_hash(const Settings& entry, const char* key, const std::string& what)
{
    // The value is trimmed first, so white space around a hash is accepted.
    if (!is_sha256_text(trimmed_text(entry_text(entry, key))))
        throw LauncherError("The update server's signed manifest gives no SHA-256 for " + what + ".");
}

// Everything the launcher fetches on the manifest's word must be pinned by it.
void require_hashes(const Settings& manifest)
{
    // Each item is checked only when the manifest names it; a manifest without any of these
    // entries passes. Updates with an empty id are skipped, as newest_target skips them.
    if (!manifest_lacks(manifest, "client"))
        require_hash(manifest.at("client"), "sha256", "the client");
    if (!manifest_lacks(manifest, "updates") && manifest.at("updates").is_array())
        for (const Settings& entry : manifest.at("updates"))
            if (!update_id(entry).empty())
                require_hash(entry, "sha256", "update '" + update_id(entry) + "'");
    if (!manifest_lacks(manifest, "addon_profiles") && manifest.at("addon_profiles").is_object())
        for (const auto& [profile, pack] : manifest.at("addon_profiles").items())
            require_hash(pack, "sha256", "add-on pack '" + profile + "'");
    if (!entry_text(manifest, "motd_url").empty())
        require_hash(manifest, "motd_sha256", "the message of the day");
    if (!manifest_lacks(manifest, "realmlist_templates") && manifest.at("realmlist_templates").is_object())
        for (const auto& [mode, path] : manifest.at("realmlist_templates").items())
            if (path.is_string() && !path.get<std::string>().empty() &&
                !is_sha256_text(template_sha256(manifest, mode)))
                throw LauncherError(
                    "The update server's signed manifest gives no SHA-256 for the realmlist template of " + mode + ".");
}

// The signed fields, checked; gives the key the manifest rotates to, or "".
std::string check_signed_fields(const Settings& manifest, long long highest_accepted,
                                std::chrono::system_clock::time_point now)
{
    const auto sequence = manifest.find("sequence");
    const std::optional<Instant> expires = parse_iso_dt(manifest.value("expires", Settings()));
    // The sequence must be an integer of at least 1, and expires must parse. A missing expires is
    // passed to parse_iso_dt as an empty Settings.
    if (sequence == manifest.end() || !sequence->is_number_integer() || sequence->get<long long>() < 1 || !expires)
        throw LauncherError("The update server's signed manifest has no valid sequence or expiry.");
    // An equal sequence is accepted, so the same manifest can be read again. With 7 accepted
    // before, sequence 7 passes and 6 throws.
    if (sequence->get<long long>() < highest_accepted)
        throw LauncherError("The update server's manifest is older than one this launcher has already accepted "
                            "(sequence " +
                            std::to_string(sequence->get<long long>()) + ", accepted " +
                            std::to_string(highest_accepted) + ").");
    // An expiry exactly at `now` already counts as expired.
    if (*expires <= now)
        throw LauncherError("The update server's manifest expired on " + entry_text(manifest, "expires") + ".");
    require_hashes(manifest);
    // No next_key gives ""; a next_key that is present but not a key throws.
    if (!manifest.contains("next_key"))
        return {};
    const std::optional<std::string> next = parse_public_key(entry_text(manifest, "next_key"));
    if (!next)
        throw LauncherError("The update server's signed manifest names a next key that is not a key.");
    return *next;
}

} // namespace

std::string built_in_manifest_key()
{
    return EMBERHOLLOW_MANIFEST_KEY;
}

std::string trusted_manifest_key(const std::string& built_in, const TrustState& trust)
{
    // A stored rotation is used only when the trust state recorded it from this same built-in key.
    // A build with another built-in key, or a rotation that does not parse, falls back to
    // built_in.
    if (!trust.rotation.empty() && trust.built_in == built_in)
        if (const std::optional<std::string> key = parse_public_key(trust.rotation))
            return *key;
    return built_in;
}

void AcceptedManifest::record() const
{
    // An unsigned manifest (sequence 0) with no rotation leaves the trust file alone.
    if (sequence > 0 || !rotation.empty())
        record_trust(sequence, rotation, built_in);
}

AcceptedManifest read_trusted_manifest(const std::string& base_url, const HttpTimeouts& timeouts,
                                       const std::string& built_in_key, std::chrono::system_clock::time_point now)
{
    const std::string body = fetch_manifest_body(base_url, timeouts);
    // Without a built-in key, no signature is fetched, and the manifest is returned with sequence
    // 0 and news false.
    if (built_in_key.empty())
        return AcceptedManifest{parse_manifest(body), 0, {}, {}, false};

    HttpResponse signature;
    try {
        signature = http_get(base_url + MANIFEST_SIGNATURE_PATH, timeouts, MAX_SIGNATURE_BYTES);
    } catch (const BodyTooLarge&) {
        // A signature file above 16 KiB is reported the same way as a missing signature.
        throw LauncherError(UNSIGNED_MANIFEST_MESSAGE);
    }
    const TrustState trust = load_trust_state();
    const std::string trusted = trusted_manifest_key(built_in_key, trust);
    // The signature is checked against the exact body bytes before anything is parsed. A non-200
    // reply for the signature also counts as unsigned.
    if (signature.head.status != 200 || !signature_file_verifies(signature.body, trusted, body)) {
        qCWarning(lcJobs) << "manifest at" << base_url.c_str() << "refused: no signature by" << trusted.c_str();
        throw LauncherError(UNSIGNED_MANIFEST_MESSAGE);
    }

    AcceptedManifest accepted{parse_manifest(body), 0, {}, {}, false};
    const std::string next_key = check_signed_fields(accepted.manifest, trust.sequence, now);
    accepted.sequence = accepted.manifest.at("sequence").get<long long>();
    qCInfo(lcJobs).noquote() << "Signed manifest accepted: sequence" << accepted.sequence << "expires"
                             << QString::fromStdString(entry_text(accepted.manifest, "expires"));
    // A next_key equal to the key already trusted is not a rotation.
    if (!next_key.empty() && next_key != trusted) {
        accepted.rotation = next_key;
        accepted.built_in = built_in_key;
    }
    // With 7 recorded, sequence 8 gives news; sequence 7 with no rotation does not.
    accepted.news = !accepted.rotation.empty() || accepted.sequence > trust.sequence;
    return accepted;
}

std::string motd_sha256(const Settings& manifest)
{
    return trimmed_text(entry_text(manifest, "motd_sha256"));
}

std::string template_sha256(const Settings& manifest, const std::string& mode)
{
    const auto hashes = manifest.find("realmlist_templates_sha256");
    if (hashes == manifest.end() || !hashes->is_object())
        return {};
    return trimmed_text(entry_text(*hashes, mode.c_str()));
}

std::string required_template_sha256(const std::string& manifest_key, const Settings& manifest, const std::string& mode)
{
    return manifest_key.empty() ? std::string() : template_sha256(manifest, mode);
}
