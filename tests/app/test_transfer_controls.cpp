/*
 * Tests the transfer controls. apply_transfer_settings turns settings into the shared throttle's
 * overall limit and its background rule while the game runs. GameWatch keeps polling a probe from
 * PLAY until the game ends. The window's pause button holds the throttle's foreground lane.
 * TricklingServer drips an archive slowly enough that quitting while paused can be tested in the
 * middle of a download, and a disabled test saves screenshots. PauseControl's TearDown clears the
 * foreground pause, because the throttle outlives each window.
 */
#include "config_store.h"
#include "game_watch.h"
#include "launcher_settings.h"
#include "loopback_server.h"
#include "modal_watcher.h"
#include "transfer_settings.h"
#include "transfer_throttle.h"
#include "update_indicator_button.h"
#include "window_fixture.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

TEST(TransferSettings, LimitAndTheBackgroundRuleWhilePlaying)
{
    // Megabit figures become bytes per second ×1 000 000: 4 gives 4 000 000 and 0.5 gives 500 000.
    // The while-playing cap applies only while the game runs. With no cap set, playing pauses the
    // background lane. Non-numeric or negative values count as unset.
    struct Case {
        const char* name;
        const char* settings;
        bool game_running;
        long long limit;
        bool background_paused;
        long long background_limit;
    } const cases[] = {
        {"nothing set", "{}", false, 0, false, 0},
        {"nothing set, playing: background waits", "{}", true, 0, true, 0},
        {"a limit", R"({"speed_limit_mbps": 4})", false, 4000000, false, 0},
        {"playing with a background cap", R"({"speed_limit_mbps": 4, "while_playing_mbps": 0.5})", true, 4000000, false,
         500000},
        {"the cap only while playing", R"({"while_playing_mbps": 0.5})", false, 0, false, 0},
        {"a bad value is none", R"({"speed_limit_mbps": "fast", "while_playing_mbps": -2})", true, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferThrottle throttle;
        // What an earlier state left must not survive.
        throttle.set_limit(123);
        throttle.set_background_limit(456);
        throttle.set_paused(TransferLane::background, !c.background_paused);
        apply_transfer_settings(throttle, parse_settings_text(c.settings), c.game_running);
        EXPECT_EQ(throttle.limit(), c.limit);
        EXPECT_EQ(throttle.paused(TransferLane::background), c.background_paused);
        EXPECT_EQ(throttle.background_limit(), c.background_limit);
        // The foreground lane is never touched by settings; only the window's pause button sets
        // it.
        EXPECT_FALSE(throttle.paused(TransferLane::foreground)) << "the player's pause is the window's";
    }
}

TEST(GameWatch, RunsFromTheStartUntilTheProbeSaysNoMore)
{
    GameWatch watch(nullptr, 10ms);
    QSignalSpy changes(&watch, &GameWatch::running_changed);
    bool runs = true;
    int asked = 0;
    // started() reports running at once (one change) and then keeps calling the probe until it
    // returns false.
    watch.started([&] {
        ++asked;
        return runs;
    });
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_TRUE(watch.running());
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked >= 3; }, 5000));
    EXPECT_EQ(changes.count(), 1) << "no news while it runs";

    // When the probe returns false, running_changed(false) is emitted once and polling stops, so
    // asked stays fixed over the next 50 ms.
    runs = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !watch.running(); }, 5000));
    ASSERT_EQ(changes.count(), 2);
    EXPECT_FALSE(changes.at(1).at(0).toBool());
    const int asked_at_end = asked;
    QTest::qWait(50);
    EXPECT_EQ(asked, asked_at_end) << "it stops asking once the game ended";

    runs = true;
    // A new started() call resumes watching after an earlier game ended.
    watch.started([&] { return runs; });
    EXPECT_TRUE(watch.running()) << "a second PLAY is watched again";
}

class PauseControl : public WindowTest {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        // transfer_throttle() is shared, so a pause left from a failed test would stall the next
        // test's transfers.
        transfer_throttle().set_paused(TransferLane::foreground, false);
    }
};

