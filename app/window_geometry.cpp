/*
 * Lays out the launcher window in proportion to its canvas, with every size a fraction of the
 * width or height truncated to an int. The three buttons sit in a centred row just above the
 * message-of-the-day box, and the status and progress bars are stacked at the bottom right.
 */
#include "window_geometry.h"

#include <algorithm>

namespace {

int scaled(int value, double factor)
{
    return static_cast<int>(value * factor);
}

} // namespace

WindowGeometry compute_window_geometry(int w, int h, QSize close_size, QSize fullscreen_size)
{
    WindowGeometry g;
    const int bh = scaled(h, 0.2);
    // Button width follows from the height at a height-to-width ratio of 0.46: for h = 720, bh =
    // 144, bw = 313 and gap = max(8, 31) = 31.
    const int bw = static_cast<int>(bh / 0.46);
    const int gap = std::max(8, scaled(bw, 0.1));

    const int motd_y = scaled(h, 0.8);
    g.motd = QRect(scaled(w, 0.04), motd_y, scaled(w, 0.64), scaled(h, 0.18));

    const int sw = scaled(w, 0.28);
    const int sx = w - sw - scaled(w, 0.04);

    const int total = 3 * bw + 2 * gap;
    // A row wider than the canvas gives a negative bx, so the buttons then spill past both edges.
    const int bx = static_cast<int>((w - total) / 2.0);
    const int by = motd_y - bh - scaled(h, 0.02);
    g.install = QRect(bx, by, bw, bh);
    g.play = QRect(bx + (bw + gap), by, bw, bh);
    g.update = QRect(bx + 2 * (bw + gap), by, bw, bh);

    // The progress bar's bottom sits 4% of the height above the canvas bottom; the status line is
    // 26 px above the progress bar.
    const int bar_y = h - scaled(h, 0.04) - 24;
    g.status = QRect(sx, bar_y - 26, sw, 24);
    g.progress = QRect(sx, bar_y, sw, 24);

    g.close = QPoint(w - close_size.width() - 10, 8);
    g.fullscreen = QPoint(g.close.x() - fullscreen_size.width() - 8, 8);
    return g;
}

QSize initial_window_size(const QSize* available)
{
    if (!available)
        return QSize(1280, 720);
    // 92% of the available area, capped at 1280x720 and then raised to at least 1024x640, so a
    // small screen still gets 1024x640.
    const int dw = std::min(1280, scaled(available->width(), 0.92));
    const int dh = std::min(720, scaled(available->height(), 0.92));
    return QSize(std::max(1024, dw), std::max(640, dh));
}
