/*
 * Checks the launcher window end to end through the WindowTest fixture. It covers settings written
 * before construction and the values the window and its host report, and the computed layout at
 * both window sizes. It also covers the image and text variants of the close and full-screen
 * controls, full-screen geometry restore, PLAY with and without a client, the themed message box,
 * and saving from the INSTALL/SETUP dialog. Widgets are found through WindowParts, and dialogs are
 * caught by capture_message_box or with_next_modal, which take the action that raises the dialog.
 */
#include "config_store.h"
#include "fel_theme.h"
#include "icon_button.h"
#include "locations.h"
#include "modal_watcher.h"
#include "path_text.h"
#include "update_indicator_button.h"
#include "window_fixture.h"
#include "window_geometry.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Writes the text unparsed to the launcher's config file, so malformed values and odd types reach
// the window exactly as written; call it before make_window, because the tests expect settings to
// be read at construction.
void write_settings(const std::string& json)
{
    write_bytes(locations().CONFIG_PATH, json);
}

} // namespace

TEST_F(WindowTest, DefaultsWithoutSettings)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    const LauncherHost& host = w.setup_host();
    // With no settings the install folder is the guess from locations(); compare
    // SettingsReadAtConstruction, where a Wow.exe placed under the home's ProgramFiles is found
    // instead.
    EXPECT_EQ(host.install_folder(), locations().DEFAULT_WOW_GUESS);
    EXPECT_EQ(host.profile(), "minimal");
    EXPECT_FALSE(host.profile_locked());
    EXPECT_EQ(ui.motd_box->toPlainText(), "");
    EXPECT_EQ(ui.status->text(), "Ready.");
    EXPECT_EQ(ui.progress->value(), 0);
    EXPECT_EQ(w.windowTitle(), "Emberhollow");
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    // The minimum size equals the smaller layout in WindowGeometry.WorkedExamples and the size
    // initial_window_size picks for a small screen.
    EXPECT_EQ(w.minimumSize(), QSize(1024, 640));
    EXPECT_FALSE(fs::exists(locations().CONFIG_PATH)) << "reading the settings must not create them";
}

