#pragma once

#include "icon_button.h"

#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;

// One clickable add-on profile card of the options dialog. From the keyboard, Space selects it and the
// arrow keys ask the dialog to move to the next or previous card; screen readers see a radio button.
class ProfileCard : public QFrame {
    Q_OBJECT
public:
    ProfileCard(const QString& title, const QString& subtitle, const QStringList& bullets, QWidget* parent = nullptr);

    void set_selected(bool selected);
    bool is_selected() const { return _selected; }
    bool shows_focus_mark() const { return _keyboard_focus.shown(this); }
    // What a click does, for keys and assistive technology: emits clicked() unless the card is disabled.
    void activate();

    QLabel* lbl_title;
    QLabel* lbl_sub;
    QLabel* lbl_bul;

signals:
    void clicked();
    // An arrow key: -1 for the previous card (Left, Up), +1 for the next (Right, Down).
    void step_requested(int step);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool _selected = false;
    KeyboardFocus _keyboard_focus;
};
