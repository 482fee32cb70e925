/*
 * Fetches selected ZIP members from a remote archive with HTTP Range requests, and downloads the
 * whole archive when the server ignores Range. MemberFetch sorts members by offset. It first reads
 * the fixed local headers of members whose length is unknown, to learn where each one's data ends.
 * It then merges nearby members into spans and requests each span once. Each span's bytes are
 * routed by position to one MemberReader per member, which checks the local header, inflates or
 * copies the data, and feeds a MemberOutput. MemberOutput renames its partial file over the target
 * only when size and hash match. ArchiveRanges checks each 206 answer's range, total and
 * validator.
 */
#include "member_fetch.h"

#include "delivery_log.h"
#include "downloader.h"
#include "file_open.h"
#include "path_text.h"
#include "range_fetch.h"
#include "sha256.h"
#include "zip_file_source.h"
#include "zip_format.h"

#include <QTemporaryDir>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

using namespace zip_format;

namespace {

// The same block size is used for streamed HTTP blocks, the inflate output buffer and libzip
// reads.
constexpr std::size_t BLOCK_SIZE = 262144;

std::string path_text(const fs::path& path)
{
    return to_qstring(path).toStdString();
}

// The index's digest is lowercased, so a SHA-256 written in upper case still compares equal to the
// computed hex digest at commit.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// One member's unpacked bytes, written beside its target and renamed over it only once they match the index.
class MemberOutput {
public:
    // The partial file sits beside its target: "data/a.bin" is written as
    // "data/a.bin.repair-partial".
    explicit MemberOutput(const MemberToFetch& fetch)
        : fetch_(fetch)
    {
        partial_ = fetch.target;
        partial_ += ".repair-partial";
    }
    // If the member fails before commit, the partial file is deleted and the existing target is
    // left as it was. The deletion only happens once open() was reached.
    ~MemberOutput()
    {
        if (file_)
            std::fclose(file_);
        if (!committed_ && opened_) {
            std::error_code ignored;
            fs::remove(partial_, ignored);
        }
    }
    MemberOutput(const MemberOutput&) = delete;
    MemberOutput& operator=(const MemberOutput&) = delete;

    // A failure to create the folder is ignored here; it surfaces as the open failing. opened_ is
    // set before the open, so the destructor also cleans up after a failed open.
    void open()
    {
        std::error_code error;
        fs::create_directories(fetch_.target.parent_path(), error);
        opened_ = true;
        file_ = open_file(partial_, "wb");
        if (!file_)
            throw LauncherError(_write_error());
    }

    void write(const char* data, std::size_t size)
    {
        // Any write that would pass the index's size is refused at once, so a wrong stream fails
        // early. written_ never exceeds size, so the subtraction cannot wrap.
        if (size > fetch_.member.size - written_)
            throw LauncherError(_mismatch());
        sha_.update(data, size);
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size));
        written_ += size;
        if (size > 0 && std::fwrite(data, 1, size, file_) != size)
            throw LauncherError(_write_error());
    }

    // Checks run in order: size first; then CRC-32, but only when the index has no SHA-256;
    // otherwise SHA-256. The close comes next, then the rename. A hash mismatch leaves the partial
    // file for the destructor to remove.
    void commit()
    {
        const IndexedMember& member = fetch_.member;
        if (written_ != member.size)
            throw LauncherError(_mismatch());
        if (member.sha256.empty() && crc_ != member.crc32)
            throw LauncherError("CRC-32 mismatch for " + member.name + " (download corrupted).");
        if (!member.sha256.empty() && sha_.hex_digest() != lower(member.sha256))
            throw LauncherError("SHA256 mismatch for " + member.name + " (download corrupted or tampered).");
        // The close result is checked because buffered writes can fail only when they are flushed.
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0)
            throw LauncherError(_write_error());
        std::error_code error;
        fs::rename(partial_, fetch_.target, error);
        if (error)
            throw LauncherError("Cannot write " + path_text(fetch_.target) + ": " + error.message());
        committed_ = true;
    }

