/*
 * Tests for the stub that picks which installed app version to run. The LauncherVersions record
 * must round-trip through its text form and reject anything malformed. choose_start must pick a
 * version and return the record to keep, with two failed starts leading back to the previous
 * version. mark_healthy, switch_to and app_entries_to_remove are checked on plain records.
 * run_stub is driven through the StubRun fixture's launch function, which stands for versions that
 * either exit at once or come up and mark themselves healthy. The last test covers splitting and
 * building Windows command lines.
 */
#include "launcher_versions.h"
#include "stub_command_line.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The record has no abandoned versions and no rollback source; cases that need them set them
// afterwards.
LauncherVersions record_of(std::string current, std::string previous, bool healthy, int failed)
{
    LauncherVersions record;
    record.current = std::move(current);
    record.previous = std::move(previous);
    record.healthy = healthy;
    record.failed_starts = failed;
    return record;
}

// A folder with a file under the launcher's executable name counts as a startable version. A
// folder without it does not, as NothingToStartIsSaid shows.
void make_version(const fs::path& root, const std::string& version)
{
    fs::create_directories(root / app_folder_name(version));
    std::ofstream(root / app_folder_name(version) / launcher_executable_name(false)) << "program";
}

} // namespace

TEST(LauncherVersions, TheRecordReadsBackAndAnythingMalformedIsNoRecord)
{
    LauncherVersions record = record_of("1.4.0", "1.3.2", false, 1);
    record.abandoned = {"1.5.0"};
    record.rolled_back_from = "1.5.0";
    // Text written by launcher_versions_text parses back to an equal record, every field included.
    EXPECT_EQ(parse_launcher_versions(launcher_versions_text(record)), record);

    // Each text is rejected whole. The list has empty, broken and non-object JSON, missing fields,
    // an empty or path-like current version, a healthy value that is not a boolean, a negative
    // failed_starts, and an abandoned entry that is not a version.
    for (
        const char* text : {
            "",
            "{",
            "[]",
            R"({"current": "1.0"})",
            R"({"current": "", "previous": "", "healthy": true, "failed_starts": 0, "abandoned": [], "rolled_back_from": ""})",
            R"({"current": "../x", "previous": "", "healthy": true, "failed_starts": 0, "abandoned": [], "rolled_back_from": ""})",
            R"({"current": "1.0", "previous": "", "healthy": 1, "failed_starts": 0, "abandoned": [], "rolled_back_from": ""})",
            R"({"current": "1.0", "previous": "", "healthy": true, "failed_starts": -1, "abandoned": [], "rolled_back_from": ""})",
            R"({"current": "1.0", "previous": "", "healthy": true, "failed_starts": 0, "abandoned": ["x"], "rolled_back_from": ""})",
        })
        EXPECT_EQ(parse_launcher_versions(text), std::nullopt) << text;
}

