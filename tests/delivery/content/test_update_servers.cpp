/*
 * Tests how the launcher picks its update server. pick_update_base_url asks each base URL in order
 * for the manifest and returns the first that answers 200 in time. choose_mode_for_base gives
 * "lan" when the URL's host starts with lan_address_prefix() and "tailscale" for the other hosts
 * tested, and url_host extracts that host. FakeRoute builds one route that answers, refuses,
 * returns 404, stalls or trickles. That lets each way the first route can fail be shown to hand
 * the choice to the second.
 */
#include "launcher_error.h"
#include "loopback_server.h"
#include "manifest.h"
#include "update_servers.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

enum class Route { ok, refused, not_found, stalled, trickled };

// One update server route; "localhost" stands for the Tailscale name of the same loopback server.
struct FakeRoute {
    explicit FakeRoute(Route route, const std::string& host = "127.0.0.1")
        : route(route)
    {
        if (route == Route::refused) {
            // Nothing listens on refused_port(), so connecting is refused at once.
            url = "http://" + host + ":" + std::to_string(refused_port());
            return;
        }
        if (route == Route::trickled) {
            // A 200 whose every byte comes a tenth of a second after the last: no wait is ever long.
            raw = std::make_unique<RawResponder>("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 100ms);
            url = raw->base_url();
            if (host != "127.0.0.1")
                url.replace(url.find("127.0.0.1"), 9, host);
            return;
        }
        server.server().Get(MANIFEST_PATH, [this](const httplib::Request&, httplib::Response& res) {
            // Counted so a test can show that a route was never asked.
            ++hits;
            // this->route names the member; the constructor's parameter of the same name is not
            // captured by the handler.
            if (this->route == Route::stalled)
                server.stall(4000);
            res.status = this->route == Route::not_found ? 404 : 200;
            res.set_content("{}", "application/json");
        });
        url = "http://" + host + ":" + std::to_string(server.port());
    }
    Route route;
    // Atomic because the server's handler thread increments it while the test thread reads it.
    std::atomic<int> hits{0};
    std::string url;
    std::unique_ptr<RawResponder> raw;
    LoopbackServer server; // last, so it stops before the members its handler reads
};

} // namespace

TEST(UpdateServers, FirstRouteThatAnswers200Wins)
{
    struct Case {
        const char* name;
        Route first;
        Route second;
        int winner; // 0 or 1
        const char* mode;
    };
    const Case cases[] = {
        {"LAN answers", Route::ok, Route::ok, 0, "lan"},
        {"LAN refused", Route::refused, Route::ok, 1, "tailscale"},
        {"LAN 404", Route::not_found, Route::ok, 1, "tailscale"},
        {"LAN stalls", Route::stalled, Route::ok, 1, "tailscale"},
        {"LAN trickles its answer", Route::trickled, Route::ok, 1, "tailscale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoute lan(c.first);
        FakeRoute tailscale(c.second, "localhost");
        // The trickled route never pauses long, so that case expects the 1000ms limit to bound the
        // whole answer, not just each pause.
        const std::string chosen = pick_update_base_url({lan.url, tailscale.url}, 1000ms);
        EXPECT_EQ(chosen, c.winner == 0 ? lan.url : tailscale.url);
        EXPECT_EQ(choose_mode_for_base(chosen), c.mode);
        if (c.winner == 0) {
            EXPECT_EQ(tailscale.hits, 0) << "the second route is only asked when the first fails";
        }
    }
}

TEST(UpdateServers, NoRouteAnsweringFails)
{
    FakeRoute lan(Route::refused);
    FakeRoute tailscale(Route::not_found, "localhost");
    try {
        pick_update_base_url({lan.url, tailscale.url}, 1000ms);
        FAIL() << "expected a failure";
    } catch (const LauncherError& error) {
        EXPECT_STREQ(error.what(), "Cannot reach update server (LAN or Tailscale).");
    }
}

TEST(UpdateServers, StopFlagEndsTheChoiceInsteadOfTryingTheNextRoute)
{
    FakeRoute lan(Route::stalled);
    FakeRoute tailscale(Route::ok, "localhost");
    // The setter raises the flag only once the stalled route has been hit, that is, while the
    // choice is waiting on the first route.
    StopFlag stop{false};
    std::thread setter([&] {
        while (lan.hits == 0)
            std::this_thread::sleep_for(10ms);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    // The limit is 20 seconds, far above the 10-second bound below, so finishing in time shows the
    // flag cut the wait short.
    EXPECT_THROW(pick_update_base_url({lan.url, tailscale.url}, 20000ms, &stop), JobStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    setter.join();
    // After the stop, the second route must not be tried.
    EXPECT_EQ(tailscale.hits, 0);
}

TEST(UpdateServers, BuildSettingsGiveLanFirstAndItsPrefix)
{
    ASSERT_EQ(UPDATE_BASE_URLS().size(), 2u);
    EXPECT_EQ(UPDATE_BASE_URLS()[0], EMBERHOLLOW_LAN_URL);
    EXPECT_EQ(UPDATE_BASE_URLS()[1], EMBERHOLLOW_TAILSCALE_URL);
    const std::string prefix = lan_address_prefix();
    ASSERT_FALSE(prefix.empty());
    EXPECT_EQ(url_host(UPDATE_BASE_URLS()[0]).rfind(prefix, 0), 0u);
    EXPECT_EQ(choose_mode_for_base(UPDATE_BASE_URLS()[0]), "lan");
    EXPECT_EQ(choose_mode_for_base(UPDATE_BASE_URLS()[1]), "tailscale");
    // With the default LAN URL, the prefix is its address up to and including the third dot.
    if (std::string(EMBERHOLLOW_LAN_URL) == "http://127.0.0.1:8088") {
        EXPECT_EQ(prefix, "127.0.0.");
    }
}

TEST(UpdateServers, ModeFollowsTheLanPrefix)
{
    const std::string prefix = lan_address_prefix();
    // The prefix followed by a last part counts as LAN with or without a port. Other names,
    // loopback under "localhost" included, count as tailscale.
    const std::pair<std::string, std::string> cases[] = {
        {"http://" + prefix + "77:8088", "lan"},
        {"http://" + prefix + "77", "lan"},
        {"http://other-host:8088", "tailscale"},
        {"http://localhost:8089", "tailscale"},
    };
    for (const auto& [url, mode] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(choose_mode_for_base(url), mode);
    }
}

TEST(UpdateServers, UrlHostTable)
{
    // Scheme, user info, port and path are removed, while an IPv6 literal keeps its brackets.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8088", "127.0.0.1"},
        {"http://localhost", "localhost"},
        {"https://user:pw@example.test:443/path", "example.test"},
        {"http://[::1]:8088/", "[::1]"},
    };
    for (const auto& [url, host] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(url_host(url), host);
    }
}