private:
    std::string _mismatch() const
    {
        return "The archive's data for " + fetch_.member.name + " does not match its index.";
    }
    std::string _write_error() const { return "Cannot write " + path_text(partial_) + ": " + std::strerror(errno); }

    const MemberToFetch& fetch_;
    fs::path partial_;
    std::FILE* file_ = nullptr;
    bool opened_ = false;
    bool committed_ = false;
    Sha256 sha_;
    std::uint32_t crc_ = 0;
    std::uint64_t written_ = 0;
};

// A member's bytes from its local header to the end of its data, fed in order.
class MemberReader {
public:
    // length is the member's byte count from its local header to the end of its compressed data,
    // the same range the span delivers for it.
    MemberReader(const MemberToFetch& fetch, std::uint64_t length)
        : fetch_(fetch)
        , length_(length)
        , output_(fetch)
        , out_block_(BLOCK_SIZE, '\0')
    {
    }
    ~MemberReader()
    {
        if (inflating_)
            inflateEnd(&z_);
    }
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    // The first bytes are collected into header_, initially only the fixed part. At the fixed
    // size, the signature check extends header_need_ by the name and extra lengths. With both
    // lengths 0, the header is already complete and _start_data runs in the same pass. Any bytes
    // left in the chunk go to the data.
    void feed(const char* data, std::size_t size)
    {
        received_ += size;
        while (size > 0 && header_.size() < header_need_) {
            const std::size_t take = std::min(size, header_need_ - header_.size());
            header_.append(data, take);
            data += take;
            size -= take;
            if (header_.size() == LOCAL_HEADER_SIZE)
                _check_signature();
            if (header_.size() == header_need_)
                _start_data();
        }
        if (size == 0)
            return;
        if (fetch_.member.method == METHOD_DEFLATE)
            _inflate(data, size);
        else
            output_.write(data, size);
    }

    void finish()
    {
        // Exactly length_ bytes must have been fed, and a deflated stream must have reached its
        // end marker. A member cut short is refused before the size and hash checks.
        if (received_ != length_ || (inflating_ && !stream_ended_))
            throw LauncherError("The archive's data for " + fetch_.member.name + " is damaged.");
        output_.commit();
    }

private:
    [[noreturn]] void _refuse() const
    {
        throw LauncherError("The archive's local header for " + fetch_.member.name + " does not match its index.");
    }

    void _check_signature()
    {
        // In a ZIP local header, the name length is at offset 26 and the extra field length at
        // offset 28, both two bytes little-endian.
        if (le(header_, 0, 4) != LOCAL_SIGNATURE)
            _refuse();
        header_need_ = LOCAL_HEADER_SIZE + le(header_, 26, 2) + le(header_, 28, 2);
    }

