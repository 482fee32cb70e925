/*
 * Tests the options dialog as LauncherSetup::show_options opens it for a FakeHost that records
 * folder, profile, statuses, update checks, repairs, transfer changes and settings clears.
 * ModalScript queues one handler per modal that opens, and run's result is compared with the
 * number of modals expected. The tests check that Save stores a normalised folder and profile once
 * and keeps unrelated keys, and that closing without saving writes nothing. They also check that
 * uninstall needs a request confirmed in the dialog just closed, that transfer limits round-trip,
 * that Repair stores and then starts, and that a failed write is reported.
 */
#include "launcher_settings.h"
#include "launcher_setup.h"
#include "options_dialog.h"
#include "profile_card.h"
#include "setup_fixtures.h"
#include "test_home.h"
#include "uninstall_confirm_dialog.h"

#include "config_store.h"
#include "locations.h"
#include "path_text.h"

#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef Q_OS_LINUX
// Counts how often the settings file is put in place (created, or renamed over the old one).
class SettingsFileReplacements {
public:
    // The watch is on the settings folder, not the file, so a new file renamed over the old one
    // (IN_MOVED_TO) is seen as well as a plain create. The non-blocking descriptor lets count()
    // drain events without waiting.
    SettingsFileReplacements()
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , name_(QFile::encodeName(to_qstring(locations().CONFIG_PATH.filename())))
    {
        EXPECT_GE(fd_, 0);
        const QByteArray dir = QFile::encodeName(to_qstring(locations().CONFIG_DIR));
        EXPECT_GE(inotify_add_watch(fd_, dir.constData(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~SettingsFileReplacements() { close(fd_); }
    SettingsFileReplacements(const SettingsFileReplacements&) = delete;
    SettingsFileReplacements& operator=(const SettingsFileReplacements&) = delete;

    // Reads until the non-blocking read returns nothing more and walks the variable-length
    // records. Each record is a header plus len bytes of padded name. The total builds up in
    // count_ across calls.
    int count()
    {
        // Aligned for inotify_event, so casting offsets in the buffer to that header is valid.
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // len is zero for events on the folder itself. The name is NUL-padded, so the
                // comparison stops at its first NUL.
                if (event->len > 0 && name_ == event->name)
                    ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    int fd_;
    QByteArray name_;
    int count_ = 0;
};
#endif

// Handler for the options dialog: it types a folder into the path field, then presses the button
// whose name is given, such as "SetupSave". ASSERT_NE only leaves the lambda, not the test.
ModalScript::Handler fill_and_click(const QString& path, const char* button)
{
    return [path, button](QWidget* modal) {
        auto* dialog = qobject_cast<OptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->path_edit->setText(path);
        click_button(button)(modal);
    };
}

} // namespace

// The typed folder has spaces, doubled slashes and a trailing slash; what is stored is the
// trimmed, normalised path. keep_me survives the write, the dialog has no parent, and Save never
// creates the folder.
TEST(ShowOptions, SaveStoresNormalisedFolderAndProfile)
{
    TestHome home;
    save_config({{"keep_me", 7}, {"profile", "minimal"}});
    FakeHost host;
    host.folder = home.path("old");
    LauncherSetup setup(host, false);
    const QString typed = QStringLiteral("  ") + to_qstring(home.root()) + QStringLiteral("//Games//WoW/  ");
    const QString stored = normal_path_text(home.path("Games/WoW"));

    ModalScript script;
    script.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<OptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        EXPECT_EQ(dialog->path_edit->text(), normal_path_text(home.path("old")));
        dialog->path_edit->setText(typed);
        dialog->card_full->clicked();
        dialog->btn_ok->click();
    });
    EXPECT_EQ(script.run([&] { setup.show_options(); }), 1);

    const Settings settings = load_config();
    EXPECT_EQ(settings.value("wow_path", ""), stored.toStdString());
    EXPECT_EQ(settings.value("profile", ""), "full");
    EXPECT_EQ(settings.value("keep_me", 0), 7);
    EXPECT_FALSE(settings.contains("_request_uninstall"));
    EXPECT_EQ(normal_path_text(host.folder), stored);
    EXPECT_EQ(host.profile_, "full");
    EXPECT_EQ(host.statuses, QStringList{QStringLiteral("WoW folder set: ") + stored});
    EXPECT_EQ(host.update_checks, 1);
    EXPECT_FALSE(fs::exists(home.path("Games/WoW"))) << "the dialog creates nothing";
}

// With the profile locked, picking the other card does not change the stored "FULL" spelling or
// the host profile, but the folder is still saved.
TEST(ShowOptions, LockedProfileIsLeftAlone)
{
    TestHome home;
    save_config({{"profile", "FULL"}, {"profile_locked", true}});
    FakeHost host;
    host.profile_ = QStringLiteral("full");
    host.locked = true;
    LauncherSetup setup(host, false);
    ModalScript script;
    script.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<OptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->card_full->is_selected());
        dialog->card_min->clicked();
        dialog->path_edit->setText(to_qstring(home.path("wow")));
        dialog->btn_ok->click();
    });
    script.run([&] { setup.show_options(); });
    const Settings settings = load_config();
    EXPECT_EQ(settings.value("profile", ""), "FULL");
    EXPECT_EQ(settings.value("wow_path", ""), normal_path_text(home.path("wow")).toStdString());
    EXPECT_EQ(host.profile_, "full");
}

