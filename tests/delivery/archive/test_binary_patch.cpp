#include "binary_patch.h"
#include "launcher_error.h"
#include "path_text.h"
#include "sha256.h"
#include "test_home.h"
#include "zip_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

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

} // namespace
