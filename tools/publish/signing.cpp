/*
 * Manages the signing keys and signed manifests used in publishing. Key files are read or created
 * only outside any content folder, found by walking up to a folder that holds
 * manifest/manifest.json. Before publishing, require_fitting_keys throws LauncherError if the keys
 * would not fit the folder's present signature or its next_key, before anything is written.
 * write_manifest then advances sequence, sets expires, signs the serialized bytes with each key,
 * and writes the manifest and the signature file. Every failure is a LauncherError with a message
 * for the publisher.
 */
#include "signing.h"

#include "config_store.h"
#include "content_paths.h"
#include "launcher_error.h"
#include "manifest_signature.h"
#include "path_text.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& path)
{
    return normal_path_text(path).toStdString();
}

// Both paths are resolved first, so a relative or dotted path to a file in dir still counts as
// inside. With dir /srv/c, the path /srv/c/keys/k.pem becomes "keys/k.pem", which is inside. The
// path /srv/other/k becomes "../other/k", which is outside.
bool is_inside(const fs::path& path, const fs::path& dir)
{
    std::error_code ec;
    const fs::path relative = fs::weakly_canonical(path, ec).lexically_relative(fs::weakly_canonical(dir, ec));
    return !relative.empty() && *relative.begin() != "..";
}

// Throws where the signature check's reader returns nullopt, because here the caller cannot go on
// without the bytes.
std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw LauncherError("Cannot read " + shown(path) + ".");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

// The old key is listed only when it is given, and always after the key.
std::vector<std::string> SigningKeys::public_texts() const
{
    std::vector<std::string> texts;
    if (!key_pem.empty())
        texts.push_back(public_key_of(key_pem));
    if (!old_key_pem.empty())
        texts.push_back(public_key_of(old_key_pem));
    return texts;
}

fs::path signature_path(const fs::path& dir)
{
    return dir / "manifest" / "manifest.json.sig";
}

