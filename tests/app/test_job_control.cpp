#include "config_store.h"
#include "locations.h"
#include "loopback_server.h"
#include "modal_watcher.h"
#include "path_text.h"
#include "patient_rename.h"
#include "update_indicator_button.h"
#include "window_fixture.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTextEdit>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool buttons_enabled(const LauncherWindow& w)
{
    const WindowParts ui(w);
    return ui.btn_install->isEnabled() && ui.btn_update->isEnabled() && ui.btn_play->isEnabled();
}

// An update server whose manifest names one update, u1, and no client. Its first manifest request waits
// until the test lets it go, so the update check that made it is still out while the test goes on.
class HeldUpdateServer {
public:
    HeldUpdateServer()
    {
        server.server().Get("/manifest/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
            if (++requests == 1) {
                while (!released && !server.stopping())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            res.set_content(R"({"updates": [{"id": "u1", "url": "/u/1.zip", "released_at": "2025-03-01T12:00:00Z"}]})",
                            "application/json");
        });
    }

    // A window's jobs and checks go here, waiting as long as the first request is held.
    void serve(LauncherWindow& w) const
    {
        DeliveryConfig config;
        config.base_urls = {server.base_url()};
        config.server_timeout = std::chrono::milliseconds(60000);
        config.manifest_key = "";
        w.set_delivery_config(config);
    }

    std::atomic<int> requests{0};
    std::atomic<bool> released{false};
    LoopbackServer server;
};

// Manifest requests per update check: the server choice's probe and the read.
constexpr int CHECK_REQUESTS = 2;

} // namespace

TEST_F(WindowTest, UpdateWithoutFolderWarns)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.setup_host().set_install_folder({});
    const SeenBox box = capture_message_box([&] { ui.btn_update->click(); });
    EXPECT_EQ(box.title, "WoW folder not set");
    EXPECT_EQ(box.text, "Click INSTALL/SETUP to choose an install folder.");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_TRUE(buttons_enabled(w));
    EXPECT_EQ(ui.status->text(), "Ready.");
}

TEST_F(WindowTest, FailedJobReenablesButtonsAndShowsItsMessage)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.setup_host().set_install_folder(home.path("install"));
    const SeenBox box = capture_message_box([&] {
        ui.btn_update->click();
        EXPECT_FALSE(ui.btn_install->isEnabled());
        EXPECT_FALSE(ui.btn_play->isEnabled());
        EXPECT_EQ(ui.status->text(), "Starting...");
        EXPECT_TRUE(QTest::qWaitFor([&] { return buttons_enabled(w); }, 20000));
    });
    EXPECT_TRUE(std::filesystem::is_directory(home.path("install"))) << "the folder is created before the job";
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, "Cannot reach update server (LAN or Tailscale).");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(ui.status->text(), "Failed.");
    EXPECT_FALSE(std::filesystem::exists(locations().CONFIG_PATH));
}

TEST_F(WindowTest, SuccessfulJobRecordsTheRun)
{
    write_bytes(locations().CONFIG_PATH, R"({"profile": "Full", "shortcut_prompted": true})");
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.setup_host().set_install_folder(home.path("games//wow/"));
    // The job stores the MOTD before it reports.
    update_config([](Settings& s) { s["last_motd"] = "Welcome back"; });
    const SeenBox box = capture_message_box([&] { emit ui.worker_signals->done(true, "Installed."); });
    EXPECT_EQ(box.title, "Success");
    EXPECT_EQ(box.text, "Installed.");
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(ui.status->text(), "Done.");
    EXPECT_EQ(ui.motd_box->toPlainText(), "Welcome back");
    EXPECT_TRUE(w.setup_host().profile_locked());
    EXPECT_FALSE(ui.btn_update->update_available());
    const Settings s = load_config();
    EXPECT_EQ(s["profile_locked"], true);
    EXPECT_EQ(s["profile"], "full");
    EXPECT_EQ(s["wow_path"], normal_path_text(home.path("games/wow")).toStdString());
    EXPECT_EQ(s["shortcut_prompted"], true);
}

