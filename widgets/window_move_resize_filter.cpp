/*
 * Turns left presses on a frameless window and its descendants into moves and resizes. eventFilter
 * first maps each mouse event to window coordinates through _pos. A press in the edge band then
 * starts a resize, a press in the top strip away from controls starts a move, and later moves
 * apply the travel since the press to the geometry saved at that press. That press state lasts
 * until the left release clears it. A full-screen window only ever gets the arrow cursor.
 */
#include "window_move_resize_filter.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>

#include "mouse_event_points.h"

bool is_press_control(const QWidget* widget, const QWidget* top)
{
    // The deepest child is often an inner part (a scroll area's viewport, a label in a button), so the
    // widgets between it and the top count as well.
    for (const QWidget* w = widget; w && w != top; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractScrollArea*>(w) ||
            qobject_cast<const QLineEdit*>(w))
            return true;
        // A child window such as a dialog ends the climb, since its controls say nothing about
        // this window.
        if (w->isWindow())
            break;
    }
    return false;
}

_WindowMoveResizeFilter::_WindowMoveResizeFilter(QWidget* window, int resize_margin, int drag_height)
    : QObject(window)
    , _window(window)
    , _resize_margin(resize_margin)
    , _drag_height(drag_height)
{
}

bool _WindowMoveResizeFilter::_pos(QObject* obj, const QMouseEvent* event, QPoint* out) const
{
    if (obj == _window) {
        *out = widgets::_evt_point(event);
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(obj);
    // Non-widgets and widgets of other windows are left to their own handlers.
    if (!widget || !_window->isAncestorOf(widget))
        return false;
    *out = widget->mapTo(_window, widgets::_evt_point(event));
    return true;
}

bool _WindowMoveResizeFilter::_is_named_control(const QWidget* widget) const
{
    // Climbing to the window lets an icon or label inside the close or full-screen control count
    // as the control itself.
    for (const QWidget* w = widget; w && w != _window; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (name == QLatin1String("closeBtn") || name == QLatin1String("fsBtn"))
            return true;
    }
    return false;
}

int _WindowMoveResizeFilter::_edges_at(const QPoint& pos) const
{
    const int w = _window->width();
    const int h = _window->height();
    const int m = _resize_margin;
    // Left wins over right and top over bottom, so each axis gives at most one edge; with margin 8
    // and width 800, x=795 gives EDGE_RIGHT and x=8 gives EDGE_LEFT.
    int edges = 0;
    if (pos.x() <= m)
        edges |= EDGE_LEFT;
    else if (pos.x() >= w - m)
        edges |= EDGE_RIGHT;
    if (pos.y() <= m)
        edges |= EDGE_TOP;
    else if (pos.y() >= h - m)
        edges |= EDGE_BOTTOM;
    return edges;
}

Qt::CursorShape _WindowMoveResizeFilter::_cursor_for_edges(int edges)
{
    switch (edges) {
    case EDGE_LEFT | EDGE_TOP:
    case EDGE_RIGHT | EDGE_BOTTOM:
        return Qt::SizeFDiagCursor;
    case EDGE_RIGHT | EDGE_TOP:
    case EDGE_LEFT | EDGE_BOTTOM:
        return Qt::SizeBDiagCursor;
    case EDGE_LEFT:
    case EDGE_RIGHT:
        return Qt::SizeHorCursor;
    case EDGE_TOP:
    case EDGE_BOTTOM:
        return Qt::SizeVerCursor;
    default:
        return Qt::ArrowCursor;
    }
}

bool _WindowMoveResizeFilter::_is_in_drag_zone(const QPoint& pos) const
{
    if (pos.y() > _drag_height)
        return false;
    const QWidget* child = _window->childAt(pos);
    // Bare window area with no child, or a child that is no control, such as a label, counts as
    // grip surface.
    return !child || !is_press_control(child, _window);
}

void _WindowMoveResizeFilter::_resize_step(const QPoint& travel)
{
    // Starting from the press geometry means each step applies the whole travel since the press
    // instead of adding to the last step.
    QRect g = _press_geom;
    // Without a set minimum the floor is 300x200: dragging the left edge of a 400-wide window 150
    // px right would leave 250, so that edge stays where it was.
    const int least_w = _window->minimumWidth() > 0 ? _window->minimumWidth() : 300;
    const int least_h = _window->minimumHeight() > 0 ? _window->minimumHeight() : 200;
    // An edge that would make the window too small stays where it was at the press.
    if (_resize_edges & EDGE_LEFT) {
        const int left = g.left() + travel.x();
        if (g.right() - left + 1 >= least_w)
            g.setLeft(left);
    }
    if (_resize_edges & EDGE_RIGHT) {
        const int right = g.right() + travel.x();
        if (right - g.left() + 1 >= least_w)
            g.setRight(right);
    }
    if (_resize_edges & EDGE_TOP) {
        const int top = g.top() + travel.y();
        if (g.bottom() - top + 1 >= least_h)
            g.setTop(top);
    }
    if (_resize_edges & EDGE_BOTTOM) {
        const int bottom = g.bottom() + travel.y();
        if (bottom - g.top() + 1 >= least_h)
            g.setBottom(bottom);
    }
    _window->setGeometry(g);
}

bool _WindowMoveResizeFilter::eventFilter(QObject* obj, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return QObject::eventFilter(obj, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    QPoint pos;
    if (!_pos(obj, mouse, &pos))
        return QObject::eventFilter(obj, event);
    // A full-screen window keeps its place and size; moving it would leave the screen half covered.
    const bool fixed = _window->isFullScreen();

    if (type == QEvent::MouseMove) {
        const QWidget* child = _window->childAt(pos);
        // Over the close or full-screen control, the resize cursor is dropped and the event passes
        // through, even during a drag.
        if (child && _is_named_control(child)) {
            _window->unsetCursor();
            return false;
        }
        if (_moving) {
            // Screen coordinates are used because the window moves under the cursor, and
            // window-relative points would shift with each step.
            _window->move(_press_geom.topLeft() + (widgets::_evt_global_point(mouse) - _press_pos_global));
            return true;
        }
        if (_resizing) {
            _resize_step(widgets::_evt_global_point(mouse) - _press_pos_global);
            return true;
        }
        // Idle hover only updates the cursor and lets the event through.
        _window->setCursor(_cursor_for_edges(fixed ? 0 : _edges_at(pos)));
        return false;
    }

    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || fixed)
            return false;
        const QWidget* child = _window->childAt(pos);
        if (child && _is_named_control(child))
            return false;
        _press_pos_global = widgets::_evt_global_point(mouse);
        _press_geom = _window->geometry();
        const int edges = _edges_at(pos);
        // Edges are checked before the drag strip, so the top corners resize rather than move.
        if (edges != 0) {
            _resizing = true;
            _resize_edges = edges;
            _window->setCursor(_cursor_for_edges(edges));
            return true;
        }
        if (_is_in_drag_zone(pos)) {
            _moving = true;
            return true;
        }
        return false;
    }

    // The release that ends a move or resize is consumed; any other release passes through.
    if (mouse->button() == Qt::LeftButton && (_moving || _resizing)) {
        _moving = false;
        _resizing = false;
        _resize_edges = 0;
        _window->setCursor(Qt::ArrowCursor);
        return true;
    }
    return false;
}

_WindowMoveResizeFilter* install_move_resize_filter(QWidget* window, QWidget* canvas, QWidget* bg_fill,
                                                    QWidget* bg_main)
{
    auto* filter = new _WindowMoveResizeFilter(window);
    // Null widgets are skipped, so canvas and the background labels may be absent.
    for (QWidget* w : {window, canvas, bg_fill, bg_main}) {
        if (w)
            w->installEventFilter(filter);
    }
    window->setMouseTracking(true);
    // Installing twice on the same widget keeps a single entry.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        w->setMouseTracking(true);
        w->installEventFilter(filter);
    }
    return filter;
}