TEST(LauncherVersions, TheStubGoesBackAfterTwoStartsThatNeverCameUp)
{
    const std::vector<std::string> both = {"1.0.0", "1.1.0"};
    struct Case {
        const char* name;
        std::optional<LauncherVersions> record;
        std::vector<std::string> present;
        std::string starts;
        LauncherVersions written;
    };
    LauncherVersions rolled_back = record_of("1.0.0", "", true, 0);
    rolled_back.abandoned = {"1.1.0"};
    rolled_back.rolled_back_from = "1.1.0";
    LauncherVersions abandoned_newest;
    abandoned_newest.abandoned = {"1.1.0"};
    LauncherVersions fresh_after_abandon = record_of("1.0.0", "", false, 1);
    fresh_after_abandon.abandoned = {"1.1.0"};
    LauncherVersions abandoned_only = record_of("1.1.0", "", false, 1);
    abandoned_only.abandoned = {"1.1.0"};
    // choose_start counts the start it returns while the version is unhealthy. At two failures, if
    // a previous version exists, it starts that one, records it as current and healthy, and marks
    // the failed one abandoned and rolled back from. Without a previous version it keeps counting.
    // A missing current folder gives way to the version still present. With no current version,
    // the newest folder not abandoned is chosen, and an abandoned one is used only if nothing else
    // is left.
    const Case cases[] = {
        {"no record: the newest folder, counted", std::nullopt, both, "1.1.0", record_of("1.1.0", "", false, 1)},
        {"a version that came up is not counted", record_of("1.1.0", "1.0.0", true, 0), both, "1.1.0",
         record_of("1.1.0", "1.0.0", true, 0)},
        {"a new version's first start", record_of("1.1.0", "1.0.0", false, 0), both, "1.1.0",
         record_of("1.1.0", "1.0.0", false, 1)},
        {"its second", record_of("1.1.0", "1.0.0", false, 1), both, "1.1.0", record_of("1.1.0", "1.0.0", false, 2)},
        {"two failures: back to the previous", record_of("1.1.0", "1.0.0", false, 2), both, "1.0.0", rolled_back},
        {"nothing to go back to: tries again", record_of("1.1.0", "", false, 2), both, "1.1.0",
         record_of("1.1.0", "", false, 3)},
        {"the current folder is gone",
         record_of("1.1.0", "1.0.0", false, 0),
         {"1.0.0"},
         "1.0.0",
         record_of("1.0.0", "", true, 0)},
        {"an abandoned version is never picked again", abandoned_newest, both, "1.0.0", fresh_after_abandon},
        {"unless nothing else is left", abandoned_newest, {"1.1.0"}, "1.1.0", abandoned_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<StubStart> start = choose_start(c.record, c.present);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->version, c.starts);
        EXPECT_EQ(start->record, c.written);
    }
    // With no record and no folders there is nothing to start.
    EXPECT_EQ(choose_start(std::nullopt, {}), std::nullopt);
}

TEST(LauncherVersions, ASwitchKeepsThePreviousVersionAndRemovesTheRest)
{
    // Sets healthy and clears the counter, but only when the record's current version is the one
    // given.
    LauncherVersions record = mark_healthy(record_of("1.0.0", "0.9.0", false, 1), "1.0.0");
    EXPECT_EQ(record, record_of("1.0.0", "0.9.0", true, 0));
    EXPECT_EQ(mark_healthy(record_of("1.1.0", "1.0.0", false, 1), "1.0.0"), record_of("1.1.0", "1.0.0", false, 1))
        << "only the version the record names is marked";
    // The new version becomes current and the given one previous, starting unhealthy with no
    // failures.
    record = switch_to(record, "1.1.0", "1.0.0");
    EXPECT_EQ(record, record_of("1.1.0", "1.0.0", false, 0));
    // The app- entries other than current and previous are removed, including a partial download
    // and an archive. Other names and the record file are kept.
    EXPECT_EQ(app_entries_to_remove(record, {"app-0.9.0", "app-1.0.0", "app-1.1.0", "app-1.2.0.partial",
                                             "app-1.2.0.zip", "emberhollow", LAUNCHER_VERSIONS_FILE}),
              (std::vector<std::string>{"app-0.9.0", "app-1.2.0.partial", "app-1.2.0.zip"}));
}

class StubRun : public ::testing::Test {
protected:
    // Each test gets its own temporary root, and started lists versions in launch order.
    QTemporaryDir tmp;
    fs::path root = fs::path(tmp.path().toStdString());
    std::vector<std::string> started;

    // A version that comes up writes the mark, as the launcher does once its window is up.
    std::function<std::optional<int>(const fs::path&)> versions_that(const std::string& broken)
    {
        return [this, broken](const fs::path& executable) -> std::optional<int> {
            // Drops APP_FOLDER_PREFIX from the folder name, so each folder make_version created
            // maps back to its version string.
            const std::string version =
                executable.parent_path().filename().string().substr(std::string(APP_FOLDER_PREFIX).size());
            started.push_back(version);
            // The broken version exits with 3 without marking itself, so the stub sees a start
            // that never came up.
            if (version == broken)
                return 3;
            // Only marks when a record can be read; otherwise nothing is written.
            if (const auto record = read_launcher_versions(root))
                write_launcher_versions(root, mark_healthy(*record, version));
            return 0;
        };
    }
};

