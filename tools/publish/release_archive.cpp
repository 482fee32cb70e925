/*
 * Writes release archives with libzip and predicts what libzip's deflate makes of a file, using
 * zlib with the same settings. store_unpacked deflates a file's first MiB to decide whether
 * deflating is worth it, and deflated_size deflates a whole file only to count its packed bytes.
 * write_release_archive adds each member from its file on disk, stored or deflated as its `store`
 * flag says. Members are sorted by name and all get one fixed time and one set of attributes, so
 * the archive carries neither the source files' order, times nor permissions.
 */
#include "release_archive.h"

#include "launcher_error.h"
#include "path_text.h"

#include <QFile>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The same level goes to libzip for deflated members and to Deflater, so predicted sizes match
// what is written.
constexpr int DEFLATE_LEVEL = 6;
// libzip deflates raw with the largest window and memory level; deflated_size must see what it writes.
constexpr int RAW_WINDOW_BITS = -MAX_WBITS;
constexpr int MEMORY_LEVEL = MAX_MEM_LEVEL;
constexpr std::size_t SAMPLE_SIZE = std::size_t{1} << 20;
// Stored unless deflate saves at least this share of the sample, in percent.
constexpr std::uint64_t LEAST_SAVING = 3;
// 1980-01-01 00:00:00, the earliest time a zip member can have, in MS-DOS form.
constexpr zip_uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t DOS_TIME = 0;
// A plain file readable by everyone, as a Unix archiver writes it.
constexpr zip_uint32_t FILE_ATTRIBUTES = 0100644u << 16;

std::string text_of(const fs::path& path)
{
    return to_qstring(path).toStdString();
}

// Throws LauncherError when opening or reading fails, so callers' loops only ever see byte counts.
class Reader {
public:
    explicit Reader(const fs::path& path)
        : path_(path)
        , file_(to_qstring(path))
    {
        if (!file_.open(QIODevice::ReadOnly))
            throw LauncherError("Cannot read " + text_of(path) + ": " + file_.errorString().toStdString());
    }
    // Up to `size` bytes into `data`; 0 at the end.
    std::size_t read(char* data, std::size_t size)
    {
        const qint64 got = file_.read(data, static_cast<qint64>(size));
        if (got < 0)
            throw LauncherError("Cannot read " + text_of(path_) + ": " + file_.errorString().toStdString());
        return static_cast<std::size_t>(got);
    }

private:
    fs::path path_;
    QFile file_;
};

struct Deflater {
    z_stream stream{};
    Deflater()
    {
        if (deflateInit2(&stream, DEFLATE_LEVEL, Z_DEFLATED, RAW_WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            throw LauncherError("Cannot start deflate.");
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Deflates `size` bytes (the last ones when `last`) and returns how many bytes came out.
    std::uint64_t feed(char* data, std::size_t size, bool last)
    {
        std::uint64_t produced = 0;
        stream.next_in = reinterpret_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(size);
        int code = Z_OK;
        // With Z_NO_FLUSH the loop runs until zlib leaves output room, meaning it took all the
        // input; with Z_FINISH it runs until Z_STREAM_END, draining what zlib held back. The
        // output is only counted, never kept.
        do {
            stream.next_out = out_;
            stream.avail_out = sizeof(out_);
            code = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (code == Z_STREAM_ERROR)
                throw LauncherError("Cannot deflate.");
            produced += sizeof(out_) - stream.avail_out;
        } while (stream.avail_out == 0 || (last && code != Z_STREAM_END));
        return produced;
    }

private:
    Bytef out_[65536];
};

struct ZipDiscard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};

[[noreturn]] void refuse(zip_t* zip, const fs::path& archive)
{
    throw LauncherError("Cannot write " + text_of(archive) + ": " + zip_strerror(zip));
}

} // namespace

bool store_unpacked(const fs::path& file)
{
    Reader reader(file);
    std::string sample(SAMPLE_SIZE, '\0');
    std::size_t size = 0;
    while (size < sample.size()) {
        const std::size_t got = reader.read(sample.data() + size, sample.size() - size);
        if (got == 0)
            break;
        size += got;
    }
    // An empty file has nothing to save, so it is stored.
    if (size == 0)
        return true;
    Deflater deflater;
    const std::uint64_t packed = deflater.feed(sample.data(), size, true);
    // Example: a full 1,048,576-byte sample that deflates to 1,020,000 bytes saves under 3%
    // (102,000,000 > 101,711,872), so the file is stored.
    return packed * 100 > size * (100 - LEAST_SAVING);
}

std::uint64_t deflated_size(const fs::path& file)
{
    Reader reader(file);
    Deflater deflater;
    std::string block(SAMPLE_SIZE, '\0');
    std::uint64_t packed = 0;
    for (;;) {
        const std::size_t got = reader.read(block.data(), block.size());
        // The read that returns 0 is fed as the last, empty block, which finishes the stream and
        // counts its closing bytes.
        packed += deflater.feed(block.data(), got, got == 0);
        if (got == 0)
            return packed;
    }
}

void write_release_archive(const fs::path& archive, std::vector<ReleaseMember> members)
{
    // Sorting the copy fixes the member order, whatever order the caller found the members in.
    std::sort(members.begin(), members.end(),
              [](const ReleaseMember& a, const ReleaseMember& b) { return a.name < b.name; });
    int error = 0;
    // Until zip_close succeeds, the handle is discarded on any throw, so libzip writes no archive.
    std::unique_ptr<zip_t, ZipDiscard> zip(
        zip_open(utf8_file_name(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!zip) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const std::string message = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw LauncherError("Cannot write " + text_of(archive) + ": " + message);
    }
    for (const ReleaseMember& member : members) {
        zip_source_t* source = zip_source_file(zip.get(), utf8_file_name(member.file).c_str(), 0, -1);
        if (!source)
            throw LauncherError("Cannot read " + text_of(member.file) + ": " + zip_strerror(zip.get()));
        const zip_int64_t index = zip_file_add(zip.get(), member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // When zip_file_add fails, libzip does not take the source, so it is freed here.
        if (index < 0) {
            zip_source_free(source);
            refuse(zip.get(), archive);
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // Level 0 goes with a stored member, which is not compressed.
        if (zip_set_file_compression(zip.get(), at, member.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     member.store ? 0 : DEFLATE_LEVEL) != 0 ||
            zip_file_set_dostime(zip.get(), at, DOS_TIME, DOS_DATE, 0) != 0 ||
            zip_file_set_external_attributes(zip.get(), at, 0, ZIP_OPSYS_UNIX, FILE_ATTRIBUTES) != 0)
            refuse(zip.get(), archive);
    }
    // libzip reads each member's file while closing, so every file, including patches in the
    // builder's work folder, must still exist here; on failure the handle stays open to give its
    // error text and is then discarded.
    if (zip_close(zip.get()) != 0)
        refuse(zip.get(), archive);
    // A successful zip_close has freed the handle, so it must not be discarded again.
    zip.release();
}
