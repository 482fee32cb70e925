/*
 * Checks a zip archive that arrives as one ordered byte stream against a central directory read
 * beforehand, and can write each member to a file. Entry indices are ordered by local header
 * offset. feed then moves through three stages: it skips gap bytes up to the next local header,
 * then feeds a fresh ZipMemberReader until that reader completes, and after the last member it
 * compares every byte from the directory's offset with the directory's saved end bytes. An output
 * file opens when its member starts and closes when it ends, so at most one is open at a time.
 */
#include "zip_stream_unpacker.h"

#include "file_open.h"
#include "path_text.h"
#include "transfer_sink.h"
#include "zip_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

std::string write_error(const fs::path& path)
{
    const std::error_code code(errno, std::generic_category());
    return "Cannot write " + to_qstring(path).toStdString() + ": " + code.message();
}

} // namespace

ZipStreamUnpacker::ZipStreamUnpacker(const ZipDirectory& directory, std::vector<fs::path> outputs)
    : directory_(directory)
    , outputs_(std::move(outputs))
{
    // Entries beyond the given paths get empty ones, so they are only checked, and outputs_[index]
    // never runs past the vector.
    outputs_.resize(directory_.entries.size());
    for (std::size_t i = 0; i < directory_.entries.size(); ++i)
        order_.push_back(i);
    // An entry sharing another's offset sorts after it and then fails the overlap check, because
    // position_ has passed that offset.
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        return directory_.entries[a].local_offset < directory_.entries[b].local_offset;
    });
}

ZipStreamUnpacker::~ZipStreamUnpacker()
{
    if (out_)
        std::fclose(out_);
}

std::uint64_t ZipStreamUnpacker::_next_start() const
{
    return next_ < order_.size() ? directory_.entries[order_[next_]].local_offset : directory_.offset;
}

// Where the part after the current member starts.
std::uint64_t ZipStreamUnpacker::_limit() const
{
    // For members at 0 and 800 with the directory at 1500, the limits are 800 and 1500.
    return next_ + 1 < order_.size() ? directory_.entries[order_[next_ + 1]].local_offset : directory_.offset;
}

void ZipStreamUnpacker::feed(const char* data, std::size_t size)
{
    while (size > 0) {
        switch (stage_) {
        case Stage::gap: {
            const std::uint64_t start = _next_start();
            // This happens when the previous member's bytes ran past this local header.
            if (start < position_)
                throw TransferRefused("The archive's members overlap.");
            const std::uint64_t skip = std::min<std::uint64_t>(start - position_, size);
            data += skip;
            size -= static_cast<std::size_t>(skip);
            position_ += skip;
            if (position_ == start) {
                if (next_ < order_.size())
                    _start_member();
                else
                    stage_ = Stage::directory;
            }
            break;
        }
        case Stage::member: {
            // The reader takes only its member's bytes, so whatever follows stays in the block for
            // the gap stage.
            const std::size_t took = reader_->feed(data, size);
            data += took;
            size -= took;
            position_ += took;
            if (reader_->complete())
                _end_member();
            break;
        }
        case Stage::directory: {
            const std::uint64_t at = position_ - directory_.offset;
            // `at` is the offset into the saved directory bytes, and the block may hold no more
            // than what is left of them.
            if (size > directory_.end_bytes.size() - at)
                throw TransferRefused("The archive is longer than its directory says.");
            if (std::memcmp(data, directory_.end_bytes.data() + at, size) != 0)
                throw TransferRefused("The archive's end does not match the directory read before.");
            position_ += size;
            size = 0;
            break;
        }
        }
    }
    // A member whose header ends the block and that holds no data is complete already.
    if (stage_ == Stage::member && reader_->complete())
        _end_member();
}

void ZipStreamUnpacker::_start_member()
{
    const std::size_t index = order_[next_];
    const ZipDirectoryEntry& entry = directory_.entries[index];
    ExpectedMember expected = expected_member(entry);
    const std::uint64_t limit = _limit();
    if (limit < entry.local_offset)
        throw TransferRefused("The archive's members overlap.");
    expected.room = limit - entry.local_offset;
    out_path_ = outputs_[index];
    ZipMemberReader::Output output;
    if (!out_path_.empty()) {
        out_ = open_file(out_path_, "wb");
        if (!out_)
            throw LauncherError(write_error(out_path_));
        // With no buffering, a write failure surfaces from the fwrite that caused it rather than
        // later at close.
        std::setvbuf(out_, nullptr, _IONBF, 0);
        output = [this](const char* bytes, std::size_t count) {
            if (std::fwrite(bytes, 1, count, out_) != count)
                throw LauncherError(write_error(out_path_));
        };
    }
    reader_ = std::make_unique<ZipMemberReader>(std::move(expected), "its central directory", std::move(output));
    stage_ = Stage::member;
}

void ZipStreamUnpacker::_end_member()
{
    reader_.reset();
    _close_output();
    ++next_;
    stage_ = Stage::gap;
}

void ZipStreamUnpacker::_close_output()
{
    if (!out_)
        return;
    // out_ is cleared before fclose, so the destructor never closes this FILE again, even when the
    // close fails and this throws.
    std::FILE* file = out_;
    out_ = nullptr;
    if (std::fclose(file) != 0)
        throw LauncherError(write_error(out_path_));
}

void ZipStreamUnpacker::finish()
{
    if (position_ != directory_.archive_size || stage_ != Stage::directory)
        throw TransferRefused("The archive ended before its last byte.");
}