TEST(ShowOptions, CancelCloseAndEscapeWriteNothing)
{
    TestHome home;
    // Every ending first changes the folder, the profile and the transfer choices, so that "writes
    // nothing" is tested against real edits.
    auto edit_then = [](std::function<void(OptionsDialog*)> end) {
        return [end](QWidget* modal) {
            auto* dialog = qobject_cast<OptionsDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->path_edit->setText(QStringLiteral("/elsewhere"));
            dialog->card_full->clicked();
            dialog->set_transfer_choices({3, false, 1});
            end(dialog);
        };
    };
    const std::vector<std::pair<const char*, ModalScript::Handler>> endings = {
        {"cancel", edit_then([](OptionsDialog* d) { d->btn_cancel->click(); })},
        {"close control", edit_then([](OptionsDialog* d) { d->btn_close->click(); })},
        {"escape", edit_then([](OptionsDialog* d) { QTest::keyClick(d, Qt::Key_Escape); })},
    };
    // Each ending gets a fresh FakeHost and setup. The config file still not existing proves
    // nothing was written.
    for (const auto& [name, handler] : endings) {
        SCOPED_TRACE(name);
        FakeHost host;
        host.folder = home.path("mine");
        LauncherSetup setup(host, false);
        ModalScript script;
        script.then(handler);
        EXPECT_EQ(script.run([&] { setup.show_options(); }), 1);
        EXPECT_FALSE(fs::exists(locations().CONFIG_PATH));
        EXPECT_EQ(host.folder, home.path("mine"));
        EXPECT_EQ(host.profile_, "minimal");
        EXPECT_TRUE(host.statuses.isEmpty());
        EXPECT_EQ(host.update_checks, 0);
        EXPECT_EQ(host.transfer_changes, 0);
    }
}

// The stored 2.5 limit and background setting are shown, and a "junk" while-playing value reads as
// 0. A while-playing value of 1.5 is stored so that while_playing_limit returns 1500000.
TEST(ShowOptions, TransfersShowWhatIsSavedAndSaveAppliesThem)
{
    TestHome home;
    save_config({{"speed_limit_mbps", 2.5}, {"background_downloads", false}, {"while_playing_mbps", "junk"}});
    FakeHost host;
    host.folder = home.path("wow");
    LauncherSetup setup(host, false);
    ModalScript script;
    script.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<OptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->transfer_choices(), (TransferChoices{2.5, false, 0}));
        EXPECT_EQ(host.transfer_changes, 0);
        dialog->set_transfer_choices({0, true, 1.5});
        dialog->btn_ok->click();
    });
    EXPECT_EQ(script.run([&] { setup.show_options(); }), 1);
    const Settings settings = load_config();
    EXPECT_EQ(transfer_speed_limit(settings), 0);
    EXPECT_TRUE(background_downloads(settings));
    EXPECT_EQ(while_playing_limit(settings), 1500000);
    EXPECT_EQ(host.transfer_changes, 1) << "the window applies them at once";
}

