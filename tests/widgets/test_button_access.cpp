/*
 * Checks the accessibility and keyboard behaviour of the image buttons. It covers the update
 * button's accessible name and role, Tab focus order, and one click per Enter, Return or Space
 * press however long the key is held. It also checks that the gold focus mark appears only after
 * keyboard navigation. The fixture puts two plates and an update button side by side in a
 * frameless window, shows it and waits until it is active, because focus and key events need an
 * active window. The last test drives KeyboardFocus directly through a table of focus reasons and
 * keyboard-change flags.
 */
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "icon_button.h"
#include "image_fixture.h"
#include "update_indicator_button.h"

namespace {

// The plate is green with red 20 below blue 40, so the focus-mark colour check (red above 180 and
// above blue plus 60) cannot pass on a plate pixel.
const QColor PLATE_COLOR(20, 60, 40);

// Queries the interface afresh on each call. When there is none it returns a placeholder text, so
// an EXPECT_EQ fails with a readable value instead of dereferencing null.
QString name_of(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Two plates and an update button in a window; the plates' artwork has transparent margins.
class ButtonAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 120x60 artwork is opaque only in the 100x44 block at (10, 8), leaving transparent
        // margins of 10 px at the sides and 8 px at the top and bottom.
        const QString plate = art.write("plate.png", ArtFolder::block({120, 60}, QRect(10, 8, 100, 44), PLATE_COLOR));
        window = std::make_unique<QWidget>();
        window->setWindowFlag(Qt::FramelessWindowHint);
        window->setGeometry(150, 150, 460, 120);
        first = new IconButton(plate, plate, window.get());
        first->setGeometry(10, 20, 120, 60);
        second = new IconButton(plate, plate, window.get());
        second->setGeometry(160, 20, 120, 60);
        update = new UpdateIndicatorButton(plate, plate, window.get());
        update->setGeometry(310, 20, 120, 60);
        window->show();
        // The window must be active before any test sends keys, and the ASSERT stops the test in
        // SetUp if activation never happens.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Sends Tab to whichever widget holds focus, so some widget must already have focus when it is
    // called.
    void tab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }
    // (60, 30) is the plate's centre, well inside the opaque block, so the press reaches the
    // button rather than passing through.
    void click_plate(IconButton* button) { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, {60, 30}); }

    ArtFolder art;
    std::unique_ptr<QWidget> window;
    IconButton* first = nullptr;
    IconButton* second = nullptr;
    UpdateIndicatorButton* update = nullptr;
};

TEST_F(ButtonAccessTest, UpdateNameFollowsTheLitState)
{
    struct Step {
        bool available;
        const char* name;
    };
    // The state goes on, off, on, so the name must change both ways rather than stick after the
    // first change.
    const Step steps[] = {
        {true, "Update, an update is available"},
        {false, "Update"},
        {true, "Update, an update is available"},
    };
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(update);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), "Update");
    EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        update->set_update_available(s.available);
        EXPECT_EQ(name_of(update), s.name);
        EXPECT_EQ(iface->text(QAccessible::Name), s.name) << "the interface a screen reader holds follows too";
    }
}

TEST_F(ButtonAccessTest, ImageButtonsTakeFocusByTab)
{
    // The three buttons were created in this order, which is the Tab order the two tab() calls
    // below rely on.
    for (IconButton* button : {first, second, static_cast<IconButton*>(update)}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(iface);
        EXPECT_TRUE(iface->state().focusable);
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    }
    first->setFocus();
    tab();
    EXPECT_TRUE(second->hasFocus());
    tab();
    EXPECT_TRUE(update->hasFocus());
}

TEST_F(ButtonAccessTest, EnterReturnAndSpaceClickOncePerPress)
{
    // The QSignalSpy is built anew for each key, so each key starts from zero clicks: one keyClick
    // gives 1, and a held press with repeats gives exactly 2.
    for (IconButton* button : {first, static_cast<IconButton*>(update)}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(testing::Message() << "key " << QKeySequence(key).toString().toStdString());
            button->setFocus(Qt::TabFocusReason);
            QSignalSpy clicks(button, &QAbstractButton::clicked);
            QTest::keyClick(button, key);
            EXPECT_EQ(clicks.count(), 1);
            // Held down: the repeats the keyboard sends are not more presses.
            QTest::keyPress(button, key);
            for (int i = 0; i < 3; ++i) {
                // The final true marks these as auto-repeat events, which the button must not
                // count as new presses.
                QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
                QApplication::sendEvent(button, &repeat);
            }
            QTest::keyRelease(button, key);
            EXPECT_EQ(clicks.count(), 2);
        }
    }
}

