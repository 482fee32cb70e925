/*
 * Checks that the log explains a failed delivery job well enough to name the URL, the failure and
 * the attempt, and that repeated update checks with an unchanged answer add nothing to it. Each
 * case publishes a flat client in a fresh ContentScenario and lets its fault reshape the scenario
 * or the config. It then opens an AppLog on log_dir(), runs the job and reads the file back
 * through log_text(). The log must be open before the job runs and flushed before the file is
 * read.
 */
#include "app_log.h"
#include "locations.h"
#include "test_install_worker_fixture.h"
#include "update_check_worker.h"

#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::string log_text()
{
    // Lines still buffered by AppLog would be missing from the file without this flush. A log that
    // was never written reads as an empty string.
    EXPECT_TRUE(AppLog::flush());
    const std::filesystem::path file = log_dir() / LOG_FILE_NAME;
    return std::filesystem::exists(file) ? read_bytes(file) : std::string();
}

} // namespace

// The player sees one line; the log has to tell the operator which URL failed, how, and on which attempt.
TEST(JobLog, FailedJobLeavesTheLinesThatExplainIt)
{
    struct Case {
        const char* name;
        std::function<void(ContentScenario&, DeliveryConfig&)> fault;
        std::vector<std::string> expected;
    };
    // Each case pairs a fault with substrings that must all appear. The 404 case expects lines for
    // attempt 1 and attempt 3 and a final "given up after 3 attempts".
    const Case cases[] = {
        {"an archive answered with 404",
         [](ContentScenario& s, DeliveryConfig&) {
             s.manifest["client"]["url"] = "/client/missing.zip";
             s.publish();
         },
         {"/client/missing.zip attempt 1 failed (status 404", "attempt 3 failed (status 404", "HTTP Error 404 for",
          "/client/missing.zip given up after 3 attempts"}},
        {"an archive cut short",
         [](ContentScenario& s, DeliveryConfig& config) {
             s.server.slow("/client/client.zip", SlowBody{std::chrono::milliseconds(0), 100});
             // Refusing ranges means a retry cannot resume after the 100 bytes. Every attempt then
             // fails the same way, and the short read timeout keeps the three attempts quick.
             s.server.refuse_ranges();
             config.tuning.read_timeout = std::chrono::milliseconds(300);
         },
         {"/client/client.zip attempt 1 failed (status 200 after 100 bytes)", "attempt 3 failed",
          "/client/client.zip given up after 3 attempts"}},
        {"an archive whose hash is wrong",
         [](ContentScenario& s, DeliveryConfig&) {
             // Sixty-four hex digits form a well-formed digest that does not match the archive.
             // The download itself succeeds with status 200, and the failure comes from
             // verification.
             s.manifest["client"]["sha256"] = std::string(64, '0');
             s.publish();
         },
         {"/client/client.zip status 200", "Verification of", "SHA256 mismatch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentScenario s;
        s.set_client(flat_client());
        s.publish();
        DeliveryConfig config = s.config();
        // Cases that change the manifest publish it again themselves, because the default client
        // was published before the fault.
        c.fault(s, config);
        const AppLog log(log_dir(), false);
        const JobResult result = run_job(s.install, QStringLiteral("minimal"), config);
        ASSERT_FALSE(result.ok);
        const std::string text = log_text();
        for (const std::string& expected : c.expected)
            EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n" << text;
        EXPECT_NE(text.find(s.server.base_url()), std::string::npos) << "the URL with its server";
    }
}

// A check runs every minute; while its answer stays the same the log must not grow.
TEST(JobLog, RepeatedUpdateChecksAddNothing)
{
    ContentScenario s;
    s.set_client(flat_client());
    s.publish();
    UpdateCheckSignals notifier;
    const AppLog log(log_dir(), false);
    // The baseline is taken after the log is opened, so whatever opening writes is part of it.
    // Each of the three checks must leave the file byte-identical.
    const std::string before = log_text();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        UpdateCheckWorker worker(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, s.config());
        worker.run();
        EXPECT_EQ(log_text(), before);
    }
}
