/*
 * Builds test archives in two ways. build_zip writes real archives with libzip; since libzip
 * refuses duplicate names, it writes same-length placeholders and patches the file bytes
 * afterwards. raw_zip assembles local headers, the central directory and the end records by hand,
 * and borrows libzip through packed only to compress each member and get its CRC. The remaining
 * helpers read results back: snapshot and game_files map a folder tree to its contents,
 * directory_of parses an in-memory archive's central directory, and noise yields deterministic,
 * hard-to-compress bytes.
 */
#include "zip_builder.h"

#include "path_text.h"

#include <QDir>

#include <zip.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace {

// Turns a failed libzip call into an exception carrying libzip's error text, or "?" when there is
// no archive handle to ask.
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
        // A repeated name gets a placeholder of equal length ("~0", "~1", … padded with '~'), so
        // patching the real name back later moves no offset. A name shorter than its placeholder
        // cannot be handled and throws.
        if (!used.insert(member.name).second) {
            std::string placeholder = "~" + std::to_string(patches.size());
            if (placeholder.size() > member.name.size())
                throw std::runtime_error("duplicate name too short: " + member.name);
            placeholder.resize(member.name.size(), '~');
            patches.emplace_back(placeholder, member.name);
            member.name = placeholder;
        }
        // Only a file-kind member whose name ends in "/" becomes a folder entry. A symlink named
        // that way is still added with its bytes.
        if (!member.name.empty() && member.name.back() == '/' && member.kind == ZipMember::Kind::file) {
            const zip_int64_t folder = zip_dir_add(zip, member.name.c_str(), ZIP_FL_ENC_RAW);
            check(folder >= 0, zip, member.name);
            // Nothing to compress; skipping the deflate set-up keeps archives of many entries quick to write.
            check(zip_set_file_compression(zip, static_cast<zip_uint64_t>(folder), ZIP_CM_STORE, 0) == 0, zip,
                  member.name);
            continue;
        }
        // zip_source_buffer with freep 0 does not copy, and zip_close reads the buffer much later.
        // `member` is a copy that dies with this iteration, so the data pointer comes from the
        // caller's `original`.
        zip_source_t* source = zip_source_buffer(zip, original.bytes.data(), member.bytes.size(), 0);
        check(source != nullptr, zip, member.name);
        // The raw name flag keeps libzip from rejecting or normalising hostile names.
        const zip_int64_t index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) {
            // A source that zip_file_add did not take still belongs to the caller, so it is freed
            // here before check throws.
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
        if (member.kind == ZipMember::Kind::symlink) {
            // The octal value is the Unix symlink file type with all permission bits; Unix
            // archivers read it from the high 16 bits of the external attributes.
            const zip_uint32_t mode = 0120777;
            check(zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, mode << 16) == 0, zip, member.name);
        }
    }
    if (zip_close(zip) != 0) {
        // The message is read before zip_discard releases the handle that still holds the error.
        const std::string message = zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error("cannot write " + archive.string() + ": " + message);
    }
    // Patching waits until zip_close because the placeholder appears in both the local header and
    // the central directory, and every occurrence in the file is replaced.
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
    // The search resumes past each replacement, so a `to` that contains `from` is not replaced
    // again. Occurrences inside member data are replaced and counted too.
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return count;
}

