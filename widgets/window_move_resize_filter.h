#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <Qt>

class QEvent;
class QMouseEvent;
class QWidget;

// Moves and resizes a frameless window: a left press in the band along an edge resizes from that edge or
// corner, a left press in the strip along the top moves the window. The window's close and full-screen
// controls (object names closeBtn and fsBtn) never lose an event to it, and a press on a button, a text
// field or a scroll area never moves the window.
class _WindowMoveResizeFilter : public QObject {
    Q_OBJECT
public:
    // The window becomes the filter's QObject parent and owns it.
    explicit _WindowMoveResizeFilter(QWidget* window, int resize_margin = 8, int drag_height = 42);

    bool eventFilter(QObject* obj, QEvent* event) override;

    bool is_moving() const { return _moving; }
    bool is_resizing() const { return _resizing; }
    int resize_edges() const { return _resize_edges; }

    static constexpr int EDGE_LEFT = 1;
    static constexpr int EDGE_RIGHT = 2;
    static constexpr int EDGE_TOP = 4;
    static constexpr int EDGE_BOTTOM = 8;

private:
    // The event's position in window coordinates, or nothing when obj is not the window or inside it.
    bool _pos(QObject* obj, const QMouseEvent* event, QPoint* out) const;
    bool _is_named_control(const QWidget* widget) const;
    int _edges_at(const QPoint& pos) const;
    static Qt::CursorShape _cursor_for_edges(int edges);
    bool _is_in_drag_zone(const QPoint& pos) const;
    void _resize_step(const QPoint& travel);

    QWidget* _window;
    int _resize_margin;
    int _drag_height;
    bool _moving = false;
    bool _resizing = false;
    QPoint _press_pos_global;
    QRect _press_geom;
    int _resize_edges = 0;
};

// True when `widget`, or a widget between it and `top` (top itself excluded), is a button, a text field
// or a scroll area: a press there belongs to that control and never drags its window.
bool is_press_control(const QWidget* widget, const QWidget* top);

// Gives `window` its move-and-resize handling. Call it once, right after the close and full-screen
// controls exist and before the other widgets are made:
//   window  - the frameless top-level window; it owns the returned filter and gets mouse tracking;
//   canvas  - its central widget, which covers the whole client area;
//   bg_fill, bg_main - the two background labels on the canvas.
// The filter and mouse tracking go on these and on every descendant that the window has at this moment
// (including the close and full-screen controls). Widgets created later get neither: the mouse events
// they leave unaccepted still reach the filter through the canvas and the window.
_WindowMoveResizeFilter* install_move_resize_filter(QWidget* window, QWidget* canvas, QWidget* bg_fill,
                                                    QWidget* bg_main);