// Three modals open: the options dialog, the confirmation and the final message. " delete " with
// spaces in lower case is accepted, and the game folder, cache and config folder are all removed.
// The host then falls back to the default folder guess, profile "minimal", unlocked, with progress
// 0 then 100.
TEST(ShowOptions, UninstallThroughTheDialog)
{
    TestHome home;
    const fs::path wow = home.path("Games/WoW");
    write_bytes(wow / "Wow.exe", "x");
    write_bytes(wow / "Data/patch.MPQ", "x");
    write_bytes(locations().CACHE_DIR / "blob", "x");
    save_config({{"wow_path", to_qstring(wow).toStdString()}, {"profile", "full"}, {"profile_locked", true}});
    FakeHost host;
    host.folder = wow;
    host.profile_ = QStringLiteral("full");
    host.locked = true;
    LauncherSetup setup(host, false);

    SeenMessage done;
    ModalScript script;
    script.then(click_button("SetupUninstall"))
        .then([](QWidget* modal) {
            auto* confirm = qobject_cast<UninstallConfirmDialog*>(modal);
            ASSERT_NE(confirm, nullptr);
            QTest::keyClicks(confirm->edit, QStringLiteral(" delete "));
            confirm->btn_delete->click();
        })
        .then(read_message(done));
    EXPECT_EQ(script.run([&] { setup.show_options(); }), 3);

    EXPECT_EQ(done.title, "Uninstalled");
    EXPECT_EQ(done.text, "Emberhollow was removed from this PC.");
    EXPECT_FALSE(fs::exists(wow));
    EXPECT_FALSE(fs::exists(locations().CACHE_DIR));
    EXPECT_FALSE(fs::exists(locations().CONFIG_DIR));
    EXPECT_EQ(host.statuses, (QStringList{QStringLiteral("Uninstalling..."), QStringLiteral("Ready.")}));
    EXPECT_EQ(host.progress, (std::vector<int>{0, 100}));
    EXPECT_EQ(host.update_checks, 1);
    EXPECT_TRUE(host.settings_cleared);
    EXPECT_EQ(host.folder, locations().DEFAULT_WOW_GUESS);
    EXPECT_EQ(host.profile_, "minimal");
    EXPECT_FALSE(host.locked);
}

