/*
 * Tests the launcher-release helpers. is_newer_version compares dotted versions part by part as
 * numbers. published_launcher reads a platform's entry from the manifest only when every field is
 * present and well formed. this_launcher_platform must name one of launcher_platforms().
 */
#include "published_launcher.h"

#include <gtest/gtest.h>

namespace {

// Each row reads candidate, running, expected. 1.10.0 beats 1.9.9 because 10 > 9 as a number, and
// missing trailing parts count as equal, so 1.2 against 1.2.0 is not newer. A part that is not a
// number, an empty or prefixed version, a doubled dot, a five-part version and a seven-digit part
// are never newer.
TEST(LauncherVersion, ComparesPartByPartAsNumbers)
{
    const struct {
        const char* candidate;
        const char* running;
        bool newer;
    } cases[] = {
        {"1.4.1", "1.4.0", true},    {"1.10.0", "1.9.9", true}, {"2", "1.99.99", true},     {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},     {"1.3.9", "1.4.0", false}, {"1.4.0", "1.4.0", false},  {"1.4.0.1", "1.4", true},
        {"1.4.x", "1.0.0", false},   {"", "1.0.0", false},      {"1.0.1", "v1.0.0", false}, {"1..2", "1.0", false},
        {"1.2.3.4.5", "1.0", false}, {"1234567", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer) << c.candidate << " over " << c.running;
}

TEST(PublishedLauncher, ReadsOnlyACompleteEntryForThePlatform)
{
    // Sixty-four lowercase hex characters, the length of a SHA-256 hex digest.
    const std::string hash(64, 'a');
    Settings good = Settings::object();
    good["launcher"]["version"] = "1.4.0";
    good["launcher"]["platforms"]["linux-x86_64"] = {
        {"url", "/launcher/linux-x86_64/emberhollow-1.4.0.zip"},
        {"size", 1234},
        {"sha256", hash},
        {"index_url", "/launcher/linux-x86_64/emberhollow-1.4.0.zip.index.json"},
        {"index_sha256", hash}};
    const std::optional<PublishedLauncher> read = published_launcher(good, "linux-x86_64");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, "1.4.0");
    EXPECT_EQ(read->size, 1234);
    EXPECT_FALSE(published_launcher(good, "windows-x64"));
    EXPECT_FALSE(published_launcher(Settings::object(), "linux-x86_64"));

    // Any part missing or malformed: no launcher at all.
    const char* const keys[] = {"url", "size", "sha256", "index_url", "index_sha256"};
    // Each pass drops a single field from a copy of the good entry, so each refusal comes from
    // that field alone.
    for (const char* key : keys) {
        Settings broken = good;
        broken["launcher"]["platforms"]["linux-x86_64"].erase(key);
        EXPECT_FALSE(published_launcher(broken, "linux-x86_64")) << key;
    }
    Settings bad_version = good;
    bad_version["launcher"]["version"] = "latest";
    EXPECT_FALSE(published_launcher(bad_version, "linux-x86_64"));
    Settings relative = good;
    // A url that does not start at the server root is refused like a missing one.
    relative["launcher"]["platforms"]["linux-x86_64"]["url"] = "launcher.zip";
    EXPECT_FALSE(published_launcher(relative, "linux-x86_64"));
}

TEST(PublishedLauncher, ThisBuildNamesOneOfThePlatforms)
{
    const std::vector<std::string>& all = launcher_platforms();
    EXPECT_NE(std::find(all.begin(), all.end(), this_launcher_platform()), all.end());
}

} // namespace
