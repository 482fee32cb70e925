/*
 * Gives full-disk tests a tmpfs of fixed size, plus a filler file that eats its space and gives it
 * back. Only Linux mounts anything; elsewhere mounted() stays false.
 */
#include "small_disk.h"

#include "file_open.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;

namespace {

const char* const FILLER = "filler";

} // namespace

SmallDisk::SmallDisk(fs::path at, std::uint64_t bytes)
    : at_(std::move(at))
{
    std::error_code error;
    fs::create_directories(at_, error);
#ifdef __linux__
    const std::string options = "size=" + std::to_string(bytes);
    // This fails without root or when the folder could not be made. mounted_ then stays false, and
    // the destructor leaves the folder alone.
    mounted_ = !error && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
#else
    (void)bytes;
#endif
}

SmallDisk::~SmallDisk()
{
#ifdef __linux__
    if (mounted_)
        ::umount2(at_.c_str(), MNT_DETACH);
#endif
}

std::uint64_t SmallDisk::available() const
{
    return fs::space(at_).available;
}

void SmallDisk::fill_until(std::uint64_t left) const
{
    std::FILE* file = open_file(at_ / FILLER, "ab");
    if (!file)
        return;
    const std::string block(65536, 'f');
    // Each block is flushed so available() sees it, and the last block shrinks to what lies above
    // `left`. A short write or a failed flush, as on a full disk, ends the loop.
    for (std::uint64_t free = available(); free > left; free = available()) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), free - left));
        if (std::fwrite(block.data(), 1, size, file) != size || std::fflush(file) != 0)
            break;
    }
    std::fclose(file);
}

void SmallDisk::empty_filler() const
{
    std::error_code ignored;
    fs::remove(at_ / FILLER, ignored);
}
