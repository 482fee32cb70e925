/*
 * Checks and unpacks one zip member as its bytes stream in, against what the directory or an index
 * says it should be. ZipMemberReader moves through stages: header gathers the 30-byte local header
 * plus name and extra field and compares them with ExpectedMember; data stores or inflates exactly
 * compressed_size bytes, counting size, CRC-32 and an optional SHA-256 while output goes to the
 * Output callback in 64 KiB blocks; descriptor checks the bytes that the member's room leaves
 * after the data. feed takes the stream in any split, and finish must follow to confirm the member
 * ended. zip_descriptor_length and expected_member serve callers working from the directory.
 */
#include "zip_member_reader.h"

#include "transfer_sink.h"
#include "zip_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace zip_format;

namespace {

// Measured for extraction: 64 KiB writes stay in the CPU cache.
constexpr std::size_t OUTPUT_BLOCK = 65536;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;

// A data descriptor is an optional 4-byte signature, the CRC-32, then the compressed and unpacked
// sizes of 4 or 8 bytes each, giving lengths 12, 16, 20 or 24.
struct DescriptorForm {
    bool signature;
    bool wide;
    std::size_t length() const { return (signature ? 4 : 0) + 4 + 2 * (wide ? 8 : 4); }
};

// After the optional signature the CRC and both sizes must all equal the expected ones; too few
// bytes, or a wrong signature when one is expected, means no match.
bool descriptor_matches(std::string_view bytes, const DescriptorForm& form, const ExpectedMember& expected)
{
    const std::size_t width = form.wide ? 8 : 4;
    const std::size_t at = form.signature ? 4 : 0;
    if (bytes.size() < form.length() || (form.signature && le(bytes, 0, 4) != DESCRIPTOR_SIGNATURE))
        return false;
    return le(bytes, at, 4) == expected.crc32 && le(bytes, at + 4, width) == expected.compressed_size &&
           le(bytes, at + 4 + width, width) == expected.size;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// Tries the four descriptor forms and returns the length of the first that matches, the 8-byte
// sizes first when zip64_first is set; order matters where more than one form could match the same
// bytes.
std::uint64_t zip_descriptor_length(std::string_view after, const ExpectedMember& expected, bool zip64_first)
{
    const DescriptorForm narrow[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    const DescriptorForm wide[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const DescriptorForm& form : zip64_first ? wide : narrow) {
        if (descriptor_matches(after, form, expected))
            return form.length();
    }
    throw TransferRefused("The archive's data descriptor for " + expected.name + " does not match its directory.");
}

// The directory's descriptor flag becomes the flag the local header must carry; fields not set
// here keep ExpectedMember's defaults.
ExpectedMember expected_member(const ZipDirectoryEntry& entry)
{
    ExpectedMember expected;
    expected.name = entry.name;
    expected.method = entry.method;
    expected.descriptor = (entry.flags & zip_format::FLAG_DESCRIPTOR) != 0;
    expected.crc32 = entry.crc32;
    expected.compressed_size = entry.compressed_size;
    expected.size = entry.size;
    return expected;
}

// Hashing runs when asked for or when a SHA-256 is expected; header_need_ starts at the fixed
// header size and grows once the name and extra lengths are read.
ZipMemberReader::ZipMemberReader(ExpectedMember expected, std::string against, Output output, bool hash)
    : expected_(std::move(expected))
    , against_(std::move(against))
    , output_(std::move(output))
    , hash_(hash || !expected_.sha256.empty())
    , header_need_(LOCAL_HEADER_SIZE)
{
    if (hash_)
        sha_ = std::make_unique<Sha256>();
}

// inflateEnd is called only when an inflater was started.
ZipMemberReader::~ZipMemberReader()
{
    if (inflater_)
        inflateEnd(inflater_.get());
}

void ZipMemberReader::_refuse_header() const
{
    throw TransferRefused("The archive's local header for " + expected_.name + " does not match " + against_ + ".");
}

void ZipMemberReader::_refuse_data() const
{
    throw TransferRefused("The archive's data for " + expected_.name + " does not match " + against_ + ".");
}

// Each stage takes what it needs from the remaining bytes and returns how many it used; bytes
// after the member's end stay unused, and the return value tells the caller where they begin.
// taken_ counts every byte used, for finish's exact-room check.
std::size_t ZipMemberReader::feed(const char* data, std::size_t size)
{
    std::size_t used = 0;
    while (used < size && stage_ != Stage::done) {
        std::size_t took = 0;
        switch (stage_) {
        case Stage::header:
            took = _take_header(data + used, size - used);
            break;
        case Stage::data:
            took = _take_data(data + used, size - used);
            break;
        case Stage::descriptor:
            took = _take_descriptor(data + used, size - used);
            break;
        case Stage::done:
            break;
        }
        used += took;
        taken_ += took;
    }
    // A member without data ends with its header, before any further byte arrives.
    if (stage_ == Stage::data && data_left_ == 0)
        _end_data();
    return used;
}

// Refuses a stream that stopped before the member's end, and with exact set, one whose consumed
// bytes differ from the room.
void ZipMemberReader::finish() const
{
    if (stage_ != Stage::done)
        throw TransferRefused("The archive ended inside " + expected_.name + ".");
    if (expected_.exact && taken_ != expected_.room)
        _refuse_header();
}

std::size_t ZipMemberReader::_take_header(const char* data, std::size_t size)
{
    // The first pass collects up to 30 bytes; once they are there, the name length at offset 26
    // and extra length at 28 extend the need, and later calls fill the rest. Example: a name of 8
    // bytes and an extra field of 20 raise the need to 58.
    const std::size_t take = std::min(size, header_need_ - header_.size());
    header_.append(data, take);
    if (header_.size() < header_need_)
        return take;
    if (header_need_ == LOCAL_HEADER_SIZE) {
        if (le(header_, 0, 4) != LOCAL_SIGNATURE)
            _refuse_header();
        header_need_ += le(header_, 26, 2) + le(header_, 28, 2);
        if (header_.size() < header_need_)
            return take;
    }
    _check_header();
    return take;
}

void ZipMemberReader::_check_header()
{
    // Local header offsets: flags at 6, method at 8, CRC at 14, compressed size at 18, unpacked
    // size at 22.
    const auto flags = static_cast<std::uint16_t>(le(header_, 6, 2));
    const std::size_t name_length = le(header_, 26, 2);
    local_descriptor_ = (flags & FLAG_DESCRIPTOR) != 0;
    // The name must match byte for byte and in length, the method must equal the expected one and
    // be stored or deflate, no encryption flag may be set, and a descriptor flag given by the
    // directory must agree with the local one.
    if (header_.compare(LOCAL_HEADER_SIZE, name_length, expected_.name) != 0 || name_length != expected_.name.size() ||
        le(header_, 8, 2) != expected_.method ||
        (expected_.method != METHOD_STORE && expected_.method != METHOD_DEFLATE) ||
        (flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0 ||
        (expected_.descriptor && *expected_.descriptor != local_descriptor_))
        _refuse_header();
    // A stored member's data is its content, so both sizes must be equal.
    if (expected_.method == METHOD_STORE && expected_.size != expected_.compressed_size)
        _refuse_header();

    std::uint64_t compressed = le(header_, 18, 4);
    std::uint64_t size = le(header_, 22, 4);
    // Walks the extra field as id, length, data records, stopping at one that runs past the
    // header. In the zip64 record an 8-byte value appears only for each field whose 32-bit value
    // is all ones, unpacked size first, then compressed. Example: size FULL32 and compressed 1000
    // take only the size from the record's first 8 bytes.
    for (std::size_t at = LOCAL_HEADER_SIZE + name_length; at + 4 <= header_.size();) {
        const std::size_t id = le(header_, at, 2);
        const std::size_t length = le(header_, at + 2, 2);
        if (at + 4 + length > header_.size())
            break;
        if (id == ZIP64_EXTRA) {
            zip64_ = true;
            std::size_t field = at + 4;
            for (std::uint64_t* value : {&size, &compressed}) {
                if (*value == FULL32 && field + 8 <= at + 4 + length) {
                    *value = le(header_, field, 8);
                    field += 8;
                }
            }
        }
        at += 4 + length;
    }
    // With a data descriptor the local header's CRC and sizes need not be filled in, so they are
    // compared only without one.
    if (!local_descriptor_ &&
        (le(header_, 14, 4) != expected_.crc32 || compressed != expected_.compressed_size || size != expected_.size))
        _refuse_header();
    // The room must hold the header and the compressed data. Example: a room of 100 with a 58-byte
    // header and 50 compressed bytes is refused as overlapping.
    const std::uint64_t head = header_.size();
    if (expected_.room != ExpectedMember::NO_ROOM &&
        (head > expected_.room || expected_.room - head < expected_.compressed_size))
        throw TransferRefused("The archive's members overlap.");

    data_left_ = expected_.compressed_size;
    if (expected_.method == METHOD_DEFLATE) {
        inflater_ = std::make_unique<z_stream_s>();
        *inflater_ = z_stream_s{};
        // Negative window bits select raw deflate without the zlib wrapper, the form in which zip
        // members hold it.
        if (inflateInit2(inflater_.get(), -MAX_WBITS) != Z_OK) {
            inflater_.reset();
            throw LauncherError("Cannot start the inflater.");
        }
    }
    buffer_ = std::make_unique<PageBuffer>(OUTPUT_BLOCK);
    stage_ = Stage::data;
}

std::size_t ZipMemberReader::_take_data(const char* data, std::size_t size)
{
    // At most data_left_ bytes are taken, leaving what follows for the descriptor or the next
    // member.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, data_left_));
    if (expected_.method == METHOD_DEFLATE)
        _inflate(data, take);
    else
        _produce(data, take);
    data_left_ -= take;
    if (data_left_ == 0)
        _end_data();
    return take;
}

// The deflate stream must end exactly where the compressed data does; then the buffered output is
// flushed and the unpacked size, CRC-32 and SHA-256 are checked.
void ZipMemberReader::_end_data()
{
    if (inflater_ && !stream_ended_)
        throw TransferRefused("The archive's data for " + expected_.name + " is damaged.");
    _flush();
    if (written_ != expected_.size)
        _refuse_data();
    if (crc_ != expected_.crc32)
        throw TransferRefused("CRC-32 mismatch for " + expected_.name + " (download corrupted).");
    if (sha_) {
        digest_ = sha_->hex_digest();
        // The expected SHA-256 is lowercased before it is compared with the digest.
        if (!expected_.sha256.empty() && digest_ != lower(expected_.sha256))
            throw TransferRefused("SHA256 mismatch for " + expected_.name + " (download corrupted or tampered).");
    }
    buffer_.reset();
    const std::uint64_t used = header_.size() + expected_.compressed_size;
    // Without a room, or without a local descriptor flag, the member ends with its data; with
    // exact set, header and data must then fill the room exactly.
    if (expected_.room == ExpectedMember::NO_ROOM || !local_descriptor_) {
        if (expected_.exact && used != expected_.room)
            _refuse_header();
        stage_ = Stage::done;
        return;
    }
    // The room's bytes after the data are the descriptor, so only 0 or one of the four descriptor
    // lengths is allowed. Example: a room of 1074, a 58-byte header and 1000 compressed bytes
    // leave 16, a signed descriptor with 4-byte sizes.
    const std::uint64_t length = expected_.room - used;
    // An index built from the directory alone ends a member with its data: its descriptor is not asked for.
    if (length != 0 && length != 12 && length != 16 && length != 20 && length != 24)
        throw TransferRefused("The archive's data descriptor for " + expected_.name + " does not match " + against_ +
                              ".");
    header_.clear();
    header_need_ = static_cast<std::size_t>(length);
    stage_ = length == 0 ? Stage::done : Stage::descriptor;
}

std::size_t ZipMemberReader::_take_descriptor(const char* data, std::size_t size)
{
    const std::size_t take = std::min(size, header_need_ - header_.size());
    header_.append(data, take);
    if (header_.size() < header_need_)
        return take;
    // The form follows from the length: 16 and 24 carry the signature, 20 and 24 the 8-byte sizes.
    const bool signature = header_.size() == 16 || header_.size() == 24;
    const bool wide = header_.size() >= 20;
    if (!descriptor_matches(header_, {signature, wide}, expected_))
        throw TransferRefused("The archive's data descriptor for " + expected_.name + " does not match " + against_ +
                              ".");
    stage_ = Stage::done;
    return take;
}

// Inflates into the buffer at the fill mark until the input is used up and no more output comes,
// or the stream ends. Z_BUF_ERROR only means no progress is possible yet, so it waits for the next
// feed; input left after the stream's end is damage.
void ZipMemberReader::_inflate(const char* data, std::size_t size)
{
    z_stream_s& z = *inflater_;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    while (z.avail_in > 0 || !stream_ended_) {
        if (stream_ended_)
            throw TransferRefused("The archive's data for " + expected_.name + " is damaged.");
        z.next_out = reinterpret_cast<Bytef*>(buffer_->data() + fill_);
        z.avail_out = static_cast<uInt>(buffer_->size() - fill_);
        const uInt room = z.avail_out;
        const int result = ::inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            stream_ended_ = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            throw TransferRefused("The archive's data for " + expected_.name + " is damaged.");
        const std::size_t produced = room - z.avail_out;
        // With null data, the bytes inflate already put at the fill mark are counted and hashed.
        _produce(nullptr, produced);
        if (produced == 0 && z.avail_in == 0)
            break;
    }
}

// Counts unpacked bytes as they appear, so a member that unpacks beyond its size stops at once. `data` null: the
// bytes are already in the buffer at the fill mark.
void ZipMemberReader::_produce(const char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t take = std::min(size, buffer_->size() - fill_);
        char* at = buffer_->data() + fill_;
        if (data) {
            std::memcpy(at, data, take);
            data += take;
        }
        // written_ never exceeds expected.size, so the subtraction can't wrap, and a member
        // unpacking past its size is refused at its first extra bytes.
        if (take > expected_.size - written_)
            _refuse_data();
        written_ += take;
        // CRC-32 and SHA-256 run over the buffered bytes in stream order.
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(at), take));
        if (sha_)
            sha_->update(at, take);
        fill_ += take;
        size -= take;
        // A full buffer is flushed at once, so the next copy or inflate always has room.
        if (fill_ == buffer_->size())
            _flush();
    }
}

void ZipMemberReader::_flush()
{
    // Without an output the bytes are only counted and hashed; the fill mark is reset either way.
    if (fill_ > 0 && output_)
        output_(buffer_->data(), fill_);
    fill_ = 0;
}
