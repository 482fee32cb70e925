/*
 * Tests how the install job records applied updates in "applied_updates" and how later runs and
 * the update check read that record. check_after_job runs an UpdateCheckWorker on this thread,
 * using the pack digest and the update record the job saved, and returns the one result it
 * signals. hours_from_now makes release times that lie ahead of the local clock. The tests cover a
 * failed update with a later resume, settings saved by another thread during a job, and updates
 * released in the future.
 */
#include "test_install_worker_fixture.h"
#include "timestamps.h"
#include "update_check_worker.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace fs = std::filesystem;

namespace {

// The update check's answer for what the job recorded.
std::pair<bool, QString> check_after_job(const ContentScenario& s)
{
    // The settings are read after the job, so the check sees exactly what the job recorded.
    const Settings settings = load_config();
    UpdateCheckSignals notifier;
    QSignalSpy spy(&notifier, &UpdateCheckSignals::result);
    // run() is called directly on this thread, so the spy has already caught the result by the
    // time it is counted.
    UpdateCheckWorker(QStringLiteral("minimal"),
                      QString::fromStdString(settings_string(settings, "installed_pack_sha256")),
                      settings.value("applied_updates", Settings()), &notifier, s.config())
        .run();
    // Zero or several results give a pair that no expectation in these tests matches.
    if (spy.count() != 1)
        return {false, "no single result"};
    // The first argument tells whether an update is available, and the second holds the text
    // shown.
    return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
}

std::string hours_from_now(int hours)
{
    using namespace std::chrono;
    // Times are floored to whole seconds so that released_at parses back to the same instant the
    // job records, as the equality check in the clock test needs.
    return format_iso(floor<seconds>(system_clock::now()) + std::chrono::hours(hours), 0);
}

} // namespace

TEST(InstallerWorker, BadUpdateKeepsEarlierOnesAndTheNextRunResumesThere)
{
    ContentScenario s;
    put_client_exe(s.install);
    s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip");
    s.add_update("u2", {{"Data/patch-2.MPQ", "two"}}, "u2.zip");
    s.add_update("u3", {{"Data/patch-3.MPQ", "three"}}, "u3.zip");
    // The second update's digest is replaced with 64 zeros so its download fails verification, and
    // the good digest is kept to restore before the second run.
    const Settings good_hash = s.manifest["updates"][1]["sha256"];
    s.manifest["updates"][1]["sha256"] = std::string(64, '0');

    const JobResult first = s.run();

    EXPECT_EQ(first.dones, 1);
    EXPECT_FALSE(first.ok);
    // The run stops at u2 with a single failure message.
    EXPECT_EQ(first.message, "SHA256 mismatch (download corrupted or tampered).");
    Settings settings = load_config();
    // u1 is recorded with a time that parses, u2 is not recorded, and u3 is never applied. The job
    // ends before it saves profile_locked or wow_path.
    EXPECT_TRUE(parse_iso_dt(settings["applied_updates"].value("u1", Settings())).has_value());
    EXPECT_FALSE(settings["applied_updates"].contains("u2"));
    EXPECT_FALSE(settings.contains("profile_locked"));
    EXPECT_FALSE(settings.contains("wow_path"));
    EXPECT_TRUE(fs::exists(s.install / "Data/patch-1.MPQ"));
    EXPECT_FALSE(fs::exists(s.install / "Data/patch-3.MPQ"));
    // Downloads are removed even when the job fails.
    EXPECT_EQ(tree_of(s.temp_root), std::vector<std::string>{});

    s.manifest["updates"][1]["sha256"] = good_hash;
    const JobResult second = s.run();

    EXPECT_TRUE(second.ok) << second.message;
    // On the resumed run, u2 and u3 are numbered 1 and 2 of 2, so the count covers only the
    // updates still pending.
    const auto u2 = update_lines(1, 2, "Patch u2");
    const auto u3 = update_lines(2, 2, "Patch u3");
    EXPECT_NE(std::search(second.outline.begin(), second.outline.end(), u2.begin(), u2.end()), second.outline.end());
    EXPECT_NE(std::search(second.outline.begin(), second.outline.end(), u3.begin(), u3.end()), second.outline.end());
    // One hit over both runs shows that u1 was not fetched again.
    EXPECT_EQ(s.server.hits("/updates/u1.zip"), 1);
    EXPECT_EQ(load_config()["applied_updates"].size(), 3u);
}

