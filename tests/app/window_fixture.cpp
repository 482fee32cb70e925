#include "window_fixture.h"

#include "worker_config.h"

#include <QThreadPool>
#include <gtest/gtest.h>
#include <httplib.h>

int closed_loopback_port()
{
    // Bound and never listening: connections are refused, and no one else gets the port meanwhile.
    static httplib::Server reserved;
    static const int port = reserved.bind_to_any_port("127.0.0.1");
    return port;
}

LauncherWindow& WindowTest::make_window()
{
    window = std::make_unique<LauncherWindow>();
    DeliveryConfig config;
    config.base_urls = {"http://127.0.0.1:" + std::to_string(closed_loopback_port())};
    config.server_timeout = std::chrono::milliseconds(200);
    window->set_delivery_config(config);
    return *window;
}

void WindowTest::TearDown()
{
    window.reset();
    QThreadPool::globalInstance()->waitForDone();
}