TEST_F(WindowTest, SettingsReadAtConstruction)
{
    // An empty Wow.exe under the temporary home's ProgramFiles makes this folder the one reported
    // whenever the settings give no usable wow_path.
    const fs::path discovered = home.path("ProgramFiles") / "World of Warcraft";
    write_bytes(discovered / "Wow.exe", "");
    // Each case pairs raw settings with what the host and window report: "FULL" is lowercased, an
    // empty or missing wow_path gives the discovered folder, and an empty profile becomes
    // "minimal". profile_locked reads 0 as false and "yes" as true. In the second case the host
    // keeps "epic" while the window's selection shows "minimal".
    const struct {
        const char* json;
        fs::path wow_path;
        const char* profile;
        const char* selected;
        bool locked;
        const char* motd;
    } cases[] = {
        {R"({"wow_path": "", "profile": "FULL"})", discovered, "full", "full", false, ""},
        {R"({"wow_path": "/srv/wow", "profile": "epic", "profile_locked": true, "last_motd": "Raid at 8"})", "/srv/wow",
         "epic", "minimal", true, "Raid at 8"},
        {R"({"profile": "", "profile_locked": 0})", discovered, "minimal", "minimal", false, ""},
        {R"({"profile_locked": "yes"})", discovered, "minimal", "minimal", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        write_settings(c.json);
        // Each make_window replaces the fixture's previous window, so every case is read by a
        // fresh window from the file just written.
        LauncherWindow& w = make_window();
        const LauncherHost& host = w.setup_host();
        EXPECT_EQ(host.install_folder(), c.wow_path);
        EXPECT_EQ(host.profile(), c.profile);
        EXPECT_EQ(w.selected_profile(), c.selected);
        EXPECT_EQ(host.profile_locked(), c.locked);
        EXPECT_EQ(WindowParts(w).motd_box->toPlainText(), c.motd);
    }
}

TEST(WindowGeometry, WorkedExamples)
{
    // Both corner controls get the 36x36 size of the image buttons checked in
    // CloseAndFullscreenControls.
    const QSize image_control(36, 36);
    // The rectangles at 1280x720 are the same ones RelayoutPlacesWidgets expects from the shown
    // window, so a layout change must update both tests.
    WindowGeometry g = compute_window_geometry(1280, 720, image_control, image_control);
    EXPECT_EQ(g.motd, QRect(51, 576, 819, 129));
    EXPECT_EQ(g.install, QRect(139, 418, 313, 144));
    EXPECT_EQ(g.play, QRect(483, 418, 313, 144));
    EXPECT_EQ(g.update, QRect(827, 418, 313, 144));
    EXPECT_EQ(g.status, QRect(871, 642, 358, 24));
    EXPECT_EQ(g.progress, QRect(871, 668, 358, 24));
    // The close x of 1234 is 1280 - 36 - 10, the formula RelayoutPlacesWidgets uses, and the
    // full-screen x of 1190 is 1234 - 36 - 8.
    EXPECT_EQ(g.close, QPoint(1234, 8));
    EXPECT_EQ(g.fullscreen, QPoint(1190, 8));

    // At the 1024x640 minimum every region shrinks, but the status and progress rows keep height
    // 24. The progress row sits 26 below the status row, at 565 and 591, just as at 642 and 668 in
    // the larger layout.
    g = compute_window_geometry(1024, 640, image_control, image_control);
    EXPECT_EQ(g.motd, QRect(40, 512, 655, 115));
    EXPECT_EQ(g.install, QRect(68, 372, 278, 128));
    EXPECT_EQ(g.play, QRect(373, 372, 278, 128));
    EXPECT_EQ(g.update, QRect(678, 372, 278, 128));
    EXPECT_EQ(g.status, QRect(698, 565, 286, 24));
    EXPECT_EQ(g.progress, QRect(698, 591, 286, 24));
}

TEST(WindowGeometry, InitialSize)
{
    const QSize small(1000, 600), large(1920, 1040);
    // A screen smaller than 1280x720 gets the 1024x640 minimum, and a larger screen, or none at
    // all, gets 1280x720.
    EXPECT_EQ(initial_window_size(&small), QSize(1024, 640));
    EXPECT_EQ(initial_window_size(&large), QSize(1280, 720));
    EXPECT_EQ(initial_window_size(nullptr), QSize(1280, 720));
}

TEST_F(WindowTest, RelayoutPlacesWidgets)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.resize(1280, 720);
    w.show();
    // ASSERT, because every rectangle below assumes the canvas fills the whole 1280x720 window.
    ASSERT_EQ(ui.canvas->size(), QSize(1280, 720));
    EXPECT_EQ(ui.btn_install->geometry(), QRect(139, 418, 313, 144));
    EXPECT_EQ(ui.btn_play->geometry(), QRect(483, 418, 313, 144));
    EXPECT_EQ(ui.btn_update->geometry(), QRect(827, 418, 313, 144));
    EXPECT_EQ(ui.btn_update->iconSize(), QSize(313, 144));
    EXPECT_EQ(ui.motd_box->geometry(), QRect(51, 576, 819, 129));
    EXPECT_EQ(ui.status->geometry(), QRect(871, 642, 358, 24));
    EXPECT_EQ(ui.progress->geometry(), QRect(871, 668, 358, 24));
    EXPECT_EQ(ui.bg_fill->geometry(), QRect(0, 0, 1280, 720));
    EXPECT_EQ(ui.btn_close->pos(), QPoint(1280 - ui.btn_close->width() - 10, 8));
    EXPECT_EQ(ui.btn_fullscreen->pos(), QPoint(ui.btn_close->x() - ui.btn_fullscreen->width() - 8, 8));
}

