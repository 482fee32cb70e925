/*
 * Fuzzes the streaming path for zip archives. The input is held in memory as a whole archive; its
 * central directory is located from the tail and parsed, and inputs whose directory is rejected or
 * not streamable are dropped. Otherwise the archive is fed to a StreamedArchive in blocks whose
 * size depends on the input length, then finished and moved into place under dest. A walk of the
 * temporary base then requires no links and nothing outside dest. When streaming threw, nothing
 * may exist even inside dest.
 */
#include "fuzz_check.h"
#include "launcher_error.h"
#include "path_text.h"
#include "streamed_archive.h"
#include "zip_directory.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path base;
    fs::path dest;
};

const Scratch& scratch()
{
    static QTemporaryDir dir;
    static const Scratch paths = [] {
        fuzz_require(dir.isValid(), "a temporary folder can be made");
        Scratch s;
        s.base = to_path(dir.path());
        s.dest = s.base / "l1" / "l2" / "dest";
        return s;
    }();
    return paths;
}

bool is_under(const fs::path& path, const fs::path& root)
{
    const fs::path rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

void check_nothing_escaped(const Scratch& s, bool failed)
{
    for (auto it = fs::recursive_directory_iterator(s.base); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        fuzz_require(!it->is_symlink(), "no link is created");
        // Skips dest and the folders l1 and l2 above it. Any other entry must sit inside dest, and
        // after a failure no such entry may exist at all.
        if (path == s.dest || is_under(s.dest, path))
            continue;
        fuzz_require(is_under(path, s.dest), "nothing lands outside the destination");
        fuzz_require(!failed, "a failed stream leaves nothing behind");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Scratch& s = scratch();
    const std::string archive(reinterpret_cast<const char*>(data), size);
    ZipDirectory directory;
    try {
        // Only the last ZIP_TAIL_READ bytes are searched. tail_offset places that slice in the
        // whole archive so the returned offset is absolute: when the input is no longer than the
        // tail read, tail covers it all and tail_offset is 0.
        const std::size_t tail = std::min(archive.size(), ZIP_TAIL_READ);
        const std::uint64_t tail_offset = archive.size() - tail;
        const std::uint64_t offset =
            locate_zip_directory(std::string_view(archive).substr(tail_offset), tail_offset, archive.size());
        fuzz_require(offset <= archive.size(), "the directory starts inside the archive");
        directory = read_zip_directory(archive.substr(offset), offset, archive.size());
    } catch (const LauncherError&) {
        // Any LauncherError while locating or reading the directory drops the input without
        // checking the folder.
        return 0;
    }
    // end_bytes must equal exactly the archive's bytes from directory.offset to its end.
    fuzz_require(directory.offset <= archive.size() &&
                     directory.end_bytes == archive.substr(static_cast<std::size_t>(directory.offset)),
                 "the end bytes are the archive's end");
    if (!directory.why_not_streamable().empty())
        return 0;
    bool failed = false;
    // Block sizes from the input's length, so one input meets both one-byte and larger blocks.
    const std::size_t block = size % 2 ? 1 : 1 + size % 4099;
    try {
        // The last argument is true for every third input size, so both settings are exercised.
        StreamedArchive sink(directory, s.dest, nullptr, size % 3 == 0);
        for (std::size_t at = 0; at < archive.size(); at += block)
            sink.write(archive.data() + at, std::min(block, archive.size() - at));
        sink.finish();
        sink.move_into_place();
    } catch (const LauncherError&) {
        failed = true;
    }
    check_nothing_escaped(s, failed);
    fs::remove_all(s.base / "l1");
    return 0;
}
