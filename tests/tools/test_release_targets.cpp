// Releases published from folders by the tool and followed by players' launchers: replaced, withdrawn, chained,
// refused, served by a faulty server and cut at any moment. After every run the install folder holds exactly the
// target its own record names, and every success holds what the server publishes.
#include "chaos_server.h"
#include "config_store.h"
#include "file_commit.h"
#include "free_space.h"
#include "install_record.h"
#include "install_worker.h"
#include "kept_members.h"
#include "path_text.h"
#include "publish_fixtures.h"
#include "publisher.h"
#include "release.h"
#include "sha256.h"
#include "small_disk.h"
#include "target_step.h"
#include "test_home.h"
#include "update_check_worker.h"
#include "worker_signals.h"
#include "zip_builder.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

std::string sha256_hex(const std::string& bytes)
{
    Sha256 sha256;
    sha256.update(bytes.data(), bytes.size());
    return sha256.hex_digest();
}

// A release's big file: a few blocks rebuilt from the one before, so a patch is far smaller than the file.
std::string rebuilt(std::string bytes, unsigned seed)
{
    for (const std::size_t at : {bytes.size() / 7, bytes.size() / 2})
        bytes.replace(at, 4000, noise(4000, seed));
    return bytes;
}

// What the server publishes, and so what a folder that reached it must hold.
const Files CLIENT = {{"Wow.exe", "MZ client 1"},
                      {"Data/a.MPQ", noise(120000, 1)},
                      {"Data/b.MPQ", noise(90000, 2)},
                      {"Data/big.MPQ", noise(600000, 3)},
                      {"Data/small.txt", "small"}};
const Files PACK = {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini"}};

Files with(Files files, const Files& changes, const std::vector<std::string>& deleted = {})
{
    for (const auto& [name, bytes] : changes)
        files[name] = bytes;
    for (const std::string& name : deleted)
        files.erase(name);
    return files;
}

// The files of a folder that come from the server: not the player's, not the launcher's own.
Files content_files(const fs::path& root)
{
    Files files;
    for (const auto& [name, bytes] : game_files(root)) {
        if (bytes == "<dir>" || name.rfind(".emberhollow", 0) == 0 || name.rfind("WTF/", 0) == 0 ||
            name.rfind("Data/enUS/", 0) == 0)
            continue;
        files[name] = bytes;
    }
    return files;
}

struct Outcome {
    int dones = 0;
    bool ok = false;
    std::string message;
};

class ReleaseTargets : public ::testing::Test {
protected:
    TestHome home;
    fs::path content = home.path("content");
    fs::path install = home.path("games/Ember Höllow");
    ChaosServer server{20261218u, {"/client/", "/updates/", "/addons/"}, 0};

    void SetUp() override
    {
        ASSERT_EQ(publish_cmd({"init", utf8_file_name(content)}), 0);
        const fs::path client_zip = home.path("inputs/client.zip");
        const fs::path pack_zip = home.path("inputs/minimal.zip");
        fs::create_directories(client_zip.parent_path());
        make_zip(client_zip, ZipMembers(CLIENT.begin(), CLIENT.end()));
        make_zip(pack_zip, ZipMembers(PACK.begin(), PACK.end()));
        ASSERT_EQ(publish_cmd({"client", utf8_file_name(content), utf8_file_name(client_zip)}), 0);
        ASSERT_EQ(publish_cmd({"addons", utf8_file_name(content), "minimal", utf8_file_name(pack_zip)}), 0);
        ASSERT_EQ(publish_cmd({"realmlist", utf8_file_name(content), "lan", "set realmlist 127.0.0.1"}), 0);
        ASSERT_EQ(publish_cmd({"realmlist", utf8_file_name(content), "tailscale", "set realmlist 127.0.0.1"}), 0);
        serve();
    }

    // The operator's folder as `files`, published as release `id`.
    void release(const std::string& id, const Files& files)
    {
        const fs::path folder = home.path("release");
        fs::remove_all(folder);
        for (const auto& [name, bytes] : files)
            write_bytes(folder / path_from_utf8(name), bytes);
        ReleaseRequest request;
        request.id = id;
        request.folder = folder;
        request.name = "Release " + id;
        request.patch_threshold = 256 * 1024; // the big file gets patches
        publish_release(content, request);
        serve();
    }

    void withdraw(const std::string& id)
    {
        ASSERT_EQ(publish_cmd({"withdraw", utf8_file_name(content), id}), 0);
        serve();
    }

    // Serves what the content folder holds now.
    void serve()
    {
        server.clear();
        for (const auto& [name, bytes] : game_files(content)) {
            if (bytes != "<dir>")
                server.put("/" + name, bytes);
        }
    }

    DeliveryConfig config() const
    {
        DeliveryConfig config;
        config.base_urls = {server.base_url()};
        config.temp_root = home.path("tmp");
        config.tuning.retry_unit = std::chrono::milliseconds(1);
        config.tuning.read_timeout = std::chrono::milliseconds(500);
        return config;
    }

    Outcome run() const { return run(config()); }
    Outcome run(const DeliveryConfig& with_config) const
    {
        WorkerSignals notifier;
        Outcome outcome;
        QObject::connect(
            &notifier, &WorkerSignals::done, &notifier,
            [&](bool ok, const QString& message) {
                ++outcome.dones;
                outcome.ok = ok;
                outcome.message = message.toStdString();
            },
            Qt::DirectConnection);
        InstallerWorker worker(install, QStringLiteral("minimal"), &notifier, with_config);
        worker.run();
        return outcome;
    }

    // The folder holds exactly the files of the target its own record names: none before any.
    void expect_folder_is_its_target() const
    {
        const std::optional<TargetList> reached = fs::exists(install) ? reached_target(install) : std::nullopt;
        std::map<std::string, std::string> expected;
        if (reached) {
            for (const TargetFile& file : reached->files)
                expected[file.path] = file.sha256;
        }
        std::map<std::string, std::string> held;
        for (const auto& [name, bytes] : content_files(install))
            held[name] = sha256_hex(bytes);
        EXPECT_EQ(held, expected) << "the folder is not the target it records";
    }

    std::string recorded_id() const { return recorded_target(load_config()).id; }

    // The minute's check of this folder, fetching ahead of time: its answer.
    std::string check(bool fetch_ahead = true) const
    {
        UpdateCheckSignals notifier;
        QSignalSpy spy(&notifier, &UpdateCheckSignals::result);
        const Settings settings = load_config();
        UpdateCheckWorker worker(QStringLiteral("minimal"), QString::fromStdString(recorded_pack_hash(settings)),
                                 recorded_applied_updates(settings), &notifier, config());
        worker.install_dir = install;
        worker.installed_target = recorded_target(settings);
        if (fetch_ahead)
            worker.prefetch_stop = std::make_shared<StopFlag>(false);
        worker.run();
        return spy.size() == 1 ? spy.at(0).at(1).toString().toStdString() : std::string("no single result");
    }
};

} // namespace

