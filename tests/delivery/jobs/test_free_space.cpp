#include "free_space.h"

#include "launcher_error.h"
#include "path_text.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>

namespace {

constexpr long long MB = 1000 * 1000;

// Two disks: folders under /games are on "D:\" with 900 MB free, the rest on "C:\" with 300 MB free.
std::optional<DiskSpace> two_disks(const std::filesystem::path& folder)
{
    if (folder.generic_u8string().rfind(u8"/nowhere", 0) == 0)
        return std::nullopt;
    if (folder.generic_u8string().rfind(u8"/games", 0) == 0)
        return DiskSpace{"d", "D:\\", 900 * MB};
    return DiskSpace{"c", "C:\\", 300 * MB};
}

std::string failure_of(const std::vector<SpaceNeed>& needs)
{
    try {
        check_free_space(needs, two_disks);
    } catch (const LauncherError& error) {
        return error.what();
    }
    return {};
}

} // namespace

TEST(FreeSpace, EachDiskMustHoldItsNeedsPlusTheMargin)
{
    const long long margin = FREE_SPACE_MARGIN;
    struct Case {
        const char* what;
        std::vector<SpaceNeed> needs;
        std::string failure;
    };
    const Case cases[] = {
        {"fits", {{"/games/wow", 800 * MB}}, ""},
        {"the margin is part of the need",
         {{"/games/wow", 900 * MB - margin + 1}},
         "Not enough free space on D:\\: 900 MB needed, 900 MB free."},
        {"one disk short", {{"/games/wow", 1200 * MB}}, "Not enough free space on D:\\: 1.3 GB needed, 900 MB free."},
        {"needs on one disk add up",
         {{"/tmp/a", 150 * MB}, {"/home/b", 150 * MB}},
         "Not enough free space on C:\\: 367 MB needed, 300 MB free."},
        {"needs on two disks are apart", {{"/tmp/a", 200 * MB}, {"/games/wow", 800 * MB}}, ""},
        {"the short one is named", {{"/games/wow", 100 * MB}, {"/tmp/a", 299 * MB}}, "Not enough free space on C:\\: "},
        {"an unknown disk is not checked", {{"/nowhere/x", 1LL << 50}}, ""},
        {"a need that did not fit", {{"/games/wow", -1}}, "Cannot check the free space for "},
        {"a need that did not fit, on an unknown disk",
         {{"/nowhere/x", LLONG_MIN}},
         "Cannot check the free space for "},
        {"needs that add up past what can be counted",
         {{"/games/wow", LLONG_MAX / 2 + 1}, {"/games/more", LLONG_MAX / 2 + 1}},
         "Cannot check the free space for "},
        {"a need the margin takes past what can be counted",
         {{"/tmp/a", LLONG_MAX - 1}},
         "Cannot check the free space for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string failure = failure_of(c.needs);
        if (c.failure.empty())
            EXPECT_EQ(failure, "");
        else
            EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
    }
}

TEST(FreeSpace, AFolderNotYetMadeIsAnsweredByTheNearestFolderAboveIt)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::filesystem::path root = to_path(temp.path());
    const std::optional<DiskSpace> here = disk_space_of(root);
    const std::optional<DiskSpace> below = disk_space_of(root / "not" / "made" / "yet");
    ASSERT_TRUE(here && below);
    EXPECT_EQ(below->id, here->id);
    EXPECT_FALSE(here->name.empty());
    EXPECT_GT(here->available, 0);
}