TEST_F(StubRun, ANewVersionThatExitsAtOnceIsTriedTwiceThenThePreviousRunsAndSaysSoOnce)
{
    make_version(root, "1.0.0");
    make_version(root, "1.1.0");
    // The seed record must be written before the run; the assertion expects a false result from
    // the write.
    ASSERT_FALSE(write_launcher_versions(root, record_of("1.1.0", "1.0.0", false, 0)));
    // Within one run the stub starts 1.1.0 twice, then the previous 1.0.0, which comes up. The run
    // ends with exit code 0 and no error.
    const StubOutcome outcome = run_stub(root, false, versions_that("1.1.0"));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(started, (std::vector<std::string>{"1.1.0", "1.1.0", "1.0.0"}));
    const auto record = read_launcher_versions(root);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->current, "1.0.0");
    EXPECT_EQ(record->rolled_back_from, "1.1.0");
    EXPECT_EQ(record->abandoned, std::vector<std::string>{"1.1.0"});

    started.clear();
    // The record now names 1.0.0 as current and 1.1.0 as abandoned, so a new run starts 1.0.0
    // alone.
    run_stub(root, false, versions_that("1.1.0"));
    EXPECT_EQ(started, std::vector<std::string>{"1.0.0"}) << "the abandoned version is not tried again";
}

TEST_F(StubRun, AVersionThatComesUpIsStartedOnce)
{
    make_version(root, "1.0.0");
    make_version(root, "1.1.0");
    ASSERT_FALSE(write_launcher_versions(root, record_of("1.1.0", "1.0.0", false, 0)));
    EXPECT_EQ(run_stub(root, false, versions_that("")).exit_code, 0);
    EXPECT_EQ(started, std::vector<std::string>{"1.1.0"});
    // The launch marked 1.1.0 healthy, so the record changes only in healthy and the counter.
    EXPECT_EQ(read_launcher_versions(root), record_of("1.1.0", "1.0.0", true, 0));
}

TEST_F(StubRun, AFolderThatKeepsNoRecordStillGoesBackWithinTheRun)
{
    make_version(root, "1.0.0");
    make_version(root, "1.1.0");
    ASSERT_FALSE(write_launcher_versions(root, record_of("1.1.0", "1.0.0", false, 0)));
    // A folder in the way of the record's new copy refuses every write, whoever runs the test.
    fs::create_directories(root / (std::string(LAUNCHER_VERSIONS_FILE) + ".new") / "x");
    const StubOutcome outcome = run_stub(root, false, versions_that("1.1.0"));
    // Every save failed, yet the run still fell back after two failures. So the count within a run
    // does not depend on the file.
    EXPECT_EQ(read_launcher_versions(root), record_of("1.1.0", "1.0.0", false, 0)) << "nothing could be kept";
    EXPECT_EQ(started, (std::vector<std::string>{"1.1.0", "1.1.0", "1.0.0"}));
    EXPECT_EQ(outcome.exit_code, 0);
}

TEST_F(StubRun, NothingToStartIsSaid)
{
    fs::create_directories(root / "app-1.0.0"); // no executable inside: an interrupted copy
    const StubOutcome outcome = run_stub(root, false, versions_that(""));
    EXPECT_TRUE(started.empty());
    // With nothing startable, run_stub launches nothing, returns 1 and gives a non-empty message.
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.error, "");
}

// windows_arguments_after_program returns the text after the program name, quoted or bare,
// skipping the spaces and tabs that follow it. The rest is kept unchanged, and an unclosed quote
// or an empty line gives no arguments. windows_child_command_line always quotes the executable and
// adds a space and the arguments only when there are any.
TEST(StubCommandLine, TheArgumentsReachTheChildAsTheyCame)
{
    const struct {
        const wchar_t* line;
        const wchar_t* arguments;
    } cases[] = {
        {LR"("C:\Users\Zoë Ash\AppData\Local\Programs\Emberhollow\emberhollow.exe" --repair)", L"--repair"},
        {LR"(emberhollow.exe  	"a b" c\" d)", LR"("a b" c\" d)"},
        {LR"("C:\Program Files\Emberhollow\emberhollow.exe")", L""},
        {LR"(emberhollow.exe)", L""},
        {LR"("unclosed quote)", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_arguments_after_program(c.line), c.arguments);
    EXPECT_EQ(windows_child_command_line(LR"(C:\Games\Ember hollow\app-1.1.0\emberhollow.exe)", L"--repair"),
              LR"("C:\Games\Ember hollow\app-1.1.0\emberhollow.exe" --repair)");
    EXPECT_EQ(windows_child_command_line(L"C:\\e.exe", L""), L"\"C:\\e.exe\"");
}