TEST_F(WindowTest, StatusAndProgressFollowTheJob)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    emit ui.worker_signals->status("Downloading client...");
    emit ui.worker_signals->progress(42);
    EXPECT_EQ(ui.status->text(), "Downloading client...");
    EXPECT_EQ(ui.progress->value(), 42);
    EXPECT_EQ(ui.progress->text(), "42%");

    // While bytes arrive the bar tells how many; the next step's status brings the percentage back.
    emit ui.worker_signals->transfer(312'000'000, 1'100'000'000);
    EXPECT_EQ(ui.progress->text(), "312 MB of 1.1 GB");
    emit ui.worker_signals->transfer(1'100'000'000, 1'100'000'000);
    EXPECT_EQ(ui.progress->text(), "1.1 GB of 1.1 GB");
    emit ui.worker_signals->status("Verifying client...");
    EXPECT_EQ(ui.progress->text(), "42%");
    emit ui.worker_signals->transfer(5'000, 0);
    EXPECT_EQ(ui.progress->text(), "5.0 kB");
    capture_message_box([&] { emit ui.worker_signals->done(false, "Download failed after 3 attempts: cut"); });
    EXPECT_EQ(ui.progress->text(), "42%");
}

TEST_F(WindowTest, UpdateCheckResultSetsArtworkAndStatus)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    emit ui.update_signals->result(false, "Up to date.", w.current_update_check());
    EXPECT_FALSE(ui.btn_update->update_available());
    EXPECT_EQ(ui.status->text(), "Ready.");
    emit ui.update_signals->result(true, "Update ready: 3 files, 1.2 MB", w.current_update_check());
    EXPECT_TRUE(ui.btn_update->update_available());
    EXPECT_EQ(ui.status->text(), "Update available.");
    EXPECT_EQ(ui.btn_update->toolTip(), "Update ready: 3 files, 1.2 MB");
    emit ui.update_signals->result(false, "", w.current_update_check());
    EXPECT_FALSE(ui.btn_update->update_available());
    EXPECT_EQ(ui.status->text(), "Update available.");
    EXPECT_EQ(ui.btn_update->toolTip(), "");
}

// A newer launcher on the server is said on the status line, with where to get it.
TEST_F(WindowTest, ANewerLauncherIsNoticed)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    const QString url = QStringLiteral("http://127.0.0.1:8088/launcher/linux-x86_64/emberhollow-9.9.9.zip");
    emit ui.update_signals->launcher_available(QStringLiteral("9.9.9"), url);
    EXPECT_TRUE(ui.status->text().startsWith(QStringLiteral("A new launcher (9.9.9) is available.")))
        << ui.status->text().toStdString();
}

// A launcher that keeps its versions below a stub makes the new one ready instead, then offers the restart; a
// version it could not make ready gets the notice.
TEST_F(WindowTest, ALauncherThatUpdatesItselfOffersRestartToUpdate)
{
    LauncherWindow& w = make_window();
    DeliveryConfig config;
    config.base_urls = {"http://127.0.0.1:" + std::to_string(closed_loopback_port())};
    config.server_timeout = std::chrono::milliseconds(200);
    config.manifest_key = "ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    w.set_delivery_config(config);
    w.show();
    const WindowParts ui(w);
    // A folder it cannot write (here one that is gone): the notice only.
    w.set_versions_root(home.path("gone"));
    emit ui.update_signals->launcher_available(QStringLiteral("9.9.8"), QStringLiteral("http://127.0.0.1:1/x.zip"));
    EXPECT_TRUE(ui.status->text().startsWith(QStringLiteral("A new launcher (9.9.8) is available.")));

    const std::filesystem::path root = home.path("Emberhollow");
    std::filesystem::create_directories(root);
    w.set_versions_root(root);
    emit ui.update_signals->launcher_available(QStringLiteral("9.9.9"), QStringLiteral("http://127.0.0.1:1/x.zip"));
    EXPECT_FALSE(ui.status->text().contains(QStringLiteral("9.9.9"))) << "no notice while it is made ready";
    // The job fails (its server is not there); its answer reaches the window through the event loop.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    emit ui.update_signals->launcher_available(QStringLiteral("9.9.9"), QStringLiteral("http://127.0.0.1:1/x.zip"));
    EXPECT_TRUE(ui.status->text().startsWith(QStringLiteral("A new launcher (9.9.9) is available.")));

    emit ui.launcher_update_signals->ready(QStringLiteral("9.9.10"));
    EXPECT_EQ(ui.status->text(), QStringLiteral("A new launcher (9.9.10) is ready."));
    ASSERT_TRUE(ui.btn_restart->isVisible());
    EXPECT_TRUE(ui.status->geometry().contains(ui.btn_restart->geometry().bottomRight() + QPoint(0, 20)));
    EXPECT_EQ(w.restart_program(), std::nullopt);
    ui.btn_restart->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.restart_program(), root / (running_on_windows() ? "emberhollow.exe" : "emberhollow"));
}