TEST_F(ReleaseTargets, AReplacedReleasePutsBackWhatItsFirstVersionChangedOrDeleted)
{
    release("r1", with(CLIENT, {{"Data/a.MPQ", noise(120000, 11)}}, {"Data/b.MPQ"}));
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(content_files(install), with(with(CLIENT, PACK), {{"Data/a.MPQ", noise(120000, 11)}}, {"Data/b.MPQ"}));

    // The operator takes r1 back: a and b as they were, and one new file.
    release("r1", with(CLIENT, {{"Data/new.txt", "new"}}));
    const Outcome outcome = run();
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(content_files(install), with(with(CLIENT, PACK), {{"Data/new.txt", "new"}}));
    expect_folder_is_its_target();
    EXPECT_EQ(recorded_id(), "r1");
}

TEST_F(ReleaseTargets, AFailedChainLeavesEveryFileOldAndAWithdrawnReleaseIsTakenBack)
{
    ASSERT_TRUE(run().ok);
    const Files r1 = with(CLIENT, {{"Data/a.MPQ", noise(120000, 21)}});
    const Files r2 = with(r1, {{"Data/a.MPQ", noise(120000, 22)}, {"Data/e.txt", "e"}}, {"Data/small.txt"});
    release("r1", r1);
    release("r2", r2);
    // r2's archive spoiled on the server: nothing of r1 or r2 goes in, and both stay pending.
    const Settings manifest = Settings::parse(read_bytes(content / "manifest" / "manifest.json"));
    const std::string r2_url = manifest["updates"][1]["url"];
    std::string spoiled = read_bytes(content / path_from_utf8(r2_url.substr(1)));
    for (std::size_t i = 100; i < spoiled.size(); i += 997)
        spoiled[i] = static_cast<char>(spoiled[i] ^ 0x5a);
    server.put(r2_url, spoiled);
    const Outcome failed = run();
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(content_files(install), with(CLIENT, PACK));
    expect_folder_is_its_target();
    EXPECT_EQ(recorded_id(), "client");
    EXPECT_FALSE(recorded_applied_updates(load_config()).contains("r1"));

    withdraw("r2");
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(content_files(install), with(r1, PACK));
    EXPECT_EQ(recorded_id(), "r1");

    // Published again, reached, and withdrawn again: the folder goes back to r1, e.txt removed, small.txt back.
    release("r2", r2);
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(content_files(install), with(r2, PACK));
    withdraw("r2");
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(content_files(install), with(r1, PACK));
    expect_folder_is_its_target();
}

