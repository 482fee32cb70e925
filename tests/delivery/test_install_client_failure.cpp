#include "locations.h"
#include "test_install_worker_fixture.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

enum class Obstacle {
    folder_in_the_way, // something the file system refuses even to root, like a file held open on Windows
    file_size_limit,   // writes past a size fail with EFBIG, as on a full disk
};

#ifndef _WIN32
// Runs the job in a child process whose files can't grow past `limit` bytes.
JobResult run_with_file_size_limit(ContentScenario& s, rlim_t limit)
{
    s.publish();
    // Asked for here, so the server starts accepting in this process rather than in the child.
    const DeliveryConfig config = s.config();
    int report[2];
    if (pipe(report) != 0)
        return {{}, 0, false, "pipe failed"};
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return {{}, 0, false, "fork failed"};
    }
    if (child == 0) {
        close(report[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size_limit{limit, limit};
        setrlimit(RLIMIT_FSIZE, &size_limit);
        const JobResult result = run_job(s.install, QStringLiteral("minimal"), config);
        const std::string text = std::to_string(result.dones) + (result.ok ? "+" : "-") + result.message;
        [[maybe_unused]] const auto written = write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char block[4096];
    for (ssize_t got; (got = read(report[0], block, sizeof block)) > 0;)
        text.append(block, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t sign = text.find_first_of("+-");
    if (!WIFEXITED(status) || sign == std::string::npos)
        return {{}, 0, false, "the job's child process ended without a report"};
    return {{}, std::stoi(text.substr(0, sign)), text[sign] == '+', text.substr(sign + 1)};
}
#endif

bool holds(const fs::path& file, const std::string& bytes)
{
    return fs::is_regular_file(file) && read_bytes(file) == bytes;
}

} // namespace

TEST(InstallClientFailure, FailedExtractionNeverLooksInstalledAndTheNextRunInstallsTheClient)
{
    constexpr std::size_t LIMIT = 2 * 1048576;
    struct Case {
        const char* name;
        Obstacle obstacle;
        std::string top;      // the client's top folder inside the archive, "" for none
        std::size_t dll_size; // from 8 MiB on, two writers unpack the archive
    };
    const Case cases[] = {
        {"a folder where a library must go", Obstacle::folder_in_the_way, "", 4096},
#ifndef _WIN32
        {"full disk, one writer", Obstacle::file_size_limit, "", 3 * 1048576},
        {"full disk, two writers, client in a top folder", Obstacle::file_size_limit, "Client/", 10 * 1048576},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentScenario s;
        const std::string dll(c.dll_size, 'L');
        // "lib/" sorts after "Wow.exe", so a writer in name order meets the library last.
        s.set_client({{c.top + "Wow.exe", "MZ client"},
                      {c.top + "Data/common.MPQ", "mpq bytes"},
                      {c.top + "lib/fmod.dll", dll}});
        const fs::path dll_at = s.install / c.top / "lib" / "fmod.dll";

        JobResult first;
        if (c.obstacle == Obstacle::folder_in_the_way) {
            write_bytes(dll_at / "held.txt", "in the way");
            first = s.run();
        } else {
#ifndef _WIN32
            first = run_with_file_size_limit(s, LIMIT);
#endif
        }
        EXPECT_EQ(first.dones, 1);
        EXPECT_FALSE(first.ok);
        EXPECT_EQ(first.message.rfind("Cannot write ", 0), 0u) << first.message;
        EXPECT_FALSE(has_wow_exe(s.install));
        EXPECT_FALSE(has_wow_exe(s.install / c.top));
        if (c.obstacle == Obstacle::file_size_limit) {
            EXPECT_TRUE(!fs::exists(dll_at) || holds(dll_at, dll)) << "a truncated library was left behind";
        }

        if (c.obstacle == Obstacle::folder_in_the_way)
            fs::remove_all(dll_at);
        const JobResult second = s.run();
        EXPECT_TRUE(second.ok) << second.message;
        EXPECT_EQ(second.message, "Installed/updated 'minimal' successfully.");
        EXPECT_EQ(s.server.hits("/client/client.zip"), 2) << "the second run must fetch the client again";
        EXPECT_EQ(read_bytes(s.install / "Wow.exe"), "MZ client");
        EXPECT_TRUE(holds(s.install / "lib" / "fmod.dll", dll));
        EXPECT_EQ(read_bytes(s.install / "Data" / "common.MPQ"), "mpq bytes");
        EXPECT_FALSE(fs::exists(s.install / "Client"));
    }
}
