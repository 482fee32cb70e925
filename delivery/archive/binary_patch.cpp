#include "binary_patch.h"

#include "file_open.h"
#include "path_text.h"
#include "sha256.h"
#include "thread_start.h"
#include "write_error.h"

#include <QFile>

// The stable input buffer: the target is mapped, so zstd needs no copy of it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BLOCK = std::size_t{1} << 20;
// Fast enough for a few hundred megabytes in seconds; long-distance matching finds the unchanged blocks anywhere.
constexpr int PATCH_LEVEL = 3;

std::string text_of(const fs::path& path)
{
    return to_qstring(path).toStdString();
}

// A whole file mapped for reading. An empty file maps to no bytes.
class MappedFile {
public:
    explicit MappedFile(const fs::path& path)
        : file_(to_qstring(path))
    {
        if (!file_.open(QIODevice::ReadOnly))
            throw LauncherError("Cannot open " + text_of(path) + ": " + file_.errorString().toStdString());
        size_ = static_cast<std::uint64_t>(file_.size());
        if (size_ > 0) {
            data_ = file_.map(0, file_.size());
            if (!data_)
                throw LauncherError("Cannot read " + text_of(path) + ": " + file_.errorString().toStdString());
        }
    }
    ~MappedFile()
    {
        if (data_)
            file_.unmap(data_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return reinterpret_cast<const char*>(data_); }
    std::uint64_t size() const { return size_; }

private:
    QFile file_;
    uchar* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// The window both sides use: large enough to reach back over the whole base from the end of the target.
int window_log(std::uint64_t base, std::uint64_t target)
{
    const auto bits = static_cast<int>(std::bit_width(std::max({base, target, std::uint64_t{1}})));
    return std::clamp(bits, 10, 31);
}

// The file a patch makes, written in order as the decoder makes it: a full disk is then a write error, where a mapped
// file sized beforehand would end the process when a page finds no room. Each block is hashed and written on a
// thread of its own while the decoder makes the next one; inline when no thread can start.
class PatchOutput {
public:
    explicit PatchOutput(const fs::path& path)
        : path_(path)
        , file_(open_file(path, "wb"))
    {
        if (!file_)
            throw_write_error(path_, errno);
        for (std::string& block : blocks_)
            block.resize(BLOCK);
        try {
            thread_ = start_thread([this] { _run(); });
        } catch (const std::system_error&) {
        }
    }
    ~PatchOutput()
    {
        _join();
        if (file_)
            std::fclose(file_);
    }
    PatchOutput(const PatchOutput&) = delete;
    PatchOutput& operator=(const PatchOutput&) = delete;

    // Where the decoder puts the next block.
    char* block() { return blocks_[next_].data(); }
    std::size_t block_size() const { return BLOCK; }

    // Hands over the first `size` bytes of block(). Throws what writing an earlier block met.
    void put(std::size_t size)
    {
        if (!thread_.joinable()) {
            error_ = _write(next_, size);
        } else {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !busy_; });
            busy_ = true;
            queued_ = {next_, size};
            changed_.notify_all();
        }
        _throw_if_failed();
        next_ ^= 1;
    }

    // Writes what is left and closes the file; returns the SHA-256 of every byte put.
    std::string finish()
    {
        _join();
        _throw_if_failed();
        std::FILE* file = std::exchange(file_, nullptr);
        if (std::fclose(file) != 0)
            throw_write_error(path_, errno);
        return hash_.hex_digest();
    }

private:
    struct Queued {
        std::size_t block = 0;
        std::size_t size = 0;
    };

    // The errno of a failed write, else 0. Only the writing thread changes error_.
    int _write(std::size_t block, std::size_t size)
    {
        if (error_ != 0)
            return error_;
        hash_.update(blocks_[block].data(), size);
        if (std::fwrite(blocks_[block].data(), 1, size, file_) != size)
            return errno != 0 ? errno : EIO;
        return 0;
    }
    void _run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || closing_; });
            if (!busy_)
                return;
            const Queued queued = queued_;
            lock.unlock();
            const int error = _write(queued.block, queued.size);
            lock.lock();
            error_ = error;
            busy_ = false;
            changed_.notify_all();
        }
    }
    void _join()
    {
        if (!thread_.joinable())
            return;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !busy_; });
            closing_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    void _throw_if_failed()
    {
        std::lock_guard lock(mutex_);
        if (error_ != 0)
            throw_write_error(path_, error_);
    }

    fs::path path_;
    std::FILE* file_;
    Sha256 hash_;
    std::string blocks_[2];
    std::size_t next_ = 0;
    int error_ = 0; // errno of the first failed write
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false; // a queued block is not written yet
    bool closing_ = false;
    Queued queued_;
    std::thread thread_;
};

struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

void check(std::size_t code, const std::string& what)
{
    if (ZSTD_isError(code))
        throw LauncherError(what + ": " + ZSTD_getErrorName(code));
}

} // namespace

bool is_patch_member(const std::string& name)
{
    return name.rfind(PATCH_FOLDER, 0) == 0;
}

std::optional<std::string> make_binary_patch(const fs::path& base_path, const fs::path& target_path,
                                             std::uint64_t limit)
{
    const MappedFile base(base_path);
    const MappedFile target(target_path);
    if (base.size() > MAX_PATCH_BASE || target.size() > MAX_PATCH_BASE)
        return std::nullopt;
    std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    const std::string what = "Cannot make a patch for " + text_of(target_path);
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, PATCH_LEVEL), what);
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log(base.size(), target.size())), what);
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1), what);
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_stableInBuffer, 1), what);
    check(ZSTD_CCtx_setPledgedSrcSize(context.get(), target.size()), what);
    check(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size()), what);

    std::string patch;
    std::string block(BLOCK, '\0');
    ZSTD_inBuffer in{target.data(), target.size(), 0};
    std::size_t left = 0;
    do {
        ZSTD_outBuffer out{block.data(), block.size(), 0};
        left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
        check(left, what);
        patch.append(block.data(), out.pos);
        if (patch.size() > limit)
            return std::nullopt;
    } while (left != 0);
    return patch;
}

void apply_binary_patch(const fs::path& base_path, const fs::path& patch_path, const fs::path& output_path,
                        std::uint64_t size, const std::string& sha256, const StopFlag* stop)
{
    const std::string refused = "The patch for " + text_of(base_path.filename()) + " does not give the published file.";
    if (size > MAX_PATCH_BASE)
        throw LauncherError(refused);
    const MappedFile base(base_path);
    QFile patch(to_qstring(patch_path));
    if (!patch.open(QIODevice::ReadOnly))
        throw LauncherError("Cannot read " + text_of(patch_path) + ": " + patch.errorString().toStdString());

    std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    // The window make_binary_patch gives these sizes, and no larger: zstd keeps that much of the output in memory.
    check(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window_log(base.size(), size)), refused);
    check(ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size()), refused);

    PatchOutput output(output_path);
    std::uint64_t made = 0;
    std::size_t left = 1;
    std::string block(BLOCK, '\0');
    for (;;) {
        throw_if_stopped(stop);
        const qint64 got = patch.read(block.data(), static_cast<qint64>(block.size()));
        if (got < 0)
            throw LauncherError("Cannot read " + text_of(patch_path) + ": " + patch.errorString().toStdString());
        if (got == 0)
            break;
        if (left == 0)
            throw LauncherError(refused); // bytes after the frame's end
        ZSTD_inBuffer in{block.data(), static_cast<std::size_t>(got), 0};
        // A full block may leave more to make from the input already taken.
        bool filled = false;
        while (in.pos < in.size || filled) {
            ZSTD_outBuffer out{output.block(), output.block_size(), 0};
            left = ZSTD_decompressStream(context.get(), &out, &in);
            check(left, refused);
            filled = out.pos == out.size;
            made += out.pos;
            // Past the published size, the rest is never looked at.
            if (made > size)
                throw LauncherError(refused);
            if (out.pos > 0)
                output.put(out.pos);
            if (left == 0) {
                if (in.pos < in.size)
                    throw LauncherError(refused);
                break;
            }
        }
    }
    const std::string made_sha256 = output.finish();
    if (left != 0 || made != size || made_sha256 != sha256)
        throw LauncherError(refused);
}