TEST_F(ButtonAccessTest, FocusMarkOnlyAfterKeyboardNavigation)
{
    // The unfocused image is grabbed first; after a mouse click the pixels must still match it
    // exactly, proving no mark was drawn.
    const QImage plain = first->grab().toImage();
    EXPECT_FALSE(first->shows_focus_mark() || second->shows_focus_mark()) << "a window just opened shows no mark";

    click_plate(first);
    ASSERT_TRUE(first->hasFocus());
    EXPECT_FALSE(first->shows_focus_mark()) << "a mouse click shows no mark";
    EXPECT_EQ(first->grab().toImage(), plain);

    tab();
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(second->shows_focus_mark());
    EXPECT_FALSE(first->shows_focus_mark());

    click_plate(first);
    EXPECT_FALSE(first->shows_focus_mark()) << "a click after Tab shows no mark either";
    EXPECT_FALSE(second->shows_focus_mark());
}

TEST_F(ButtonAccessTest, FocusMarkIsDrawnInsideThePlate)
{
    // Clicking the second button first means the Backtab below moves focus to the first button by
    // keyboard, and the plain image is grabbed while that button is unfocused.
    click_plate(second);
    const QImage plain = first->grab().toImage();
    QTest::keyClick(second, Qt::Key_Backtab);
    ASSERT_TRUE(first->shows_focus_mark());
    const QImage marked = first->grab().toImage();

    const QRectF mark = first->focus_mark_rect();
    ASSERT_FALSE(mark.isEmpty());
    EXPECT_TRUE(QRectF(first->hit_rect()).contains(mark)) << "the mark stays inside the visible plate";
    // Samples the middle of the mark's top edge, where the mark's line itself is drawn.
    const QPoint on_line(qRound(mark.center().x()), qRound(mark.top()));
    const QColor line = marked.pixelColor(on_line);
    EXPECT_GT(line.red(), 180);
    EXPECT_GT(line.red(), line.blue() + 60) << "warm gold, not the plate's green";
    // The transparent margin around the plate is left alone: no frame round the whole button.
    for (QPoint corner : {QPoint(1, 1), QPoint(118, 1), QPoint(1, 58), QPoint(118, 58)})
        EXPECT_EQ(marked.pixelColor(corner), plain.pixelColor(corner));
    // The plate centre is unchanged, so the mark is an outline rather than a fill.
    EXPECT_EQ(marked.pixelColor(60, 30), plain.pixelColor(60, 30)) << "the plate's face stays visible";
}

TEST_F(ButtonAccessTest, FocusMarkComesBackAfterADialogOpenedByKeyboard)
{
    // A mouse click followed by Tab leaves the second button focused by keyboard, with the mark
    // shown.
    click_plate(first);
    tab();
    ASSERT_TRUE(second->shows_focus_mark());
    {
        // Activating the dialog deactivates the main window, which hides the mark. The dialog is
        // destroyed at the closing brace before the main window is reactivated.
        QWidget dialog;
        dialog.setGeometry(200, 200, 100, 60);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        EXPECT_FALSE(second->shows_focus_mark());
    }
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(second->shows_focus_mark());
}

// Each row uses a fresh KeyboardFocus. It sets the window flag to before, focuses in by Tab, loses
// focus to window deactivation, then sets the flag to window_keyboard and focuses in with the
// row's reason. The rows require that Tab, Backtab and Other show the mark when the flag is set.
// Mouse never shows it. Activation and popup reasons follow the state from before the deactivation
// rather than the current flag.
TEST(KeyboardFocus, ReasonsTable)
{
    QWidget window;
    auto* widget = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    widget->setFocus();
    ASSERT_TRUE(widget->hasFocus());
    struct Case {
        const char* name;
        bool before;
        bool window_keyboard;
        Qt::FocusReason reason;
        bool shown;
    };
    const Case cases[] = {
        {"tab on a keyboard window", false, true, Qt::TabFocusReason, true},
        {"backtab", false, true, Qt::BacktabFocusReason, true},
        {"arrow move set by code", false, true, Qt::OtherFocusReason, true},
        {"a dialog's first focus", true, false, Qt::TabFocusReason, false},
        {"mouse on a keyboard window", true, true, Qt::MouseFocusReason, false},
        {"window activated keeps keyboard", true, false, Qt::ActiveWindowFocusReason, true},
        {"window activated keeps mouse", false, true, Qt::ActiveWindowFocusReason, false},
        {"popup closed keeps", true, false, Qt::PopupFocusReason, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardFocus focus;
        window.setAttribute(Qt::WA_KeyboardFocusChange, c.before);
        focus.focus_in(widget, Qt::TabFocusReason);
        focus.focus_out(Qt::ActiveWindowFocusReason);
        window.setAttribute(Qt::WA_KeyboardFocusChange, c.window_keyboard);
        focus.focus_in(widget, c.reason);
        EXPECT_EQ(focus.shown(widget), c.shown);
    }
    // Focus leaving by Tab means it moved within the window, so the widget must drop its mark even
    // though the flag stays set.
    KeyboardFocus focus;
    window.setAttribute(Qt::WA_KeyboardFocusChange, true);
    focus.focus_in(widget, Qt::TabFocusReason);
    focus.focus_out(Qt::TabFocusReason);
    EXPECT_FALSE(focus.shown(widget)) << "focus moved on within the window";
}

} // namespace
