/*
 * Builds zip archives for the delivery tests with libzip, then rewrites bytes in the finished file
 * to get what libzip won't write. A member whose name is already used is added under a same-length
 * placeholder. After zip_close, patch_bytes replaces each placeholder by the real name, so the
 * archive ends up holding the duplicates.
 */
#include "zip_builder.h"

#include "path_text.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace {

// Throws with libzip's last error text for this archive, or "?" when there is no archive handle.
void check(bool ok, zip_t* zip, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + (zip ? zip_strerror(zip) : "?"));
}

} // namespace

void build_zip(const std::filesystem::path& archive, const std::vector<ZipMember>& members)
{
    int code = 0;
    zip_t* zip = zip_open(utf8_file_name(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        throw std::runtime_error("cannot create " + archive.string());
    std::set<std::string> used;
    std::vector<std::pair<std::string, std::string>> patches;
    for (const ZipMember& original : members) {
        ZipMember member = original;
        if (!used.insert(member.name).second) {
            // The placeholder is "~" plus the patch index, padded with '~' to the name's length,
            // so the first duplicate of "a.txt" becomes "~0~~~". Equal length keeps every offset
            // in the archive valid after patching.
            std::string placeholder = "~" + std::to_string(patches.size());
            if (placeholder.size() > member.name.size())
                throw std::runtime_error("duplicate name too short: " + member.name);
            placeholder.resize(member.name.size(), '~');
            patches.emplace_back(placeholder, member.name);
            member.name = placeholder;
        }
        // A name ending in "/" becomes a folder entry with no data, unless the member is a
        // symlink.
        if (!member.name.empty() && member.name.back() == '/' && member.kind == ZipMember::Kind::file) {
            const zip_int64_t folder = zip_dir_add(zip, member.name.c_str(), ZIP_FL_ENC_RAW);
            check(folder >= 0, zip, member.name);
            // Nothing to compress; skipping the deflate set-up keeps archives of many entries quick to write.
            check(zip_set_file_compression(zip, static_cast<zip_uint64_t>(folder), ZIP_CM_STORE, 0) == 0, zip,
                  member.name);
            continue;
        }
        // The buffer source points at the caller's bytes with no free flag, so libzip does not own
        // them. They must stay alive until zip_close, which reads them.
        zip_source_t* source = zip_source_buffer(zip, original.bytes.data(), member.bytes.size(), 0);
        check(source != nullptr, zip, member.name);
        // The raw name flag keeps libzip from rejecting or normalising hostile names.
        const zip_int64_t index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_RAW);
        // A failed add leaves the source owned here, so it is freed before throwing.
        if (index < 0) {
            zip_source_free(source);
            check(false, zip, member.name);
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // The fastest deflate level: some tests build archives of a hundred MiB and more.
        check(zip_set_file_compression(zip, at, member.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, member.store ? 0 : 1) ==
                  0,
              zip, member.name);
        if (member.encrypt)
            check(zip_file_set_encryption(zip, at, ZIP_EM_AES_256, "secret") == 0, zip, member.name);
        // Mode 0120777 is a Unix symbolic link with all permission bits set. It goes in the upper
        // 16 bits of the external attributes, and the member's bytes act as the link target.
        if (member.kind == ZipMember::Kind::symlink) {
            const zip_uint32_t mode = 0120777;
            check(zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, mode << 16) == 0, zip, member.name);
        }
    }
    // After a failed close the handle is still open, so the message is copied first and the handle
    // is then discarded.
    if (zip_close(zip) != 0) {
        const std::string message = zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error("cannot write " + archive.string() + ": " + message);
    }
    // Patching runs only after the file is fully written.
    for (const auto& [from, to] : patches)
        patch_bytes(archive, from, to);
}

int patch_bytes(const std::filesystem::path& file, const std::string& from, const std::string& to)
{
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    int count = 0;
    // Each search resumes past the text just inserted. A name is stored in both the local header
    // and the central directory, so one placeholder is normally replaced twice.
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return count;
}
