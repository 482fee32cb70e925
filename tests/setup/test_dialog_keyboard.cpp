/*
 * Tests keyboard use and accessibility of the options dialog and the uninstall confirmation, each
 * test in a fresh TestHome from the fixture. Small helpers do three jobs: they count the
 * Tab-reachable controls while requiring each to have an accessible name, show a dialog and wait
 * until it is active so key clicks land, and record the focus path over a number of Tab presses.
 * Modal runs go through ModalScript. Its handlers act on the open dialog, and its returned count
 * shows how many dialogs appeared. This is how the tests check Escape, Enter and Space on the
 * confirmation and whether an uninstall request is recorded.
 */
#include "options_dialog.h"
#include "profile_card.h"
#include "setup_fixtures.h"
#include "test_home.h"
#include "uninstall_confirm_dialog.h"

#include "config_store.h"
#include "locations.h"
#include "path_text.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string_view>

namespace fs = std::filesystem;

namespace {

QAccessibleInterface* access(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    // Fails the test, naming the object, when no interface exists, but still returns the null
    // pointer so callers can check it.
    EXPECT_TRUE(iface) << object->objectName().toStdString();
    return iface;
}

QString label(QWidget* widget)
{
    // Buttons with text are named by their text, other widgets by object name and then by class
    // name, so focus failures print readable names instead of addresses.
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
        return button->text();
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// How many of the dialog's controls Tab reaches; each must have a name a screen reader can say.
int named_tab_controls(QWidget& dialog)
{
    int controls = 0;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        // Only the focus policy decides, so enabled state and visibility do not change the count.
        if (!(widget->focusPolicy() & Qt::TabFocus))
            continue;
        SCOPED_TRACE(label(widget).toStdString());
        ++controls;
        QAccessibleInterface* iface = access(widget);
        // A name made only of spaces counts as missing.
        EXPECT_TRUE(iface && !iface->text(QAccessible::Name).trimmed().isEmpty());
    }
    return controls;
}

void show_active(QWidget& dialog)
{
    dialog.show();
    // Activation is set and then awaited because key clicks go to QApplication::focusWidget(),
    // which belongs to the active window.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

// The widgets focus visits from the one that has it, pressing Tab `count` times.
QList<QWidget*> tab_walk(int count)
{
    // The list starts with the current focus, so it holds count + 1 widgets; for example,
    // tab_walk(4) gives the start and four stops.
    QList<QWidget*> seen{QApplication::focusWidget()};
    for (int i = 0; i < count; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget();
    }
    return seen;
}

class DialogKeyboardTest : public ::testing::Test {
protected:
    TestHome home;
};

TEST_F(DialogKeyboardTest, EveryOptionsControlHasAnAccessibleName)
{
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        OptionsDialog dialog(to_qstring(home.path("Games/WoW")), QStringLiteral("full"), locked);
        // Path field, Browse, Open folder, two cards, the two rate boxes and their text fields, the check box, log
        // folder, five footer buttons, the close control.
        EXPECT_EQ(named_tab_controls(dialog), 17);
        EXPECT_EQ(access(dialog.path_edit)->text(QAccessible::Name), "WoW folder");
        EXPECT_EQ(access(dialog.btn_close)->text(QAccessible::Name), "Close");

        struct Card {
            ProfileCard* card;
            const char* name;
            bool selected;
        };
        // Cards present as checkable radio buttons. The full card is checked because the dialog
        // opened with the full profile, and both cards are disabled only when locked.
        for (const Card& c :
             {Card{dialog.card_min, "Minimal profile", false}, Card{dialog.card_full, "Full profile", true}}) {
            SCOPED_TRACE(c.name);
            QAccessibleInterface* iface = access(c.card);
            ASSERT_TRUE(iface);
            EXPECT_EQ(iface->text(QAccessible::Name), c.name);
            EXPECT_EQ(iface->role(), QAccessible::RadioButton);
            EXPECT_TRUE(iface->state().checkable);
            EXPECT_EQ(bool(iface->state().checked), c.selected);
            EXPECT_EQ(bool(iface->state().disabled), locked);
            EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
        }
    }
}

TEST_F(DialogKeyboardTest, EveryConfirmationControlHasAnAccessibleName)
{
    UninstallConfirmDialog dialog(to_qstring(home.path("Games/WoW")));
    EXPECT_EQ(named_tab_controls(dialog), 4);
}

TEST_F(DialogKeyboardTest, OptionsTabOrderRunsTopToBottomAndSkipsWhatCannotAct)
{
    struct Case {
        const char* name;
        bool locked;
        bool client;
    };
    // The second case both locks the cards and places a client executable in the folder, which
    // adds Repair as a Tab stop.
    for (const Case& c : {Case{"fresh folder", false, false}, Case{"locked, client installed", true, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = home.path(c.client ? "client" : "fresh");
        if (c.client)
            write_bytes(folder / "Wow.exe", "x");
        OptionsDialog dialog(to_qstring(folder), QStringLiteral("minimal"), c.locked);
        show_active(dialog);
        ASSERT_EQ(QApplication::focusWidget(), dialog.path_edit) << "the dialog opens ready to type a folder";
        EXPECT_FALSE(dialog.path_edit->hasSelectedText()) << "a stray key must not replace the folder";

        QList<QWidget*> expected{dialog.path_edit, dialog.btn_browse, dialog.btn_open};
        if (!c.locked)
            expected << dialog.card_min << dialog.card_full;
        expected << dialog.speed_limit << dialog.background_check << dialog.while_playing;
        expected << dialog.btn_logs << dialog.btn_reset;
        if (c.client)
            expected << dialog.btn_repair;
        // The list ends with the path field again, showing that Tab wraps from the close control
        // back to the start.
        expected << dialog.btn_uninstall << dialog.btn_cancel << dialog.btn_ok << dialog.btn_close << dialog.path_edit;
        // One press fewer than there are stops, because the walk's first entry is the starting
        // focus.
        const QList<QWidget*> seen = tab_walk(int(expected.size()) - 1);
        for (qsizetype i = 0; i < expected.size(); ++i)
            EXPECT_EQ(label(seen.value(i)), label(expected[i])) << "stop " << i;
        dialog.reject();
    }
}

TEST_F(DialogKeyboardTest, ArrowKeysAndSpaceSelectTheCards)
{
    OptionsDialog dialog(to_qstring(home.path("fresh")), QStringLiteral("minimal"), false);
    show_active(dialog);
    dialog.btn_open->setFocus();
    // Tab from Open folder lands on the first card, the stop that follows it in the expected
    // order.
    QTest::keyClick(dialog.btn_open, Qt::Key_Tab);
    ASSERT_TRUE(dialog.card_min->hasFocus());
    EXPECT_TRUE(dialog.card_min->shows_focus_mark());

    struct Step {
        Qt::Key key;
        ProfileCard* focused;
        const char* profile;
    };
    // With two cards, every arrow key moves to the other card and wraps; each move also selects
    // the card it lands on, so the profile flips with every step.
    const Step steps[] = {
        {Qt::Key_Right, dialog.card_full, "full"}, {Qt::Key_Right, dialog.card_min, "minimal"},
        {Qt::Key_Left, dialog.card_full, "full"},  {Qt::Key_Up, dialog.card_min, "minimal"},
        {Qt::Key_Down, dialog.card_full, "full"},  {Qt::Key_Down, dialog.card_min, "minimal"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << QKeySequence(s.key).toString().toStdString() << " to " << s.profile);
        QTest::keyClick(QApplication::focusWidget(), s.key);
        EXPECT_EQ(QApplication::focusWidget(), s.focused);
        EXPECT_TRUE(s.focused->shows_focus_mark());
        EXPECT_EQ(dialog.get_values().second, s.profile);
        EXPECT_TRUE(s.focused->is_selected());
        EXPECT_TRUE(access(s.focused)->state().checked);
    }

    // Tab alone only moves; Space selects the card that has the focus.
    QTest::keyClick(dialog.card_min, Qt::Key_Tab);
    ASSERT_TRUE(dialog.card_full->hasFocus());
    // Focus is on the full card, but the profile is still minimal.
    EXPECT_EQ(dialog.get_values().second, "minimal");
    QTest::keyClick(dialog.card_full, Qt::Key_Space);
    EXPECT_EQ(dialog.get_values().second, "full");
    // Backtab returns to the minimal card, and Space there selects it again.
    QTest::keyClick(dialog.card_full, Qt::Key_Backtab);
    QTest::keyClick(dialog.card_min, Qt::Key_Space);
    EXPECT_EQ(dialog.get_values().second, "minimal");
    EXPECT_TRUE(dialog.card_min->is_selected());
    EXPECT_FALSE(dialog.card_full->is_selected());
    dialog.reject();
}

TEST_F(DialogKeyboardTest, LockedCardsIgnoreKeys)
{
    OptionsDialog dialog(to_qstring(home.path("fresh")), QStringLiteral("full"), true);
    show_active(dialog);
    // Keys are sent straight to each locked card; the profile must stay full and neither card may
    // take focus.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Left, Qt::Key_Right}) {
        QTest::keyClick(dialog.card_full, key);
        QTest::keyClick(dialog.card_min, key);
    }
    EXPECT_EQ(dialog.get_values().second, "full");
    EXPECT_TRUE(dialog.card_full->is_selected());
    EXPECT_FALSE(dialog.card_min->hasFocus() || dialog.card_full->hasFocus());
    dialog.reject();
}

TEST_F(DialogKeyboardTest, EscapeCancelsTheOptionsWhereverTheFocusIs)
{
    using Focus = std::function<QWidget*(OptionsDialog&)>;
    struct Case {
        const char* name;
        Focus focus;
    };
    // One case for each kind of focus holder, including a card and Save, so that no control
    // swallows Escape.
    const Case cases[] = {
        {"path field", [](OptionsDialog& d) { return d.path_edit; }},
        {"a card", [](OptionsDialog& d) { return d.card_full; }},
        {"Save", [](OptionsDialog& d) { return d.btn_ok; }},
        {"the close control", [](OptionsDialog& d) { return d.btn_close; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptionsDialog dialog(to_qstring(home.path("fresh")), QStringLiteral("minimal"), false);
        int result = -1;
        // The path is changed before Escape, so each case also shows that a pending edit does not
        // keep the dialog open.
        const int shown = ModalScript()
                              .then([&](QWidget*) {
                                  QWidget* target = c.focus(dialog);
                                  target->setFocus(Qt::TabFocusReason);
                                  dialog.path_edit->setText(to_qstring(home.path("elsewhere")));
                                  QTest::keyClick(target, Qt::Key_Escape);
                              })
                              .run([&] { result = dialog.exec(); });
        // Exactly one dialog appeared, so Escape closed the options without opening anything else.
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// The options dialog's Uninstall opens the confirmation; `keys` runs in it with DELETE typed.
struct ConfirmOutcome {
    bool still_open_after_keys = false;
    bool request_recorded = false;
    bool options_accepted = false;
};

// The first handler runs in the options dialog and clicks Uninstall. The second drives the
// confirmation that the click opens. A modal that is not the confirmation is simply closed.
ConfirmOutcome confirm_with_keys(const fs::path& folder, const std::function<void(UninstallConfirmDialog&)>& keys)
{
    ConfirmOutcome outcome;
    OptionsDialog options(to_qstring(folder), QStringLiteral("minimal"), false);
    QSignalSpy accepted(&options, &QDialog::accepted);
    ModalScript()
        .then([&](QWidget*) { options.btn_uninstall->click(); })
        .then([&](QWidget* modal) {
            auto* confirm = qobject_cast<UninstallConfirmDialog*>(modal);
            // The comma expression closes the stray dialog and returns from the void lambda in a
            // single statement.
            if (!confirm)
                return modal->close(), void();
            // Typing DELETE arms the Uninstall button, so keys always runs against an armed
            // dialog.
            QTest::keyClicks(confirm->edit, QStringLiteral("DELETE"));
            EXPECT_TRUE(confirm->btn_delete->isEnabled());
            keys(*confirm);
            // Read before the Escape below, so it reflects only what keys did.
            outcome.still_open_after_keys = confirm->isVisible();
            if (confirm->isVisible())
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            // Rejected or not, the options dialog goes away so the script ends.
            QTimer::singleShot(0, &options, [&] { options.reject(); });
        })
        .run([&] { options.exec(); });
    // Counts accepted emissions, because the queued reject would otherwise hide how the options
    // dialog closed.
    outcome.options_accepted = accepted.count() > 0;
    outcome.request_recorded = options.uninstall_requested();
    // In every case, the request is reported only through uninstall_requested() and never appears
    // as a config key.
    EXPECT_FALSE(load_config().contains("_request_uninstall"));
    return outcome;
}

TEST_F(DialogKeyboardTest, EnterNeverConfirmsTheUninstallAndEscapeCancelsIt)
{
    const fs::path folder = home.path("Games/WoW");
    write_bytes(folder / "Wow.exe", "x");
    struct Case {
        const char* name;
        std::function<void(UninstallConfirmDialog&)> keys;
        bool confirms;
    };
    // Return and Enter, whether in the field or on the focused Uninstall button, must not confirm;
    // only Space on that button does.
    const Case cases[] = {
        {"Return in the field", [](UninstallConfirmDialog& d) { QTest::keyClick(d.edit, Qt::Key_Return); }, false},
        {"Enter in the field", [](UninstallConfirmDialog& d) { QTest::keyClick(d.edit, Qt::Key_Enter); }, false},
        {"Return on Uninstall",
         [](UninstallConfirmDialog& d) {
             QTest::keyClick(d.edit, Qt::Key_Tab);
             // Two Tabs from the field reach Uninstall, passing Cancel, as in the confirmation's
             // own tab-order test.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             EXPECT_EQ(QApplication::focusWidget(), d.btn_delete);
             QTest::keyClick(d.btn_delete, Qt::Key_Return);
             QTest::keyClick(d.btn_delete, Qt::Key_Enter);
         },
         false},
        {"Escape", [](UninstallConfirmDialog& d) { QTest::keyClick(d.edit, Qt::Key_Escape); }, false},
        // The deliberate press of the focused Uninstall button is the keyboard's click.
        {"Space on Uninstall",
         [](UninstallConfirmDialog& d) {
             d.btn_delete->setFocus(Qt::TabFocusReason);
             QTest::keyClick(d.btn_delete, Qt::Key_Space);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfirmOutcome outcome = confirm_with_keys(folder, c.keys);
        // Escape already closed the confirmation, and a confirming Space closes it too; every
        // other case leaves it open.
        const bool escape = std::string_view(c.name) == "Escape";
        EXPECT_EQ(outcome.still_open_after_keys, !c.confirms && !escape);
        EXPECT_EQ(outcome.request_recorded, c.confirms);
        EXPECT_EQ(outcome.options_accepted, c.confirms);
    }
}

TEST_F(DialogKeyboardTest, ConfirmationOpensOnTheFieldAndTabsToItsButtons)
{
    UninstallConfirmDialog dialog(to_qstring(home.path("Games/WoW")));
    show_active(dialog);
    ASSERT_EQ(QApplication::focusWidget(), dialog.edit);
    QTest::keyClicks(dialog.edit, QStringLiteral("DELETE"));
    // Four presses visit Cancel, Uninstall and the close control, then return to the field.
    const QList<QWidget*> seen = tab_walk(4);
    EXPECT_EQ(label(seen[1]), "Cancel");
    EXPECT_EQ(seen[2], dialog.btn_delete);
    EXPECT_EQ(label(seen[3]), QString(QChar(0x2715)));
    EXPECT_EQ(seen[4], dialog.edit);
    dialog.reject();
}

TEST_F(DialogKeyboardTest, OpenLogFolderCreatesAndOpensIt)
{
    const fs::path logs = log_dir();
    // The test home starts without a log folder, so the key press must create it.
    ASSERT_FALSE(fs::exists(logs));
    ASSERT_EQ(logs.parent_path(), locations().CACHE_DIR) << "the test home holds it";
    FakeRunner runner;
    ScopedProcessRunner scoped(runner);
    OptionsDialog dialog;
    EXPECT_EQ(dialog.btn_logs->text(), "Open log folder");
    show_active(dialog);
    dialog.btn_logs->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog.btn_logs, Qt::Key_Space);
    EXPECT_TRUE(fs::is_directory(logs));
    ASSERT_EQ(runner.opened.size(), 1);
    EXPECT_EQ(to_path(runner.opened[0]), logs);
    // Besides naming the same path, the text given to the runner must exactly match the normal
    // form of that path.
    EXPECT_EQ(runner.opened[0], normal_path_text(logs));
    EXPECT_TRUE(dialog.isVisible()) << "opening the folder leaves the dialog open";

    // A log folder that cannot be made (a file stands in its way): nothing opens and nothing is thrown.
    fs::remove(logs);
    // A file in the folder's place keeps the folder from being made.
    write_bytes(logs, "not a folder");
    dialog.btn_logs->click();
    // The count stays at one.
    EXPECT_EQ(runner.opened.size(), 1);
    dialog.reject();
}

// Renders the options dialog as a keyboard user sees it. Run on demand:
//   EH_SCREENSHOT_DIR=/tmp test_setup --gtest_also_run_disabled_tests --gtest_filter='*KeyboardScreenshot*'
TEST_F(DialogKeyboardTest, DISABLED_KeyboardScreenshot)
{
    const QString out = qEnvironmentVariable("EH_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "EH_SCREENSHOT_DIR not set";
    OptionsDialog dialog(to_qstring(home.path("fresh")), QStringLiteral("minimal"), false);
    show_active(dialog);
    struct Shot {
        QWidget* focus;
        const char* name;
    };
    for (const Shot& s :
         {Shot{dialog.card_full, "options-keyboard-card.png"}, Shot{dialog.btn_logs, "options-keyboard-logs.png"},
          Shot{dialog.btn_ok, "options-keyboard-save.png"}}) {
        // Focus moves by a real Tab press from the previous widget, so the picture shows the focus
        // mark that Tab produces, not the one from programmatic focus.
        QWidget* from = s.focus->previousInFocusChain();
        from->setFocus();
        QTest::keyClick(from, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), s.focus);
        // Lets the focus change repaint before grab() captures the dialog.
        QApplication::processEvents();
        EXPECT_TRUE(dialog.grab().save(out + QLatin1Char('/') + QLatin1String(s.name)));
    }
}

} // namespace
