/*
 * Checks how `UpdateCheckWorker` decides whether anything new is published: each test serves a
 * manifest from a local server, runs a worker on the calling thread, the thread pool or a plain
 * thread, and reads what it emits on `UpdateCheckSignals`. A result carries whether an update is
 * available, a message and the number the check was started with; a newer launcher comes on a
 * separate signal. The cases cover applied-update times and the legacy id list, pack hash
 * comparison in either case, malformed manifests, unreachable servers, stop requests and launcher
 * version ordering.
 */
#include "published_launcher.h"
#include "test_install_worker_fixture.h"
#include "update_check_worker.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// 64 lowercase hex characters, so upper-casing it changes every one and tests that hashes compare
// regardless of case.
const std::string PACK_HASH = std::string(63, 'a') + "b";

// Two updates released a day apart, plus a "minimal" pack whose published hash is `PACK_HASH`.
Settings two_updates()
{
    return {
        {"updates",
         {{{"id", "u1"}, {"url", "/u/1.zip"}, {"released_at", "2025-03-01T12:00:00Z"}},
          {{"id", "u2"}, {"url", "/u/2.zip"}, {"released_at", "2025-03-02T12:00:00Z"}}}},
        {"addon_profiles", {{"minimal", {{"url", "/a/min.zip"}, {"sha256", PACK_HASH}}}}},
    };
}

// Takes the manifest by value, so each case edits its own copy.
Settings with(Settings manifest, const std::function<void(Settings&)>& change)
{
    change(manifest);
    return manifest;
}

// Both updates applied after their release, so neither is pending.
const Settings APPLIED_LATER = {{"u1", "2025-03-05T00:00:00+00:00"}, {"u2", "2025-03-05T00:00:00+00:00"}};

std::pair<bool, QString> check(const std::vector<std::string>& base_urls, const QString& profile, const QString& hash,
                               const Settings& applied)
{
    TestHome home;
    UpdateCheckSignals notifier;
    QSignalSpy spy(&notifier, &UpdateCheckSignals::result);
    // `test_config` needs one URL; the full list replaces it on the next line so fallback over
    // several servers is exercised.
    DeliveryConfig config = test_config(base_urls.front(), home.path("tmp"));
    config.base_urls = base_urls;
    // The trailing 7 is the check's number, which must come back in the result's third argument.
    UpdateCheckWorker worker(profile, hash, applied, &notifier, config, 7);
    worker.run();
    EXPECT_EQ(spy.count(), 1);
    // Returns early with a marker so a missing or doubled result does not index past the spy's
    // list.
    if (spy.count() != 1)
        return {false, "no single result"};
    EXPECT_EQ(spy.at(0).at(2).toULongLong(), 7u) << "the answer carries the check's number";
    return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
}

} // namespace

