/*
 * Tests plan_repair, which lays a client archive, its updates in order and an optional pack over
 * the install folder and records, for each target file, the source and member it comes from.
 * RepairPlanTest turns a plan into "target <- url:member" lines, so each case can state at a
 * glance how layering, flattening of a single top folder holding the client, case folding and
 * folder entries turn out. The other tests check that unsafe names and links on disk that lead
 * outside are refused with "Blocked unsafe zip path: " plus the member's name as given. The last
 * test checks how applied_update_entries picks the updates that become layers.
 */
#include "failure_of.h"
#include "manifest.h"
#include "path_text.h"
#include "repair_plan.h"
#include "test_repair_plan_fixture.h"

#include <gtest/gtest.h>

#include <QDir>

namespace fs = std::filesystem;

namespace {

// The index gets one member per name, with bytes url + ":" + name, so the same name in two sources
// gets two different digests; the other two fields stay empty.
RepairSource source(const std::string& url, const std::vector<std::string>& names)
{
    RepairSource out{url, {}, {}};
    for (const std::string& name : names)
        out.index.members.push_back(indexed(name, url + ":" + name));
    return out;
}

// Uses forward slashes, so the expected strings hold on Windows as well as elsewhere.
std::string relative_text(const fs::path& target, const fs::path& root)
{
    return QDir::fromNativeSeparators(to_qstring(target.lexically_relative(root))).toStdString();
}

class RepairPlanTest : public InstallFolderTest {
protected:
    // Each planned file as "target <- url:member".
    std::vector<std::string> lines(const RepairPlan& plan) const
    {
        std::vector<std::string> out;
        for (const ExpectedFile& file : plan.files)
            out.push_back(relative_text(file.target, root) + " <- " + plan.sources.at(file.source).url + ":" +
                          file.member.name);
        return out;
    }
};

} // namespace

