#pragma once

#include <QMouseEvent>
#include <QPoint>

// A mouse event's position in the receiving widget's coordinates, rounded to whole pixels.
inline QPoint _evt_point(const QMouseEvent* event)
{
    return event->position().toPoint();
}

inline QPoint _evt_global_point(const QMouseEvent* event)
{
    return event->globalPosition().toPoint();
}
