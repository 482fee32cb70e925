/*
 * Checks keyboard and accessibility behaviour of the launcher window: accessible names, roles and
 * descriptions, the Tab order, the focus mark that only keyboard focus draws, and activation by
 * Return, Enter and Space. WindowKeyboardTest builds on WindowTest and opens each window shown and
 * active, with or without the corner-control images. The accessibility helpers record a failure
 * whenever a widget has no interface. A disabled test saves a screenshot of the focus mark when an
 * output directory is set.
 */
#include "window_fixture.h"
#include "worker_signals.h"

#include "icon_button.h"
#include "locations.h"
#include "modal_watcher.h"
#include "path_text.h"
#include "update_indicator_button.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Records a test failure when the object has no accessibility interface, but still returns the
// null so callers decide whether to stop.
QAccessibleInterface* access(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_TRUE(iface);
    return iface;
}

// Gives an empty name when there is no interface; access has already recorded the failure.
QString name_of(QObject* object)
{
    QAccessibleInterface* iface = access(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Only an IconButton can show the focus mark, so any other widget, or null, counts as unmarked.
bool marked(QWidget* widget)
{
    auto* button = qobject_cast<IconButton*>(widget);
    return button && button->shows_focus_mark();
}

class WindowKeyboardTest : public WindowTest {
protected:
    // The window, shown and active, with or without the images of the close and full-screen controls.
    LauncherWindow& open_window(bool with_images)
    {
        // An empty path keeps the normal images, while the empty folder forces text controls; the
        // override is cleared once the window is built.
        override_assets_dir(with_images ? fs::path() : to_path(empty_assets.path()));
        LauncherWindow& w = make_window();
        override_assets_dir({});
        w.show();
        // Key clicks move focus only in an active window, so wait for the platform to activate it.
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    // Lives as long as the fixture, so the empty folder exists whenever open_window builds a
    // window without images.
    QTemporaryDir empty_assets;
};

TEST_F(WindowKeyboardTest, ControlsHaveNamesRolesAndDescriptions)
{
    for (bool with_images : {true, false}) {
        SCOPED_TRACE(with_images ? "image controls" : "text controls");
        LauncherWindow& w = open_window(with_images);
        const WindowParts ui(w);
        struct Control {
            QWidget* widget;
            const char* name;
        };
        const Control controls[] = {
            {ui.btn_install, "Install or set up"},
            {ui.btn_play, "Play"},
            {ui.btn_update, "Update"},
            {ui.btn_close, "Close"},
            {ui.btn_fullscreen, "Full screen"},
        };
        for (const Control& c : controls) {
            SCOPED_TRACE(c.name);
            QAccessibleInterface* iface = access(c.widget);
            ASSERT_TRUE(iface);
            EXPECT_EQ(iface->text(QAccessible::Name), c.name);
            EXPECT_EQ(iface->role(), QAccessible::Button);
            EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
            // Each control must be focusable to be reachable from the keyboard.
            EXPECT_TRUE(iface->state().focusable);
        }
        EXPECT_EQ(name_of(ui.motd_box), "Message of the day");
    }
}

TEST_F(WindowKeyboardTest, UpdateNameFollowsTheUpdateCheck)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    // UPDATE's accessible name reports an available update and reverts when the check finds none.
    w.on_update_check(true, QStringLiteral("Patch 4 is available."));
    EXPECT_EQ(name_of(ui.btn_update), "Update, an update is available");
    w.on_update_check(false, QString());
    EXPECT_EQ(name_of(ui.btn_update), "Update");
}

TEST_F(WindowKeyboardTest, TabRunsLeftToRightThenTheWindowControls)
{
    for (bool with_images : {true, false}) {
        SCOPED_TRACE(with_images ? "image controls" : "text controls");
        LauncherWindow& w = open_window(with_images);
        const WindowParts ui(w);
        // Focus starts on the canvas, so no button is marked until the first Tab.
        EXPECT_EQ(QApplication::focusWidget(), ui.canvas) << "a window just opened has no control focused";
        for (QWidget* button : {static_cast<QWidget*>(ui.btn_install), static_cast<QWidget*>(ui.btn_play),
                                static_cast<QWidget*>(ui.btn_update)})
            EXPECT_FALSE(marked(button));

        // The cycle covers the three big buttons, the two window controls and the message box,
        // then wraps back to INSTALL.
        const QList<QWidget*> expected{ui.btn_install,    ui.btn_play, ui.btn_update, ui.btn_close,
                                       ui.btn_fullscreen, ui.motd_box, ui.btn_install};
        for (QWidget* want : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), want) << want->objectName().toStdString();
            if (qobject_cast<IconButton*>(want)) {
                EXPECT_TRUE(marked(want)) << "keyboard focus is visible";
            }
        }
        // Backtab from INSTALL crosses the wrap back to the message box.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), ui.motd_box);

        // A ready launcher update brings in the restart control, which must come right after
        // UPDATE in the Tab order.
        emit ui.launcher_update_signals->ready(QStringLiteral("9.9.9"));
        ui.btn_update->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), ui.btn_restart) << "a ready launcher's restart follows UPDATE";
    }
}

