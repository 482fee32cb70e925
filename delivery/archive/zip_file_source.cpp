/*
 * Gives libzip a read-only source over a stdio file read in 64 KiB blocks, and opens archives
 * through it. open_zip_for_reading builds a heap BlockReader that owns the file, registers
 * block_source as the libzip callback for it, and opens the archive from that source; from then on
 * the reader is released only through the callback's FREE command. BlockReader keeps one cached
 * block and serves each read from it, going to the file only when the read position leaves that
 * block, so libzip's small seeks and reads inside a block cost no system calls.
 */
#include "zip_file_source.h"

#include "file_open.h"
#include "launcher_error.h"
#include "page_buffer.h"
#include "path_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Small enough to stay in the CPU cache between the read and the copy out; larger blocks measured slower.
constexpr std::size_t READ_BLOCK_SIZE = 65536;

// size is the archive's length and position libzip's read position; block_start and block_length
// say which file bytes the block holds, a block_length of 0 meaning none.
struct BlockReader {
    std::FILE* file = nullptr;
    zip_uint64_t size = 0;
    zip_uint64_t position = 0;
    PageBuffer block{READ_BLOCK_SIZE};
    zip_uint64_t block_start = 0;
    std::size_t block_length = 0;
    zip_error_t error;

    // Seeks to `at` and reads up to one block. A short block at the end of the file is accepted;
    // an empty one without a stream error means end of file. Failures go into error, which the
    // ERROR command hands to libzip.
    bool fill(zip_uint64_t at)
    {
#ifdef _WIN32
        const bool seeked = _fseeki64(file, static_cast<__int64>(at), SEEK_SET) == 0;
#else
        const bool seeked = fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
        if (!seeked) {
            zip_error_set(&error, ZIP_ER_SEEK, errno);
            return false;
        }
        block_start = at;
        block_length = std::fread(block.data(), 1, block.size(), file);
        if (block_length == 0 && std::ferror(file)) {
            zip_error_set(&error, ZIP_ER_READ, errno);
            return false;
        }
        return true;
    }

    // Copies from the cached block, refilling it whenever position falls outside it, and never
    // reads past size. Example: with a block at 0 of 65536 bytes, position 65000 and 1000 wanted,
    // 536 bytes come from this block, then fill(65536) supplies the other 464.
    zip_int64_t read(char* out, zip_uint64_t wanted)
    {
        zip_uint64_t done = 0;
        while (done < wanted && position < size) {
            if (position < block_start || position >= block_start + block_length) {
                if (!fill(position))
                    return -1;
                // The file holds fewer bytes than size: the bytes copied so far are returned as a
                // short read.
                if (block_length == 0)
                    break;
            }
            const zip_uint64_t offset = position - block_start;
            const zip_uint64_t take = std::min<zip_uint64_t>(wanted - done, block_length - offset);
            std::memcpy(out + done, block.data() + offset, static_cast<std::size_t>(take));
            done += take;
            position += take;
        }
        return static_cast<zip_int64_t>(done);
    }
};

zip_int64_t block_source(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* reader = static_cast<BlockReader*>(user);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // OPEN rewinds to the start; the cached block stays valid since the file is unchanged.
        reader->position = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return reader->read(static_cast<char*>(data), length);
    case ZIP_SOURCE_CLOSE:
        return 0;
    // libzip's helper turns the seek arguments in data into an absolute offset, refusing one
    // outside 0..size and setting the error. Only position moves; the block is refilled on the
    // next read that needs it.
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t target =
            zip_source_seek_compute_offset(reader->position, reader->size, data, length, &reader->error);
        if (target < 0)
            return -1;
        reader->position = static_cast<zip_uint64_t>(target);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(reader->position);
    // Only the size is reported; libzip learns the rest from the archive itself.
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = reader->size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&reader->error, data, length);
    // The reader, its file and its error state are released here and nowhere else.
    case ZIP_SOURCE_FREE:
        std::fclose(reader->file);
        zip_error_fini(&reader->error);
        delete reader;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK,
                                              ZIP_SOURCE_TELL, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&reader->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Finalizes the error after reading its message, so each zip_error_t passed in is used once.
std::string message_of(zip_error_t* error)
{
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

} // namespace

zip_t* open_zip_for_reading(const std::filesystem::path& archive)
{
    zip_error_t error;
    zip_error_init(&error);
    const std::string prefix = "Cannot open " + to_qstring(archive).toStdString() + ": ";
    std::FILE* file = open_file(archive, "rb");
    if (!file) {
        zip_error_set(&error, ZIP_ER_OPEN, errno);
        throw LauncherError(prefix + message_of(&error));
    }
    // Unbuffered because BlockReader already reads whole 64 KiB blocks; stdio's buffer would only
    // add a copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::error_code size_error;
    auto* reader = new BlockReader;
    reader->file = file;
    reader->size = std::filesystem::file_size(archive, size_error);
    zip_error_init(&reader->error);
    zip_source_t* source = zip_source_function_create(block_source, reader, &error);
    if (!source) {
        // No source owns the reader yet, so the callback's FREE branch is called directly to close
        // the file and delete the reader.
        block_source(reader, nullptr, 0, ZIP_SOURCE_FREE);
        throw LauncherError(prefix + message_of(&error));
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) {
        // A failed zip_open_from_source leaves the source with the caller; freeing it runs FREE,
        // which releases the reader and its file.
        zip_source_free(source);
        throw LauncherError(prefix + message_of(&error));
    }
    zip_error_fini(&error);
    return zip;
}
