#pragma once

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

#include <future>
#include <map>
#include <thread>
#include <tuple>

// The two background layers for one canvas size: a cover-cropped fill and the whole picture fitted inside.
struct BackgroundLayers {
    QPixmap fill;
    QPixmap main;
};

// The part of a picture of `source` size that covers a w x h canvas, centred.
QRect cover_crop_rect(QSize source, int w, int h);

BackgroundLayers render_background_layers(const QPixmap& picture, int w, int h, double dpr);

// The same layers as images, for a thread other than the GUI thread: from a picture in its pixmap's format,
// QPixmap::fromImage of each is what render_background_layers gives.
struct BackgroundImages {
    QImage fill;
    QImage main;
};
BackgroundImages render_background_images(const QImage& picture, int w, int h, double dpr);
BackgroundLayers background_layers_of(const BackgroundImages& images);

// Each (width, height, ratio) is rendered once; more than 10 entries clear the cache wholesale.
class BackgroundCache {
public:
    const BackgroundLayers& layers(const QPixmap& picture, int w, int h, double dpr);
    // Layers rendered elsewhere for that size; not counted in renders().
    const BackgroundLayers& put(int w, int h, double dpr, BackgroundLayers layers);
    std::size_t size() const { return entries_.size(); }
    int renders() const { return renders_; }

private:
    using Key = std::tuple<int, int, long long>;
    static Key _key(int w, int h, double dpr);
    std::map<Key, BackgroundLayers> entries_;
    int renders_ = 0;
};

// Reading the background picture and rendering its layers is the largest part of the window's start: a thread
// of its own does both for the size the window will show at, while the window builds its widgets.
class BackgroundPrefetch {
public:
    struct Result {
        QImage picture;
        BackgroundImages layers;
    };
    // The picture at `path` as load_art_pixmap reads it at `device_pixel_ratio`, with its layers for `canvas`.
    BackgroundPrefetch(const QString& path, qreal device_pixel_ratio, QSize canvas);
    ~BackgroundPrefetch();
    BackgroundPrefetch(const BackgroundPrefetch&) = delete;
    BackgroundPrefetch& operator=(const BackgroundPrefetch&) = delete;

    // Waits for the thread, or does the work here when no thread could start. Once.
    Result take();
    QSize canvas() const { return canvas_; }
    qreal device_pixel_ratio() const { return ratio_; }

private:
    QSize canvas_;
    qreal ratio_;
    std::packaged_task<Result()> task_;
    std::future<Result> result_;
    std::thread thread_;
};
