// The stub and two real builds of a launcher, as processes: updating, going back, and kills at any moment. POSIX
// only (process groups and SIGKILL); on Windows the stub runs under Wine in the installer's tests.
#ifndef _WIN32
#include "launcher_versions.h"
#include "test_signed_scenario.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <csignal>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string bytes_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void copy_program(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
}

// A launcher folder of the tar.gz kind running 1.0.0, and content signed by the key it trusts, offering 1.1.0.
class LauncherStub : public ::testing::Test {
protected:
    SignedScenario s;
    fs::path root = s.temp_root.parent_path() / "Emberhollow";
    const std::string new_launcher = bytes_of(LAUNCHER_STANDIN_1_1_0);

    void SetUp() override
    {
        const std::string archive = zip_bytes({{"emberhollow", new_launcher}});
        s.offer_launcher("1.1.0", archive, archive);
        start_over();
    }

    // Back to 1.0.0 alone, as installed.
    void start_over()
    {
        fs::remove_all(root);
        copy_program(LAUNCHER_STUB, root / "emberhollow");
        copy_program(LAUNCHER_STANDIN_1_0_0, root / "app-1.0.0" / "emberhollow");
        LauncherVersions record;
        record.current = "1.0.0";
        record.healthy = true;
        ASSERT_FALSE(write_launcher_versions(root, record));
    }

    // Runs the stub as a player would, in a process group of its own; killed with everything it started after
    // `kill_after`. Its exit code, or -1 when killed.
    int start(bool with_server, std::optional<std::chrono::microseconds> kill_after = std::nullopt,
              bool sigchld_ignored = false)
    {
        // Everything the child needs is made before the fork: the test's server threads may hold the allocator.
        std::vector<std::string> variables;
        for (char** at = environ; *at; ++at) {
            if (std::string_view(*at).rfind("STANDIN_", 0) != 0)
                variables.emplace_back(*at);
        }
        if (with_server) {
            variables.push_back("STANDIN_SERVER=" + s.server.base_url());
            variables.push_back("STANDIN_KEY=" + s.key.public_text);
        }
        std::vector<char*> environment;
        for (std::string& variable : variables)
            environment.push_back(variable.data());
        environment.push_back(nullptr);
        const std::string program = (root / "emberhollow").string();
        char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            // As some desktops start programs: the disposition survives execve.
            if (sigchld_ignored)
                std::signal(SIGCHLD, SIG_IGN);
            execve(program.c_str(), arguments, environment.data());
            _exit(127);
        }
        setpgid(child, child);
        int status = 0;
        if (kill_after) {
            std::this_thread::sleep_for(*kill_after);
            kill(-child, SIGKILL);
        }
        waitpid(child, &status, 0);
        if (kill_after) {
            // The launcher it started may outlive the stub by a moment: wait for the whole group to be gone.
            while (kill(-child, 0) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        std::ifstream in(root / "standin.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void clear_log() { fs::remove(root / "standin.log"); }
};

} // namespace

TEST_F(LauncherStub, TheNewVersionIsMadeReadyStartsNextAndKeepsThePreviousOne)
{
    ASSERT_EQ(start(true), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"started 1.0.0", "ready 1.1.0"}));
    EXPECT_EQ(bytes_of(root / "app-1.1.0" / "emberhollow"), new_launcher);

    clear_log();
    fs::create_directories(root / "app-0.9.0");
    ASSERT_EQ(start(true), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"started 1.1.0", "failed The server offers no newer launcher."}));
    const auto record = read_launcher_versions(root);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->current, "1.1.0");
    EXPECT_TRUE(record->healthy);
    EXPECT_TRUE(fs::exists(root / "app-1.0.0" / "emberhollow")) << "kept for the way back";
    EXPECT_FALSE(fs::exists(root / "app-0.9.0"));
}

TEST_F(LauncherStub, ANewVersionThatExitsAtOnceIsLeftAfterTwoStartsAndNotFetchedAgain)
{
    ASSERT_EQ(start(true), 0);
    std::ofstream(root / "app-1.1.0" / "broken") << "";
    clear_log();
    EXPECT_EQ(start(false), 0);
    EXPECT_EQ(log(),
              (std::vector<std::string>{"started 1.1.0", "started 1.1.0", "started 1.0.0", "rolled back from 1.1.0"}));
    clear_log();
    EXPECT_EQ(start(true), 0);
    ASSERT_EQ(log().size(), 2u);
    EXPECT_EQ(log()[0], "started 1.0.0") << "said once only";
    EXPECT_NE(log()[1].find("not tried again"), std::string::npos) << log()[1];
    EXPECT_FALSE(fs::exists(root / "app-1.1.0")) << "the abandoned version is removed";
}

// A stub started with SIGCHLD ignored still learns how the launcher ended, rather than waiting on a child the
// system reaped: it returns, the launcher's exit code, and the new version it started is healthy.
TEST_F(LauncherStub, AStubStartedWithSigchldIgnoredWaitsForItsLauncher)
{
    ASSERT_EQ(start(true, std::nullopt, true), 0);
    ASSERT_EQ(start(false, std::nullopt, true), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"started 1.0.0", "ready 1.1.0", "started 1.1.0"}));
    const auto record = read_launcher_versions(root);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->current, "1.1.0");
    EXPECT_TRUE(record->healthy);
}

// Killed with everything it started at random moments of an update (before, while downloading, unpacking,
// renaming, naming the new version, starting it), the next start is always a launcher that comes up.
TEST_F(LauncherStub, AKillAtAnyMomentLeavesALauncherThatStarts)
{
    // How long a whole update takes here, to spread the kills over it.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(start(true), 0);
    ASSERT_EQ(start(false), 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    std::mt19937 random(20261217);
    std::uniform_int_distribution<long long> moment(0, whole.count());
    std::map<std::string, int> seen;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        start_over();
        // Half the rounds kill the first start (staging), half the second (the first start of the new version).
        if (round % 2 == 1) {
            ASSERT_EQ(start(true), 0);
        }
        start(round % 2 == 0, std::chrono::microseconds(moment(random)));
        const auto record = read_launcher_versions(root);
        ASSERT_TRUE(record) << "the record is always whole";
        seen[record->current +
             (fs::exists(root / "app-1.1.0.partial") || fs::exists(root / "app-1.1.0.zip") ? " with leftovers" : "")]++;
        clear_log();
        ASSERT_EQ(start(false), 0);
        const std::vector<std::string> lines = log();
        ASSERT_FALSE(lines.empty());
        const std::string started = lines.back();
        ASSERT_TRUE(started == "started 1.0.0" || started == "started 1.1.0") << started;
        if (started == "started 1.1.0") {
            EXPECT_EQ(bytes_of(root / "app-1.1.0" / "emberhollow"), new_launcher);
        }
        EXPECT_FALSE(fs::exists(root / "app-1.1.0.partial")) << "leftovers go at the next start";
        EXPECT_FALSE(fs::exists(root / "app-1.1.0.zip"));
    }
    for (const auto& [state, count] : seen)
        std::cout << "after a kill: record names " << state << " in " << count << " rounds\n";
}

#endif
