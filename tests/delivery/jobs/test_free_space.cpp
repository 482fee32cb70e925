#include "free_space.h"

#include "kept_members.h"
#include "launcher_error.h"
#include "member_fetch.h"
#include "path_text.h"
#include "test_home.h"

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

// A disk that filled during a job: the check's words with the room the disk has now, or the folder's when the disk
// can't be told. Sums of needs that do not fit are no need at all.
TEST(FreeSpace, AFullDiskIsToldInTheCheckWords)
{
    EXPECT_STREQ(disk_full_error({"/games/wow", 100 * MB}, two_disks).what(),
                 "Not enough free space on D:\\: 167 MB needed, 900 MB free.");
    EXPECT_STREQ(disk_full_error({"/nowhere/x", 100 * MB}, two_disks).what(),
                 "Not enough free space for /nowhere/x: 167 MB needed.");
    EXPECT_EQ(space_need_of({}), 0);
    EXPECT_EQ(space_need_of({1, 2, 3}), 6);
    EXPECT_EQ(space_need_of({std::uint64_t{1} << 63}), -1);
    EXPECT_EQ(space_need_of({std::uint64_t{1} << 62, std::uint64_t{1} << 62}), -1);
}

// What staging members takes on the install folder's disk: each staged file, nothing for one a kept file gives by a
// hard link, and on a disk without hard links the kept copy of each member fetched (once per digest) and a copy of
// each kept one.
TEST(FreeSpace, StagingRoomCountsKeptMembersWhereTheyAreCopies)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::filesystem::path root = to_path(temp.path());
    const std::string kept_sha(64, 'a');
    const std::string fetched_sha(64, 'b');
    write_bytes(root / KeptMembers::FOLDER / kept_sha, std::string(100, 'k'));
    const KeptMembers kept(root);
    const auto member = [&](const std::string& sha, std::uint64_t size) {
        IndexedMember indexed;
        indexed.size = size;
        indexed.sha256 = sha;
        return MemberToFetch{indexed, root / "file"};
    };
    struct Case {
        const char* what;
        std::vector<MemberToFetch> members;
        bool links;
        std::vector<std::uint64_t> room;
    };
    const Case cases[] = {
        {"fetched, linking disk", {member(fetched_sha, 50)}, true, {50}},
        {"fetched, no links: the kept copy too", {member(fetched_sha, 50)}, false, {100}},
        {"kept, linking disk", {member(kept_sha, 100)}, true, {0}},
        {"kept, no links", {member(kept_sha, 100)}, false, {100}},
        {"kept twice: the second file is a copy", {member(kept_sha, 100), member(kept_sha, 100)}, true, {0, 100}},
        {"fetched twice, no links: kept once", {member(fetched_sha, 50), member(fetched_sha, 50)}, false, {100, 50}},
        {"kept under another size: fetched", {member(kept_sha, 99)}, true, {99}},
        {"no digest: never kept", {member("", 70)}, false, {70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(staging_room(c.members, kept, c.links), c.room);
    }
}

// The hard-link probe answers for the disk and leaves nothing behind; a folder not made yet is answered by the one
// above it.
TEST(FreeSpace, HardLinksAreTriedOnceAndLeaveNothingBehind)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::filesystem::path root = to_path(temp.path());
    const bool links = disk_makes_hard_links(root);
#ifdef __linux__
    EXPECT_TRUE(links) << "the test folder's disk links files";
#endif
    EXPECT_EQ(disk_makes_hard_links(root / "not" / "made"), links);
    EXPECT_TRUE(std::filesystem::is_empty(root));
}