    void _start_data()
    {
        const IndexedMember& member = fetch_.member;
        const auto flags = le(header_, 6, 2);
        // The header's name, its method (offset 8) and its encryption flags (offset 6) must agree
        // with the index. Header plus compressed_size must equal length_ exactly, so the data ends
        // where the span says.
        if (header_.compare(LOCAL_HEADER_SIZE, le(header_, 26, 2), member.name) != 0 ||
            le(header_, 8, 2) != member.method || (flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0 ||
            header_need_ + member.compressed_size != length_)
            _refuse();
        if (member.method == METHOD_DEFLATE) {
            // Negative window bits select raw deflate with no zlib wrapper, which is how ZIP
            // stores deflated data. Only deflate and store get past this branch.
            if (inflateInit2(&z_, -MAX_WBITS) != Z_OK)
                throw LauncherError("Cannot start the inflater.");
            inflating_ = true;
        } else if (member.method != METHOD_STORE) {
            _refuse();
        }
        output_.open();
    }

    void _inflate(const char* data, std::size_t size)
    {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(size);
        // Each inflate call fills at most one output block, whose bytes are written before the
        // next call. Input left over after the stream end is refused as damage.
        while (z_.avail_in > 0) {
            if (stream_ended_)
                throw LauncherError("The archive's data for " + fetch_.member.name + " is damaged.");
            z_.next_out = reinterpret_cast<Bytef*>(out_block_.data());
            z_.avail_out = static_cast<uInt>(out_block_.size());
            const int result = ::inflate(&z_, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                stream_ended_ = true;
            else if (result != Z_OK)
                throw LauncherError("The archive's data for " + fetch_.member.name + " is damaged.");
            output_.write(out_block_.data(), out_block_.size() - z_.avail_out);
        }
    }

    const MemberToFetch& fetch_;
    std::uint64_t length_;
    MemberOutput output_;
    std::string header_;
    std::size_t header_need_ = LOCAL_HEADER_SIZE;
    std::uint64_t received_ = 0;
    z_stream z_{};
    bool inflating_ = false;
    bool stream_ended_ = false;
    std::string out_block_;
};

// The first answer's validator and size, which every later answer must repeat.
struct ArchiveIdentity {
    // validator is empty when the server gave none, in which case no If-Range can be sent.
    std::string validator;
    // total stays -1 until the first 206 answer sets it.
    long long total = -1;
    bool known = false;
};

// Bytes [from, to) of the archive, fewer when it ends sooner; false when the server answered with the whole
// archive although no If-Range was sent (it ignores Range).
struct ArchiveRanges {
    const std::string& url;
    const MemberFetchOptions& options;
    ArchiveIdentity identity;
    long long received = 0;

    bool fetch(std::uint64_t from, std::uint64_t to, const std::function<void(const char*, std::size_t)>& consume)
    {
        throw_if_stopped(options.timeouts.stop);
        // Range's last byte is inclusive: from 100 and to 200 give "bytes=100-199". Once a
        // validator is known, If-Range asks the server to send the whole file instead of the range
        // if it has changed.
        std::vector<std::string> headers = {"Range: bytes=" + std::to_string(from) + "-" + std::to_string(to - 1)};
        if (!identity.validator.empty())
            headers.push_back("If-Range: " + identity.validator);
        bool ignored = false;
        long long wanted = 0;
        long long got = 0;
        const QString url_text = QString::fromStdString(url);
        const QString range_text = QString::fromStdString(headers.front());
        try {
            // The head callback runs before any body bytes and sets wanted. Every block is then
            // held to that count, and the stop flag is checked per block.
            http_get_stream(
                url, options.timeouts, [&](const HttpHead& head) { wanted = _check_head(head, from, to); },
                [&](const char* data, std::size_t size) {
                    throw_if_stopped(options.timeouts.stop);
                    if (static_cast<long long>(size) > wanted - got)
                        throw LauncherError("The server sent more than the range asked of " + url);
                    got += static_cast<long long>(size);
                    received += static_cast<long long>(size);
                    consume(data, size);
                },
                BLOCK_SIZE, headers);
        } catch (const Ignored&) {
            ignored = true;
        } catch (const std::exception& error) {
            qCWarning(lcDelivery).noquote() << "GET" << url_text << range_text << "failed:" << error.what();
            throw;
        }
        if (ignored) {
            qCInfo(lcDelivery).noquote() << "GET" << url_text << range_text << "answered with the whole archive";
            return false;
        }
        // A body shorter than the accepted range is an error, not the end of the archive.
        if (got != wanted) {
            qCWarning(lcDelivery).noquote()
                << "GET" << url_text << range_text << "cut after" << got << "of" << wanted << "bytes";
            throw LauncherError("The server sent less than the range asked of " + url);
        }
        qCInfo(lcDelivery).noquote() << "GET" << url_text << range_text << "status 206," << got << "bytes";
        return true;
    }

private:
    struct Ignored {};

    [[noreturn]] void _changed() const
    {
        throw LauncherError("The archive changed on the server during the repair: " + url);
    }

    long long _check_head(const HttpHead& head, std::uint64_t from, std::uint64_t to)
    {
        // A 416 means the requested start lies past the archive's end, so the index does not fit
        // this file.
        if (head.status == 416)
            throw LauncherError("The archive on the server is shorter than its index says: " + url);
        if (head.status >= 400 && head.status <= 599)
            throw LauncherError("HTTP Error " + std::to_string(head.status) + " for " + url);
        // A non-206 answer after a validator was sent as If-Range means the archive changed.
        // Without one, it means the server ignores Range.
        if (head.status != 206) {
            if (!identity.validator.empty())
                _changed();
            throw Ignored();
        }
        const std::optional<ContentRange> range = parse_content_range(head.content_range);
        if (!range || range->total < 0)
            throw LauncherError("The server answered another range than asked of " + url);
        const std::string validator = validator_of(head);
        // From the second answer on, the validator and total must repeat those of the first.
        if (identity.known && (validator != identity.validator || range->total != identity.total))
            _changed();
        if (options.archive_size != 0 && static_cast<std::uint64_t>(range->total) != options.archive_size)
            throw LauncherError("The archive on the server is not the one its index describes: " + url);
        identity = {validator, range->total, true};
        // The expected end is clipped to the archive's size. Asking for [900, 1100) of a 1000-byte
        // archive expects bytes 900 to 999, so wanted is 100.
        const long long end = std::min(static_cast<long long>(to), range->total);
        if (range->first != static_cast<long long>(from) || range->last != end - 1)
            throw LauncherError("The server answered another range than asked of " + url);
        const long long wanted = end - range->first;
        // Content-Length, when present, is compared as text with the decimal byte count.
        if (head.content_length && *head.content_length != std::to_string(wanted))
            throw LauncherError("The server sent more than the range asked of " + url);
        return wanted;
    }
};

// Members by offset, cut into runs whose gaps are under MEMBER_MERGE_GAP.
struct Span {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::vector<std::size_t> members;
};

std::vector<Span> spans_of(const std::vector<std::size_t>& order, const std::vector<std::uint64_t>& starts,
                           const std::vector<std::uint64_t>& lengths)
{
    // The order must sort by start. A member joins the last span when it starts no more than
    // MEMBER_MERGE_GAP past that span's end. The end only grows, through max, so a member
    // contained in another does not shrink the span. The bytes in a gap are downloaded and
    // skipped.
    std::vector<Span> spans;
    for (const std::size_t i : order) {
        const std::uint64_t end = starts[i] + lengths[i];
        if (!spans.empty() && starts[i] <= spans.back().to + MEMBER_MERGE_GAP) {
            spans.back().to = std::max(spans.back().to, end);
            spans.back().members.push_back(i);
        } else {
            spans.push_back({starts[i], end, {i}});
        }
    }
    return spans;
}

class MemberFetch {
public:
    MemberFetch(const std::string& url, const std::vector<MemberToFetch>& members, const MemberFetchOptions& options)
        : url_(url)
        , members_(members)
        , options_(options)
        , ranges_{url, options, {}, 0}
        , lengths_(members.size())
        , done_(members.size(), false)
    {
        for (std::size_t i = 0; i < members.size(); ++i)
            order_.push_back(i);
        // The stable sort keeps the callers' order among members that share an offset.
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return members[a].member.offset < members[b].member.offset;
        });
    }

