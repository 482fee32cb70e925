#include "target_plan.h"
#include "test_repair_plan_fixture.h"

#include "file_hash_cache.h"
#include "launcher_error.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string hash_of(const std::string& bytes)
{
    return indexed("x", bytes).sha256;
}

// A file of the target with its member `length` bytes long, and the patches leading to it.
TargetFile listed(const std::string& path, const std::string& bytes, std::uint64_t length = 1000,
                  std::vector<TargetPatch> patches = {})
{
    TargetFile file{path, bytes.size(), hash_of(bytes), 0, indexed(path, bytes), std::move(patches)};
    file.member.length = length;
    return file;
}

// A step turning `from` into `to`, its patch `length` bytes long.
TargetPatch step(const std::string& from, const std::string& to, std::uint64_t length)
{
    TargetPatch patch{
        0,        indexed(".emberhollow-patches/p-" + to, "patch of " + to), hash_of(from), from.size(), hash_of(to),
        to.size()};
    patch.member.length = length;
    return patch;
}

class TargetPlanTest : public InstallFolderTest {
protected:
    void write(const std::string& name, const std::string& bytes)
    {
        fs::create_directories((install / name).parent_path());
        std::ofstream(install / name, std::ios::binary) << bytes;
    }
    TargetPlan plan(const std::vector<TargetFile>& files, const std::vector<HeldFile>& held = {},
                    bool ignore_case = false)
    {
        InstalledFiles installed;
        return plan_target(root, TargetList{"r", {{"/a.zip", 1, ""}}, files}, held, installed, ignore_case);
    }
};

} // namespace

TEST_F(TargetPlanTest, EachFileTakesItsCheapestWay)
{
    // v0 -> v1 -> v2 through two patches of 100 bytes each; the full member costs 1000.
    const std::vector<TargetPatch> chain = {step("v0", "v1", 100), step("v1", "v2", 100)};
    struct Case {
        const char* holds; // nullptr: no file
        std::uint64_t member_length;
        std::size_t patch_steps; // 0: the member, or nothing when `right`
        bool right;
    };
    const Case cases[] = {
        {"v2", 1000, 0, true},     // already right
        {nullptr, 1000, 0, false}, // missing: its member
        {"v0", 1000, 2, false},    // the oldest base: both steps
        {"v1", 1000, 1, false},    // the middle one: the last step only
        {"other", 1000, 0, false}, // anything else: the member
        {"v0", 150, 0, false},     // both steps would cost more than the member
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holds ? c.holds : "(none)");
        fs::remove(install / "Data" / "a.MPQ");
        if (c.holds)
            write("Data/a.MPQ", c.holds);
        const TargetPlan planned = plan({listed("Data/a.MPQ", "v2", c.member_length, chain)});
        if (c.right) {
            EXPECT_EQ(planned.files(), 0u);
            EXPECT_EQ(planned.bytes, 0u);
        } else if (c.patch_steps > 0) {
            ASSERT_EQ(planned.patched.size(), 1u);
            EXPECT_TRUE(planned.members.empty());
            ASSERT_EQ(planned.patched[0].steps.size(), c.patch_steps);
            EXPECT_EQ(planned.patched[0].steps.back().sha256, hash_of("v2"));
            EXPECT_EQ(planned.patched[0].steps.front().base_sha256, hash_of(c.holds));
            EXPECT_EQ(planned.bytes, 100 * c.patch_steps);
        } else {
            ASSERT_EQ(planned.members.size(), 1u);
            EXPECT_TRUE(planned.patched.empty());
            EXPECT_EQ(planned.members[0].target, root / "Data" / "a.MPQ");
            EXPECT_EQ(planned.bytes, c.member_length);
        }
    }
}

TEST_F(TargetPlanTest, RemovesOnlyWhatTheLastTargetPutThereAndTheNewOneDropped)
{
    write("Data/old.MPQ", "old");         // held as published: removed
    write("Data/mine.MPQ", "played");     // the last target listed other bytes: the player's, kept
    write("Interface/kept.lua", "keep");  // listed again: stays
    write("Data/untracked.MPQ", "extra"); // never in a target: not ours to remove
    const std::vector<HeldFile> held = {{"Data/old.MPQ", 3, hash_of("old")},
                                        {"Data/mine.MPQ", 6, hash_of("pristine")},
                                        {"interface/KEPT.lua", 4, hash_of("keep")},
                                        {"Data/gone.MPQ", std::nullopt, hash_of("gone")}};
    const TargetPlan planned = plan({listed("Interface/kept.lua", "keep")}, held, true);
    ASSERT_EQ(planned.removals, std::vector<fs::path>{root / "Data" / "old.MPQ"});
    EXPECT_TRUE(planned.members.empty());

    // Compared with case where the platform does: "interface/KEPT.lua" is another file there.
    write("interface/KEPT.lua", "keep");
    const TargetPlan exact = plan({listed("Interface/kept.lua", "keep")}, held, false);
    EXPECT_EQ(exact.removals.size(), 2u);
}

TEST_F(TargetPlanTest, ClientExecutableComesLastAndUnsafeNamesAreRefused)
{
    const TargetPlan planned = plan({listed("Data/a.MPQ", "a"), listed("Wow.exe", "exe"), listed("z.txt", "z")});
    ASSERT_EQ(planned.members.size(), 3u);
    EXPECT_EQ(planned.members.back().target, root / "Wow.exe");
    EXPECT_EQ(planned.written, 5u);

    for (const char* name : {"../outside.txt", "/etc/passwd", "Data/../../x"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(plan({listed(name, "x")}), LauncherError);
    }
}

TEST_F(TargetPlanTest, APackFileTakesOverTheListedOneOfItsName)
{
    ArchiveIndex pack;
    pack.members = {indexed("Interface/AddOns/"), indexed("Interface\\AddOns\\Map.lua", "pack map"),
                    indexed("Interface/AddOns/New.lua", "new")};
    const TargetList whole =
        with_pack(TargetList{"r", {{"/a.zip", 1, ""}}, {listed("Interface/AddOns/map.lua", "old")}},
                  {"/addons/full.zip", 9, ""}, pack, true);
    ASSERT_EQ(whole.files.size(), 2u);
    EXPECT_EQ(whole.files[0].path, "Interface/AddOns/Map.lua");
    EXPECT_EQ(whole.files[0].sha256, hash_of("pack map"));
    EXPECT_EQ(whole.files[0].archive, 1u);
    EXPECT_EQ(whole.files[1].path, "Interface/AddOns/New.lua");
}

TEST_F(TargetPlanTest, HashesAFileOnceUntilItChanges)
{
    write("Data/a.MPQ", "v1");
    {
        FileHashCache cache(root);
        InstalledFiles installed(nullptr, false, &cache);
        EXPECT_TRUE(installed.holds(root / "Data" / "a.MPQ", 2, hash_of("v1")));
        cache.save();
    }
    FileHashCache cache(root);
    EXPECT_EQ(cache.find(root / "Data" / "a.MPQ", 2), hash_of("v1"));
    // Same size, new bytes and a new time: hashed again.
    write("Data/a.MPQ", "v2");
    fs::last_write_time(install / "Data" / "a.MPQ",
                        fs::last_write_time(install / "Data" / "a.MPQ") + std::chrono::seconds(5));
    EXPECT_EQ(cache.find(root / "Data" / "a.MPQ", 2), std::nullopt);
    InstalledFiles installed(nullptr, false, &cache);
    EXPECT_TRUE(installed.holds(root / "Data" / "a.MPQ", 2, hash_of("v2")));
}
