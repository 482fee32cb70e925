#include "background_cache.h"

#include <cmath>

QRect cover_crop_rect(QSize source, int w, int h)
{
    const int ow = source.width();
    const int oh = source.height();
    const double target_ratio = static_cast<double>(w) / h;
    const double source_ratio = static_cast<double>(ow) / oh;
    if (source_ratio > target_ratio) {
        const int crop_w = static_cast<int>(oh * target_ratio);
        return QRect(static_cast<int>((ow - crop_w) / 2.0), 0, crop_w, oh);
    }
    const int crop_h = static_cast<int>(ow / target_ratio);
    return QRect(0, static_cast<int>((oh - crop_h) / 2.0), ow, crop_h);
}

BackgroundLayers render_background_layers(const QPixmap& picture, int w, int h, double dpr)
{
    const int tw = static_cast<int>(w * dpr);
    const int th = static_cast<int>(h * dpr);
    BackgroundLayers layers;
    layers.fill = picture.copy(cover_crop_rect(picture.size(), w, h))
                      .scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    layers.fill.setDevicePixelRatio(dpr);
    layers.main = picture.scaled(tw, th, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    layers.main.setDevicePixelRatio(dpr);
    return layers;
}

const BackgroundLayers& BackgroundCache::layers(const QPixmap& picture, int w, int h, double dpr)
{
    const auto key = std::make_tuple(w, h, std::llround(dpr * 100.0));
    if (auto it = entries_.find(key); it != entries_.end())
        return it->second;
    BackgroundLayers computed = render_background_layers(picture, w, h, dpr);
    ++renders_;
    if (entries_.size() > 10)
        entries_.clear();
    return entries_.emplace(key, std::move(computed)).first->second;
}
