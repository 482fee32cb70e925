#pragma once

#include "page_buffer.h"
#include "zip_directory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct z_stream_s;

// Unpacks an archive fed in order, in blocks of any size, against its central directory read before: every
// local header, data length, size and CRC-32 must agree with the directory, and the bytes from the directory's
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
    enum class Stage { gap, header, data, descriptor, directory };

    void _start_member();
    // Collects header_need_ bytes into header_; true once they are all there.
    bool _gather(const char*& data, std::size_t& size);
    void _take_header(const char*& data, std::size_t& size);
    void _take_data(const char*& data, std::size_t& size);
    void _take_descriptor(const char*& data, std::size_t& size);
    void _end_member();
    void _inflate(const char* data, std::size_t size);
    void _emit(const char* data, std::size_t size);
    void _count(const char* data, std::size_t size);
    void _flush();
    void _close_output();
    std::uint64_t _next_start() const;
    std::uint64_t _limit() const;
    [[noreturn]] void _refuse(const std::string& what) const;

    const ZipDirectory& directory_;
    std::vector<std::filesystem::path> outputs_;
    std::vector<std::size_t> order_; // entry indices by local offset
    std::size_t next_ = 0;           // position in order_ of the member being read or next
    std::uint64_t position_ = 0;
    Stage stage_ = Stage::gap;
    std::string header_;
    std::size_t header_need_ = 0;
    std::uint64_t data_left_ = 0;
    std::uint64_t written_ = 0;
    std::uint32_t crc_ = 0;
    bool zip64_local_ = false;
    bool stream_ended_ = false;
    std::unique_ptr<z_stream_s> inflater_;
    bool inflater_ready_ = false;
    PageBuffer out_buffer_;
    std::size_t out_fill_ = 0;
    std::FILE* out_ = nullptr;
    std::filesystem::path out_path_;
};