TEST_F(WindowTest, CheckRewritesUnusableAppliedUpdates)
{
    const struct {
        const char* stored;
        const char* after;
    } cases[] = {
        {R"(["a", "b"])", R"({"a": null, "b": null})"},
        {"42", "{}"},
        {"[]", "[]"},
        {R"({"u1": null})", R"({"u1": null})"},
    };
    LauncherWindow& w = make_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write_bytes(locations().CONFIG_PATH, std::string(R"({"keep": 1, "applied_updates": )") + c.stored + "}");
        w.check_for_updates();
        QThreadPool::globalInstance()->waitForDone();
        const Settings s = load_config();
        EXPECT_EQ(s["applied_updates"], Settings::parse(c.after));
        EXPECT_EQ(s["keep"], 1);
    }
}

TEST_F(WindowTest, LegacyConversionUsesTheFileAsItIsAtTheSave)
{
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "needs a named pipe and inotify";
#else
    // The settings file is a pipe here, so each read gets the next text: first the legacy list the window
    // sees, then the file after a job saved a record meanwhile. Converting the first read's list would drop it.
    LauncherWindow& w = make_window();
    safe_mkdir(locations().CONFIG_DIR);
    ASSERT_EQ(mkfifo(locations().CONFIG_PATH.c_str(), 0600), 0);
    const std::vector<std::string> texts = {R"({"applied_updates": ["old"]})",
                                            R"({"applied_updates": ["old", "saved_by_job"]})"};
    // A writer that opens the pipe again while the first reader still holds it would join both texts into one
    // read: wait until the reader closed it before serving the next text.
    const int reader_closed = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(reader_closed, locations().CONFIG_PATH.c_str(), IN_CLOSE_NOWRITE), 0);
    std::atomic<int> served{0};
    std::thread feeder([&] {
        for (const std::string& text : texts) {
            std::ofstream(locations().CONFIG_PATH) << text;
            ++served;
            pollfd closed{reader_closed, POLLIN, 0};
            if (::poll(&closed, 1, 5000) == 1) {
                char events[4096];
                (void)::read(reader_closed, events, sizeof events);
            }
        }
    });
    w.check_for_updates();
    if (served < 2) {
        // Unblock the feeder: the window read the file fewer times than expected.
        const int fd = ::open(locations().CONFIG_PATH.c_str(), O_RDONLY | O_NONBLOCK);
        (void)QTest::qWaitFor([&] { return served == 2; }, 2000);
        ::close(fd);
    }
    feeder.join();
    ::close(reader_closed);
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_EQ(served, 2);
    ASSERT_FALSE(std::filesystem::is_fifo(locations().CONFIG_PATH)) << "the converted map was never saved";
    EXPECT_EQ(load_config()["applied_updates"], Settings::parse(R"({"old": null, "saved_by_job": null})"));
#endif
}

