#pragma once

#include <QDialog>
#include <QPoint>

class QMouseEvent;

// A frameless dialog that drags by its surface: a left press on anything but a button, a text field or a
// scroll area moves the whole dialog. Presses that children leave unaccepted reach it the same way.
class FramelessDialog : public QDialog {
    Q_OBJECT
public:
    // Window flags Qt::FramelessWindowHint | Qt::Dialog.
    explicit FramelessDialog(QWidget* parent = nullptr);

    bool is_dragging() const { return _drag_active; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool _drag_active = false;
    QPoint _drag_offset;
};
