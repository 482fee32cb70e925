#include "art_pixmap.h"

#include "thread_start.h"

#include <QIcon>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <system_error>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

ArtPrefetch* g_prefetch = nullptr;

#ifdef Q_OS_LINUX
struct Mapping {
    void* start;
    std::size_t length;
};

void unmap(void* info)
{
    const auto* mapping = static_cast<Mapping*>(info);
    munmap(mapping->start, mapping->length);
    delete mapping;
}
#endif

// An empty image for the reader to decode a large opaque picture into, or a null one (the reader then allocates).
// Each first touch of a 4 KiB page is a page fault, and on a virtual machine one can cost as much as decoding the
// page's pixels; in 2 MiB pages (where Linux offers them on request) the background takes 5 faults, not 2,000.
QImage decode_target(QSize size, QImage::Format format)
{
#ifdef Q_OS_LINUX
    constexpr std::size_t huge_page = std::size_t(2) << 20;
    if (format != QImage::Format_RGB32 || size.isEmpty())
        return {};
    const qsizetype line = qsizetype(size.width()) * 4;
    const auto bytes = static_cast<std::size_t>(line) * static_cast<std::size_t>(size.height());
    if (bytes < 2 * huge_page)
        return {};
    const std::size_t length = bytes + huge_page; // room to start on a huge page's boundary
    void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return {};
    auto* start = reinterpret_cast<uchar*>((reinterpret_cast<std::uintptr_t>(raw) + huge_page - 1) & ~(huge_page - 1));
    madvise(start, bytes, MADV_HUGEPAGE);
    return QImage(start, size.width(), size.height(), line, format, unmap, new Mapping{raw, length});
#else
    Q_UNUSED(size);
    Q_UNUSED(format);
    return {};
#endif
}

QImage decode(const QString& path, bool png_only)
{
    QImageReader reader(path);
    // Asked for a format it has built in, the reader would first load and ask every image plugin.
    if (png_only) {
        reader.setFormat("png");
        reader.setAutoDetectImageFormat(false);
    }
    // A target of the file's size and format is decoded into as it is.
    QImage image = decode_target(reader.size(), reader.imageFormat());
    if (!reader.read(&image))
        return {};
    return image;
}

// The image as QPixmap's loading reads it, converted as the pixmap would convert it (alpha premultiplied), so the
// GUI thread's QPixmap::fromImage has nothing left to do.
QImage decode_for_pixmap(const QString& path)
{
    const bool png = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
    QImage image = decode(path, png);
    // A file named .png that holds another format reads as QPixmap reads it.
    if (image.isNull() && png)
        image = decode(path, false);
    if (image.format() == QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

} // namespace

QString art_variant_path(const QString& path, qreal device_pixel_ratio, qreal* source_ratio)
{
    qreal ratio = 1;
    // Qt's lookup also honours QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING, as QIcon does.
    QString chosen = qt_findAtNxFile(path, device_pixel_ratio, &ratio);
    if (chosen == path)
        ratio = 1;
    if (source_ratio)
        *source_ratio = ratio;
    return chosen;
}

namespace {

// The variant for the ratio read with `read`; an unreadable @2x file still leaves the 1x image.
template <typename Art, typename Read> Art load_variant(const QString& path, qreal device_pixel_ratio, Read read)
{
    qreal ratio = 1;
    const QString chosen = art_variant_path(path, device_pixel_ratio, &ratio);
    Art art = read(chosen);
    if (art.isNull() && chosen != path) {
        art = read(path);
        ratio = 1;
    }
    if (!art.isNull())
        art.setDevicePixelRatio(ratio);
    return art;
}

} // namespace

QPixmap load_art_pixmap(const QString& path, qreal device_pixel_ratio)
{
    return load_variant<QPixmap>(path, device_pixel_ratio, read_art);
}

QImage load_art_image(const QString& path, qreal device_pixel_ratio)
{
    return load_variant<QImage>(path, device_pixel_ratio, decode_for_pixmap);
}

QPixmap scale_art(const QPixmap& source, QSize logical, qreal device_pixel_ratio)
{
    if (source.isNull())
        return {};
    QPixmap scaled = source.scaled(logical * device_pixel_ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(device_pixel_ratio);
    return scaled;
}

QPixmap read_art(const QString& path)
{
    if (g_prefetch) {
        if (std::optional<QImage> image = g_prefetch->take(path))
            return QPixmap::fromImage(std::move(*image));
    }
    return QPixmap(path);
}

ArtPrefetch::ArtPrefetch(const QStringList& paths, int workers)
{
    for (const QString& path : paths) {
        if (std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; }))
            entries_.push_back({path, State::waiting, QImage()});
    }
    if (!g_prefetch)
        g_prefetch = this;
    const int count = std::min(workers, static_cast<int>(entries_.size()));
    for (int i = 0; i < count; ++i) {
        try {
            workers_.push_back(start_thread([this] { _work(); }));
        } catch (const std::system_error&) {
            // Fewer workers: whatever none of them decodes, the reader decodes itself.
            break;
        }
    }
}

ArtPrefetch::~ArtPrefetch()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    for (std::thread& worker : workers_)
        worker.join();
    if (g_prefetch == this)
        g_prefetch = nullptr;
}

std::optional<QImage> ArtPrefetch::take(const QString& path)
{
    std::unique_lock lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.path == path && e.state != State::taken; });
    if (it == entries_.end())
        return std::nullopt;
    if (it->state == State::waiting) {
        it->state = State::taken;
        lock.unlock();
        return decode_for_pixmap(path);
    }
    decoded_.wait(lock, [&] { return it->state == State::done; });
    it->state = State::taken;
    return std::move(it->image);
}

void ArtPrefetch::_work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto it =
            std::find_if(entries_.rbegin(), entries_.rend(), [](const Entry& e) { return e.state == State::waiting; });
        if (stopping_ || it == entries_.rend())
            return;
        it->state = State::decoding;
        const QString path = it->path;
        lock.unlock();
        QImage image = decode_for_pixmap(path);
        lock.lock();
        it->image = std::move(image);
        it->state = State::done;
        decoded_.notify_all();
    }
}
