#include "failure_of.h"
#include "file_check.h"
#include "manifest.h"
#include "path_text.h"
#include "repair_plan.h"
#include "sha256.h"
#include "stop_request.h"
#include "test_home.h"
#include "thread_start.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QTemporaryDir>

#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A member as the index describes it; `bytes` is what its file must hold.
IndexedMember indexed(const std::string& name, const std::string& bytes = {}, bool with_sha256 = true)
{
    IndexedMember member;
    member.name = name;
    member.size = bytes.size();
    if (with_sha256) {
        Sha256 sha256;
        sha256.update(bytes.data(), bytes.size());
        member.sha256 = sha256.hex_digest();
    }
    member.crc32 = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    member.method = 8;
    member.compressed_size = bytes.size() / 2 + 1;
    return member;
}

RepairSource source(const std::string& url, const std::vector<std::string>& names)
{
    RepairSource out{url, {}};
    for (const std::string& name : names)
        out.index.members.push_back(indexed(name, url + ":" + name));
    return out;
}

std::string relative_text(const fs::path& target, const fs::path& root)
{
    return QDir::fromNativeSeparators(to_qstring(target.lexically_relative(root))).toStdString();
}

class RepairPlanTest : public ::testing::Test {
protected:
    TestHome home;
    fs::path install = home.path("install");
    fs::path root;
    void SetUp() override
    {
        fs::create_directories(install);
        root = fs::weakly_canonical(install);
    }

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
    struct Case {
        const char* name;
        RepairSource client;
        std::vector<RepairSource> updates;
        std::optional<RepairSource> pack;
        bool ignore_case;
        std::vector<std::string> expected;
    };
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
        ASSERT_EQ(plan.sources.size(), 1 + c.updates.size() + (c.pack ? 1 : 0));
        EXPECT_EQ(plan.sources.front().url, c.client.url);
        if (c.pack) {
            EXPECT_EQ(plan.sources.back().url, c.pack->url);
        }
        for (const ExpectedFile& file : plan.files)
            EXPECT_EQ(file.target.parent_path().native().rfind(root.native(), 0), 0u);
    }
}

TEST_F(RepairPlanTest, UnsafeNamesAreRefusedInEveryLayer)
{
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
    EXPECT_EQ(failure_of([&] {
                  plan_repair(install, source("c", {"Game/Wow.exe", "Game/Data/a.mpq"}), {}, {});
              }),
              "Blocked unsafe zip path: Game/Data/a.mpq");
}

TEST_F(RepairPlanTest, OnlyRecordedUpdatesAreLayers)
{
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
    EXPECT_TRUE(applied_update_entries(Settings::parse(R"({"updates": null})"),
                                       Settings::parse(R"({"applied_updates": ["u1"]})"))
                    .empty());
}

namespace {

struct Expected {
    std::string name;
    std::string bytes;
    bool with_sha256 = true;
};

class FileCheckTest : public RepairPlanTest {
protected:
    RepairPlan plan_for(const std::vector<Expected>& files)
    {
        RepairSource client{"c", {}};
        for (const Expected& file : files) {
            client.index.members.push_back(indexed(file.name, file.bytes, file.with_sha256));
            write_bytes(install / path_from_utf8(file.name), file.bytes);
        }
        return plan_repair(install, client, {}, std::nullopt, false);
    }

    std::vector<std::string> damaged_names(const RepairPlan& plan, const DamagedFiles& damaged) const
    {
        std::vector<std::string> out;
        for (std::size_t i : damaged.files)
            out.push_back(plan.files.at(i).member.name);
        return out;
    }
};

std::string pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 % 251);
    return bytes;
}

} // namespace

