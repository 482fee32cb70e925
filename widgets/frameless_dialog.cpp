/*
 * Drags the frameless dialog by its surface: a left press away from any control starts the drag,
 * moves follow the cursor, and a release ends it.
 */
#include "frameless_dialog.h"

#include <QMouseEvent>

#include "mouse_event_points.h"
#include "window_move_resize_filter.h"

FramelessDialog::FramelessDialog(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
{
}

void FramelessDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    if (is_press_control(childAt(widgets::_evt_point(event)), this)) {
        QDialog::mousePressEvent(event);
        return;
    }
    _drag_active = true;
    // The grip stays put under the cursor: a press at screen (500,300) on a frame at (400,250)
    // keeps (100,50) between them.
    _drag_offset = widgets::_evt_global_point(event) - frameGeometry().topLeft();
    event->accept();
}

void FramelessDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!_drag_active) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    move(widgets::_evt_global_point(event) - _drag_offset);
    event->accept();
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent* event)
{
    _drag_active = false;
    QDialog::mouseReleaseEvent(event);
}
