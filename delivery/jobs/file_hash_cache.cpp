/*
 * Keeps a JSON record in the install folder of each file's size, modification time and SHA-256,
 * keyed by its UTF-8 path relative to that folder. The constructor loads the record. find answers
 * only while the file's size and time still match. store and clear mark the record changed, and
 * save then writes it back atomically, dropping entries whose files are gone.
 */
#include "file_hash_cache.h"

#include "config_store.h"
#include "delivery_log.h"
#include "path_text.h"
#include "sha256.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr int CACHE_FORMAT = 1;

std::optional<long long> modified_time(const fs::path& file)
{
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(file, error);
    if (error)
        return std::nullopt;
    // The raw tick count of the filesystem clock, only ever compared with other values from this
    // function.
    return static_cast<long long>(time.time_since_epoch().count());
}

} // namespace

FileHashCache::FileHashCache(fs::path root)
    : root_(std::move(root))
{
    std::ifstream in(root_ / FILE_NAME, std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    try {
        const Json json = Json::parse(text.str());
        // A file of another format is ignored, leaving the cache empty.
        if (json.value("format", 0) != CACHE_FORMAT)
            return;
        for (const auto& [name, entry] : json.at("files").items()) {
            Entry read{entry.at("size").get<std::uint64_t>(), entry.at("modified").get<long long>(),
                       entry.at("sha256").get<std::string>()};
            // Entries whose hash is not SHA-256 hex are skipped; the rest are kept.
            if (is_sha256_hex(read.sha256))
                entries_.emplace(name, std::move(read));
        }
    } catch (const std::exception&) {
        // A missing or mistyped field anywhere discards everything read so far.
        entries_.clear();
    }
}

std::optional<std::string> FileHashCache::_key(const fs::path& file) const
{
    const fs::path relative = file.lexically_relative(root_);
    // A file outside the root, or the root itself, has no key, so it is never found or stored.
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return utf8_file_name(relative);
}

std::optional<std::string> FileHashCache::find(const fs::path& file, std::uint64_t size) const
{
    const std::optional<std::string> key = _key(file);
    if (!key)
        return std::nullopt;
    const auto it = entries_.find(*key);
    if (it == entries_.end() || it->second.size != size || modified_time(file) != it->second.modified)
        return std::nullopt;
    return it->second.sha256;
}

void FileHashCache::store(const fs::path& file, std::uint64_t size, const std::string& sha256)
{
    const std::optional<std::string> key = _key(file);
    const std::optional<long long> modified = modified_time(file);
    // A file whose time can't be read, or a hash that isn't hex, is not recorded.
    if (!key || !modified || !is_sha256_hex(sha256))
        return;
    entries_[*key] = {size, *modified, sha256};
    changed_ = true;
}

void FileHashCache::clear()
{
    entries_.clear();
    changed_ = true;
}

void FileHashCache::save() noexcept
{
    if (!changed_)
        return;
    try {
        Json files = Json::object();
        for (const auto& [name, entry] : entries_) {
            std::error_code error;
            if (!fs::exists(root_ / path_from_utf8(name), error))
                continue; // gone from the folder
            files[name] = {{"size", entry.size}, {"modified", entry.modified}, {"sha256", entry.sha256}};
        }
        write_file_atomically(root_ / FILE_NAME, Json{{"format", CACHE_FORMAT}, {"files", files}}.dump());
        // Cleared only after a successful write, so a failed save is tried again next time.
        changed_ = false;
    } catch (const std::exception& error) {
        qCInfo(lcJobs) << "The file hashes were not saved:" << error.what();
    }
}
