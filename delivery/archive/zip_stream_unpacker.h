#pragma once

#include "zip_directory.h"
#include "zip_member_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Unpacks an archive fed in order, in blocks of any size, against its central directory read before: every
// member is read by the one member reader against its directory entry, and the bytes from the directory's
// offset to the end must be the directory read before. Entry i is written to outputs[i] unless that is empty
// (then it is checked only). A disagreement throws TransferRefused; a write failure throws LauncherError.
class ZipStreamUnpacker {
public:
    ZipStreamUnpacker(const ZipDirectory& directory, std::vector<std::filesystem::path> outputs);
    ~ZipStreamUnpacker();
    ZipStreamUnpacker(const ZipStreamUnpacker&) = delete;
    ZipStreamUnpacker& operator=(const ZipStreamUnpacker&) = delete;

    void feed(const char* data, std::size_t size);
    // After the last byte: every member arrived complete and the stream ended where the archive does.
    void finish();

private:
    enum class Stage { gap, member, directory };

    void _start_member();
    void _end_member();
    void _close_output();
    std::uint64_t _next_start() const;
    std::uint64_t _limit() const;

    const ZipDirectory& directory_;
    std::vector<std::filesystem::path> outputs_;
    std::vector<std::size_t> order_; // entry indices by local offset
    std::size_t next_ = 0;           // position in order_ of the member being read or next
    std::uint64_t position_ = 0;
    Stage stage_ = Stage::gap;
    std::unique_ptr<ZipMemberReader> reader_;
    std::FILE* out_ = nullptr;
    std::filesystem::path out_path_;
};
