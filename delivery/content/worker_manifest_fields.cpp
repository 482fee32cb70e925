/*
 * Reads manifest entries held as Settings JSON values into plain strings and records. String
 * members are fetched leniently and normalised by trimming and lower-casing. The lenient readers
 * give "" for members that are absent or of another type, while required_url and update_deletions
 * throw LauncherError. published_archive turns an entry into a PublishedArchive, and
 * archive_name_for_id makes an update id usable as a file name.
 */
#include "worker_manifest_fields.h"

#include "launcher_error.h"
#include "manifest.h"
#include "sha256.h"

#include <algorithm>
#include <cctype>
#include <string_view>

std::string entry_text(const Settings& entry, const char* key)
{
    // An entry that is not an object (an array, number or null) reads as "".
    if (!entry.is_object())
        return {};
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string trimmed_text(const std::string& text)
{
    // The bytes are cast to unsigned char, because passing a negative char such as a UTF-8 byte to
    // isspace is undefined.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    // For all-space or empty text begin meets end, and "" is returned.
    return begin < end ? std::string(begin, end) : std::string();
}

std::string lower_text(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool manifest_lacks(const Settings& manifest, const char* key)
{
    const auto it = manifest.find(key);
    if (it == manifest.end() || it->is_null())
        return true;
    // An empty {} or [] counts as lacking. Numbers and booleans, even 0 or false, count as
    // present.
    if (it->is_object() || it->is_array())
        return it->empty();
    if (it->is_string())
        return it->get_ref<const std::string&>().empty();
    return false;
}

std::string required_url(const Settings& entry, const std::string& entry_name)
{
    const std::string url = entry_text(entry, "url");
    if (url.empty())
        throw LauncherError("Manifest " + entry_name + " is missing 'url'.");
    return url;
}

std::string remote_pack_hash(const Settings& manifest, const std::string& profile)
{
    const auto profiles = manifest.find("addon_profiles");
    if (profiles == manifest.end() || !profiles->is_object())
        return {};
    const auto entry = profiles->find(profile);
    // A missing profile gives "". A profile entry that is not an object, or has no string sha256,
    // also gives "" through entry_text.
    if (entry == profiles->end())
        return {};
    return lower_text(entry_text(*entry, "sha256"));
}

std::string archive_name_for_id(const std::string& id)
{
    std::string name = id;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes, DEL, both slashes and the other characters Windows forbids become '_', so
        // "a/b:c" becomes "a_b_c.zip". Bytes of 0x80 and above are kept.
        if (u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    }
    return name + ".zip";
}

PublishedArchive published_archive(const std::string& base_url, const Settings& entry, const std::string& path)
{
    // The index URL is formed only when index_url is non-blank. index_sha256 is trimmed but,
    // unlike sha256, not lower-cased.
    const std::string index_path = trimmed_text(entry_text(entry, "index_url"));
    return {base_url + path, manifest_size(entry), lower_text(trimmed_text(entry_text(entry, "sha256"))),
            index_path.empty() ? std::string() : base_url + index_path,
            trimmed_text(entry_text(entry, "index_sha256"))};
}

std::vector<PublishedDeletion> update_deletions(const Settings& entry, const std::string& id)
{
    std::vector<PublishedDeletion> deletions;
    const auto listed = entry.find("deletions");
    // An absent or null member means no deletions; any other value that is not an array throws.
    if (listed == entry.end() || listed->is_null())
        return deletions;
    const std::string refusal = "Update '" + id + "' has a malformed list of deletions in the manifest.";
    if (!listed->is_array())
        throw LauncherError(refusal);
    for (const Settings& item : *listed) {
        PublishedDeletion deletion;
        deletion.path = entry_text(item, "path");
        deletion.sha256 = lower_text(entry_text(item, "sha256"));
        // Each item needs a non-empty path without NUL bytes and a sha256 that is_sha256_hex
        // accepts after lower-casing, so upper-case hex passes.
        if (deletion.path.empty() || deletion.path.find('\0') != std::string::npos || !is_sha256_hex(deletion.sha256))
            throw LauncherError(refusal);
        const auto size = item.find("size");
        // size is optional. When present it must be an unsigned integer, so negative or fractional
        // values are refused.
        if (size != item.end()) {
            if (!size->is_number_unsigned())
                throw LauncherError(refusal);
            deletion.size = size->get<std::uint64_t>();
        }
        deletions.push_back(std::move(deletion));
    }
    return deletions;
}