TEST_F(FileCheckTest, DamageIsFoundAndPlayerFilesAreLeftOut)
{
    const std::vector<Expected> files = {
        {"Wow.exe", "MZ client"},
        {"Data/a.mpq", "archive bytes"},
        {"Data/crc.bin", "checked by crc only", false},
        {"Interface/AddOns/x.lua", "print(1)"},
        {"Data/empty.txt", ""},
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::vector<std::string> damaged;
    };
    const Case cases[] = {
        {"intact", [](const fs::path&) {}, {}},
        {"missing", [](const fs::path& dir) { fs::remove(dir / "Data" / "a.mpq"); }, {"Data/a.mpq"}},
        {"truncated", [](const fs::path& dir) { write_bytes(dir / "Data" / "a.mpq", "archive"); }, {"Data/a.mpq"}},
        {"longer", [](const fs::path& dir) { write_bytes(dir / "Wow.exe", "MZ client!"); }, {"Wow.exe"}},
        {"same size, other bytes",
         [](const fs::path& dir) { write_bytes(dir / "Data" / "a.mpq", "archive bytez"); },
         {"Data/a.mpq"}},
        {"same size, other bytes, crc only",
         [](const fs::path& dir) { write_bytes(dir / "Data" / "crc.bin", "checked by CRC only"); },
         {"Data/crc.bin"}},
        {"empty file given bytes",
         [](const fs::path& dir) { write_bytes(dir / "Data" / "empty.txt", "x"); },
         {"Data/empty.txt"}},
        {"a file replaced by a folder",
         [](const fs::path& dir) {
             fs::remove(dir / "Interface" / "AddOns" / "x.lua");
             fs::create_directories(dir / "Interface" / "AddOns" / "x.lua" / "inner");
         },
         {"Interface/AddOns/x.lua"}},
        {"files the player made",
         [](const fs::path& dir) {
             write_bytes(dir / "Screenshots" / "shot.jpg", "jpeg");
             write_bytes(dir / "WTF" / "Config.wtf", "SET gxApi \"D3D9\"\n");
             write_bytes(dir / "Interface" / "AddOns" / "mine.lua", "print(2)");
             write_bytes(dir / "Data" / "enUS" / "realmlist.wtf", "set realmlist localhost\n");
         },
         {}},
        {"several at once",
         [](const fs::path& dir) {
             fs::remove(dir / "Wow.exe");
             write_bytes(dir / "Data" / "crc.bin", "short");
             write_bytes(dir / "Interface" / "AddOns" / "x.lua", "print(9)");
         },
         {"Wow.exe", "Data/crc.bin", "Interface/AddOns/x.lua"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        const RepairPlan plan = plan_for(files);
        c.damage(install);
        const DamagedFiles damaged = find_damaged_files(plan);
        EXPECT_EQ(damaged_names(plan, damaged), c.damaged);
        std::uint64_t compressed = 0;
        for (std::size_t i : damaged.files)
            compressed += plan.files[i].member.compressed_size;
        EXPECT_EQ(damaged.compressed_bytes, compressed);
        EXPECT_EQ(damaged.compressed_bytes == 0, c.damaged.empty());
    }
}

TEST_F(FileCheckTest, LargeFilesAreReadToTheEndOnBothThreads)
{
    // Several 1 MiB blocks each, so the damage lies in a block other than the first.
    const std::string big = pattern(3 * 1048576 + 17, 'a');
    const std::string other_big = pattern(2 * 1048576 + 5, 'k');
    std::vector<Expected> files = {{"Data/big.mpq", big}, {"Data/other.mpq", other_big, false}};
    for (int i = 0; i < 6; ++i)
        files.push_back({"Data/small" + std::to_string(i) + ".txt", pattern(100 + i, 'z')});
    struct Case {
        const char* name;
        std::string file;
        std::size_t at;
    };
    const Case cases[] = {
        {"last byte of the sha256 file", "Data/big.mpq", big.size() - 1},
        {"a middle block of the sha256 file", "Data/big.mpq", 2 * 1048576 + 3},
        {"last byte of the crc file", "Data/other.mpq", other_big.size() - 1},
        {"a small file", "Data/small4.txt", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        const RepairPlan plan = plan_for(files);
        const fs::path target = install / path_from_utf8(c.file);
        std::string bytes = read_bytes(target);
        bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x40);
        write_bytes(target, bytes);
        EXPECT_EQ(damaged_names(plan, find_damaged_files(plan)), std::vector<std::string>{c.file});
    }
}

TEST(HashShares, BalancedLargestFirstAndComplete)
{
    struct Case {
        const char* name;
        std::vector<std::uint64_t> sizes;
        std::size_t count;
        std::vector<std::vector<std::size_t>> shares;
    };
    const Case cases[] = {
        {"two big files go to two threads", {1 << 24, 1 << 24}, 2, {{0}, {1}}},
        {"small files balance one big one", {10, 1 << 24, 20, 30}, 2, {{1}, {3, 2, 0}}},
        {"largest first in each share", {5 << 20, 7 << 20, 3 << 20, 4 << 20}, 2, {{1, 2}, {0, 3}}},
        {"one thread takes all", {1, 2, 3}, 1, {{2, 1, 0}}},
        {"nothing to hash", {}, 2, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hash_shares(c.sizes, c.count), c.shares);
    }
}

TEST_F(FileCheckTest, ProgressIsToldOnTheCallersThreadUpToTheTotal)
{
    std::vector<Expected> files;
    for (int i = 0; i < 12; ++i)
        files.push_back({"Data/f" + std::to_string(i) + ".bin", pattern(70000 + i, 'p')});
    const RepairPlan plan = plan_for(files);
    fs::remove(install / "Data" / "f3.bin");
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    const auto caller = std::this_thread::get_id();
    bool same_thread = true;
    const DamagedFiles damaged = find_damaged_files(plan, [&](std::size_t checked, std::size_t total) {
        same_thread = same_thread && std::this_thread::get_id() == caller;
        calls.emplace_back(checked, total);
    });
    EXPECT_EQ(damaged_names(plan, damaged), std::vector<std::string>{"Data/f3.bin"});
    EXPECT_TRUE(same_thread);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(files.size(), files.size()));
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_LT(calls[i - 1].first, calls[i].first);
}

TEST_F(FileCheckTest, StopFlagEndsTheCheck)
{
    std::vector<Expected> files;
    for (int i = 0; i < 8; ++i)
        files.push_back({"Data/f" + std::to_string(i) + ".bin", pattern(1048576 + i, 's')});
    const RepairPlan plan = plan_for(files);

    StopFlag stopped{true};
    EXPECT_EQ(failure_of([&] { find_damaged_files(plan, {}, &stopped); }), "Stopped.");

    // Set while the threads hash: the check ends with the stop instead of a result.
    StopFlag stop{false};
    std::size_t calls = 0;
    EXPECT_THROW(find_damaged_files(
                     plan,
                     [&](std::size_t, std::size_t) {
                         ++calls;
                         stop = true;
                     },
                     &stop),
                 JobStopped);
    EXPECT_GE(calls, 1u);
}

TEST_F(FileCheckTest, AFailingProgressReceiverEndsTheCheckCleanly)
{
    std::vector<Expected> files;
    for (int i = 0; i < 6; ++i)
        files.push_back({"Data/f" + std::to_string(i) + ".bin", pattern(1048576 + i, 'q')});
    const RepairPlan plan = plan_for(files);
    EXPECT_EQ(failure_of([&] {
                  find_damaged_files(plan, [](std::size_t, std::size_t) { throw LauncherError("receiver gone"); });
              }),
              "receiver gone");
}

// A system out of threads ends the check with a message, after the threads already started have ended.
TEST_F(FileCheckTest, AThreadThatCannotStartEndsTheCheckWithAMessage)
{
    std::vector<Expected> files;
    for (int i = 0; i < 6; ++i)
        files.push_back({"Data/f" + std::to_string(i) + ".bin", pattern(1048576 + i, 't')});
    const RepairPlan plan = plan_for(files);
    for (const int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        const ThreadStartLimit limit(allowed);
        const std::string message = failure_of([&] { find_damaged_files(plan); });
        EXPECT_EQ(message.rfind("Could not start a thread to check the files: thread start refused", 0), 0u) << message;
        EXPECT_EQ(limit.refused(), 1);
    }
    EXPECT_TRUE(find_damaged_files(plan).files.empty()) << "threads start again once the system has them";
}
