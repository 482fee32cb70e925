#pragma once

#include "launcher_window.h"
#include "test_home.h"

#include <gtest/gtest.h>
#include <memory>

// A launcher window in a temporary home whose update checks go to a loopback port nobody listens on.
class WindowTest : public ::testing::Test {
protected:
    void TearDown() override;
    LauncherWindow& make_window();
    std::unique_ptr<LauncherWindow> window;
    TestHome home;
};

// A loopback port with no listener.
int closed_loopback_port();
