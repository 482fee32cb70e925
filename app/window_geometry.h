#pragma once

#include <QRect>
#include <QSize>

// Where every widget of the launcher window goes for a canvas of a given size.
struct WindowGeometry {
    QRect motd;
    QRect install;
    QRect play;
    QRect update;
    QRect status;
    QRect progress;
    QPoint close;
    QPoint fullscreen;
};

WindowGeometry compute_window_geometry(int w, int h, QSize close_size, QSize fullscreen_size);

// The first size of the window for a screen's available area (none: no primary screen).
QSize initial_window_size(const QSize* available);
