#pragma once

#include "page_buffer.h"
#include "sha256.h"
#include "zip_directory.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct z_stream_s;

// What one member must be, from the archive's central directory or from its published index.
struct ExpectedMember {
    std::string name; // the stored bytes
    std::uint16_t method = 0;
    std::optional<bool> descriptor; // whether the local header must announce a data descriptor; unknown for an index
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex; "" when only the CRC-32 is checked
    // The bytes from the local header to where the next member (or the directory) starts. A data descriptor fills
    // what follows the data up to there; with no room known, a descriptor is left to the caller.
    std::uint64_t room = NO_ROOM;
    // Every byte of `room` must belong to the member: a published index's length, never a gap.
    bool exact = false;

    static constexpr std::uint64_t NO_ROOM = std::numeric_limits<std::uint64_t>::max();
};

// The one reader of a zip member: fed its bytes in order from its local header, in blocks of any size, it checks
// the header against what is expected (name, method, flags, sizes with ZIP64), unpacks stored or deflated data, never
// produces more than the expected size, checks size, CRC-32 and SHA-256, and reads the data descriptor in any of
// its four forms. Unpacked bytes go to `output` in blocks. A disagreement throws TransferRefused naming `against`
// ("its central directory", "its index"); the output's own failures pass through.
class ZipMemberReader {
public:
    using Output = std::function<void(const char* data, std::size_t size)>;

    ZipMemberReader(ExpectedMember expected, std::string against, Output output = {}, bool hash = false);
    ~ZipMemberReader();
    ZipMemberReader(const ZipMemberReader&) = delete;
    ZipMemberReader& operator=(const ZipMemberReader&) = delete;

    // Takes bytes up to the member's end and returns how many it took.
    std::size_t feed(const char* data, std::size_t size);
    bool complete() const { return stage_ == Stage::done; }
    // Throws unless the member is complete, with an `exact` room filled to its last byte.
    void finish() const;

    // Whether the local header announced a data descriptor, and whether it carried ZIP64 sizes.
    bool local_descriptor() const { return local_descriptor_; }
    bool zip64() const { return zip64_; }
    // The unpacked bytes' SHA-256 when hashing (or checking one); valid once complete.
    const std::string& sha256() const { return digest_; }

private:
    enum class Stage { header, data, descriptor, done };

    std::size_t _take_header(const char* data, std::size_t size);
    void _check_header();
    std::size_t _take_data(const char* data, std::size_t size);
    void _end_data();
    std::size_t _take_descriptor(const char* data, std::size_t size);
    void _inflate(const char* data, std::size_t size);
    void _produce(const char* data, std::size_t size);
    void _flush();
    [[noreturn]] void _refuse_header() const;
    [[noreturn]] void _refuse_data() const;

    ExpectedMember expected_;
    std::string against_;
    Output output_;
    bool hash_;
    Stage stage_ = Stage::header;
    std::string header_;
    std::size_t header_need_;
    std::uint64_t data_left_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t taken_ = 0;
    std::uint32_t crc_ = 0;
    bool local_descriptor_ = false;
    bool zip64_ = false;
    bool stream_ended_ = false;
    std::unique_ptr<z_stream_s> inflater_;
    std::unique_ptr<PageBuffer> buffer_;
    std::size_t fill_ = 0;
    std::unique_ptr<Sha256> sha_;
    std::string digest_;
};

// The length of the data descriptor at the start of `after` (12, 16, 20 or 24 bytes): the form whose numbers agree
// with what is expected, the ZIP64 forms tried first when the local header carried ZIP64 sizes. Throws TransferRefused.
std::uint64_t zip_descriptor_length(std::string_view after, const ExpectedMember& expected, bool zip64_first);

// A central directory entry as the member reader checks it; no room set.
ExpectedMember expected_member(const ZipDirectoryEntry& entry);
