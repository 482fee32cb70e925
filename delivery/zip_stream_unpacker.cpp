/*
 * Checks and unpacks a zip archive that arrives as a stream, in one pass in local-offset order,
 * against a central directory read earlier. feed() drives a stage machine: gap skips bytes up to
 * the next local header, header collects and compares that header, data inflates or copies the
 * member while counting its size and CRC-32, descriptor checks a trailing data descriptor, and
 * directory compares the tail with the saved end bytes. position_ holds the archive offset across
 * calls, so blocks may split anywhere, even inside a header. Output goes through a 64 KiB buffer
 * to an unbuffered FILE, and finish() must be called after the last byte.
 */
#include "zip_stream_unpacker.h"

#include "file_open.h"
#include "path_text.h"
#include "transfer_sink.h"
#include "zip_format.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

using namespace zip_format;

namespace {

// Measured for the file extraction: 64 KiB writes stay in the CPU cache.
constexpr std::size_t WRITE_BLOCK_SIZE = 65536;
// Opening signature of a data descriptor; the descriptor is also accepted without it.
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;

std::string write_error(const fs::path& path)
{
    // errno is saved first so that the path conversion below cannot replace it before strerror
    // reads it.
    const int code = errno;
    return "Cannot write " + to_qstring(path).toStdString() + ": " + std::strerror(code);
}

} // namespace

ZipStreamUnpacker::ZipStreamUnpacker(const ZipDirectory& directory, std::vector<fs::path> outputs)
    : directory_(directory)
    , outputs_(std::move(outputs))
    , inflater_(std::make_unique<z_stream_s>())
    , out_buffer_(WRITE_BLOCK_SIZE)
{
    // One path per entry: entries beyond the given list get an empty path and are only checked.
    outputs_.resize(directory_.entries.size());
    for (std::size_t i = 0; i < directory_.entries.size(); ++i)
        order_.push_back(i);
    // The stable sort keeps directory order for entries that share an offset; the second of such a
    // pair is then refused as overlapping.
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        return directory_.entries[a].local_offset < directory_.entries[b].local_offset;
    });
}

ZipStreamUnpacker::~ZipStreamUnpacker()
{
    if (inflater_ready_)
        inflateEnd(inflater_.get());
    if (out_)
        std::fclose(out_);
}

void ZipStreamUnpacker::_refuse(const std::string& what) const
{
    throw TransferRefused(what);
}

std::uint64_t ZipStreamUnpacker::_next_start() const
{
    // Once every member is read this is the directory's offset, so the gap before the directory is
    // skipped in the same way as gaps between members.
    return next_ < order_.size() ? directory_.entries[order_[next_]].local_offset : directory_.offset;
}

// Where the part after the current member starts.
std::uint64_t ZipStreamUnpacker::_limit() const
{
    // This is the bound that the current member's data and descriptor must fit before.
    return next_ + 1 < order_.size() ? directory_.entries[order_[next_ + 1]].local_offset : directory_.offset;
}

void ZipStreamUnpacker::feed(const char* data, std::size_t size)
{
    while (size > 0) {
        switch (stage_) {
        case Stage::gap: {
            const std::uint64_t start = _next_start();
            // A start behind position_ means the previous member's bytes ran into this one.
            if (start < position_)
                _refuse("The archive's members overlap.");
            // Skips at most what this block holds; e.g. next start 100, position_ 40 and a block
            // of 30 bytes: all 30 are skipped and the gap continues in the next block.
            const std::uint64_t skip = std::min<std::uint64_t>(start - position_, size);
            data += skip;
            size -= static_cast<std::size_t>(skip);
            position_ += skip;
            if (position_ == start) {
                // With every member read, start is the directory's offset and the rest of the
                // stream is compared with the saved bytes.
                if (next_ < order_.size())
                    _start_member();
                else
                    stage_ = Stage::directory;
            }
            break;
        }
        case Stage::header:
            _take_header(data, size);
            break;
        case Stage::data:
            _take_data(data, size);
            break;
        case Stage::descriptor:
            _take_descriptor(data, size);
            break;
        case Stage::directory: {
            // The saved end bytes begin at directory_.offset, so this is the index into them.
            const std::uint64_t at = position_ - directory_.offset;
            // The comparison is written as a subtraction so that it cannot overflow; more bytes
            // than were saved means the stream runs past the archive's end.
            if (size > directory_.end_bytes.size() - at)
                _refuse("The archive is longer than its directory says.");
            if (std::memcmp(data, directory_.end_bytes.data() + at, size) != 0)
                _refuse("The archive's end does not match the directory read before.");
            position_ += size;
            size = 0;
            break;
        }
        }
    }
}

void ZipStreamUnpacker::_start_member()
{
    stage_ = Stage::header;
    // A header is read in two rounds: first the fixed part, then the name and extra fields, whose
    // lengths only the fixed part gives.
    header_.clear();
    header_need_ = LOCAL_HEADER_SIZE;
}