TEST_F(WindowKeyboardTest, MouseClickShowsNoFocusMark)
{
    LauncherWindow& w = open_window(true);
    const WindowParts ui(w);
    auto* full = qobject_cast<IconButton*>(ui.btn_fullscreen);
    ASSERT_TRUE(full);
    const QPoint centre = full->rect().center();
    // The click point must lie inside the button's clickable area, or the click would miss and the
    // full-screen check would fail.
    ASSERT_TRUE(full->_hit_test(centre));
    QTest::mouseClick(full, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_TRUE(w.isFullScreen());
    // Focus gained by a mouse click draws no mark; the Tab test shows that keyboard focus does.
    EXPECT_FALSE(full->shows_focus_mark());
    EXPECT_FALSE(marked(ui.btn_install) || marked(ui.btn_play) || marked(ui.btn_update));
}

TEST_F(WindowKeyboardTest, EnterAndSpaceActivateEachControlOnce)
{
    LauncherWindow& w = open_window(true);
    const WindowParts ui(w);
    struct Press {
        Qt::Key key;
        bool fullscreen;
        const char* name;
    };
    // The full-screen control flips its state and its name with every activation.
    for (const Press& p : {Press{Qt::Key_Return, true, "Leave full screen"}, Press{Qt::Key_Space, false, "Full screen"},
                           Press{Qt::Key_Enter, true, "Leave full screen"}}) {
        SCOPED_TRACE(p.name);
        // Focus is given with the Tab reason before each key, as it would be after tabbing to the
        // control.
        ui.btn_fullscreen->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui.btn_fullscreen, p.key);
        EXPECT_EQ(w.isFullScreen(), p.fullscreen);
        EXPECT_EQ(name_of(ui.btn_fullscreen), p.name);
    }

    // The spies confirm that each key gives exactly one click.
    QSignalSpy install_clicks(ui.btn_install, &QAbstractButton::clicked);
    bool options = false;
    with_next_modal(
        [&] {
            ui.btn_install->setFocus(Qt::TabFocusReason);
            QTest::keyClick(ui.btn_install, Qt::Key_Return);
        },
        [&](QWidget* modal) {
            options = modal->inherits("OptionsDialog");
            modal->close();
        });
    EXPECT_TRUE(options);
    EXPECT_EQ(install_clicks.count(), 1);

    QSignalSpy play_clicks(ui.btn_play, &QAbstractButton::clicked);
    // PLAY raises the not-found box, since there is no client in the folder this window uses.
    const SeenBox box = capture_message_box([&] {
        ui.btn_play->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui.btn_play, Qt::Key_Space);
    });
    EXPECT_EQ(box.title, "WoW not found");
    EXPECT_EQ(play_clicks.count(), 1);

    QSignalSpy update_clicks(ui.btn_update, &QAbstractButton::clicked);
    const SeenBox failed = capture_message_box([&] {
        ui.btn_update->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui.btn_update, Qt::Key_Enter);
        // The update job is running right after the key. Its server is the fixture's loopback port
        // with no listener, so the job fails and ends with a message box, awaited for up to 20
        // seconds inside the capture.
        EXPECT_TRUE(w.job_running());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.job_running(); }, 20000));
    });
    EXPECT_TRUE(failed.seen) << "the job ran and told its end";
    EXPECT_EQ(update_clicks.count(), 1);
}

// Renders the window with the focus mark on PLAY. Run on demand:
//   EH_SCREENSHOT_DIR=docs test_app --gtest_also_run_disabled_tests --gtest_filter='*FocusScreenshot*'
TEST_F(WindowKeyboardTest, DISABLED_FocusScreenshot)
{
    const QString out = qEnvironmentVariable("EH_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "EH_SCREENSHOT_DIR not set";
    LauncherWindow& w = open_window(true);
    const WindowParts ui(w);
    w.resize(1280, 720);
    ui.motd_box->setText(QStringLiteral("Welcome to Emberhollow! Press Tab to move between the buttons."));
    // Two Tabs from the canvas reach PLAY: the first lands on INSTALL, the second on PLAY.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(marked(ui.btn_play));
    // Pending events are processed so the focus mark is painted before the grab.
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(out + QStringLiteral("/launcher-keyboard-focus.png")));
}

} // namespace