// A check that was out when a job ended answers for the folder as it was before: its answer must neither relight
// UPDATE nor replace the job's "Done.". The job's end asks for a check of its own, which waits for the old one.
TEST_F(WindowTest, CheckOutAtAJobsEndIsDroppedAndTheNextWaitsForIt)
{
    HeldUpdateServer updates;
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    updates.serve(w);
    // Received on this thread, queued as the window receives them.
    std::vector<bool> answers;
    QObject::connect(ui.update_signals, &UpdateCheckSignals::result, &w,
                     [&](bool available) { answers.push_back(available); });
    // Counted on the check's own thread as it answers: by the time a queued slot here runs, the window may
    // already have started the next check.
    std::mutex requests_mutex;
    std::vector<int> requests_at_answer;
    QObject::connect(
        ui.update_signals, &UpdateCheckSignals::result, ui.update_signals,
        [&] {
            const std::lock_guard lock(requests_mutex);
            requests_at_answer.push_back(updates.requests);
        },
        Qt::DirectConnection);

    w.check_for_updates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.requests == 1; }, 20000));
    // Meanwhile a job installs u1 and ends.
    update_config([](Settings& s) { s["applied_updates"] = {{"u1", "2025-03-05T00:00:00+00:00"}}; });
    capture_message_box([&] { emit ui.worker_signals->done(true, "Installed."); });
    ASSERT_EQ(ui.status->text(), "Done.");
    EXPECT_EQ(updates.requests, 1) << "a second check started while the first was out";

    updates.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 20000));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 2u);
    const std::lock_guard lock(requests_mutex);
    EXPECT_EQ(requests_at_answer, (std::vector<int>{CHECK_REQUESTS, 2 * CHECK_REQUESTS})) << "checks overlapped";
    EXPECT_TRUE(answers[0]) << "the old check saw u1 pending";
    EXPECT_FALSE(answers[1]);
    EXPECT_FALSE(ui.btn_update->update_available());
    EXPECT_EQ(ui.status->text(), "Done.");
}

// The record of applied updates belongs to the folder it names: pointed at another folder, the check lights UPDATE.
TEST_F(WindowTest, CheckCountsUpdatesRecordedForAnotherFolderAsPending)
{
    HeldUpdateServer updates;
    updates.released = true;
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    updates.serve(w);
    const std::filesystem::path second = home.path("second");
    w.setup_host().set_install_folder(second);
    for (const auto& [folder, pending] : {std::pair{home.path("first"), true}, std::pair{second, false}}) {
        SCOPED_TRACE(to_qstring(folder).toStdString());
        update_config([&folder](Settings& s) {
            s["installed_folder"] = normal_path_text(folder).toStdString();
            s["applied_updates"] = {{"u1", "2025-03-05T00:00:00+00:00"}};
        });
        std::vector<bool> answers;
        const QObject receiver; // on this thread; its connection ends with the round
        QObject::connect(ui.update_signals, &UpdateCheckSignals::result, &receiver,
                         [&](bool available) { answers.push_back(available); });
        w.check_for_updates();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 1; }, 20000));
        EXPECT_EQ(answers[0], pending);
        QThreadPool::globalInstance()->waitForDone();
    }
}

// With a pool of one thread, taken by a check that waits on the server, UPDATE's job still starts at once.
TEST_F(WindowTest, AJobNeverWaitsBehindAnUpdateCheck)
{
    struct OneThreadPool {
        OneThreadPool() { QThreadPool::globalInstance()->setMaxThreadCount(1); }
        ~OneThreadPool() { QThreadPool::globalInstance()->setMaxThreadCount(threads); }
        int threads = QThreadPool::globalInstance()->maxThreadCount();
    } one_thread;
    HeldUpdateServer updates;
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    updates.serve(w);
    w.setup_host().set_install_folder(home.path("install"));
    w.check_for_updates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.requests == 1; }, 20000));

    const SeenBox box = capture_message_box([&] {
        ui.btn_update->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return updates.requests > 1; }, 20000))
            << "the job waited for the check's thread";
        updates.released = true;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.job_running(); }, 20000));
    });
    EXPECT_TRUE(box.seen) << "the job reports its end";
}