TEST(UpdateCheckWorker, AnswersFromUpdatesAndPackHash)
{
    struct Case {
        const char* name;
        Settings manifest;
        QString local_hash;
        Settings applied;
        bool available;
        QString message;
    };
    const QString same = QString::fromStdString(PACK_HASH);
    const QString upper_same = same.toUpper();
    const std::vector<Case> cases = {
        {"an update not applied",
         two_updates(),
         same,
         {{"u1", "2025-03-05T00:00:00+00:00"}},
         true,
         "Update available."},
        {"everything applied after release, same pack", two_updates(), same, APPLIED_LATER, false, "Up to date."},
        {"a release after its applied time",
         two_updates(),
         same,
         {{"u1", "2025-03-05T00:00:00+00:00"}, {"u2", "2025-03-01T00:00:00+00:00"}},
         true,
         "Update available."},
        {"legacy array of every id, same pack", two_updates(), same, Settings::array({"u1", "u2"}), false,
         "Up to date."},
        {"legacy array of every id, pack changed", two_updates(), QString(64, 'c'), Settings::array({"u1", "u2"}), true,
         "Update available."},
        {"server hash in upper case",
         with(two_updates(),
              [](Settings& m) {
                  // Only the server's copy is upper-cased; the local hash stays lower-case.
                  m["addon_profiles"]["minimal"]["sha256"] = QString::fromStdString(PACK_HASH).toUpper().toStdString();
              }),
         same, APPLIED_LATER, false, "Up to date."},
        {"local hash in upper case", two_updates(), upper_same, APPLIED_LATER, false, "Up to date."},
        {"pack changed but nothing recorded locally", two_updates(), "", APPLIED_LATER, false, "Up to date."},
        {"no addon_profiles, nothing pending", with(two_updates(), [](Settings& m) { m.erase("addon_profiles"); }),
         same, APPLIED_LATER, false, "Up to date."},
        {"no addon_profiles, an update pending", with(two_updates(), [](Settings& m) { m.erase("addon_profiles"); }),
         same, Settings::object(), true, "Update available."},
        {"profile entry is not an object",
         with(two_updates(), [](Settings& m) { m["addon_profiles"]["minimal"] = "broken"; }), same, APPLIED_LATER,
         false, "Up to date."},
        {"an update entry that is a string comes first",
         with(two_updates(), [](Settings& m) { m["updates"].insert(m["updates"].begin(), "u0"); }), same,
         Settings::object(), false, ""},
        {"a broken entry after the first pending one is never read",
         with(two_updates(), [](Settings& m) { m["updates"].push_back("u3"); }), same, Settings::object(), true,
         "Update available."},
        {"entries without id are skipped",
         with(two_updates(),
              [](Settings& m) {
                  m["updates"].push_back({{"id", "  "}, {"url", "/x.zip"}});
              }),
         same, APPLIED_LATER, false, "Up to date."},
        {"manifest is not an object", Settings::array({1, 2}), same, APPLIED_LATER, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentServer server;
        server.put_manifest(c.manifest);

        // The profile is passed as "Minimal", so it must match the manifest's "minimal" entry
        // after lowercasing.
        const auto [available, message] = check({server.base_url()}, "Minimal", c.local_hash, c.applied);

        EXPECT_EQ(available, c.available);
        EXPECT_EQ(message, c.message);
    }
}

TEST(UpdateCheckWorker, UnreachableServersGiveNoUpdate)
{
    const auto [available, message] = check(
        {"http://127.0.0.1:" + std::to_string(refused_port()), "http://localhost:" + std::to_string(refused_port())},
        "minimal", "", Settings::object());
    EXPECT_FALSE(available);
    // An unreachable server gives no message at all, not an error text.
    EXPECT_EQ(message, QString());
}

TEST(UpdateCheckWorker, ConstructorCopiesAndNormalizesItsInputs)
{
    UpdateCheckSignals notifier;
    struct Case {
        QString profile;
        QString hash;
        Settings applied;
        std::string kept_profile;
        Settings kept_applied;
    };
    // An empty profile becomes "minimal" and others are lowercased; a legacy array becomes an
    // object with each id (7 as "7") mapped to null, while null or a number becomes an empty
    // object.
    const std::vector<Case> cases = {
        {"", "ABC", Settings::array({"a", 7}), "minimal", {{"a", nullptr}, {"7", nullptr}}},
        {"FULL", "", nullptr, "full", Settings::object()},
        {"minimal", "", 42, "minimal", Settings::object()},
        {"minimal", "", {{"a", "2025-03-01"}}, "minimal", {{"a", "2025-03-01"}}},
    };
    for (const Case& c : cases) {
        UpdateCheckWorker worker(c.profile, c.hash, c.applied, &notifier);
        EXPECT_EQ(worker.profile, c.kept_profile);
        EXPECT_EQ(worker.local_addons_sha, c.hash.toLower().toStdString());
        EXPECT_EQ(worker.applied_updates, c.kept_applied);
    }
}

TEST(UpdateCheckWorker, OverlappingChecksEachSendOneResult)
{
    TestHome home;
    ContentServer server;
    server.put_manifest(two_updates());
    // The first check's manifest read is slow, so both are in flight together.
    std::atomic<int> manifest_reads{0};
    // The hook counts manifest reads and stalls the server on the second one, so the checks are
    // still in flight together.
    server.before("/manifest/manifest.json", [&] {
        if (++manifest_reads == 2)
            server.loopback().stall(300);
    });

    // Results are taken on this thread, as the window takes them: two pool threads report at once.
    UpdateCheckSignals notifier;
    std::vector<bool> results;
    QObject receiver;
    QObject::connect(
        &notifier, &UpdateCheckSignals::result, &receiver,
        [&](bool available, const QString&) { results.push_back(available); }, Qt::QueuedConnection);
    const DeliveryConfig config = test_config(server.base_url(), home.path("tmp"));
    // The first check has nothing applied and must find an update; the second has everything
    // applied and must not.
    QThreadPool::globalInstance()->start(new UpdateCheckWorker("minimal", "", Settings::object(), &notifier, config));
    QTest::qWait(1);
    QThreadPool::globalInstance()->start(new UpdateCheckWorker("minimal", "", APPLIED_LATER, &notifier, config));

    // Queued results only arrive while this thread runs its event loop, which `qWaitFor` does for
    // up to 20000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() >= 2; }, 20000));
    QThreadPool::globalInstance()->waitForDone();
    // After the pool drains, pending queued results are delivered so the count of exactly two also
    // catches a duplicate.
    QCoreApplication::processEvents();
    ASSERT_EQ(results.size(), 2u);
    // The finish order is not fixed, so the results are sorted before comparing (false sorts
    // before true).
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
}

TEST(UpdateCheckWorker, StopRequestEndsACheckThatGetsNoAnswer)
{
    TestHome home;
    LoopbackServer silent;
    std::atomic<int> hits{0};
    silent.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        // The handler stalls long before answering, so only the stop flag can end the request in
        // time.
        silent.stall(60000);
        res.set_content("{}", "application/json");
    });
    UpdateCheckSignals notifier;
    QSignalSpy spy(&notifier, &UpdateCheckSignals::result);
    DeliveryConfig config = test_config(silent.base_url(), home.path("tmp"));
    // A 60-second time-out means the check cannot end under 10 seconds by timing out.
    config.server_timeout = std::chrono::seconds(60);

    std::thread worker([&] { UpdateCheckWorker("minimal", "", Settings::object(), &notifier, config).run(); });
    // The stop is only requested once the request has reached the server.
    while (hits == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto asked = std::chrono::steady_clock::now();
    // The worker copied `config`, so this flag must be shared with it to reach the running check.
    config.stop->store(true);
    worker.join();

    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    ASSERT_EQ(spy.count(), 1);
    // A stopped check still emits one result, saying nothing is available, with no message.
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_EQ(spy.at(0).at(1).toString(), QString());
}