TEST_F(ReleaseTargets, AFileChangedByThreeReleasesComesByItsChainOfPatches)
{
    ASSERT_TRUE(run().ok);
    Files state = CLIENT;
    for (unsigned k = 1; k <= 3; ++k) {
        state["Data/big.MPQ"] = rebuilt(state["Data/big.MPQ"], 30 + k);
        release("r" + std::to_string(k), state);
    }
    const std::uint64_t before = server.bytes_answered();
    const Outcome outcome = run();
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(content_files(install), with(state, PACK));
    // Three patches of a few kB rather than the 600 kB member.
    EXPECT_LT(server.bytes_answered() - before, 200000u);
}

TEST_F(ReleaseTargets, TheCheckPlansAsTheJobFetchesAheadAndTrustsOnlyCheckedKeptMembers)
{
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(check(), "Up to date.");
    Files state = CLIENT;
    for (unsigned k = 1; k <= 2; ++k) {
        state["Data/big.MPQ"] = rebuilt(state["Data/big.MPQ"], 70 + k);
        release("r" + std::to_string(k), state);
    }
    // Two patches for the big file, planned over both releases as the job does: far less than its member.
    const std::string first = check(false);
    ASSERT_EQ(first.rfind("Update ready: 1 file, ", 0), 0u) << first;
    EXPECT_EQ(first.find("nothing"), std::string::npos);
    EXPECT_EQ(first.find("kB"), first.size() - 2) << first;

    EXPECT_EQ(check(), first); // and fetches them
    EXPECT_EQ(check(false), "Update ready: 1 file, nothing to download");
    // A kept member of the right size with other bytes is not counted as fetched.
    const fs::path kept = install / KeptMembers::FOLDER;
    ASSERT_TRUE(fs::exists(kept));
    for (const auto& entry : fs::directory_iterator(kept)) {
        std::string bytes = read_bytes(entry.path());
        bytes[bytes.size() / 2] ^= 1;
        write_bytes(entry.path(), bytes);
    }
    EXPECT_EQ(check(false), first);

    // The job takes what was kept and checks it: the folder reaches r2 either way.
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(content_files(install), with(state, PACK));
}

// What a release stages does not fit the disk, or another program fills it while the files come: the folder stays all
// at the target before, nothing staged is left, and once there is room the release goes in.
TEST_F(ReleaseTargets, AReleaseThatDoesNotFitOrFillsTheDiskLeavesTheFolderAllOld)
{
    // The folder above the install folder, so that what fills the disk is no file of the install.
    const SmallDisk disk(install.parent_path(), 96 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted here";
    ASSERT_TRUE(run().ok);
    const Files r1 =
        with(CLIENT, {{"Data/new.MPQ", noise(600000, 80)}, {"Data/a.MPQ", noise(120000, 81)}}, {"Data/b.MPQ"});
    release("r1", r1);
    const auto expect_all_old = [&](const Outcome& outcome) {
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message.rfind("Not enough free space on ", 0), 0u) << outcome.message;
        EXPECT_EQ(content_files(install), with(CLIENT, PACK));
        EXPECT_EQ(recorded_id(), "client");
        expect_folder_is_its_target();
        for (const auto& entry : fs::directory_iterator(install))
            EXPECT_FALSE(to_qstring(entry.path().filename()).startsWith(FileCommit::STAGING_PREFIX));
    };

    disk.fill_until(FREE_SPACE_MARGIN + 200000);
    const std::uint64_t before = server.bytes_answered();
    expect_all_old(run());
    EXPECT_LT(server.bytes_answered() - before, 100000u) << "fetched before it checked the space";

    disk.empty_filler();
    DeliveryConfig filling = config();
    bool filled = false;
    filling.free_space = [&](const fs::path& folder) {
        const std::optional<DiskSpace> space = disk_space_of(folder);
        if (!filled)
            disk.fill_until(150000);
        filled = true;
        return space;
    };
    expect_all_old(run(filling));
    EXPECT_TRUE(filled);

    disk.empty_filler();
    const Outcome outcome = run();
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(content_files(install), with(r1, PACK));
}

