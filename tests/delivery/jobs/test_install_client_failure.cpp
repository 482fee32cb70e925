#include "locations.h"
#include "test_install_worker_fixture.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

enum class Obstacle {
    folder_in_the_way, // something the file system refuses even to root, like a file held open on Windows
    file_size_limit,   // writes past a size fail with EFBIG, as on a full disk
};

#ifndef _WIN32
// Files of this process can't grow past `limit` bytes while it lives: writes past it fail with EFBIG.
// The job runs in this process: forking a process that has server threads running can deadlock the child.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{limit, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_signal_)(int) = SIG_DFL;
};
#endif

bool holds(const fs::path& file, const std::string& bytes)
{
    return fs::is_regular_file(file) && read_bytes(file) == bytes;
}

} // namespace

TEST(InstallClientFailure, FailedExtractionNeverLooksInstalledAndTheNextRunInstallsTheClient)
{
    [[maybe_unused]] constexpr std::size_t LIMIT = 2 * 1048576;
    struct Case {
        const char* name;
        Obstacle obstacle;
        std::string top;      // the client's top folder inside the archive, "" for none
        std::size_t dll_size; // from 8 MiB on, two writers unpack the archive
        const char* message;  // how the failure begins
    };
    const Case cases[] = {
        {"a folder where a library must go", Obstacle::folder_in_the_way, "", 4096, "Cannot put "},
#ifndef _WIN32
        {"full disk, one writer", Obstacle::file_size_limit, "", 3 * 1048576, "Cannot write "},
        {"full disk, two writers, client in a top folder", Obstacle::file_size_limit, "Client/", 10 * 1048576,
         "Cannot write "},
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
        if (c.obstacle == Obstacle::folder_in_the_way)
            write_bytes(dll_at / "held.txt", "in the way");
        const std::vector<std::string> before = tree_of(s.install);
        if (c.obstacle == Obstacle::folder_in_the_way) {
            first = s.run();
        } else {
#ifndef _WIN32
            const FileSizeLimit limit(LIMIT);
            first = s.run();
#endif
        }
        EXPECT_EQ(first.dones, 1);
        EXPECT_FALSE(first.ok);
        EXPECT_EQ(first.message.rfind(c.message, 0), 0u) << first.message;
        EXPECT_EQ(tree_of(s.install), before) << "a failed client install must leave the folder as it was";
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
