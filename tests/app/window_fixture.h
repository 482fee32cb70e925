#pragma once

#include "launcher_host.h"
#include "launcher_window.h"
#include "test_home.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <memory>

class IconButton;
class QAbstractButton;
class QLabel;
class QProgressBar;
class QTextEdit;
class UpdateCheckSignals;
class UpdateIndicatorButton;
class WorkerSignals;

// A window's widgets, found by their object names, and its jobs' notification objects, found by type.
struct WindowParts {
    explicit WindowParts(const LauncherWindow& window);
    QWidget* canvas;
    QLabel* bg_fill;
    QLabel* bg_main;
    QAbstractButton* btn_close;
    QAbstractButton* btn_fullscreen;
    IconButton* btn_install;
    UpdateIndicatorButton* btn_update;
    IconButton* btn_play;
    QTextEdit* motd_box;
    QLabel* status;
    QProgressBar* progress;
    QAbstractButton* btn_restart;
    QAbstractButton* btn_pause;
    WorkerSignals* worker_signals;
    UpdateCheckSignals* update_signals;
    LauncherUpdateSignals* launcher_update_signals;
};

// Sets PATH while it lives and puts the previous value back.
class ScopedPath {
public:
    explicit ScopedPath(const QByteArray& value);
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    QByteArray saved_;
};

// A launcher window in a temporary home whose update checks go to a loopback port nobody listens on.
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    void TearDown() override;
    LauncherWindow& make_window();
    std::unique_ptr<LauncherWindow> window;
    TestHome home;
    // PLAY never reaches a real Wine: off Windows the first `wine` on PATH runs the client itself.
    ScopedPath path;
};

// A loopback port with no listener.
int closed_loopback_port();
