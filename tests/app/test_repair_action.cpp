/*
 * Tests the repair action. With no installed client, repair reports an error and creates nothing.
 * Started from the options dialog, it runs a job that disables the three main buttons until the
 * job's end is reported. A success report leaves the update flag and the profile lock as they
 * were. The --repair option starts a repair only once the event loop runs. The launcher binary
 * prints its help and version with no display available. The window tests reach widgets through
 * WindowParts, and capture_message_box records any box raised during a call.
 */
#include "config_store.h"
#include "launch_options.h"
#include "locations.h"
#include "modal_watcher.h"
#include "options_dialog.h"
#include "path_text.h"
#include "update_indicator_button.h"
#include "window_fixture.h"
#include "worker_signals.h"

#include <QCommandLineParser>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

namespace {

// True only when all three buttons are enabled, which the tests use as the sign that a job has
// ended.
bool buttons_enabled(const LauncherWindow& w)
{
    const WindowParts ui(w);
    return ui.btn_install->isEnabled() && ui.btn_update->isEnabled() && ui.btn_play->isEnabled();
}

// %1 is filled with normal_path_text of the chosen install folder.
const QString NO_CLIENT_TEXT =
    QStringLiteral("There is no installed client to repair in:\n%1\n\nPress UPDATE to install it.");

} // namespace

TEST_F(WindowTest, RepairWithoutAClientSaysSoAndStartsNothing)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.setup_host().set_install_folder(home.path("games/wow"));
    const SeenBox box = capture_message_box([&] { w.repair(); });
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, NO_CLIENT_TEXT.arg(normal_path_text(home.path("games/wow"))));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(ui.status->text(), "Failed.");
    EXPECT_FALSE(w.job_running());
    EXPECT_TRUE(buttons_enabled(w));
    // A repair with nothing to repair must not create the install folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(home.path("games/wow"))) << "a repair creates no folder";
}

TEST_F(WindowTest, RepairButtonStartsAJobThatReportsThroughTheWindow)
{
    // A Wow.exe in the folder lets the repair get past the no-client error that the first test
    // hits.
    write_bytes(home.path("wow/Wow.exe"), "client");
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.setup_host().set_install_folder(home.path("wow"));
    with_next_modal([&] { w.show_options(); },
                    [&](QWidget* modal) {
                        auto* dialog = qobject_cast<OptionsDialog*>(modal);
                        ASSERT_NE(dialog, nullptr);
                        ASSERT_TRUE(dialog->btn_repair->isEnabled());
                        dialog->btn_repair->click();
                    });
    EXPECT_TRUE(w.job_running());
    EXPECT_FALSE(ui.btn_install->isEnabled());
    EXPECT_FALSE(ui.btn_update->isEnabled());
    EXPECT_FALSE(ui.btn_play->isEnabled());
    EXPECT_EQ(ui.status->text(), "Starting...");
    // No server answers here: the job ends in the failure box.
    const SeenBox box =
        capture_message_box([&] { EXPECT_TRUE(QTest::qWaitFor([&] { return buttons_enabled(w); }, 20000)); });
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_FALSE(box.text.isEmpty());
    EXPECT_EQ(ui.status->text(), "Failed.");
    EXPECT_FALSE(w.job_running());
    // Starting the repair saved the install folder in the config as wow_path, in normal path form.
    EXPECT_EQ(load_config().value("wow_path", ""), normal_path_text(home.path("wow")).toStdString());
}

