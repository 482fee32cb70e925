/*
 * Implements the clickable profile card and presents it to assistive technology as a radio button.
 * The constructor installs an accessibility factory once per process, lays out the title, subtitle
 * and bullet labels, and starts the card unselected. set_selected stores the state, restyles the
 * card and notifies screen readers. Mouse presses, Space and the accessible press action all end
 * in clicked(), and arrow keys end in step_requested(). Focus changes feed KeyboardFocus, which
 * decides whether paintEvent draws the focus mark.
 */
#include "profile_card.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The card behaves as one radio button of a group of two; the accessible tree should say so.
class ProfileCardAccessible : public QAccessibleWidget {
public:
    explicit ProfileCardAccessible(ProfileCard* card)
        : QAccessibleWidget(card, QAccessible::RadioButton)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = card()->is_selected();
        return s;
    }

    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            card()->activate();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    ProfileCard* card() const { return static_cast<ProfileCard*>(widget()); }
};

QAccessibleInterface* profile_card_accessible(const QString& class_name, QObject* object)
{
    // Qt calls the factory with the object's meta-object class name. Returning nullptr for
    // anything else lets Qt use its default interfaces.
    if (class_name == QLatin1String("ProfileCard") && object && object->isWidgetType())
        return new ProfileCardAccessible(static_cast<ProfileCard*>(object));
    return nullptr;
}

} // namespace

ProfileCard::ProfileCard(const QString& title, const QString& subtitle, const QStringList& bullets, QWidget* parent)
    : QFrame(parent)
{
    // Before any card is asked for its interface: Qt keeps the first one it made for an object.
    static const bool factory_installed = [] {
        QAccessible::installFactory(profile_card_accessible);
        return true;
    }();
    Q_UNUSED(factory_installed);

    setObjectName(QStringLiteral("ProfileCard"));
    setCursor(Qt::PointingHandCursor);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title + QStringLiteral(" profile"));
    setAccessibleDescription(subtitle);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);

    lbl_title = new QLabel(title, this);
    lbl_title->setObjectName(QStringLiteral("ProfileTitle"));
    lbl_sub = new QLabel(subtitle, this);
    lbl_sub->setObjectName(QStringLiteral("ProfileSub"));
    lbl_sub->setWordWrap(true);
    QStringList lines;
    // Bullets such as Fast and Small become two lines, "• Fast" and "• Small", joined by a
    // newline.
    for (const QString& bullet : bullets)
        lines << QStringLiteral("\u2022 ") + bullet;
    lbl_bul = new QLabel(lines.join(QLatin1Char('\n')), this);
    lbl_bul->setObjectName(QStringLiteral("ProfileBullets"));
    lbl_bul->setWordWrap(true);

    layout->addWidget(lbl_title);
    layout->addWidget(lbl_sub);
    layout->addWidget(lbl_bul);
    layout->addStretch(1);

    // The constructor calls set_selected so that the selected property, the polish pass and the
    // accessibility notice all start consistent.
    _selected = false;
    set_selected(false);
}

void ProfileCard::set_selected(bool selected)
{
    _selected = selected;
    setProperty("selected", selected);
    // The [selected="true"] rule is matched only when the card is polished again.
    style()->unpolish(this);
    style()->polish(this);
    update();
    // Only the checked flag is marked as changed, so readers query state() again and announce the
    // new checked value.
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void ProfileCard::activate()
{
    if (isEnabled())
        emit clicked();
}

void ProfileCard::mousePressEvent(QMouseEvent* event)
{
    // Fires on press, not on release. Qt delivers no mouse events to disabled widgets, so no
    // isEnabled check is needed here.
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QFrame::mousePressEvent(event);
}

void ProfileCard::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        // Holding Space selects the card once; key repeats are ignored.
        if (!event->isAutoRepeat())
            activate();
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        emit step_requested(-1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        emit step_requested(1);
        break;
    default:
        // Escape and the rest travel on to the dialog.
        QFrame::keyPressEvent(event);
        return;
    }
    // Handled keys are accepted so they do not reach the parent dialog.
    event->accept();
}

void ProfileCard::focusInEvent(QFocusEvent* event)
{
    _keyboard_focus.focus_in(this, event->reason());
    QFrame::focusInEvent(event);
    update();
}

void ProfileCard::focusOutEvent(QFocusEvent* event)
{
    _keyboard_focus.focus_out(event->reason());
    QFrame::focusOutEvent(event);
    update();
}

void ProfileCard::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!shows_focus_mark())
        return;
    QPainter painter(this);
    // Inside the card's own 14 px rounded border.
    draw_focus_mark(painter, QRectF(rect()).adjusted(4, 4, -4, -4), 10);
}