// An archive whose member fails its check ahead of time rests: the next minute's check does not fetch it again.
TEST_F(ReleaseTargets, AMemberRefusedAheadOfTimeIsNotFetchedEveryMinute)
{
    ASSERT_TRUE(run().ok);
    release("r1", with(CLIENT, {{"Data/new.MPQ", noise(300000, 90)}}));
    const Settings manifest = Settings::parse(read_bytes(content / "manifest" / "manifest.json"));
    const std::string url = manifest["updates"][0]["url"];
    std::string spoiled = read_bytes(content / path_from_utf8(url.substr(1)));
    for (std::size_t i = 200; i < spoiled.size(); i += 4001)
        spoiled[i] = static_cast<char>(spoiled[i] ^ 0x5a);
    server.put(url, spoiled);

    std::uint64_t before = server.bytes_answered();
    check();
    EXPECT_GT(server.bytes_answered() - before, 300000u) << "the first check did not try the archive";
    before = server.bytes_answered();
    check();
    EXPECT_LT(server.bytes_answered() - before, 100000u) << "the refused archive was fetched again";
}

TEST_F(ReleaseTargets, EveryRunOverAFaultyServerLeavesTheFolderAtATarget)
{
    ChaosServer& chaos = server;
    chaos.set_fault_percent(40);
    chaos.set_stall(800);
    Files state = CLIENT;
    struct Step {
        std::string id; // "" : the client alone; "-ID": withdraw ID
        Files files;
    };
    std::vector<Step> steps;
    steps.push_back({"", CLIENT});
    state = with(state, {{"Data/big.MPQ", rebuilt(CLIENT.at("Data/big.MPQ"), 41)}}, {"Data/b.MPQ"});
    steps.push_back({"r1", state});
    const Files r1 = state;
    state = with(state, {{"Data/big.MPQ", rebuilt(state["Data/big.MPQ"], 42)}, {"Data/a.MPQ", noise(120000, 43)}});
    steps.push_back({"r2", state});
    state = with(state, {{"Data/big.MPQ", rebuilt(state["Data/big.MPQ"], 44)}, {"Data/c.txt", "c"}});
    steps.push_back({"r3", state});
    steps.push_back({"r3", with(r1, {{"Data/d.txt", "d"}})}); // replaced
    steps.push_back({"-r3", steps[2].files});                 // withdrawn: back to r2

    int runs = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("publication " + step.id);
        if (step.id.rfind('-', 0) == 0)
            withdraw(step.id.substr(1));
        else if (!step.id.empty())
            release(step.id, step.files);
        bool reached = false;
        for (int attempt = 0; attempt < 20 && !reached; ++attempt) {
            SCOPED_TRACE("run " + std::to_string(++runs));
            const Outcome outcome = run();
            ASSERT_EQ(outcome.dones, 1);
            expect_folder_is_its_target();
            if (!outcome.ok)
                continue;
            ASSERT_EQ(content_files(install), with(step.files, PACK)) << "a success that is not the published content";
            reached = true;
        }
        ASSERT_TRUE(reached) << "no run succeeded";
    }
    // A second folder installs the last publication from nothing through the same faults.
    install = home.path("games/second");
    bool installed = false;
    for (int attempt = 0; attempt < 20 && !installed; ++attempt) {
        const Outcome outcome = run();
        expect_folder_is_its_target();
        installed = outcome.ok;
    }
    ASSERT_TRUE(installed) << "no install succeeded";
    EXPECT_EQ(content_files(install), with(steps.back().files, PACK));
    int spoiled = 0;
    for (const auto& [fault, count] : chaos.faults_served())
        spoiled += fault == ChaosServer::Fault::none ? 0 : count;
    EXPECT_GT(spoiled, 10);
    RecordProperty("runs", runs);
}

#ifndef _WIN32
TEST_F(ReleaseTargets, AJobKilledAtAnyMomentLeavesTheFolderAtOneTarget)
{
    ASSERT_TRUE(run().ok);
    Files state = CLIENT;
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        state = with(state, {{"Data/big.MPQ", rebuilt(state["Data/big.MPQ"], 50 + round)},
                             {"Data/r" + std::to_string(round) + ".txt", noise(50000, 60 + round)}});
        release("r" + std::to_string(round), state);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Some in the fetch, some in the swap: a step hook kills at a swap step, a timer anywhere.
            const int swap_step = static_cast<int>(random() % 12);
            if (round % 2 == 0)
                FileCommit::set_step_hook([swap_step](int step) {
                    if (step == swap_step)
                        std::raise(SIGKILL);
                });
            const auto delay = std::chrono::milliseconds(random() % 60);
            std::thread([delay] {
                std::this_thread::sleep_for(delay);
                std::raise(SIGKILL);
            }).detach();
            run();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // What the next start does first: an interrupted swap put back.
        finish_interrupted_commits(install);
        expect_folder_is_its_target();
        const Outcome outcome = run();
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_EQ(content_files(install), with(state, PACK));
    }
}
#endif
