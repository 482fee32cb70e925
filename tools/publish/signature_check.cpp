/*
 * Checks a content folder as a launcher would, and gathers every problem into one report rather
 * than stopping at the first. check_signature reads the manifest and signature files and verifies
 * the signature over the manifest's raw bytes. It then parses the JSON and passes it to
 * check_expiry and check_hashes_present, which add to the same report. Errors mean a launcher
 * refuses the folder, while warnings are only advice. An unreadable manifest or one that is not an
 * object ends the checks early; a missing or bad signature does not.
 */
#include "signature_check.h"

#include "content_hashes.h"
#include "content_paths.h"
#include "manifest_check.h"
#include "manifest_signature.h"
#include "path_text.h"
#include "signing.h"
#include "timestamps.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary, so the bytes are exactly the ones that were signed. A file that
// cannot be opened gives nullopt instead of a throw, so the caller can report it.
std::optional<std::string> bytes_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool is_blank_text(const Manifest& value)
{
    // A missing, non-string or empty value all count as no text, so a null or numeric url needs no
    // hash.
    return !value.is_string() || value.get<std::string>().empty();
}

void check_expiry(const Manifest& manifest, std::chrono::system_clock::time_point now, SignatureReport& report)
{
    const Manifest expires = manifest.value("expires", Manifest());
    // A missing or non-string expires skips parsing and gets the same error as an unparsable one.
    const std::optional<Instant> at = expires.is_string() ? parse_iso_dt(expires) : std::nullopt;
    if (!at) {
        report.errors.push_back("The manifest has no expires time (got " + expires.dump() + "); run resign.");
        return;
    }
    const std::string text = expires.get<std::string>();
    // An expiry equal to now already counts as expired. An expiry up to EXPIRY_WARNING_DAYS (7)
    // days ahead warns: 3 days ahead gives a warning and 10 days ahead passes silently.
    if (*at <= now)
        report.errors.push_back("The manifest expired at " + text +
                                "; launchers refuse it until you run 'emberhollow-publish resign'.");
    else if (*at <= now + std::chrono::days(EXPIRY_WARNING_DAYS))
        report.warnings.push_back("The manifest expires at " + text + "; run 'emberhollow-publish resign' before.");
}

void check_hashes_present(const Manifest& manifest, SignatureReport& report)
{
    // A hash is required only when motd_url is a non-empty string.
    if (!is_blank_text(manifest.value("motd_url", Manifest())) && !manifest.contains(MOTD_SHA256_KEY))
        report.errors.push_back("The message of the day has no hash in the manifest; publish it again.");
    const Manifest templates = manifest.value("realmlist_templates", Manifest());
    const Manifest hashes = manifest.value(TEMPLATES_SHA256_KEY, Manifest());
    // Without a templates object no template needs a hash. A hashes value that is not an object
    // counts as missing for every template that has a url.
    if (!templates.is_object())
        return;
    for (const auto& [mode, url] : templates.items()) {
        if (!is_blank_text(url) && !(hashes.is_object() && hashes.contains(mode)))
            report.errors.push_back("Realmlist template '" + mode + "' has no hash in the manifest; publish it again.");
    }
}

} // namespace

SignatureReport check_signature(const fs::path& dir, const std::string& public_text,
                                std::chrono::system_clock::time_point now)
{
    SignatureReport report;
    // Without the manifest bytes neither the signature nor the contents can be checked.
    const std::optional<std::string> bytes = bytes_of(manifest_path(dir));
    if (!bytes) {
        report.errors.push_back("Cannot read " + normal_path_text(manifest_path(dir)).toStdString() + ".");
        return report;
    }
    // A missing or failing signature is recorded but checking goes on, so the same report also
    // lists the manifest's own problems.
    const std::optional<std::string> signature = bytes_of(signature_path(dir));
    if (!signature)
        report.errors.push_back("The manifest has no signature file manifest/manifest.json.sig.");
    else if (!signature_file_verifies(*signature, public_text, *bytes))
        report.errors.push_back("manifest/manifest.json.sig holds no signature of the manifest as it is by " +
                                public_text + ".");

    const Manifest manifest = Manifest::parse(*bytes, nullptr, false);
    // Anything but a JSON object ends the checks here, because the later checks read its keys.
    if (!manifest.is_object()) {
        report.errors.push_back("The manifest is not a JSON object.");
        return report;
    }
    const Manifest sequence = manifest.value("sequence", Manifest());
    // Only an integer of 1 or more passes; 0, -3, 1.5 or the string "2" each give this error.
    if (!sequence.is_number_integer() || sequence.get<std::int64_t>() < 1)
        report.errors.push_back("The manifest has no sequence of 1 or more (got " + sequence.dump() + ").");
    check_expiry(manifest, now, report);
    check_hashes_present(manifest, report);
    return report;
}