// A launcher newer than the running one is reported with its download; the same, an older or a broken entry is not.
TEST(UpdateCheckWorker, ReportsANewerLauncherOnly)
{
    const std::string hash(64, 'c');
    const auto manifest_with = [&](const std::string& version) {
        Settings manifest = two_updates();
        manifest["launcher"]["version"] = version;
        manifest["launcher"]["platforms"][this_launcher_platform()] = {
            {"url", "/launcher/emberhollow-" + version + ".zip"},
            {"size", 10},
            {"sha256", hash},
            {"index_url", "/launcher/emberhollow-" + version + ".zip.index.json"},
            {"index_sha256", hash}};
        return manifest;
    };
    const struct {
        const char* published;
        bool reported;
    } cases[] = {{"1.5.0", true}, {"1.4.0", false}, {"1.3.9", false}, {"1.5", true}, {"next", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.published);
        TestHome home;
        ContentServer server;
        server.put_manifest(manifest_with(c.published));
        UpdateCheckSignals notifier;
        QSignalSpy spy(&notifier, &UpdateCheckSignals::launcher_available);
        DeliveryConfig config = test_config(server.base_url(), home.path("tmp"));
        config.launcher_version = "1.4.0";
        UpdateCheckWorker(QStringLiteral("minimal"), QString(), Settings::object(), &notifier, config).run();
        ASSERT_EQ(spy.count(), c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_EQ(spy.at(0).at(0).toString().toStdString(), c.published);
            // The download is reported as an absolute URL: the server base followed by the
            // platform entry's path.
            EXPECT_EQ(spy.at(0).at(1).toString().toStdString(),
                      server.base_url() + "/launcher/emberhollow-" + c.published + ".zip");
        }
    }
}
