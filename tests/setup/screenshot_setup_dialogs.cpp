#include "options_dialog.h"
#include "test_home.h"
#include "uninstall_confirm_dialog.h"

#include "locations.h"
#include "path_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <gtest/gtest.h>

// Renders the dialogs for the README. Run on demand:
//   EH_SCREENSHOT_DIR=docs test_setup --gtest_also_run_disabled_tests --gtest_filter='*Screenshot*'
TEST(SetupScreenshots, DISABLED_RenderDialogs)
{
    const QString out = qEnvironmentVariable("EH_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "EH_SCREENSHOT_DIR not set";
    TestHome home;
    // Names only shown, never touched: the pictures should not show a temporary folder.
    qputenv("LOCALAPPDATA", "/home/player/.local/share");
    reload_locations();
    const QString wow = QStringLiteral("/home/player/Games/Emberhollow");
    auto save = [&](QWidget& widget, const char* name) {
        // The offscreen screen is smaller than a player's: show the size the dialog asks for.
        widget.resize(widget.sizeHint());
        widget.show();
        QApplication::processEvents();
        // Text as the player typed it, not as focus selected it.
        for (QLineEdit* edit : widget.findChildren<QLineEdit*>())
            edit->deselect();
        EXPECT_TRUE(widget.grab().save(out + QLatin1Char('/') + QLatin1String(name)));
        widget.hide();
    };
    {
        OptionsDialog dialog(QString(), QStringLiteral("minimal"), false);
        dialog.path_edit->setText(wow);
        save(dialog, "options-dialog.png");
    }
    {
        OptionsDialog dialog(QString(), QStringLiteral("full"), true);
        // A client in the temporary home gives the verdict and Repair; the picture shows the player's path.
        write_bytes(home.path("client/Wow.exe"), "client");
        dialog.path_edit->setText(to_qstring(home.path("client")));
        const QSignalBlocker quiet(dialog.path_edit);
        dialog.path_edit->setText(wow);
        save(dialog, "options-dialog-locked.png");
    }
    {
        OptionsDialog dialog(QString(), QStringLiteral("minimal"), false);
        dialog.set_program_files({QStringLiteral("C:\\Program Files")}, false);
        dialog.path_edit->setText(QStringLiteral("C:\\Program Files\\WoW"));
        save(dialog, "options-dialog-program-files.png");
    }
    {
        OptionsDialog dialog(QString(), QStringLiteral("minimal"), false);
        dialog.path_edit->setText(wow);
        dialog.set_transfer_choices({4, true, 0.5});
        save(dialog, "options-dialog-transfers.png");
    }
    {
        UninstallConfirmDialog dialog(wow);
        dialog.edit->setText(QStringLiteral("DELETE"));
        save(dialog, "uninstall-confirm.png");
    }
}