TEST_F(WindowTest, SuccessfulRepairKeepsProfileAndUpdateAsTheyWere)
{
    write_bytes(home.path("wow/Wow.exe"), "client");
    write_bytes(locations().CONFIG_PATH, R"({"profile": "full", "shortcut_prompted": true})");
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.setup_host().set_install_folder(home.path("wow"));
    // This flag is set before the repair so the test can tell whether finishing the repair clears
    // it.
    ui.btn_update->set_update_available(true);
    w.repair();
    ASSERT_TRUE(w.job_running());
    // The real job fails with no server; its box is captured and discarded, so that only the
    // simulated success below is checked.
    capture_message_box([&] { EXPECT_TRUE(QTest::qWaitFor([&] { return !w.job_running(); }, 20000)); });

    // The flag is set again so that the checks below see only what the success report does.
    ui.btn_update->set_update_available(true);
    const SeenBox box = capture_message_box(
        [&] { emit ui.worker_signals->done(true, QStringLiteral("Repaired 3 files (41.9 MB downloaded).")); });
    EXPECT_EQ(box.title, "Success");
    EXPECT_EQ(box.text, "Repaired 3 files (41.9 MB downloaded).");
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(ui.status->text(), "Done.");
    EXPECT_TRUE(buttons_enabled(w));
    EXPECT_TRUE(ui.btn_update->update_available()) << "a repair applies no update";
    EXPECT_FALSE(w.setup_host().profile_locked());
    // Neither the window's state nor the saved config may mark the profile as locked after a
    // repair.
    EXPECT_FALSE(load_config().contains("profile_locked"));
}

TEST_F(WindowTest, RepairOptionRunsTheRepairOnceTheLoopRuns)
{
    struct Case {
        const char* name;
        QStringList arguments;
        bool repair;
    };
    const Case cases[] = {
        {"no option", {"emberhollow"}, false},
        {"--repair", {"emberhollow", "--repair"}, true},
    };
    // Each case gets a fresh window from make_window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherWindow& w = make_window();
        const WindowParts ui(w);
        w.setup_host().set_install_folder(home.path("nothing"));
        QCommandLineParser parser;
        configure_launch_options(parser);
        ASSERT_TRUE(parser.parse(c.arguments));
        apply_launch_options(parser, w);
        // apply_launch_options only queues the repair, so the status is still "Ready." until
        // events are processed.
        EXPECT_EQ(ui.status->text(), "Ready.") << "not before the event loop";
        if (c.repair) {
            const SeenBox box = capture_message_box(
                [&] { EXPECT_TRUE(QTest::qWaitFor([&] { return ui.status->text() == "Failed."; }, 5000)); });
            EXPECT_EQ(box.text, NO_CLIENT_TEXT.arg(normal_path_text(home.path("nothing"))));
        } else {
            QTest::qWait(100);
            EXPECT_EQ(ui.status->text(), "Ready.");
        }
    }
}

TEST(LaunchOptions, HelpNamesRepairAndUnknownOptionsFail)
{
    QCommandLineParser parser;
    configure_launch_options(parser);
    // A misspelled option makes parse() fail rather than be ignored.
    EXPECT_FALSE(parser.parse({"emberhollow", "--repiar"}));
    // simplified() joins the help text's wrapped lines, so the description can be matched as one
    // sentence.
    const QString help = parser.helpText().simplified();
    EXPECT_TRUE(help.contains("--repair Check every file of the installed client that came from the server and "
                              "download only the damaged ones, as soon as the window opens."))
        << help.toStdString();
    EXPECT_TRUE(help.contains("-h, --help")) << help.toStdString();
}

// Help and version print on a machine without any display, as over ssh.
TEST(LaunchOptions, LauncherPrintsItsHelpAndVersionWithoutADisplay)
{
    // TestHome sets the home environment that the child process inherits.
    TestHome home;
    const struct {
        const char* option;
        std::vector<std::string> expected;
    } cases[] = {
        {"--help",
         {"Installs, updates and starts the Emberhollow game client.", "--repair Check every file", "--version"}},
        {"--version", {"emberhollow " EMBERHOLLOW_TEST_VERSION}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing these variables leaves the child with no platform choice and no display, as in
        // a terminal session.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(name);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(EMBERHOLLOW_EXE), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(process.waitForFinished(20000)) << "the launcher did not end";
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QString out = QString::fromUtf8(process.readAllStandardOutput()).simplified();
        for (const std::string& text : c.expected)
            EXPECT_TRUE(out.contains(QString::fromStdString(text))) << out.toStdString();
    }
    // -v counts as a text-only request even next to --repair, --repair alone does not, and --help
    // after -- is a plain argument and is not taken as an option.
    EXPECT_TRUE(asks_only_for_text({"emberhollow", "--repair", "-v"}));
    EXPECT_FALSE(asks_only_for_text({"emberhollow", "--repair"}));
    EXPECT_FALSE(asks_only_for_text({"emberhollow", "--", "--help"}));
}
