#pragma once

#include <QMouseEvent>
#include <QPoint>

// A mouse event's positions rounded to whole pixels, as the widgets' hit tests and drags use them.
namespace widgets {

// In the receiving widget's coordinates.
inline QPoint _evt_point(const QMouseEvent* event)
{
    return event->position().toPoint();
}

// In screen coordinates.
inline QPoint _evt_global_point(const QMouseEvent* event)
{
    return event->globalPosition().toPoint();
}

} // namespace widgets