bool ZipStreamUnpacker::_gather(const char*& data, std::size_t& size)
{
    // Takes only what is missing, so bytes that belong to the next stage stay in data for the loop
    // in feed().
    const std::size_t take = std::min(size, header_need_ - header_.size());
    header_.append(data, take);
    data += take;
    size -= take;
    position_ += take;
    return header_.size() == header_need_;
}

void ZipStreamUnpacker::_take_header(const char*& data, std::size_t& size)
{
    if (!_gather(data, size))
        return;
    const std::size_t index = order_[next_];
    const ZipDirectoryEntry& entry = directory_.entries[index];
    const std::string mismatch =
        "The archive's local header for " + entry.name + " does not match its central directory.";
    // First round: the lengths at offsets 26 and 28 extend header_need_, and if those bytes have
    // not arrived yet a later feed() finishes them through _gather.
    if (header_need_ == LOCAL_HEADER_SIZE) {
        if (le(header_, 0, 4) != LOCAL_SIGNATURE)
            _refuse(mismatch);
        header_need_ += le(header_, 26, 2) + le(header_, 28, 2);
        if (header_.size() < header_need_)
            return;
    }
    const auto flags = static_cast<std::uint16_t>(le(header_, 6, 2));
    const std::size_t name_length = le(header_, 26, 2);
    // Name, method and descriptor flag must match the directory entry, and any encrypted member is
    // refused.
    if (header_.compare(LOCAL_HEADER_SIZE, name_length, entry.name) != 0 || le(header_, 8, 2) != entry.method ||
        (flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0 ||
        (flags & FLAG_DESCRIPTOR) != (entry.flags & FLAG_DESCRIPTOR))
        _refuse(mismatch);
    std::uint64_t compressed = le(header_, 18, 4);
    std::uint64_t size_field = le(header_, 22, 4);
    zip64_local_ = false;
    const std::size_t extra_end = header_.size();
    // Walks the extra fields and stops at one whose length runs past the header; a zip64 field
    // replaces only sizes whose 32-bit field is all ones, uncompressed size first.
    for (std::size_t at = LOCAL_HEADER_SIZE + name_length; at + 4 <= extra_end;) {
        const std::size_t id = le(header_, at, 2);
        const std::size_t length = le(header_, at + 2, 2);
        if (at + 4 + length > extra_end)
            break;
        if (id == ZIP64_EXTRA) {
            zip64_local_ = true;
            std::size_t field = at + 4;
            for (std::uint64_t* value : {&size_field, &compressed}) {
                if (*value == FULL32 && field + 8 <= at + 4 + length) {
                    *value = le(header_, field, 8);
                    field += 8;
                }
            }
        }
        at += 4 + length;
    }
    // With a descriptor, the local CRC and sizes are left to the descriptor check instead.
    if (!(flags & FLAG_DESCRIPTOR) &&
        (le(header_, 14, 4) != entry.crc32 || compressed != entry.compressed_size || size_field != entry.size))
        _refuse(mismatch);
    // The data must end at or before the next header or the directory; e.g. position_ 130, limit
    // 1000 and compressed size 900 leave 870 bytes, so it is refused.
    const std::uint64_t limit = _limit();
    if (position_ > limit || limit - position_ < entry.compressed_size)
        _refuse("The archive's members overlap.");

    data_left_ = entry.compressed_size;
    written_ = 0;
    crc_ = 0;
    stream_ended_ = false;
    // One inflater serves every member: it is initialised once for raw deflate (negative window
    // bits, no zlib header) and reset for each later member.
    if (entry.method == METHOD_DEFLATE) {
        if (!inflater_ready_) {
            *inflater_ = z_stream_s{};
            if (inflateInit2(inflater_.get(), -MAX_WBITS) != Z_OK)
                throw LauncherError("Cannot start the inflater.");
            inflater_ready_ = true;
        } else if (inflateReset(inflater_.get()) != Z_OK) {
            throw LauncherError("Cannot start the inflater.");
        }
    }
    out_path_ = outputs_[index];
    if (!out_path_.empty()) {
        out_ = open_file(out_path_, "wb");
        if (!out_)
            throw LauncherError(write_error(out_path_));
        // Unbuffered, since out_buffer_ already gathers 64 KiB for each write.
        std::setvbuf(out_, nullptr, _IONBF, 0);
    }
    out_fill_ = 0;
    stage_ = Stage::data;
    // A member with no data bytes gets no further call in the data stage, so it is finished here
    // at once.
    if (data_left_ == 0)
        _take_data(data, size);
}

void ZipStreamUnpacker::_take_data(const char*& data, std::size_t& size)
{
    const ZipDirectoryEntry& entry = directory_.entries[order_[next_]];
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, data_left_));
    if (entry.method == METHOD_DEFLATE)
        _inflate(data, take);
    else
        _emit(data, take);
    data += take;
    size -= take;
    position_ += take;
    data_left_ -= take;
    if (data_left_ > 0)
        return;
    // Deflate data that ran out before the stream's end marker is refused.
    if (entry.method == METHOD_DEFLATE && !stream_ended_)
        _refuse("The archive's data for " + entry.name + " is damaged.");
    if (written_ != entry.size || crc_ != entry.crc32)
        _refuse("The archive's data for " + entry.name + " does not match its central directory.");
    _close_output();
    if (!(entry.flags & FLAG_DESCRIPTOR)) {
        _end_member();
        return;
    }
    // The descriptor's length is whatever is left before the next header: 12 or 20 bytes unsigned,
    // 16 or 24 with the signature, where 20 and 24 carry 8-byte sizes.
    const std::uint64_t length = _limit() - position_;
    if (length != 12 && length != 16 && length != 20 && length != 24)
        _refuse("The archive's data descriptor for " + entry.name + " does not match its central directory.");
    header_.clear();
    header_need_ = static_cast<std::size_t>(length);
    stage_ = Stage::descriptor;
}

