#include "binary_patch.h"

#include "path_text.h"
#include "sha256.h"
#include "thread_start.h"

#include <QFile>

// The stable-buffer parameters: the files are mapped, so zstd needs no copies of its own.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BLOCK = std::size_t{1} << 20;
// Fast enough for a few hundred megabytes in seconds; long-distance matching finds the unchanged blocks anywhere.
constexpr int PATCH_LEVEL = 3;

std::string text_of(const fs::path& path)
{
    return to_qstring(path).toStdString();
}

// A whole file mapped for reading or, sized first, for writing. An empty file maps to no bytes.
class MappedFile {
public:
    MappedFile(const fs::path& path, QIODevice::OpenMode mode, std::uint64_t size = 0)
        : file_(to_qstring(path))
    {
        if (!file_.open(mode))
            throw LauncherError("Cannot open " + text_of(path) + ": " + file_.errorString().toStdString());
        if (mode & QIODevice::WriteOnly) {
            if (!file_.resize(static_cast<qint64>(size)))
                throw LauncherError("Cannot write " + text_of(path) + ": " + file_.errorString().toStdString());
        }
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

    char* data() const { return reinterpret_cast<char*>(data_); }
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

// Hashes bytes on a thread of its own as they become ready, so that checking a patch's result takes little time
// of its own; inline when no thread can start.
class HashBehind {
public:
    explicit HashBehind(const char* data)
        : data_(data)
    {
        try {
            thread_ = start_thread([this] { _run(); });
        } catch (const std::system_error&) {
        }
    }
    ~HashBehind() { _join(); }
    HashBehind(const HashBehind&) = delete;
    HashBehind& operator=(const HashBehind&) = delete;

    // The bytes before `end` are final.
    void ready(std::size_t end)
    {
        if (thread_.joinable()) {
            ready_.store(end, std::memory_order_release);
            return;
        }
        hash_.update(data_ + hashed_, end - hashed_);
        hashed_ = end;
    }
    std::string hex_digest()
    {
        _join();
        return hash_.hex_digest();
    }

private:
    void _run()
    {
        for (;;) {
            const bool last = done_.load(std::memory_order_acquire);
            const std::size_t end = ready_.load(std::memory_order_acquire);
            if (end > hashed_) {
                hash_.update(data_ + hashed_, end - hashed_);
                hashed_ = end;
            } else if (last) {
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    void _join()
    {
        done_.store(true, std::memory_order_release);
        if (thread_.joinable())
            thread_.join();
    }

    const char* data_;
    Sha256 hash_;
    std::size_t hashed_ = 0;
    std::atomic<std::size_t> ready_{0};
    std::atomic<bool> done_{false};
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
    const MappedFile base(base_path, QIODevice::ReadOnly);
    const MappedFile target(target_path, QIODevice::ReadOnly);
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
    const MappedFile base(base_path, QIODevice::ReadOnly);
    QFile patch(to_qstring(patch_path));
    if (!patch.open(QIODevice::ReadOnly))
        throw LauncherError("Cannot read " + text_of(patch_path) + ": " + patch.errorString().toStdString());
    const MappedFile output(output_path, QIODevice::ReadWrite | QIODevice::Truncate, size);

    std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    check(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window_log(MAX_PATCH_BASE, 0)), refused);
    // The output file itself is the window: no copy of it in memory.
    check(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1), refused);
    check(ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size()), refused);

    HashBehind hash(output.data());
    ZSTD_outBuffer out{output.data(), output.size(), 0};
    std::size_t hashed = 0;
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
        while (in.pos < in.size) {
            const std::size_t in_before = in.pos;
            left = ZSTD_decompressStream(context.get(), &out, &in);
            check(left, refused);
            // A patch that makes more than the published size stalls on the full file.
            if (in.pos == in_before && out.pos == hashed)
                throw LauncherError(refused);
            hash.ready(out.pos);
            hashed = out.pos;
            if (left == 0 && in.pos < in.size)
                throw LauncherError(refused);
        }
    }
    if (left != 0 || out.pos != size || hash.hex_digest() != sha256)
        throw LauncherError(refused);
}
