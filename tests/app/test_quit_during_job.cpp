/*
 * Tests what closing the launcher window does while a job or an update check is still waiting on a
 * local server that has stopped sending. StallingServer serves a manifest and a client archive
 * whose body halts after its first block. QuitDuringJob points a window at that server with
 * minute-long time-outs, starts the download and waits for its download folder to appear.
 * answer_question then closes the window and answers the confirmation box. Each test requires the
 * close to finish in under a quarter of the stall, so a close that sat out the time-out fails, and
 * then checks the window, the thread pool, the temp folder and any later boxes.
 */
#include "config_store.h"
#include "locations.h"
#include "loopback_server.h"
#include "modal_watcher.h"
#include "update_indicator_button.h"
#include "window_fixture.h"
#include "worker_config.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Used both as the server's stall and as the client's time-outs, so a close that blocks on the
// stalled read would take about 60 s; the tests allow STALL_MS / 4, which is 15 000 ms.
constexpr int STALL_MS = 60000;

// An update server whose client archive sends its first block and then nothing: the job waits on it
// for as long as its read time-out allows. It refuses range requests, so the archive is downloaded into a
// folder of its own.
class StallingServer {
public:
    // With stall_manifest set, the manifest handler stalls before answering, so an update check is
    // left waiting on the server while no download ever starts.
    explicit StallingServer(bool stall_manifest = false)
    {
        server.server().Get("/manifest/manifest.json",
                            [this, stall_manifest](const httplib::Request&, httplib::Response& res) {
                                if (stall_manifest)
                                    server.stall(STALL_MS);
                                res.set_content(R"({"client": {"url": "/client.zip", "size": 1000000},
                                "addon_profiles": {"minimal": {"url": "/addons/minimal.zip"}},
                                "realmlist_templates": {"lan": "/lan.wtf", "tailscale": "/ts.wtf"}})",
                                                "application/json");
                            });
        server.server().Get("/client.zip", [this](const httplib::Request& req, httplib::Response& res) {
            // A resumed request gets no bytes at all, so the job can only read the one stalled
            // response.
            if (req.has_header("Range")) {
                res.status = 416;
                return;
            }
            // The provider's first call, at offset 0, writes 4096 of the 1 000 000 declared bytes.
            // Its next call, at offset 4096, stalls for STALL_MS and then returns false, which
            // ends the body short of its declared size.
            res.set_content_provider(1000000, "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             const std::string first(4096, 'x');
                                             return sink.write(first.data(), first.size());
                                         }
                                         server.stall(STALL_MS);
                                         return false;
                                     });
        });
    }
    LoopbackServer server;
};

class QuitDuringJob : public WindowTest {
protected:
    // Both the server time-out and the read time-out equal the stall, so the job cannot give up on
    // its own within the tests' 15 s limit. temp_root lies in the test home so that temp_folders
    // can see the download folder.
    LauncherWindow& window_for(const StallingServer& content)
    {
        LauncherWindow& w = make_window();
        DeliveryConfig config;
        config.base_urls = {content.server.base_url()};
        config.server_timeout = std::chrono::milliseconds(STALL_MS);
        config.tuning.read_timeout = std::chrono::milliseconds(STALL_MS);
        config.temp_root = home.path("tmp");
        w.set_delivery_config(config);
        w.setup_host().set_install_folder(home.path("wow"));
        return w;
    }

    // Waiting for the folder as well as the status means a later empty temp_folders() shows that
    // the stop removed the folder, not that the folder never existed.
    void start_download(LauncherWindow& w)
    {
        const WindowParts ui(w);
        ui.btn_update->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui.status->text() == "Downloading client..."; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !temp_folders().empty(); }, 20000))
            << "the download folder exists while the job runs";
    }

    std::vector<fs::path> temp_folders() const
    {
        std::vector<fs::path> found;
        std::error_code ec;
        // The error_code overloads make a missing tmp folder yield an empty list instead of
        // throwing.
        for (fs::directory_iterator it(home.path("tmp"), ec), end; !ec && it != end; it.increment(ec))
            found.push_back(it->path());
        return found;
    }
};

// Closes the question box with `answer` and reports its text.
QString answer_question(LauncherWindow& w, QMessageBox::StandardButton answer)
{
    QString text;
    // Closing the window opens the confirmation. The handler checks that it is a plain-text
    // QMessageBox, keeps its text and clicks the requested button.
    with_next_modal([&] { w.close(); },
                    [&](QWidget* modal) {
                        auto* box = qobject_cast<QMessageBox*>(modal);
                        // ASSERT_NE returns only from this lambda, so a modal that is not a
                        // message box leaves text empty.
                        ASSERT_NE(box, nullptr);
                        text = box->text();
                        EXPECT_EQ(box->textFormat(), Qt::PlainText);
                        box->button(answer)->click();
                    });
    return text;
}

} // namespace

TEST_F(QuitDuringJob, YesStopsTheJobAndCloses)
{
    StallingServer content;
    LauncherWindow& w = window_for(content);
    const WindowParts ui(w);
    w.show();
    start_download(w);

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(answer_question(w, QMessageBox::Yes), "An install is running. Stop it and quit?");
    // The question and the stop together must take less than 15 000 ms.
    EXPECT_LT(clock.elapsed(), STALL_MS / 4) << "closing waited for the stalled download";
    EXPECT_FALSE(w.isVisible());
    // Zero means no worker thread is still blocked on the stalled read.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    EXPECT_TRUE(temp_folders().empty()) << "the stopped job left its download folder";
    // The job's end is not reported: no error box, and nothing recorded.
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The status stays at "Stopping...", because the job's end does not replace it with a result.
    EXPECT_EQ(ui.status->text(), "Stopping...");
    EXPECT_FALSE(load_config().contains("profile_locked"));
}