TEST(InstallerWorker, UnknownProfileComesAfterTheUpdatesAreRecorded)
{
    ContentScenario s;
    put_client_exe(s.install);
    s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip");
    // Only the "full" profile is removed, so the job gets as far as looking it up.
    s.manifest["addon_profiles"].erase("full");

    const JobResult result = s.run(QStringLiteral("FULL"));

    // The profile was asked for as "FULL" and is named in lower case in the message.
    EXPECT_EQ(result.message, "Unknown profile 'full' in manifest.");
    // The update is applied and recorded before the unknown profile ends the job.
    EXPECT_TRUE(load_config()["applied_updates"].contains("u1"));
    EXPECT_TRUE(fs::exists(s.install / "Data/patch-1.MPQ"));
}

TEST(InstallerWorker, KeysSavedByAnotherThreadDuringTheJobSurvive)
{
    ContentScenario s;
    put_client_exe(s.install);
    s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip");
    // "profile" is saved as "full" but the job runs the default profile, so the job's own value
    // must replace it.
    save_config({{"window_note", "kept"}, {"profile", "full"}});
    // The server's thread stands in for the GUI thread saving while the job downloads.
    s.server.before("/updates/u1.zip",
                    [] { update_config([](Settings& settings) { settings["shortcut_prompted"] = true; }); });
    s.server.before("/addons/minimal.zip",
                    [] { update_config([](Settings& settings) { settings["options_note"] = "saved"; }); });

    const JobResult result = s.run();

    ASSERT_TRUE(result.ok) << result.message;
    const Settings settings = load_config();
    EXPECT_EQ(settings.value("shortcut_prompted", false), true);
    EXPECT_EQ(settings_string(settings, "options_note"), "saved");
    EXPECT_EQ(settings_string(settings, "window_note"), "kept");
    // The job's profile replaces the earlier one, while the unrelated keys saved before and during
    // the job all remain.
    EXPECT_EQ(settings_string(settings, "profile"), "minimal");
    EXPECT_TRUE(settings["applied_updates"].contains("u1"));
}

TEST(InstallerWorker, UpdateReleasedAheadOfThePlayersClockIsAppliedOnce)
{
    ContentScenario s;
    put_client_exe(s.install);
    // The update is released one hour after the present moment.
    s.add_update("u1", {{"Data/patch-1.MPQ", "one"}}, "u1.zip", hours_from_now(1));

    ASSERT_TRUE(s.run().ok);
    ASSERT_TRUE(s.run().ok);

    // The record holds the manifest's release time and not the moment the update was applied, so a
    // release in the future still counts as applied on the next run.
    EXPECT_EQ(s.server.hits("/updates/u1.zip"), 1) << "applied again by the second job";
    const Settings applied = load_config()["applied_updates"];
    EXPECT_EQ(parse_iso_dt(applied["u1"]), parse_iso_dt(s.manifest["updates"][0]["released_at"]));
    EXPECT_EQ(check_after_job(s), std::make_pair(false, QStringLiteral("Up to date.")));

    // Moving the release later than the recorded time makes both the check and the next job treat
    // the update as new.
    s.manifest["updates"][0]["released_at"] = hours_from_now(2);
    s.publish();
    EXPECT_EQ(check_after_job(s), std::make_pair(true, QStringLiteral("Update available.")));
    ASSERT_TRUE(s.run().ok);
    EXPECT_EQ(s.server.hits("/updates/u1.zip"), 2);
}