    FetchReport run()
    {
        // With no members, run returns an empty report and nothing is downloaded. A false from
        // either phase falls back to the whole archive for the members not yet done.
        if (!members_.empty() && (!_read_lengths() || !_read_members()))
            _whole_archive();
        return report_;
    }

private:
    // The local header's fixed part of each member of unknown length tells where its data ends.
    bool _read_lengths()
    {
        std::vector<std::size_t> unknown;
        std::vector<std::uint64_t> starts(members_.size());
        // Members of unknown length are given the fixed header size as their length, so their
        // spans cover only those headers. Members whose length the index gives are not fetched in
        // this phase.
        std::vector<std::uint64_t> header_lengths(members_.size(), LOCAL_HEADER_SIZE);
        for (const std::size_t i : order_) {
            starts[i] = members_[i].member.offset;
            lengths_[i] = members_[i].member.length;
            if (lengths_[i] == 0)
                unknown.push_back(i);
        }
        for (const Span& span : spans_of(unknown, starts, header_lengths)) {
            std::string bytes;
            if (!ranges_.fetch(span.from, span.to,
                               [&](const char* data, std::size_t size) { bytes.append(data, size); }))
                return false;
            report_.bytes_downloaded = ranges_.received;
            for (const std::size_t i : span.members) {
                // at is the member's position inside the span's bytes. The bytes may be fewer than
                // asked when the archive ends early, which the size check refuses.
                const std::size_t at = static_cast<std::size_t>(starts[i] - span.from);
                if (bytes.size() < at + LOCAL_HEADER_SIZE || le(bytes, at, 4) != LOCAL_SIGNATURE)
                    throw LauncherError("The archive's local header for " + members_[i].member.name +
                                        " does not match its index.");
                // The length is the fixed header, plus the name and extra lengths read from it,
                // plus the index's compressed size.
                lengths_[i] = LOCAL_HEADER_SIZE + le(bytes, at + 26, 2) + le(bytes, at + 28, 2) +
                              members_[i].member.compressed_size;
            }
        }
        return true;
    }