TEST_F(QuitDuringJob, NoKeepsTheJobRunning)
{
    StallingServer content;
    LauncherWindow& w = window_for(content);
    const WindowParts ui(w);
    w.show();
    start_download(w);

    // No leaves the window open and the job still downloading; its status is unchanged.
    answer_question(w, QMessageBox::No);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.job_running());
    EXPECT_EQ(ui.status->text(), "Downloading client...");

    // Destroying the window stops the job rather than waiting for its time-out.
    QElapsedTimer clock;
    clock.start();
    // Destroying the window through the fixture's owner must stop the stalled job; the same 15 s
    // limit applies.
    window.reset();
    EXPECT_LT(clock.elapsed(), STALL_MS / 4);
    EXPECT_TRUE(temp_folders().empty());
}

TEST_F(QuitDuringJob, UpdateCheckIsAbandonedAtExit)
{
    // The manifest itself stalls here, so check_for_updates leaves a pool thread waiting. The 300
    // ms pause lets that thread reach the server before the count is read.
    StallingServer content(true);
    LauncherWindow& w = window_for(content);
    w.show();
    w.check_for_updates();
    QTest::qWait(300);
    ASSERT_GT(QThreadPool::globalInstance()->activeThreadCount(), 0) << "the check should be waiting on the server";

    // No job runs, so nothing is asked. The watch ends with the test, so it never closes a later test's dialog.
    bool asked = false;
    // If close() did open a box, the 2 s single-shot closes it so the test cannot hang, and it
    // records that fact in asked.
    QObject watch_scope;
    QTimer::singleShot(2000, &watch_scope, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            asked = true;
            modal->close();
        }
    });
    QElapsedTimer clock;
    clock.start();
    // true means the close was accepted without any question.
    EXPECT_TRUE(w.close());
    EXPECT_LT(clock.elapsed(), STALL_MS / 4) << "closing waited for the update check's time-out";
    EXPECT_FALSE(asked);
}

// The job ends (its server goes away) while "Stop it and quit?" is open: no result box may cover the question.
// Yes then quits with no box at all; No keeps the window and shows the job's result after the question.
TEST_F(QuitDuringJob, AJobEndingUnderTheQuestionWaitsForTheAnswer)
{
    // Yes must close the window with no box afterwards; No keeps the window and then shows the
    // job's failure.
    const struct {
        const char* name;
        QMessageBox::StandardButton answer;
        bool quits;
    } cases[] = {
        {"Yes", QMessageBox::Yes, true},
        {"No", QMessageBox::No, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is held by a unique_ptr so that it can be destroyed while the question is
        // open, which breaks the stalled download and makes the job fail.
        auto content = std::make_unique<StallingServer>();
        LauncherWindow& w = window_for(*content);
        const WindowParts ui(w);
        w.show();
        start_download(w);

        QStringList under_question;
        SeenBox after;
        // After the answer, this polls every 10 ms for a modal box. It records only the first box
        // it finds in after, then accepts it so the loop can go on.
        QTimer after_answer;
        after_answer.setInterval(10);
        QObject::connect(&after_answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || after.seen)
                return;
            after = SeenBox{true, box->windowTitle(), box->text(), box->icon(), {}, box->textFormat()};
            box->accept();
        });
        with_next_modal([&] { w.close(); },
                        [&](QWidget* question) {
                            // This runs inside the question's own event loop. Every 10 ms it
                            // closes any other modal that appears and records its title, since a
                            // result box must not cover the question.
                            QTimer watch;
                            watch.setInterval(10);
                            QObject::connect(&watch, &QTimer::timeout, [&] {
                                QWidget* modal = QApplication::activeModalWidget();
                                if (modal && modal != question) {
                                    under_question << modal->windowTitle();
                                    modal->close();
                                }
                            });
                            watch.start();
                            content.reset();
                            // The job is given up to 30 s to notice that the server is gone and
                            // end.
                            EXPECT_TRUE(QTest::qWaitFor([&] { return !w.job_running(); }, 30000));
                            watch.stop();
                            // Once the job has ended, the question must still be the only modal.
                            EXPECT_EQ(QApplication::activeModalWidget(), question);
                            // Started before the click, so that a box shown right after the answer
                            // is caught.
                            after_answer.start();
                            qobject_cast<QMessageBox*>(question)->button(c.answer)->click();
                        });
        after_answer.stop();
        EXPECT_TRUE(under_question.isEmpty()) << under_question.join(QLatin1String(", ")).toStdString();
        EXPECT_EQ(w.isVisible(), !c.quits);
        if (c.quits) {
            EXPECT_FALSE(after.seen) << after.title.toStdString() << ": " << after.text.toStdString();
        } else {
            EXPECT_TRUE(after.seen);
            // The failure that was held back during the question is shown after No as an error
            // box, and the status reads "Failed.".
            EXPECT_EQ(after.title, "Error");
            EXPECT_EQ(after.icon, QMessageBox::Critical);
            EXPECT_EQ(ui.status->text(), "Failed.");
        }
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}
