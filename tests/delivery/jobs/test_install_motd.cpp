/*
 * Tests how the install job saves the message of the day under "last_motd". Each case changes the
 * server or manifest, runs one job over a folder that already holds the client, and compares the
 * saved message with what the case expects. A fetch that fails in any way must leave the earlier
 * message in place and still let the job succeed. The stop test holds the fetch open and expects
 * the stop request to end the job quickly, with the settings untouched.
 */
#include "test_install_worker_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

TEST(InstallerWorker, MessageOfTheDay)
{
    // setup changes the scenario before the run, and last_motd is what the settings must hold
    // after it.
    struct Case {
        const char* name;
        std::function<void(ContentScenario&)> setup;
        std::string last_motd;
    };
    // The cases "no motd_url" and "an empty message" clear the message, while every failed fetch
    // keeps "yesterday". 65536 bytes are stored but 65537 are not, and a lone invalid byte turns
    // into the UTF-8 bytes of U+FFFD.
    const std::vector<Case> cases = {
        {"plain text", [](ContentScenario&) {}, "Welcome back."},
        {"bad UTF-8 is replaced", [](ContentScenario& s) { s.server.put("/motd.txt", "caf\xC3\xA9 \xFF!"); },
         "caf\xC3\xA9 \xEF\xBF\xBD!"},
        {"no motd_url", [](ContentScenario& s) { s.manifest.erase("motd_url"); }, ""},
        {"a fetch that times out keeps the previous message",
         [](ContentScenario& s) { s.server.before("/motd.txt", [&s] { s.server.loopback().stall(3000); }); },
         "yesterday"},
        {"a trickled message past its time-out",
         [](ContentScenario& s) { s.server.slow("/motd.txt", {std::chrono::milliseconds(100)}); }, "yesterday"},
        {"a 404 page is no message", [](ContentScenario& s) { s.manifest["motd_url"] = "/missing.txt"; }, "yesterday"},
        {"a server error is no message",
         [](ContentScenario& s) {
             // The message is pointed at a path whose handler throws, so the server answers with
             // an error instead of a body.
             s.manifest["motd_url"] = "/broken";
             s.server.before("/broken", [] { throw std::runtime_error("handler failure"); });
         },
         "yesterday"},
        {"larger than 64 KiB", [](ContentScenario& s) { s.server.put("/motd.txt", std::string(65537, 'm')); },
         "yesterday"},
        {"exactly 64 KiB", [](ContentScenario& s) { s.server.put("/motd.txt", std::string(65536, 'm')); },
         std::string(65536, 'm')},
        {"an empty message", [](ContentScenario& s) { s.server.put("/motd.txt", ""); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentScenario s;
        put_client_exe(s.install);
        // A saved message of "yesterday" makes a kept message easy to tell apart from one that was
        // cleared.
        save_config({{"last_motd", "yesterday"}});
        c.setup(s);

        const JobResult result = s.run();

        // Every case must end as a successful job, even when the message could not be fetched.
        EXPECT_TRUE(result.ok) << result.message;
        EXPECT_EQ(load_config()["last_motd"], c.last_motd);
    }
}

TEST(InstallerWorker, StopRequestWhileTheMessageOfTheDayHangs)
{
    ContentScenario s;
    put_client_exe(s.install);
    // With both the stall and motd_timeout at 60 seconds, only the stop request can end the wait
    // within the 10 seconds checked below.
    s.server.before("/motd.txt", [&s] { s.server.loopback().stall(60000); });
    const Settings before = {{"last_motd", "yesterday"}};
    save_config(before);
    s.publish();
    DeliveryConfig config = s.config();
    config.motd_timeout = std::chrono::seconds(60);

    std::chrono::steady_clock::duration after_stop{};
    // The job is stopped once the server has seen a request for the message, and after_stop
    // receives the time the job took to end after that.
    const JobResult result = run_and_stop(
        s, config, [&] { return s.server.hits("/motd.txt") > 0; }, after_stop);

    EXPECT_LT(after_stop, std::chrono::seconds(10));
    // No status comes after the manifest step, so the stop lands while the message is still being
    // fetched.
    EXPECT_EQ(result.outline, (std::vector<std::string>{"status Connecting to update server...",
                                                        "status Fetching manifest...", "done false Stopped."}));
    // The settings are unchanged and the pack was never fetched, so nothing after the message step
    // ran.
    EXPECT_EQ(load_config(), before);
    EXPECT_EQ(s.server.hits("/addons/minimal.zip"), 0);
}