    bool _read_members()
    {
        std::vector<std::uint64_t> starts(members_.size());
        for (std::size_t i = 0; i < members_.size(); ++i)
            starts[i] = members_[i].member.offset;
        const std::vector<Span> spans = spans_of(order_, starts, lengths_);
        // The sum of all span sizes is the progress total. received minus before is the progress
        // so far, so gap bytes count as well.
        long long total = 0;
        for (const Span& span : spans)
            total += static_cast<long long>(span.to - span.from);
        const long long before = ranges_.received;
        for (const Span& span : spans) {
            std::vector<std::unique_ptr<MemberReader>> readers;
            for (const std::size_t i : span.members)
                readers.push_back(std::make_unique<MemberReader>(members_[i], lengths_[i]));
            std::uint64_t position = span.from;
            std::size_t first_open = 0;
            // A chunk covers [position, end). Each reader from first_open gets the part of the
            // chunk that overlaps its own bytes. The loop stops at the first member starting at or
            // past end, since members are sorted. A reader is finished inside the chunk only when
            // it is first_open, so members finish in order.
            const auto consume = [&](const char* data, std::size_t size) {
                const std::uint64_t end = position + size;
                for (std::size_t k = first_open; k < readers.size(); ++k) {
                    const std::size_t i = span.members[k];
                    const std::uint64_t from = std::max(position, starts[i]);
                    const std::uint64_t to = std::min(end, starts[i] + lengths_[i]);
                    if (starts[i] >= end)
                        break;
                    if (from < to)
                        readers[k]->feed(data + (from - position), static_cast<std::size_t>(to - from));
                    if (to == starts[i] + lengths_[i] && k == first_open && readers[k]) {
                        readers[k]->finish();
                        readers[k].reset();
                        done_[i] = true;
                        ++report_.files_replaced;
                        ++first_open;
                    }
                }
                position = end;
                _progress(ranges_.received - before, total);
            };
            // When the server ignores Range, the readers of this span are destroyed and their
            // partial files removed. Members finished in earlier spans stay done.
            if (!ranges_.fetch(span.from, span.to, consume))
                return false;
            report_.bytes_downloaded = ranges_.received;
            // Readers not finished inside consume, such as a member contained in an earlier one,
            // are finished here. finish() throws if their bytes fell short.
            for (std::size_t k = first_open; k < readers.size(); ++k) {
                if (readers[k]) {
                    readers[k]->finish();
                    done_[span.members[k]] = true;
                    ++report_.files_replaced;
                }
            }
        }
        return true;
    }

