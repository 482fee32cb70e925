/*
 * Supports the window tests. WindowParts finds a window's widgets and notification objects.
 * WindowTest builds each window in a temporary home and points its delivery config at a loopback
 * port that refuses connections. It sets PATH so that a `wine` on it runs the client, and on
 * teardown it destroys the window before waiting for background jobs.
 */
#include "window_fixture.h"

#include "icon_button.h"
#include "path_text.h"
#include "update_indicator_button.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <httplib.h>

// The server and port are static, so every window in the process gets the same refusing address.
int closed_loopback_port()
{
    // Bound and never listening: connections are refused, and no one else gets the port meanwhile.
    static httplib::Server reserved;
    static const int port = reserved.bind_to_any_port("127.0.0.1");
    return port;
}

namespace {

template <typename T> T* part(const LauncherWindow& window, const char* name = nullptr)
{
    // With a name the lookup is by object name, without one it is the first child of the type. A
    // missing part is reported by name or class name and comes back as null.
    T* found = name ? window.findChild<T*>(QLatin1String(name)) : window.findChild<T*>();
    EXPECT_NE(found, nullptr) << "the window has no " << (name ? name : T::staticMetaObject.className());
    return found;
}

QByteArray path_with_stand_in_wine(const TestHome& home)
{
#ifdef Q_OS_WIN
    Q_UNUSED(home);
    return qgetenv("PATH");
#else
    // Off Windows, writes a `wine` script that execs its arguments and puts its folder first on
    // PATH, so PLAY starts the client directly; on Windows PATH is returned unchanged.
    const std::filesystem::path wine = home.path("stand-in-bin/wine");
    write_bytes(wine, "#!/bin/sh\nexec \"$@\"\n");
    std::filesystem::permissions(wine, std::filesystem::perms::owner_all);
    return to_qstring(wine.parent_path()).toLocal8Bit() + QDir::listSeparator().toLatin1() + qgetenv("PATH");
#endif
}

} // namespace

WindowParts::WindowParts(const LauncherWindow& window)
    : canvas(part<QWidget>(window, "canvas"))
    , bg_fill(part<QLabel>(window, "bgFill"))
    , bg_main(part<QLabel>(window, "bgMain"))
    , btn_close(part<QAbstractButton>(window, "closeBtn"))
    , btn_fullscreen(part<QAbstractButton>(window, "fsBtn"))
    , btn_install(part<IconButton>(window, "installBtn"))
    , btn_update(part<UpdateIndicatorButton>(window, "updateBtn"))
    , btn_play(part<IconButton>(window, "playBtn"))
    , motd_box(part<QTextEdit>(window, "motdBox"))
    , status(part<QLabel>(window, "statusLine"))
    , progress(part<QProgressBar>(window, "progressBar"))
    , btn_restart(part<QAbstractButton>(window, "restartBtn"))
    , btn_pause(part<QAbstractButton>(window, "pauseBtn"))
    , worker_signals(part<WorkerSignals>(window))
    , update_signals(part<UpdateCheckSignals>(window))
    , launcher_update_signals(part<LauncherUpdateSignals>(window))
{
}

ScopedPath::ScopedPath(const QByteArray& value)
    : saved_(qgetenv("PATH"))
{
    qputenv("PATH", value);
}

ScopedPath::~ScopedPath()
{
    qputenv("PATH", saved_);
}

// `home` is declared before `path`, so the temporary home exists before the script is written into
// it.
WindowTest::WindowTest()
    : path(path_with_stand_in_wine(home))
{
}

LauncherWindow& WindowTest::make_window()
{
    window = std::make_unique<LauncherWindow>();
    DeliveryConfig config;
    // Update checks go to the closed loopback port with a 200 ms timeout, so they fail quickly and
    // never leave the machine.
    config.base_urls = {"http://127.0.0.1:" + std::to_string(closed_loopback_port())};
    config.server_timeout = std::chrono::milliseconds(200);
    window->set_delivery_config(config);
    return *window;
}

void WindowTest::TearDown()
{
    // Destroys the window, then waits for the global thread pool, so no job is still running when
    // the fixture's temporary home is destroyed after TearDown.
    window.reset();
    QThreadPool::globalInstance()->waitForDone();
}