TEST_F(WindowTest, CloseAndFullscreenControls)
{
    // Serves as an assets folder without the corner images, so the window builds its text
    // fallbacks.
    QTemporaryDir empty_assets;
    for (bool with_images : {true, false}) {
        SCOPED_TRACE(with_images);
        // An empty path keeps the normal assets. The override is cleared right after construction,
        // so it shapes only this window's controls and no later window.
        override_assets_dir(with_images ? fs::path() : to_path(empty_assets.path()));
        LauncherWindow& w = make_window();
        override_assets_dir({});
        auto* close = w.findChild<QAbstractButton*>("closeBtn");
        auto* full = w.findChild<QAbstractButton*>("fsBtn");
        ASSERT_TRUE(close && full);
        if (with_images) {
            EXPECT_TRUE(qobject_cast<IconButton*>(close));
            EXPECT_TRUE(qobject_cast<IconButton*>(full));
            EXPECT_EQ(close->size(), QSize(36, 36));
            EXPECT_EQ(full->size(), QSize(36, 36));
        } else {
            // Without images the close control is a plain push button and the full-screen control
            // a tool button, both 34x26.
            ASSERT_TRUE(qobject_cast<QPushButton*>(close) && !qobject_cast<IconButton*>(close));
            ASSERT_TRUE(qobject_cast<QToolButton*>(full));
            EXPECT_EQ(close->text(), QString(QChar(0x2715)));
            EXPECT_EQ(full->text(), QString(QChar(0x26F6)));
            EXPECT_EQ(close->size(), QSize(34, 26));
            EXPECT_EQ(full->size(), QSize(34, 26));
            EXPECT_EQ(full->toolTip(), "Toggle fullscreen");
            EXPECT_EQ(full->focusPolicy(), Qt::TabFocus);
            EXPECT_TRUE(full->font().bold());
            EXPECT_EQ(full->font().pointSize(), 11);
            EXPECT_TRUE(close->styleSheet().contains("#e8e8e8"));
            EXPECT_TRUE(full->styleSheet().contains("#9CFFD2"));
        }
        w.show();
        // Clicking close hides the window in both modes.
        close->click();
        EXPECT_FALSE(w.isVisible());
    }
}

TEST_F(WindowTest, FullscreenRestoresGeometrySavedOnLatestEntry)
{
    LauncherWindow& w = make_window();
    w.show();
    auto* full = w.findChild<QAbstractButton*>("fsBtn");
    // The geometry restored on leaving full screen is the one held when full screen was last
    // entered.
    w.setGeometry(10, 20, 1100, 700);
    full->click();
    EXPECT_TRUE(w.isFullScreen());
    full->click();
    EXPECT_FALSE(w.isFullScreen());
    EXPECT_EQ(w.geometry(), QRect(10, 20, 1100, 700));
    // After moving to a new geometry and toggling twice, the newer rectangle comes back, not the
    // first one.
    w.setGeometry(30, 40, 1200, 680);
    full->click();
    full->click();
    EXPECT_EQ(w.geometry(), QRect(30, 40, 1200, 680));
}

TEST_F(WindowTest, PlayWithoutClientShowsError)
{
    // Points wow_path at a folder that does not exist, so PLAY finds no client.
    write_settings(R"({"wow_path": ")" + home.path("empty").string() + R"("})");
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    const SeenBox box = capture_message_box([&] { ui.btn_play->click(); });
    EXPECT_EQ(box.title, "WoW not found");
    EXPECT_EQ(box.text, "Could not find Wow.exe in:\n" + to_qstring(home.path("empty")) +
                            "\n\nClick INSTALL/SETUP to set the folder.");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
}

TEST_F(WindowTest, PlayNamesTheFolderInNormalForm)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    // The folder has a doubled separator, a "." segment, a trailing slash and a tag-like name. The
    // error must name it in normal_path_text form and as plain text, so the tag is printed and not
    // rendered.
    w.setup_host().set_install_folder(to_path(to_qstring(home.path("games")) + QStringLiteral("//<b>wow</b>/./")));
    const SeenBox box = capture_message_box([&] { ui.btn_play->click(); });
    EXPECT_EQ(box.title, "WoW not found");
    EXPECT_EQ(box.text, "Could not find Wow.exe in:\n" + normal_path_text(home.path("games/<b>wow</b>")) +
                            "\n\nClick INSTALL/SETUP to set the folder.");
    EXPECT_EQ(box.textFormat, Qt::PlainText);
}