TEST_F(RepairPlanTest, LayersFlatteningAndFolderEntries)
{
    // ignore_case stands for a folder where names differing only in case are one file; expected
    // lists the plan's lines in the order plan.files holds them.
    struct Case {
        const char* name;
        RepairSource client;
        std::vector<RepairSource> updates;
        std::optional<RepairSource> pack;
        bool ignore_case;
        std::vector<std::string> expected;
    };
    // Trace of "updates replace client files, in order": c gives Wow.exe, Data/a.mpq and
    // Data/b.mpq; u1 replaces Data/a.mpq and adds Data/new.mpq at the end; u2 then replaces
    // Data/a.mpq again. So a target keeps its first place but takes its last source, and new
    // targets are appended. Where one archive holds Data/a.mpq and Data/./a.mpq, both land on
    // Data/a.mpq and the later one wins. Folder entries such as "WTF/" and "./" yield no files,
    // and "./" alone does not count as a second top folder.
    const Case cases[] = {
        {"client at the top",
         source("c", {"Wow.exe", "Data/", "Data/a.mpq"}),
         {},
         std::nullopt,
         false,
         {"Wow.exe <- c:Wow.exe", "Data/a.mpq <- c:Data/a.mpq"}},
        {"single top folder holding the client is flattened",
         source("c", {"Game/", "Game/Wow.exe", "Game/Data/", "Game/Data/a.mpq"}),
         {},
         std::nullopt,
         false,
         {"Wow.exe <- c:Game/Wow.exe", "Data/a.mpq <- c:Game/Data/a.mpq"}},
        {"flattening keeps top files where they are",
         source("c", {"notes.txt", "Game/WoW.exe", "Game/Data/a.mpq"}),
         {},
         std::nullopt,
         false,
         {"notes.txt <- c:notes.txt", "WoW.exe <- c:Game/WoW.exe", "Data/a.mpq <- c:Game/Data/a.mpq"}},
        {"top folder without the client is not flattened",
         source("c", {"Game/readme.txt", "Game/Data/a.mpq"}),
         {},
         std::nullopt,
         false,
         {"Game/readme.txt <- c:Game/readme.txt", "Game/Data/a.mpq <- c:Game/Data/a.mpq"}},
        {"two top folders are not flattened",
         source("c", {"Game/Wow.exe", "Extras/x.txt"}),
         {},
         std::nullopt,
         false,
         {"Game/Wow.exe <- c:Game/Wow.exe", "Extras/x.txt <- c:Extras/x.txt"}},
        {"client at the top and in a folder: no flattening",
         source("c", {"Wow.exe", "Game/Wow.exe"}),
         {},
         std::nullopt,
         false,
         {"Wow.exe <- c:Wow.exe", "Game/Wow.exe <- c:Game/Wow.exe"}},
        {"two top folders differing in case are one folder where names ignore case",
         source("c", {"Game/Wow.exe", "game/Data/a.mpq"}),
         {},
         std::nullopt,
         true,
         {"Wow.exe <- c:Game/Wow.exe", "Data/a.mpq <- c:game/Data/a.mpq"}},
        {"updates replace client files, in order",
         source("c", {"Wow.exe", "Data/a.mpq", "Data/b.mpq"}),
         {source("u1", {"Data/a.mpq", "Data/new.mpq"}), source("u2", {"Data/a.mpq"})},
         std::nullopt,
         false,
         {"Wow.exe <- c:Wow.exe", "Data/a.mpq <- u2:Data/a.mpq", "Data/b.mpq <- c:Data/b.mpq",
          "Data/new.mpq <- u1:Data/new.mpq"}},
        {"an update replaces a flattened client file",
         source("c", {"Game/Wow.exe", "Game/Data/a.mpq"}),
         {source("u1", {"Data/a.mpq"})},
         std::nullopt,
         false,
         {"Wow.exe <- c:Game/Wow.exe", "Data/a.mpq <- u1:Data/a.mpq"}},
        {"updates are never flattened",
         source("c", {"Wow.exe"}),
         {source("u1", {"Patch/Wow.exe"})},
         std::nullopt,
         false,
         {"Wow.exe <- c:Wow.exe", "Patch/Wow.exe <- u1:Patch/Wow.exe"}},
        {"the pack replaces update and client files",
         source("c", {"Wow.exe", "Interface/AddOns/x.lua"}),
         {source("u1", {"Interface/AddOns/x.lua"})},
         source("pack", {"Interface/AddOns/", "Interface/AddOns/x.lua", "Interface/AddOns/y.lua"}),
         false,
         {"Wow.exe <- c:Wow.exe", "Interface/AddOns/x.lua <- pack:Interface/AddOns/x.lua",
          "Interface/AddOns/y.lua <- pack:Interface/AddOns/y.lua"}},
        {"case-only difference is one file where names ignore case, under its first name",
         source("c", {"Wow.exe", "Data/Patch.MPQ"}),
         {source("u1", {"data/patch.mpq"})},
         std::nullopt,
         true,
         {"Wow.exe <- c:Wow.exe", "Data/Patch.MPQ <- u1:data/patch.mpq"}},
        {"case-only difference is two files where names keep case",
         source("c", {"Wow.exe", "Data/Patch.MPQ"}),
         {source("u1", {"data/patch.mpq"})},
         std::nullopt,
         false,
         {"Wow.exe <- c:Wow.exe", "Data/Patch.MPQ <- c:Data/Patch.MPQ", "data/patch.mpq <- u1:data/patch.mpq"}},
        {"a name twice in one archive: the last one",
         source("c", {"Wow.exe", "Data/a.mpq", "Data/./a.mpq"}),
         {},
         std::nullopt,
         false,
         {"Wow.exe <- c:Wow.exe", "Data/a.mpq <- c:Data/./a.mpq"}},
        {"folder entries only",
         source("c", {"Wow.exe", "WTF/", "Screenshots/", "./"}),
         {},
         std::nullopt,
         false,
         {"Wow.exe <- c:Wow.exe"}},
        {"a folder entry for the install folder itself does not stop flattening",
         source("c", {"./", "Game/", "Game/Wow.exe"}),
         {},
         std::nullopt,
         false,
         {"Wow.exe <- c:Game/Wow.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RepairPlan plan = plan_repair(install, c.client, c.updates, c.pack, c.ignore_case);
        EXPECT_EQ(lines(plan), c.expected);
        // Sources are the client, then each update, then the pack: one update and a pack give 3.
        ASSERT_EQ(plan.sources.size(), 1 + c.updates.size() + (c.pack ? 1 : 0));
        EXPECT_EQ(plan.sources.front().url, c.client.url);
        if (c.pack) {
            EXPECT_EQ(plan.sources.back().url, c.pack->url);
        }
        // A prefix test on native strings: every target's folder must start with root, the
        // canonical install path.
        for (const ExpectedFile& file : plan.files)
            EXPECT_EQ(file.target.parent_path().native().rfind(root.native(), 0), 0u);
    }
}

TEST_F(RepairPlanTest, UnsafeNamesAreRefusedInEveryLayer)
{
    // Parent escapes, a POSIX absolute path, drive-letter paths with and without a slash, UNC
    // paths in both slash styles, and names that resolve to the install folder itself. "." is
    // refused here, while the folder entry "./" is accepted in the cases above.
    const std::string bad_names[] = {"../evil.txt",
                                     "Game/../../evil.txt",
                                     "/tmp/eh-evil.txt",
                                     "C:/evil.txt",
                                     "C:evil.txt",
                                     "\\\\server\\share\\evil.txt",
                                     "//server/x.txt",
                                     "x/..",
                                     "."};
    for (const std::string& bad : bad_names) {
        SCOPED_TRACE(bad);
        const std::string expected = "Blocked unsafe zip path: " + bad;
        // Each name is tried as a client member, beside a client that would be flattened, in an
        // update and in the pack; the message must be the same in every layer.
        EXPECT_EQ(failure_of([&] { plan_repair(install, source("c", {"Wow.exe", bad}), {}, std::nullopt); }), expected);
        EXPECT_EQ(failure_of([&] {
                      plan_repair(install, source("c", {"Game/Wow.exe", "Game/a.txt", bad}), {}, std::nullopt);
                  }),
                  expected);
        EXPECT_EQ(failure_of([&] {
                      plan_repair(install, source("c", {"Wow.exe"}), {source("u1", {"a.txt", bad})}, std::nullopt);
                  }),
                  expected);
        EXPECT_EQ(failure_of([&] { plan_repair(install, source("c", {"Wow.exe"}), {}, source("pack", {bad})); }),
                  expected);
    }
}

// Data inside the install links to a folder outside it, so a name that is harmless as text would
// still write outside; the test skips where links cannot be made.
TEST_F(RepairPlanTest, LinksOnDiskCannotLeadATargetOutside)
{
    const fs::path outside = home.path("outside");
    fs::create_directories(outside);
    std::error_code error;
    fs::create_directory_symlink(outside, install / "Data", error);
    if (error)
        GTEST_SKIP() << "no symbolic links here";
    EXPECT_EQ(failure_of([&] {
                  plan_repair(install, source("c", {"Wow.exe", "Data/a.mpq"}), {}, std::nullopt);
              }),
              "Blocked unsafe zip path: Data/a.mpq");
    // Game/Data/a.mpq flattens to Data/a.mpq and so runs through the link; the message names the
    // member as the archive spells it, not the flattened target.
    EXPECT_EQ(failure_of([&] {
                  // {} for a std::optional argument means no pack, as std::nullopt does.
                  plan_repair(install, source("c", {"Game/Wow.exe", "Game/Data/a.mpq"}), {}, {});
              }),
              "Blocked unsafe zip path: Game/Data/a.mpq");
}

TEST_F(RepairPlanTest, OnlyRecordedUpdatesAreLayers)
{
    // u3 alone carries released_at, 2030-01-01, which the cases compare with the recorded times.
    const Settings manifest = Settings::parse(R"({
        "updates": [
            {"id": "u1", "url": "/u/u1.zip"},
            {"id": "u2", "url": "/u/u2.zip"},
            {"id": "u3", "url": "/u/u3.zip", "released_at": "2030-01-01T00:00:00+00:00"},
            {"id": "u4", "url": "/u/u4.zip"}
        ]})");
    struct Case {
        const char* name;
        const char* settings;
        std::vector<std::string> ids;
    };
    // The results follow the manifest's order, not the settings': {"u4", "u1"} and ["u2", "u1"]
    // both come back as u1 before the other. u3 applied in 2029, before its release, is dropped;
    // applied in 2030-02, after it, it is kept. A null time counts as applied for the updates
    // without released_at.
    const Case cases[] = {
        {"nothing recorded", R"({})", {}},
        {"object form", R"({"applied_updates": {"u4": null, "u1": "2026-01-01T00:00:00+00:00"}})", {"u1", "u4"}},
        {"legacy array form", R"({"applied_updates": ["u2", "u1"]})", {"u1", "u2"}},
        {"released again after it was applied",
         R"({"applied_updates": {"u2": null, "u3": "2029-01-01T00:00:00+00:00"}})",
         {"u2"}},
        {"applied after its release", R"({"applied_updates": {"u3": "2030-02-01T00:00:00+00:00"}})", {"u3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        std::vector<RepairSource> layers;
        // Each entry becomes a layer at its own url holding Data/<id>.mpq, so the plan shows one
        // extra line per id, in the same order.
        for (const Settings& entry : applied_update_entries(manifest, Settings::parse(c.settings))) {
            ids.push_back(update_id(entry));
            layers.push_back(source(entry.at("url").get<std::string>(), {"Data/" + ids.back() + ".mpq"}));
        }
        EXPECT_EQ(ids, c.ids);
        const RepairPlan plan = plan_repair(install, source("c", {"Wow.exe"}), layers, std::nullopt, false);
        std::vector<std::string> expected = {"Wow.exe <- c:Wow.exe"};
        for (const std::string& id : c.ids)
            expected.push_back("Data/" + id + ".mpq <- /u/" + id + ".zip:Data/" + id + ".mpq");
        EXPECT_EQ(lines(plan), expected);
    }
    // With "updates" null there are no entries, even when the settings record u1 as applied.
    EXPECT_TRUE(applied_update_entries(Settings::parse(R"({"updates": null})"),
                                       Settings::parse(R"({"applied_updates": ["u1"]})"))
                    .empty());
}
