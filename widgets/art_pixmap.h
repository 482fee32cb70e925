#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Artwork for high-density screens: beside name.png the assets folder holds name@2x.png, drawn at twice
// the pixel size.

// The file to draw `path` from at `device_pixel_ratio`, by Qt's own @Nx lookup (QIcon's): name@2x.png when
// the ratio is above 1 and that file exists, else `path`. `source_ratio` receives the chosen file's ratio.
QString art_variant_path(const QString& path, qreal device_pixel_ratio, qreal* source_ratio = nullptr);

// The best variant of the image at `path` for `device_pixel_ratio`, its devicePixelRatio set so that its
// logical size is the 1x image's. A missing or unreadable file gives a null pixmap.
QPixmap load_art_pixmap(const QString& path, qreal device_pixel_ratio);

// `source` scaled smoothly, aspect ignored, to `logical` at `device_pixel_ratio`: logical x ratio device
// pixels (rounded as Qt rounds a QSize times a ratio), tagged with the ratio. Null for a null source.
QPixmap scale_art(const QPixmap& source, QSize logical, qreal device_pixel_ratio);

// load_art_pixmap's image, in the format the pixmap would hold it; for threads other than the GUI thread.
QImage load_art_image(const QString& path, qreal device_pixel_ratio);

// The pixmap of the image file at `path`, as QPixmap(path) reads it; from the living ArtPrefetch when it holds the
// file. GUI thread only.
QPixmap read_art(const QString& path);

// Decoding the window's PNGs is most of its work before it shows, and page faults on the fresh image memory make
// up much of that: worker threads decode them while the GUI thread builds the widgets. While one lives,
// read_art() of one of its files takes the worker's image, waits for it, or decodes it at once when no worker
// started on it yet. One at a time, made and ended on the GUI thread.
class ArtPrefetch {
public:
    // `paths` in the order they will be read: the workers start from the end, the reader from the front.
    explicit ArtPrefetch(const QStringList& paths, int workers = 1);
    // Waits for the decodes under way; images never read are dropped.
    ~ArtPrefetch();
    ArtPrefetch(const ArtPrefetch&) = delete;
    ArtPrefetch& operator=(const ArtPrefetch&) = delete;

    // The decoded image of `path`, taken out; nullopt when `path` is not one of ours or was taken before.
    std::optional<QImage> take(const QString& path);

private:
    enum class State { waiting, decoding, done, taken };
    struct Entry {
        QString path;
        State state = State::waiting;
        QImage image;
    };
    void _work();

    std::mutex mutex_;
    std::condition_variable decoded_;
    std::vector<Entry> entries_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
