#pragma once

#include <QPixmap>
#include <QRect>
#include <QSize>

#include <map>
#include <tuple>

// The two background layers for one canvas size: a cover-cropped fill and the whole picture fitted inside.
struct BackgroundLayers {
    QPixmap fill;
    QPixmap main;
};

// The part of a picture of `source` size that covers a w x h canvas, centred.
QRect cover_crop_rect(QSize source, int w, int h);

BackgroundLayers render_background_layers(const QPixmap& picture, int w, int h, double dpr);

// Each (width, height, ratio) is rendered once; more than 10 entries clear the cache wholesale.
class BackgroundCache {
public:
    const BackgroundLayers& layers(const QPixmap& picture, int w, int h, double dpr);
    std::size_t size() const { return entries_.size(); }
    int renders() const { return renders_; }

private:
    std::map<std::tuple<int, int, long long>, BackgroundLayers> entries_;
    int renders_ = 0;
};