// A request lives as long as the dialog that took it: neither one confirmed in an earlier dialog nor a key an
// older launcher left in the settings file makes a later plain Save uninstall.
TEST(ShowOptions, OnlyTheDialogJustClosedCanRequestTheUninstall)
{
    const struct {
        const char* name;
        std::function<void(const fs::path& wow)> before;
    } cases[] = {
        {"confirmed in an earlier dialog",
         [](const fs::path& wow) {
             // This dialog is built directly, not through setup, and is destroyed before setup
             // opens its own. Its confirmed request must therefore not carry over.
             OptionsDialog earlier(to_qstring(wow), QStringLiteral("minimal"), false);
             ModalScript script;
             script.then([](QWidget* modal) {
                 auto* confirm = qobject_cast<UninstallConfirmDialog*>(modal);
                 ASSERT_NE(confirm, nullptr);
                 QTest::keyClicks(confirm->edit, QStringLiteral("DELETE"));
                 confirm->btn_delete->click();
             });
             EXPECT_EQ(script.run([&] { earlier.btn_uninstall->click(); }), 1);
             EXPECT_TRUE(earlier.uninstall_requested());
         }},
        {"a key in the settings file",
         [](const fs::path&) {
             // A stale key in the file is not obeyed, and Save drops it from the file.
             save_config({{"_request_uninstall", true}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        const fs::path wow = home.path("wow");
        write_bytes(wow / "Wow.exe", "x");
        c.before(wow);
        FakeHost host;
        LauncherSetup setup(host, false);
        ModalScript script;
        script.then(fill_and_click(to_qstring(wow), "SetupSave"));
        // Only one modal runs, so no uninstall message appeared.
        EXPECT_EQ(script.run([&] { setup.show_options(); }), 1) << "no uninstall message";
        EXPECT_TRUE(fs::exists(wow / "Wow.exe"));
        EXPECT_FALSE(host.settings_cleared);
        EXPECT_EQ(host.statuses, QStringList{QStringLiteral("WoW folder set: ") + normal_path_text(wow)});
        const Settings settings = load_config();
        EXPECT_FALSE(settings.contains("_request_uninstall"));
        EXPECT_EQ(settings.value("wow_path", ""), normal_path_text(wow).toStdString());
    }
}

// A blank folder makes Uninstall show a warning, not the confirmation.
TEST(ShowOptions, UninstallButtonGuards)
{
    TestHome home;
    FakeHost host;
    LauncherSetup setup(host, false);

    SeenMessage blank;
    ModalScript first;
    first.then(fill_and_click(QStringLiteral("   "), "SetupUninstall")).then([&](QWidget* modal) {
        QWidget* options = modal->parentWidget();
        read_message(blank)(modal);
        // The message box is a child of the options dialog. A queued reject closes that dialog
        // after this handler returns, which ends show_options.
        QMetaObject::invokeMethod(options, "reject", Qt::QueuedConnection);
    });
    first.run([&] { setup.show_options(); });
    EXPECT_EQ(blank.title, "Uninstall");
    EXPECT_EQ(blank.text, "No WoW folder is set.");
    EXPECT_EQ(blank.icon, QMessageBox::Warning);

    // A rejected confirmation writes nothing and leaves the options dialog open.
    bool options_still_open = false;
    ModalScript second;
    second.then(fill_and_click(to_qstring(home.path("wow")), "SetupUninstall")).then([&](QWidget* modal) {
        EXPECT_NE(qobject_cast<UninstallConfirmDialog*>(modal), nullptr);
        auto* confirm = qobject_cast<UninstallConfirmDialog*>(modal);
        QTest::keyClicks(confirm->edit, QStringLiteral("DELETE"));
        QWidget* options = confirm->parentWidget();
        // The confirmation is rejected after the correct word is typed. The options dialog must
        // still be visible afterwards, and nothing is saved.
        confirm->reject();
        options_still_open = options && options->isVisible();
        QMetaObject::invokeMethod(options, "reject", Qt::QueuedConnection);
    });
    second.run([&] { setup.show_options(); });
    EXPECT_TRUE(options_still_open);
    EXPECT_FALSE(fs::exists(locations().CONFIG_PATH));
    EXPECT_TRUE(host.statuses.isEmpty());
}

// A plain file sits where the settings folder should be, so saving fails. A second modal then
// reports the error.
TEST(ShowOptions, UnwritableSettingsAreReported)
{
    TestHome home;
    write_bytes(locations().CONFIG_DIR, "a file where the settings folder belongs");
    FakeHost host;
    LauncherSetup setup(host, false);
    SeenMessage seen;
    ModalScript script;
    script.then(fill_and_click(to_qstring(home.path("wow")), "SetupSave")).then(read_message(seen));
    EXPECT_EQ(script.run([&] { setup.show_options(); }), 2);
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("Could not save the settings:\n"))) << seen.text.toStdString();
    EXPECT_EQ(host.folder, home.path("wow")) << "the window keeps the new folder in memory";
    EXPECT_TRUE(host.statuses.isEmpty());
    EXPECT_EQ(host.update_checks, 0);
}

// Whether the request key is absent, false or an empty string, Save removes it. The file ends up
// with keep_me, the folder and the default profile.
TEST(ShowOptions, SaveWritesTheSettingsOnce)
{
    const struct {
        const char* name;
        Settings request; // null: no request key in the file
    } cases[] = {
        {"no request", Settings()},
        {"false request", false},
        {"empty request", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        Settings before{{"keep_me", 7}};
        if (!c.request.is_null())
            before["_request_uninstall"] = c.request;
        save_config(before);
        const fs::path wow = home.path("wow");
        FakeHost host;
        LauncherSetup setup(host, false);
#ifdef Q_OS_LINUX
        // Created after save_config and the setup, so only the replacement made by Save is
        // counted.
        SettingsFileReplacements replacements;
#endif
        ModalScript script;
        script.then(fill_and_click(to_qstring(wow), "SetupSave"));
        EXPECT_EQ(script.run([&] { setup.show_options(); }), 1);
#ifdef Q_OS_LINUX
        EXPECT_EQ(replacements.count(), 1);
#endif
        const Settings settings = load_config();
        EXPECT_EQ(
            settings,
            (Settings{{"keep_me", 7}, {"wow_path", normal_path_text(wow).toStdString()}, {"profile", "minimal"}}));
        EXPECT_EQ(host.statuses, QStringList{QStringLiteral("WoW folder set: ") + normal_path_text(wow)});
        EXPECT_EQ(host.update_checks, 1);
    }
}

// Repair starts disabled because the old folder has no Wow.exe. After the new folder and the full
// profile are picked, Repair stores both and starts one repair. It adds no status and runs no
// update check, and the stale uninstall key in the file is ignored.
TEST(ShowOptions, RepairStoresTheFolderAndStartsTheRepair)
{
    TestHome home;
    write_bytes(home.path("wow/Wow.exe"), "x");
    save_config({{"profile", "minimal"}, {"_request_uninstall", true}});
    FakeHost host;
    host.folder = home.path("old");
    LauncherSetup setup(host, false);
    ModalScript script;
    script.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<OptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->btn_repair->isEnabled()) << "no client in the old folder";
        dialog->path_edit->setText(to_qstring(home.path("wow")) + QStringLiteral("/"));
        dialog->card_full->clicked();
        dialog->btn_repair->click();
    });
    EXPECT_EQ(script.run([&] { setup.show_options(); }), 1);
    EXPECT_EQ(host.repairs, 1);
    EXPECT_EQ(normal_path_text(host.folder), normal_path_text(home.path("wow")));
    EXPECT_EQ(host.profile_, "full");
    EXPECT_TRUE(host.statuses.isEmpty()) << "the job's own statuses follow";
    EXPECT_EQ(host.update_checks, 0);
    EXPECT_FALSE(host.settings_cleared) << "a stale uninstall request never runs on Repair";
    const Settings settings = load_config();
    EXPECT_EQ(settings.value("wow_path", ""), normal_path_text(home.path("wow")).toStdString());
    EXPECT_EQ(settings.value("profile", ""), "full");
    EXPECT_TRUE(fs::exists(home.path("wow/Wow.exe")));
}

// While a job runs Repair is disabled, and clicking a disabled button does nothing. reject then
// closes the dialog with no repair started.
TEST(ShowOptions, NoRepairWhileAJobRuns)
{
    TestHome home;
    write_bytes(home.path("wow/Wow.exe"), "x");
    FakeHost host;
    host.folder = home.path("wow");
    host.running = true;
    LauncherSetup setup(host, false);
    ModalScript script;
    script.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<OptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->btn_repair->isEnabled());
        dialog->btn_repair->click();
        dialog->reject();
    });
    script.run([&] { setup.show_options(); });
    EXPECT_EQ(host.repairs, 0);
}