namespace {

void put(std::string& out, std::uint64_t value, int width)
{
    // Writes the low `width` bytes in little-endian order: put(out, 0x0403, 2) appends 0x03, then
    // 0x04.
    for (int i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The member's bytes as libzip stores them (raw deflate or as they are) and their CRC-32.
std::pair<std::string, std::uint32_t> packed(const std::string& bytes, bool deflate)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_open_from_source takes ownership of the source it is given, so an extra reference keeps
    // the memory alive past zip_close for the second, read-only open.
    zip_source_keep(memory);
    zip_t* zip = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    check(zip != nullptr, nullptr, "in-memory archive");
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    check(zip_file_add(zip, "x", source, 0) == 0, zip, "x");
    check(zip_set_file_compression(zip, 0, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 6) == 0, zip, "x");
    check(zip_close(zip) == 0, zip, "in-memory archive");
    zip_source_keep(memory); // each open takes one reference
    zip = zip_open_from_source(memory, ZIP_RDONLY, &error);
    check(zip != nullptr, nullptr, "in-memory archive");
    zip_stat_t stat;
    check(zip_stat_index(zip, 0, 0, &stat) == 0, zip, "x");
    // ZIP_FL_COMPRESSED reads the bytes as stored, without inflating them, which is exactly what
    // raw_zip places after its local header.
    zip_file_t* in = zip_fopen_index(zip, 0, ZIP_FL_COMPRESSED);
    check(in != nullptr, zip, "x");
    std::string data(stat.comp_size, '\0');
    // An empty member has nothing to read, so zip_fread is skipped and the length check still
    // passes.
    const zip_int64_t got = data.empty() ? 0 : zip_fread(in, data.data(), data.size());
    zip_fclose(in);
    zip_discard(zip);
    zip_source_free(memory);
    check(got == static_cast<zip_int64_t>(data.size()), nullptr, "x");
    return {data, stat.crc};
}

} // namespace

std::string raw_zip(const std::vector<RawMember>& members, const RawZipOptions& options)
{
    // All ones in a 32-bit size or offset tells a reader to take the value from the zip64 extra
    // field.
    constexpr std::uint32_t FULL32 = 0xffffffff;
    std::string out = options.stub;
    std::string directory;
    for (const RawMember& member : members) {
        const auto [data, crc] = packed(member.bytes, member.deflate);
        const std::uint64_t offset = out.size();
        // Bit 3 says the CRC and sizes follow the data; bit 11 says the name is UTF-8.
        const std::uint16_t flags = (member.descriptor ? 0x0008 : 0) | (member.utf8_flag ? 0x0800 : 0);
        const std::uint16_t method = member.deflate ? 8 : 0;
        std::string local_extra;
        // The local zip64 field holds the two sizes in 16 bytes. With a descriptor they are zero,
        // like the 32-bit fields.
        if (options.zip64) {
            put(local_extra, 0x0001, 2);
            put(local_extra, 16, 2);
            put(local_extra, member.descriptor ? 0 : member.bytes.size(), 8);
            put(local_extra, member.descriptor ? 0 : data.size(), 8);
        }
        put(out, 0x04034b50, 4);
        // Version needed to extract is 4.5 for zip64 and 2.0 otherwise.
        put(out, options.zip64 ? 45 : 20, 2);
        put(out, flags, 2);
        put(out, method, 2);
        put(out, 0, 4); // time and date
        put(out, member.descriptor ? 0 : crc, 4);
        put(out, options.zip64 ? FULL32 : (member.descriptor ? 0 : data.size()), 4);
        put(out, options.zip64 ? FULL32 : (member.descriptor ? 0 : member.bytes.size()), 4);
        put(out, member.name.size(), 2);
        put(out, local_extra.size(), 2);
        out += member.name + local_extra + data;
        // The descriptor's sizes take 8 bytes each when zip64 is on and 4 otherwise, and its
        // signature can be left out.
        if (member.descriptor) {
            if (member.descriptor_signature)
                put(out, 0x08074b50, 4);
            put(out, crc, 4);
            put(out, data.size(), options.zip64 ? 8 : 4);
            put(out, member.bytes.size(), options.zip64 ? 8 : 4);
        }
        std::string extra;
        // The central zip64 field holds the uncompressed size, the compressed size and the local
        // header offset, 24 bytes in all.
        if (options.zip64) {
            put(extra, 0x0001, 2);
            put(extra, 24, 2);
            put(extra, member.bytes.size(), 8);
            put(extra, data.size(), 8);
            put(extra, offset, 8);
        }
        put(directory, 0x02014b50, 4);
        // For "version made by", a high byte of 3 marks Unix, so readers take the mode below from
        // the attributes; the low byte 0x14 is 2.0.
        put(directory, member.unix_mode ? 0x0314 : 0x0014, 2);
        put(directory, options.zip64 ? 45 : 20, 2);
        put(directory, flags, 2);
        put(directory, method, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, options.zip64 ? FULL32 : data.size(), 4);
        put(directory, options.zip64 ? FULL32 : member.bytes.size(), 4);
        put(directory, member.name.size(), 2);
        put(directory, extra.size(), 2);
        put(directory, 0, 2); // comment
        put(directory, 0, 2); // disk
        put(directory, 0, 2); // internal attributes
        put(directory, static_cast<std::uint64_t>(member.unix_mode) << 16, 4);
        put(directory, options.zip64 ? FULL32 : offset, 4);
        directory += member.name + extra;
    }
    const std::uint64_t directory_offset = out.size();
    out += directory;
    // The zip64 end record gives its size after the size field (44), the entry counts, and the
    // directory size and offset. The locator after it points at the record and counts one disk.
    if (options.zip64) {
        const std::uint64_t record = out.size();
        put(out, 0x06064b50, 4);
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, members.size(), 8);
        put(out, members.size(), 8);
        put(out, directory.size(), 8);
        put(out, directory_offset, 8);
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, record, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 4); // disks
    // The 0xffff counts and the all-ones size and offset send a reader on to the zip64 records.
    put(out, options.zip64 ? 0xffff : members.size(), 2);
    put(out, options.zip64 ? 0xffff : members.size(), 2);
    put(out, options.zip64 ? FULL32 : directory.size(), 4);
    put(out, options.zip64 ? FULL32 : directory_offset, 4);
    put(out, options.comment.size(), 2);
    out += options.comment;
    return out;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    if (!fs::exists(root))
        return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Keys use "/" separators on every platform through Qt's conversion, so tests compare the
        // same text everywhere.
        const std::string key = QDir::fromNativeSeparators(to_qstring(fs::relative(it->path(), root))).toStdString();
        // The link test comes first because is_directory follows links. Recursion below the entry
        // is disabled, so only the link itself is recorded.
        if (it->is_symlink()) {
            out[key] = "<link " + to_qstring(fs::read_symlink(it->path())).toStdString() + ">";
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            out[key] = "<dir>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[key].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

std::map<std::string, std::string> game_files(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files = snapshot(root);
    // Drops every entry whose relative path starts with that prefix: the kept folder itself and
    // everything below it.
    std::erase_if(files,
                  [](const auto& file) { return QString::fromStdString(file.first).startsWith(".emberhollow-kept"); });
    return files;
}

ZipDirectory directory_of(const std::string& archive)
{
    // Only the last ZIP_TAIL_READ bytes, or the whole archive when it is smaller, are searched for
    // the directory's offset. The directory is then parsed from that offset to the end.
    const std::size_t tail_size = std::min(archive.size(), ZIP_TAIL_READ);
    const std::uint64_t tail_offset = archive.size() - tail_size;
    const std::uint64_t offset =
        locate_zip_directory(std::string_view(archive).substr(tail_offset), tail_offset, archive.size());
    return read_zip_directory(archive.substr(offset), offset, archive.size());
}

std::string noise(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // A linear congruential generator seeded from `seed`. Each byte keeps bits 16 to 23 of the
    // state, so the same seed and size always give the same bytes.
    unsigned state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}