TEST_F(WindowTest, PlayStartsTheSecondNameWhenOnlyItExists)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the client here is a shell script, which Windows cannot start";
#else
    const fs::path client = home.path("client");
    const fs::path started = home.path("started");
    // Only "WoW.exe", capitalised differently from "Wow.exe", exists. When run, the script creates
    // `started`, which is how the test sees the launch.
    write_bytes(client / "WoW.exe", "#!/bin/sh\necho ran > '" + started.string() + "'\n");
    // The script must be executable for the fixture's `wine` on PATH, which just execs its
    // arguments, to run it.
    fs::permissions(client / "WoW.exe", fs::perms::owner_all);
    write_settings(R"({"wow_path": ")" + client.string() + R"("})");
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    ui.btn_play->click();
    // The launch is checked by polling for the marker file for up to 5 seconds rather than right
    // after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(started); }, 5000));
#endif
}

TEST(FelMessage, IconByKindAndTheme)
{
    const struct {
        const char* name;
        MessageKind kind;
        QMessageBox::Icon icon;
    } cases[] = {{"info", MessageKind::Info, QMessageBox::Information},
                 {"warning", MessageKind::Warning, QMessageBox::Warning},
                 {"error", MessageKind::Error, QMessageBox::Critical}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a null parent the box is shown without any owning window.
        const SeenBox box = capture_message_box([&] { fel_message(nullptr, "Title", "Body", c.kind); });
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.title, "Title");
        EXPECT_EQ(box.text, "Body");
        EXPECT_TRUE(box.styleSheet.contains("min-width: 90px"));
    }
    // With no kind given, fel_message shows the information icon.
    const SeenBox box = capture_message_box([] { fel_message(nullptr, "T", "B"); });
    EXPECT_EQ(box.icon, QMessageBox::Information);
}

TEST(FelMessage, MarkupShowsAsWritten)
{
    // Tags, an image reference and bare & and < must all come through unchanged as plain text.
    for (const char* text : {"<b>x</b>", "<img src=\"file:///x.png\">", "a & b < c", "plain"}) {
        SCOPED_TRACE(text);
        const SeenBox box = capture_message_box([&] { fel_message(nullptr, "T", text, MessageKind::Error); });
        EXPECT_EQ(box.textFormat, Qt::PlainText);
        EXPECT_EQ(box.text, text);
    }
}

TEST(FelMessage, ButtonsCarryTextOnly)
{
    bool checked = false;
    // with_next_modal runs the first lambda and hands the next modal widget to the second.
    with_next_modal([] { fel_message(nullptr, "T", "B"); },
                    [&](QWidget* modal) {
                        const auto buttons = modal->findChildren<QPushButton*>();
                        // An ASSERT inside the lambda leaves only the lambda; `checked` then stays
                        // false and the check after the call reports it.
                        ASSERT_FALSE(buttons.isEmpty());
                        for (QPushButton* button : buttons)
                            EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
                        checked = true;
                        modal->close();
                    });
    EXPECT_TRUE(checked);
}

TEST_F(WindowTest, InstallSetupOpensTheOptionsDialogAndSaveStoresTheFolder)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    const fs::path chosen = home.path("chosen");
    fs::create_directories(chosen);
    bool saw_dialog = false;
    with_next_modal([&] { ui.btn_install->click(); },
                    [&](QWidget* modal) {
                        // The dialog is identified by class name through the meta-object, so its
                        // header is not needed here.
                        saw_dialog = modal->inherits("OptionsDialog");
                        auto* edit = modal->findChild<QLineEdit*>();
                        auto* save = modal->findChild<QPushButton*>("SetupSave");
                        ASSERT_TRUE(edit && save);
                        edit->setText(to_qstring(chosen));
                        // Saving must update the host's folder, write wow_path to the config in
                        // normal_path_text form and report the folder on the status line.
                        save->click();
                    });
    EXPECT_TRUE(saw_dialog);
    EXPECT_EQ(w.setup_host().install_folder(), chosen);
    EXPECT_EQ(load_config()["wow_path"], normal_path_text(chosen).toStdString());
    EXPECT_EQ(ui.status->text(), "WoW folder set: " + normal_path_text(chosen));
}