std::optional<fs::path> content_folder_around(const fs::path& path)
{
    std::error_code ec;
    // Starts from the path's parent, so the path itself is never the folder. The loop stops at the
    // root, where parent_path returns the same path.
    fs::path folder = fs::weakly_canonical(fs::absolute(path, ec), ec).parent_path();
    while (!folder.empty()) {
        if (fs::is_regular_file(manifest_path(folder), ec))
            return folder;
        if (folder == folder.parent_path())
            break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

std::string read_key_file(const fs::path& key_file, const fs::path& dir)
{
    // Checked before the key is read, so a key in a served folder is refused even when it is
    // valid.
    if (is_inside(key_file, dir) || content_folder_around(key_file))
        throw LauncherError("The key file " + shown(key_file) +
                            " is inside a content folder, where the server hands it to anyone; move it out.");
    const std::string pem = file_bytes(key_file);
    try {
        // Called only as a test that the text parses as a private key. Its error is replaced by
        // one that names the file and says how to make a key.
        public_key_of(pem);
    } catch (const LauncherError&) {
        throw LauncherError(shown(key_file) + " holds no private key; make one with 'emberhollow-publish keygen'.");
    }
    return pem;
}

std::string create_key_file(const fs::path& key_file)
{
    // With no dir given, only the folders around the file are checked.
    if (const std::optional<fs::path> folder = content_folder_around(key_file))
        throw LauncherError("Refusing to put a private key inside the content folder " + shown(*folder) +
                            ", where the server hands it to anyone; keep it elsewhere.");
    std::error_code ec;
    // Creates missing parent folders so a fresh path works. An error here is ignored, because the
    // open below reports it.
    if (!key_file.parent_path().empty())
        fs::create_directories(key_file.parent_path(), ec);
    const Ed25519KeyPair pair = generate_ed25519_key();
    // Created with owner-only permissions, so the key is never readable by others, not even briefly.
    QFile file(to_qstring(key_file));
    // NewOnly makes the open fail on an existing file; the exists check then tells that case apart
    // from other failures.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (fs::exists(key_file, ec))
            throw LauncherError(shown(key_file) + " already exists; a key is never overwritten.");
        throw LauncherError("Cannot create " + shown(key_file) + ": " + file.errorString().toStdString());
    }
    const auto size = static_cast<qint64>(pair.private_pem.size());
    // A short write or a failed flush removes the partial file, so a retry is not refused as
    // "already exists".
    if (file.write(pair.private_pem.data(), size) != size || !file.flush()) {
        const std::string why = file.errorString().toStdString();
        file.remove();
        throw LauncherError("Cannot write " + shown(key_file) + ": " + why);
    }
    file.close();
    // The public key is written only after the private key is fully on disk.
    fs::path public_file = key_file;
    public_file += ".pub";
    write_file_atomically(public_file, pair.public_text + "\n");
    return pair.public_text;
}

bool is_signed_folder(const fs::path& dir, const Manifest& manifest)
{
    std::error_code ec;
    // Either sign is enough, so a folder whose signature file was deleted still counts as signed
    // through its sequence.
    return manifest.contains("sequence") || fs::exists(signature_path(dir), ec);
}

void require_fitting_keys(const fs::path& dir, const Manifest& manifest, const SigningKeys& keys)
{
    if (!keys.signs()) {
        if (!keys.old_key_pem.empty())
            throw LauncherError("--old-key signs only together with --key.");
        if (is_signed_folder(dir, manifest))
            throw LauncherError(shown(dir) +
                                " is signed: publishing without the key would make every launcher that checks "
                                "signatures refuse it. Give --key KEYFILE (or set EMBERHOLLOW_PUBLISH_KEY).");
        return;
    }
    // Called only so that a bad sequence throws here, before anything is written.
    manifest_sequence(manifest);
    const std::vector<std::string> ours = keys.public_texts();
    const auto is_ours = [&](const std::string& text) {
        return std::find(ours.begin(), ours.end(), text) != ours.end();
    };
    const Manifest next_key = manifest.value("next_key", Manifest());
    if (next_key.is_string()) {
        // A next_key that does not parse as a public key is ignored.
        const std::optional<std::string> next = parse_public_key(next_key.get<std::string>());
        if (next && !is_ours(*next))
            throw LauncherError("The manifest names next_key " + *next +
                                ", and launchers that moved to it accept only its signature: sign with it (--key "
                                "NEWKEY, and --old-key OLDKEY while players still move).");
    }
    std::error_code ec;
    // An unsigned folder has no signature to match, so any key fits.
    if (!fs::is_regular_file(signature_path(dir), ec))
        return;
    const std::vector<SignatureLine> lines = parse_signature_file(file_bytes(signature_path(dir)));
    // One matching line is enough, so during a rotation a folder signed with old and new keys
    // accepts either one.
    for (const SignatureLine& line : lines) {
        if (is_ours(line.public_text))
            return;
    }
    // A signature file with no lines ties the folder to no key, so it passes.
    if (!lines.empty())
        throw LauncherError(shown(dir) + " is signed with another key (" + lines.front().public_text +
                            "); launchers that trust it would refuse this one. Use 'rotate' to change keys.");
}

std::int64_t manifest_sequence(const Manifest& manifest)
{
    const Manifest sequence = manifest.value("sequence", Manifest());
    // A manifest without a sequence gives 0, so its first signed write sets sequence to 1.
    if (sequence.is_null())
        return 0;
    if (sequence.is_number_integer() && sequence.get<std::int64_t>() >= 1)
        return sequence.get<std::int64_t>();
    throw LauncherError("The manifest's sequence " + sequence.dump() + " is not a whole number of 1 or more.");
}

std::string expiry_from_now(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days).toString(Qt::ISODate).toStdString();
}

void write_manifest(const fs::path& dir, Manifest& manifest, const SigningKeys& keys)
{
    // An unsigned write leaves sequence, expires and any existing signature file untouched.
    if (!keys.signs()) {
        write_file_atomically(manifest_path(dir), settings_file_text(manifest));
        return;
    }
    // Changes the caller's manifest in place: sequence 4 becomes 5, and no sequence becomes 1.
    manifest["sequence"] = manifest_sequence(manifest) + 1;
    manifest["expires"] = expiry_from_now(keys.expires_in_days);
    // Serialized once: the same string is signed and then written, so the signature covers exactly
    // the file's bytes.
    const std::string bytes = settings_file_text(manifest);
    std::vector<SignatureLine> lines;
    // Signs with the key first, then the old key if one is given.
    for (const std::string* pem : {&keys.key_pem, &keys.old_key_pem}) {
        if (!pem->empty())
            lines.push_back({public_key_of(*pem), sign_ed25519(*pem, bytes)});
    }
    // Signed before writing, so a failure to sign leaves both files as they were.
    const std::string signature = signature_file_text(lines);
    // Two separate atomic writes, with the manifest written before its signature.
    write_file_atomically(manifest_path(dir), bytes);
    write_file_atomically(signature_path(dir), signature);
}
