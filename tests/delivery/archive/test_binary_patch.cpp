#include "binary_patch.h"
#include "file_open.h"
#include "launcher_error.h"
#include "path_text.h"
#include "sha256.h"
#include "small_disk.h"
#include "test_home.h"
#include "thread_start.h"
#include "zip_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string sha_of(const std::string& bytes)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex_digest();
}

class BinaryPatchTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name, const std::string& bytes)
    {
        const fs::path path = to_path(dir_.path()) / name;
        write_bytes(path, bytes);
        return path;
    }
    fs::path path(const std::string& name) const { return to_path(dir_.path()) / name; }

    QTemporaryDir dir_;
};

// Incompressible data with a few changed runs, as a game archive with a few blocks replaced: the patch costs about
// the changed bytes, and applying it gives the new file exactly.
TEST_F(BinaryPatchTest, AFewChangedBlocksCostAboutTheirOwnSize)
{
    const std::string base = noise(4 << 20, 1);
    std::string target = base;
    for (const std::size_t at : {100000u, 2000000u, 3900000u})
        target.replace(at, 20000, noise(20000, static_cast<unsigned>(at)));
    target += noise(10000, 9); // and it grew

    const std::optional<std::string> patch =
        make_binary_patch(file("base", base), file("target", target), target.size() / 4);
    ASSERT_TRUE(patch);
    EXPECT_LT(patch->size(), 80000u + 4096u);
    write_bytes(path("patch"), *patch);
    apply_binary_patch(path("base"), path("patch"), path("out"), target.size(), sha_of(target));
    EXPECT_EQ(read_bytes(path("out")), target);
}

TEST_F(BinaryPatchTest, NoPatchWhenItWouldNotBeSmallEnough)
{
    EXPECT_FALSE(make_binary_patch(file("base", noise(1 << 20, 1)), file("target", noise(1 << 20, 2)), 1 << 18));
}

// A patch applied to another file than its base, a damaged patch, a patch for another size or hash, and a patch
// followed by stray bytes: each is refused, never taken for the published file.
TEST_F(BinaryPatchTest, APatchThatDoesNotGiveThePublishedFileIsRefused)
{
    const std::string base = noise(1 << 20, 3);
    std::string target = base;
    target.replace(5000, 3000, noise(3000, 4));
    const std::string patch = *make_binary_patch(file("base", base), file("target", target), 1 << 20);
    file("other", noise(1 << 20, 5));
    std::string damaged = patch;
    damaged[damaged.size() / 2] ^= 0x55;
    file("patch", patch);
    file("damaged", damaged);
    file("long", patch + "x");
    file("short", patch.substr(0, patch.size() - 10));

    struct Case {
        const char* base;
        const char* patch;
        std::uint64_t size;
        std::string sha;
    };
    const Case cases[] = {
        {"other", "patch", target.size(), sha_of(target)},    {"base", "damaged", target.size(), sha_of(target)},
        {"base", "patch", target.size() - 1, sha_of(target)}, {"base", "patch", target.size() + 1, sha_of(target)},
        {"base", "patch", target.size(), sha_of(base)},       {"base", "long", target.size(), sha_of(target)},
        {"base", "short", target.size(), sha_of(target)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.patch + " " + std::to_string(c.size));
        EXPECT_THROW(apply_binary_patch(path(c.base), path(c.patch), path("out"), c.size, c.sha), LauncherError);
    }
    apply_binary_patch(path("base"), path("patch"), path("out"), target.size(), sha_of(target));
    EXPECT_EQ(read_bytes(path("out")), target);
}

TEST_F(BinaryPatchTest, EmptyFilesOnEitherSide)
{
    const std::string bytes = noise(5000, 6);
    const std::string grow = *make_binary_patch(file("empty", ""), file("full", bytes), 1 << 20);
    write_bytes(path("grow"), grow);
    apply_binary_patch(path("empty"), path("grow"), path("out"), bytes.size(), sha_of(bytes));
    EXPECT_EQ(read_bytes(path("out")), bytes);
    const std::string shrink = *make_binary_patch(path("full"), path("empty"), 1 << 20);
    write_bytes(path("shrink"), shrink);
    apply_binary_patch(path("full"), path("shrink"), path("out"), 0, sha_of(""));
    EXPECT_EQ(read_bytes(path("out")), "");
}

// Without a thread to write on, the decoder writes each block itself: the same file.
TEST_F(BinaryPatchTest, WithoutAThreadThePatchGivesTheSameFile)
{
    const std::string base = noise(3 << 20, 13);
    std::string target = base;
    target.replace(1500000, 4000, noise(4000, 14));
    const std::string patch = *make_binary_patch(file("base", base), file("target", target), 1 << 20);
    write_bytes(path("patch"), patch);
    const ThreadStartLimit no_threads(0);
    apply_binary_patch(path("base"), path("patch"), path("out"), target.size(), sha_of(target));
    EXPECT_EQ(read_bytes(path("out")), target);
    EXPECT_EQ(no_threads.refused(), 1);
}

#ifndef _WIN32
// A disk without room for what a patch makes: the write fails with DiskFull naming the file, and the process goes on
// (a file sized beforehand and written through a mapping ends it with SIGBUS instead). Applied in a forked process,
// so that a crash fails this test rather than the whole suite; with and without the writing thread.
TEST_F(BinaryPatchTest, AFullDiskIsAnErrorNamingTheFileNotACrash)
{
    const std::string base = noise(1 << 20, 11);
    const std::string target = base + noise(2 << 20, 12);
    const std::string patch = *make_binary_patch(file("base", base), file("target", target), target.size());
    write_bytes(path("patch"), patch);
    const SmallDisk disk(path("disk"), 1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted here";
    const fs::path out = disk.path() / "out";

    for (const bool threads : {true, false}) {
        SCOPED_TRACE(threads ? "written on a thread" : "written inline");
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(told[0]);
            std::optional<ThreadStartLimit> no_threads;
            if (!threads)
                no_threads.emplace(0);
            std::string answer = "no error";
            try {
                apply_binary_patch(path("base"), path("patch"), out, target.size(), sha_of(target));
            } catch (const DiskFull& error) {
                answer = std::string("disk full: ") + error.what();
            } catch (const std::exception& error) {
                answer = std::string("other: ") + error.what();
            }
            const bool sent = write(told[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
            _exit(sent ? 0 : 3);
        }
        close(told[1]);
        std::string answer;
        char block[512];
        for (ssize_t got; (got = read(told[0], block, sizeof block)) > 0;)
            answer.append(block, static_cast<std::size_t>(got));
        close(told[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the process ended by signal " << WTERMSIG(status);
        EXPECT_EQ(answer, "disk full: Cannot write " + to_qstring(out).toStdString() + ": " + errno_text(ENOSPC));
        std::error_code ignored;
        fs::remove(out, ignored);
    }
}
#endif

} // namespace