void ZipStreamUnpacker::_take_descriptor(const char*& data, std::size_t& size)
{
    if (!_gather(data, size))
        return;
    const ZipDirectoryEntry& entry = directory_.entries[order_[next_]];
    // e.g. 24 bytes: the signature, the CRC at 4, then sizes at 8 and 16 that are 8 bytes each.
    const bool signed_form = header_.size() == 16 || header_.size() == 24;
    const std::size_t at = signed_form ? 4 : 0;
    const std::size_t width = header_.size() - at == 20 ? 8 : 4;
    if ((signed_form && le(header_, 0, 4) != DESCRIPTOR_SIGNATURE) || le(header_, at, 4) != entry.crc32 ||
        le(header_, at + 4, width) != entry.compressed_size || le(header_, at + 4 + width, width) != entry.size)
        _refuse("The archive's data descriptor for " + entry.name + " does not match its central directory.");
    _end_member();
}

void ZipStreamUnpacker::_end_member()
{
    ++next_;
    stage_ = Stage::gap;
}

void ZipStreamUnpacker::_inflate(const char* data, std::size_t size)
{
    const ZipDirectoryEntry& entry = directory_.entries[order_[next_]];
    z_stream_s& z = *inflater_;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    // Loops until this block's input is used and, while the stream has not ended, until inflate
    // stops producing; input left after the end marker is refused.
    while (z.avail_in > 0 || !stream_ended_) {
        if (stream_ended_)
            _refuse("The archive's data for " + entry.name + " is damaged.");
        z.next_out = reinterpret_cast<Bytef*>(out_buffer_.data() + out_fill_);
        z.avail_out = static_cast<uInt>(out_buffer_.size() - out_fill_);
        const uInt room = z.avail_out;
        const int result = ::inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            stream_ended_ = true;
        else if (result != Z_OK && result != Z_BUF_ERROR)
            _refuse("The archive's data for " + entry.name + " is damaged.");
        const std::size_t produced = room - z.avail_out;
        _count(out_buffer_.data() + out_fill_, produced);
        out_fill_ += produced;
        if (out_fill_ == out_buffer_.size())
            _flush();
        // With the input used up and no output produced, inflate needs the next block.
        if (produced == 0 && z.avail_in == 0)
            break;
    }
}

void ZipStreamUnpacker::_emit(const char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t take = std::min(size, out_buffer_.size() - out_fill_);
        std::memcpy(out_buffer_.data() + out_fill_, data, take);
        _count(out_buffer_.data() + out_fill_, take);
        out_fill_ += take;
        data += take;
        size -= take;
        if (out_fill_ == out_buffer_.size())
            _flush();
    }
}

// Counts unpacked bytes as they appear, so a member that unpacks beyond its size stops at once.
void ZipStreamUnpacker::_count(const char* data, std::size_t size)
{
    const ZipDirectoryEntry& entry = directory_.entries[order_[next_]];
    // Compared as remaining room, which cannot underflow because written_ only grows after passing
    // this check.
    if (size > entry.size - written_)
        _refuse("The archive's data for " + entry.name + " does not match its central directory.");
    written_ += size;
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size));
}

void ZipStreamUnpacker::_flush()
{
    // With no open file the buffer is simply emptied, which is how entries that are only checked
    // are handled.
    if (out_ && out_fill_ > 0 && std::fwrite(out_buffer_.data(), 1, out_fill_, out_) != out_fill_)
        throw LauncherError(write_error(out_path_));
    out_fill_ = 0;
}

void ZipStreamUnpacker::_close_output()
{
    _flush();
    if (!out_)
        return;
    std::FILE* file = out_;
    // out_ is cleared before fclose so that the destructor never closes the file again, even when
    // this throws.
    out_ = nullptr;
    if (std::fclose(file) != 0)
        throw LauncherError(write_error(out_path_));
}

void ZipStreamUnpacker::finish()
{
    // The stage shows every member was read; the position shows the tail reached the size the
    // directory reports.
    if (position_ != directory_.archive_size || stage_ != Stage::directory)
        _refuse("The archive ended before its last byte.");
}