    void _whole_archive()
    {
        // The whole archive goes into a temporary folder that QTemporaryDir removes when this
        // method returns. It is checked against the index's size and SHA-256 before any member is
        // read.
        const fs::path root = options_.temp_root.empty() ? fs::temp_directory_path() : options_.temp_root;
        QTemporaryDir folder(to_qstring(root / "emberhollow-repair-XXXXXX"));
        if (!folder.isValid())
            throw LauncherError("Cannot create a temporary folder in " + path_text(root) + ": " +
                                folder.errorString().toStdString());
        const fs::path file = to_path(folder.path()) / "archive.zip";
        TransferTuning tuning;
        tuning.connect_timeout = options_.timeouts.connect;
        tuning.read_timeout = options_.timeouts.read;
        Downloader downloader([](int) {}, tuning, options_.timeouts.stop);
        downloader.set_byte_progress([&](long long received, long long total) { _progress(received, total); });
        const std::optional<long long> size =
            options_.archive_size != 0 ? std::optional<long long>(static_cast<long long>(options_.archive_size))
                                       : std::nullopt;
        downloader._download_with_progress(url_, file, size);
        // The archive's size is added to the bytes already fetched by range requests, so the
        // report counts both.
        report_.bytes_downloaded += static_cast<long long>(fs::file_size(file));
        downloader._verify_size_and_sha(file, size, options_.archive_sha256);

        std::vector<MemberToFetch> left;
        for (const std::size_t i : order_) {
            if (!done_[i])
                left.push_back(members_[i]);
        }
        // Only members not done are unpacked, in offset order, each renamed over its target
        // directly.
        report_.files_replaced += unpack_members_from_file(file, left, options_.timeouts.stop);
        std::fill(done_.begin(), done_.end(), true);
    }

    void _progress(long long received, long long total) const
    {
        if (options_.progress)
            options_.progress(received, total);
    }

    // These are references to the caller's arguments, so MemberFetch must not outlive them.
    // fetch_members builds and runs it in one expression.
    const std::string& url_;
    const std::vector<MemberToFetch>& members_;
    const MemberFetchOptions& options_;
    ArchiveRanges ranges_;
    std::vector<std::size_t> order_;
    std::vector<std::uint64_t> lengths_;
    std::vector<bool> done_;
    FetchReport report_;
};

} // namespace

int unpack_members_from_file(const fs::path& archive, const std::vector<MemberToFetch>& members, const StopFlag* stop)
{
    // Members are looked up by the offset of their local header, not by name. The entry's position
    // in read_file_directory's list is used as the libzip index. A member whose offset is not in
    // the directory is refused.
    std::map<std::uint64_t, zip_uint64_t> position_of;
    const ZipDirectory directory = read_file_directory(archive);
    for (std::size_t i = 0; i < directory.entries.size(); ++i)
        position_of[directory.entries[i].local_offset] = i;
    std::unique_ptr<zip_t, decltype(&zip_discard)> zip(open_zip_for_reading(archive), &zip_discard);
    std::string block(BLOCK_SIZE, '\0');
    int replaced = 0;
    for (const MemberToFetch& fetch : members) {
        const IndexedMember& member = fetch.member;
        const auto found = position_of.find(member.offset);
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(
            found == position_of.end() ? nullptr : zip_fopen_index(zip.get(), found->second, 0), &zip_fclose);
        if (!in)
            throw LauncherError("The downloaded archive has no readable member " + member.name + ".");
        // Output goes through MemberOutput, so the size and hash checks apply and the target is
        // replaced only when they pass.
        MemberOutput output(fetch);
        output.open();
        for (;;) {
            // The stop flag is checked before each block. A read of 0 bytes marks the end, and a
            // negative result is treated as damage.
            throw_if_stopped(stop);
            const zip_int64_t got = zip_fread(in.get(), block.data(), block.size());
            if (got < 0)
                throw LauncherError("The archive's data for " + member.name + " is damaged.");
            if (got == 0)
                break;
            output.write(block.data(), static_cast<std::size_t>(got));
        }
        output.commit();
        ++replaced;
    }
    return replaced;
}

FetchReport fetch_members(const std::string& archive_url, const std::vector<MemberToFetch>& members,
                          const MemberFetchOptions& options)
{
    return MemberFetch(archive_url, members, options).run();
}
