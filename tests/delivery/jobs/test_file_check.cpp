/*
 * Checks find_damaged_files against a RepairPlan made by plan_for, which writes each expected file
 * into the install folder and indexes it, so every case starts intact and then damages the folder.
 * The tests compare the damaged names, and the compressed byte total that goes with them.
 * hash_shares splits the hashing among threads. Further tests cover progress calls on the caller's
 * thread, the stop flag, a progress receiver that throws, and a thread that cannot start.
 */
#include "failure_of.h"
#include "file_check.h"
#include "path_text.h"
#include "repair_plan.h"
#include "stop_request.h"
#include "test_repair_plan_fixture.h"
#include "thread_start.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One file the plan expects; with_sha256 false indexes it without a sha256, the member the cases
// call checked by crc only.
struct Expected {
    std::string name;
    std::string bytes;
    bool with_sha256 = true;
};

class FileCheckTest : public InstallFolderTest {
protected:
    // Each file is written with the very bytes it is indexed by, so the plan begins with nothing
    // damaged; callers clear the folder first, or damage from an earlier case would remain.
    RepairPlan plan_for(const std::vector<Expected>& files)
    {
        RepairSource client{"c", {}, {}};
        for (const Expected& file : files) {
            client.index.members.push_back(indexed(file.name, file.bytes, file.with_sha256));
            write_bytes(install / path_from_utf8(file.name), file.bytes);
        }
        return plan_repair(install, client, {}, std::nullopt, false);
    }

    // Turns the plan indexes in damaged.files into member names in the order they come; the tests
    // compare whole vectors, so the expected lists follow that order.
    std::vector<std::string> damaged_names(const RepairPlan& plan, const DamagedFiles& damaged) const
    {
        std::vector<std::string> out;
        for (std::size_t i : damaged.files)
            out.push_back(plan.files.at(i).member.name);
        return out;
    }
};

// i * 31 % 251 binds before the addition: i = 0 gives seed, i = 1 gives seed + 31, and i = 9 gives
// seed + 28 (279 % 251), so the bytes repeat every 251 and the char cast wraps.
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
    // damaged lists the names expected back, in the order damaged_names gives them.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::vector<std::string> damaged;
    };
    // Each case changes size, bytes or kind of one file. "files the player made" expects nothing,
    // since the files it adds are not in the index, even under Interface/AddOns and Data/enUS.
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
    // The folder is removed and written anew for each case, so a case's damage never reaches the
    // next.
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

// 3 * 1048576 + 17 bytes makes three whole 1 MiB blocks and a 17-byte fourth; offset 2 * 1048576 +
// 3 lies in the third block.
TEST_F(FileCheckTest, LargeFilesAreReadToTheEndOnBothThreads)
{
    // Several 1 MiB blocks each, so the damage lies in a block other than the first.
    const std::string big = pattern(3 * 1048576 + 17, 'a');
    const std::string other_big = pattern(2 * 1048576 + 5, 'k');
    // other.mpq has no sha256, so the large crc-only path is tested too; six small files give the
    // threads more than one file each.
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
        // XOR with 0x40 flips one bit: the size stays the same, so only reading the bytes can find
        // the change.
        bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x40);
        write_bytes(target, bytes);
        EXPECT_EQ(damaged_names(plan, find_damaged_files(plan)), std::vector<std::string>{c.file});
    }
}

// The expected shares match giving files, largest first, to the lighter share. For {5M, 7M, 3M,
// 4M}: 7M goes to share 0, 5M to share 1, 4M to share 1 (5M < 7M, now 9M), 3M to share 0, giving
// {{1, 2}, {0, 3}}.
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

// Twelve files of about 70 kB each; f3 is removed so one file is damaged. The calls must come on
// the caller's thread, with counts that rise strictly and end at (12, 12).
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

    // A flag set before the call ends the check with the message "Stopped.".
    StopFlag stopped{true};
    EXPECT_EQ(failure_of([&] { find_damaged_files(plan, {}, &stopped); }), "Stopped.");

    // Set while the threads hash: the check ends with the stop instead of a result.
    StopFlag stop{false};
    std::size_t calls = 0;
    // Here the flag is set from inside the first progress call, and the check must end by throwing
    // JobStopped instead of giving a result.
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
    // An exception thrown by the receiver ends the check, with its own message kept.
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
    // With zero starts allowed, the first thread is refused; with one, the second. Either way
    // exactly one refusal ends the check, with the message.
    for (const int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        const ThreadStartLimit limit(allowed);
        const std::string message = failure_of([&] { find_damaged_files(plan); });
        EXPECT_EQ(message.rfind("Could not start a thread to check the files: thread start refused", 0), 0u) << message;
        EXPECT_EQ(limit.refused(), 1);
    }
    // Once the limit is gone, the same plan is checked fully and nothing is damaged.
    EXPECT_TRUE(find_damaged_files(plan).files.empty()) << "threads start again once the system has them";
}
