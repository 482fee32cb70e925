/*
 * Renders a picture's two background layers for one canvas size and keeps them per size.
 * cover_crop_rect picks the centred part with the canvas's shape. render_background_images scales
 * the whole picture to fit as main and that crop to fill as fill, both in physical pixels, and
 * background_layers_of turns both into pixmaps. BackgroundCache renders on a miss, while
 * BackgroundPrefetch reads and renders the images on its own thread for put() to store later.
 */
#include "background_cache.h"

#include "art_pixmap.h"
#include "thread_start.h"

#include <cmath>
#include <system_error>
#include <utility>

QRect cover_crop_rect(QSize source, int w, int h)
{
    const int ow = source.width();
    const int oh = source.height();
    const double target_ratio = static_cast<double>(w) / h;
    const double source_ratio = static_cast<double>(ow) / oh;
    // When the source is wider than the canvas, the crop keeps the full height and centres the
    // width: 1920 x 1080 into 1000 x 1000 gives crop_w 1080 and the rect (420, 0, 1080, 1080).
    if (source_ratio > target_ratio) {
        const int crop_w = static_cast<int>(oh * target_ratio);
        return QRect(static_cast<int>((ow - crop_w) / 2.0), 0, crop_w, oh);
    }
    const int crop_h = static_cast<int>(ow / target_ratio);
    return QRect(0, static_cast<int>((oh - crop_h) / 2.0), ow, crop_h);
}

BackgroundImages render_background_images(const QImage& picture, int w, int h, double dpr)
{
    // The target is in physical pixels: 1280 x 720 at ratio 1.5 gives 1920 x 1080, and the ratio
    // set below makes the image draw at 1280 x 720.
    const int tw = static_cast<int>(w * dpr);
    const int th = static_cast<int>(h * dpr);
    BackgroundImages layers;
    layers.main = picture.scaled(tw, th, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    layers.main.setDevicePixelRatio(dpr);
    const QRect crop = cover_crop_rect(picture.size(), w, h);
    // A canvas of the picture's own shape (16:9 at 1280 x 720) crops nothing: both layers are the same image.
    if (crop == picture.rect() && layers.main.size() == QSize(tw, th)) {
        layers.fill = layers.main;
        return layers;
    }
    layers.fill = picture.copy(crop).scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    layers.fill.setDevicePixelRatio(dpr);
    return layers;
}

BackgroundLayers background_layers_of(const BackgroundImages& images)
{
    BackgroundLayers layers;
    layers.main = QPixmap::fromImage(images.main);
    // One pixmap for both when they are one image.
    layers.fill = images.fill.cacheKey() == images.main.cacheKey() ? layers.main : QPixmap::fromImage(images.fill);
    return layers;
}

BackgroundLayers render_background_layers(const QPixmap& picture, int w, int h, double dpr)
{
    return background_layers_of(render_background_images(picture.toImage(), w, h, dpr));
}

BackgroundCache::Key BackgroundCache::_key(int w, int h, double dpr)
{
    // The ratio is kept in hundredths, so 1.25 and 1.2500001 share the key 125.
    return std::make_tuple(w, h, std::llround(dpr * 100.0));
}

const BackgroundLayers& BackgroundCache::layers(const QPixmap& picture, int w, int h, double dpr)
{
    if (auto it = entries_.find(_key(w, h, dpr)); it != entries_.end())
        return it->second;
    ++renders_;
    return put(w, h, dpr, render_background_layers(picture, w, h, dpr));
}

const BackgroundLayers& BackgroundCache::put(int w, int h, double dpr, BackgroundLayers layers)
{
    // Clearing before the insert caps the map at 11 entries; a reference returned before a clear
    // no longer refers to stored layers.
    if (entries_.size() > 10)
        entries_.clear();
    return entries_.insert_or_assign(_key(w, h, dpr), std::move(layers)).first->second;
}

BackgroundPrefetch::BackgroundPrefetch(const QString& path, qreal device_pixel_ratio, QSize canvas)
    : canvas_(canvas)
    , ratio_(device_pixel_ratio)
    , task_([path, device_pixel_ratio, canvas] {
        Result result;
        result.picture = load_art_image(path, device_pixel_ratio);
        // A null picture or an empty canvas leaves layers null, which load_bg checks before put().
        if (!result.picture.isNull() && !canvas.isEmpty())
            result.layers =
                render_background_images(result.picture, canvas.width(), canvas.height(), device_pixel_ratio);
        return result;
    })
    , result_(task_.get_future())
{
    try {
        thread_ = start_thread([this] { task_(); });
    } catch (const std::system_error&) {
        // take() does the work.
    }
}

BackgroundPrefetch::~BackgroundPrefetch()
{
    // A thread that take() never joined must be joined here, because destroying a joinable
    // std::thread calls std::terminate.
    if (thread_.joinable())
        thread_.join();
}

BackgroundPrefetch::Result BackgroundPrefetch::take()
{
    // No joinable thread means either start_thread threw or take() already joined it; in the first
    // case the task runs here on the calling thread.
    if (!thread_.joinable())
        task_();
    else
        thread_.join();
    return result_.get();
}