TEST_F(PauseControl, ShownWhileBytesMoveAndHoldsTheForegroundLane)
{
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    QAbstractButton* pause = ui.btn_pause;
    w.show();
    EXPECT_FALSE(pause->isVisible());

    emit ui.worker_signals->status("Downloading client...");
    // A status alone does not show the button; it appears only once transfer() reports moving
    // bytes.
    EXPECT_FALSE(pause->isVisible()) << "no bytes yet";
    emit ui.worker_signals->transfer(1000, 100000);
    ASSERT_TRUE(pause->isVisible());
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_FALSE(pause->geometry().intersects(ui.progress->geometry())) << "beside the bar, not over it";
    EXPECT_EQ(pause->geometry().top(), ui.progress->geometry().top());

    // From the keyboard, as the other buttons.
    pause->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pause, Qt::Key_Space);
    EXPECT_EQ(ui.status->text(), "Paused");
    EXPECT_EQ(pause->text(), "Resume");
    EXPECT_TRUE(transfer_throttle().paused(TransferLane::foreground));

    // The job's next step while paused is what Resume shows.
    emit ui.worker_signals->status("Downloading add-ons...");
    EXPECT_EQ(ui.status->text(), "Paused");
    EXPECT_TRUE(pause->isVisible()) << "Resume stays in reach";
    pause->click();
    EXPECT_EQ(ui.status->text(), "Downloading add-ons...");
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_FALSE(transfer_throttle().paused(TransferLane::foreground));

    // Unpacking moves no bytes, so the button hides; the next transfer() shows it again and the
    // click pauses before the failure.
    emit ui.worker_signals->status("Unpacking...");
    EXPECT_FALSE(pause->isVisible()) << "nothing to pause while unpacking";
    emit ui.worker_signals->transfer(2000, 100000);
    pause->click();
    capture_message_box([&] { emit ui.worker_signals->done(false, "Download failed after 3 attempts: cut"); });
    // Reporting the job's end clears the foreground pause and resets the button to "Pause".
    EXPECT_FALSE(transfer_throttle().paused(TransferLane::foreground)) << "the job's end clears the pause";
    EXPECT_FALSE(pause->isVisible());
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(ui.status->text(), "Failed.");
}

// A client archive that trickles 16 KB every 20 ms: the job is in the middle of its download for seconds.
class TricklingServer {
public:
    // 4 000 000 bytes in 16 384-byte blocks, each sent after a 20 ms stall, is 245 blocks and
    // about 4.9 s. The last block is 4 000 000 − 244 × 16 384 = 2304 bytes.
    TricklingServer()
    {
        server.server().Get("/manifest/manifest.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"client": {"url": "/client.zip", "size": 4000000},
                "addon_profiles": {"minimal": {"url": "/addons/minimal.zip"}},
                "realmlist_templates": {"lan": "/lan.wtf", "tailscale": "/ts.wtf"}})",
                            "application/json");
        });
        server.server().Get("/client.zip", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.has_header("Range")) {
                res.status = 416;
                return;
            }
            res.set_content_provider(4000000, "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         const std::string block(std::min<std::size_t>(16384, 4000000 - offset), 'x');
                                         sent += block.size();
                                         server.stall(20);
                                         return sink.write(block.data(), block.size());
                                     });
        });
    }
    // Written on the server's thread and read by the test, hence atomic.
    std::atomic<std::size_t> sent{0};
    LoopbackServer server;
};

TEST_F(PauseControl, QuitWhilePausedStopsTheHeldJob)
{
    TricklingServer content;
    LauncherWindow& w = make_window();
    DeliveryConfig config;
    config.base_urls = {content.server.base_url()};
    config.manifest_key = "";
    config.temp_root = home.path("tmp");
    w.set_delivery_config(config);
    w.setup_host().set_install_folder(home.path("wow"));
    const WindowParts ui(w);
    QAbstractButton* pause = ui.btn_pause;
    w.show();
    ui.btn_update->click();
    // The button appears only once bytes move, so this shows the download has started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pause->isVisible(); }, 20000)) << "the download started";
    pause->click();
    EXPECT_EQ(ui.status->text(), "Paused");

    QElapsedTimer clock;
    clock.start();
    with_next_modal([&] { w.close(); },
                    [&](QWidget* modal) {
                        auto* box = qobject_cast<QMessageBox*>(modal);
                        ASSERT_NE(box, nullptr);
                        box->button(QMessageBox::Yes)->click();
                    });
    // The paused job must notice the stop well before its 10 s limit rather than stay held.
    EXPECT_LT(clock.elapsed(), 10000) << "the held job saw the stop";
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    EXPECT_FALSE(transfer_throttle().paused(TransferLane::foreground));
    // Fewer bytes than the archive's size shows the download was cut off, not allowed to finish.
    EXPECT_LT(content.sent, 4000000u) << "the download never finished";
}

// Renders the window in the middle of a download with the pause control. Run on demand:
//   EH_SCREENSHOT_DIR=docs test_app --gtest_also_run_disabled_tests --gtest_filter='*PauseScreenshot*'
TEST_F(PauseControl, DISABLED_PauseScreenshot)
{
    const QString out = qEnvironmentVariable("EH_SCREENSHOT_DIR");
    // Without an output folder there is nowhere to save, so the test is skipped.
    if (out.isEmpty())
        GTEST_SKIP() << "EH_SCREENSHOT_DIR not set";
    LauncherWindow& w = make_window();
    const WindowParts ui(w);
    w.resize(1280, 720);
    w.show();
    ui.motd_box->setText(QStringLiteral("Welcome to Emberhollow! The update downloads while you read."));
    emit ui.worker_signals->status("Downloading client...");
    // Progress 37 and 412 MB of 1.1 GB make the window show a download in progress.
    emit ui.worker_signals->progress(37);
    emit ui.worker_signals->transfer(412'000'000, 1'100'000'000);
    // Processing events lets the layout and the newly shown pause button settle before grab()
    // renders the window.
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(out + QStringLiteral("/launcher-download-pause.png")));
    // Clicking pause switches the status to "Paused" and the button to "Resume" for the second
    // image.
    ui.btn_pause->click();
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(out + QStringLiteral("/launcher-paused.png")));
}
