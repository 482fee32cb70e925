#include "safe_rmtree.h"
#include "test_home.h"

#include "file_open.h"
#include "path_text.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A file this process cannot delete, made the strongest way the platform allows and undone on destruction
// whatever the test did: the immutable flag for the super-user on Linux, whom permissions do not bind; a
// folder without write permission for anyone else; on Windows a handle open without delete sharing.
class UndeletableFile {
public:
    explicit UndeletableFile(const fs::path& file)
        : file_(file)
    {
#ifdef Q_OS_WIN
        handle_ = std::make_unique<QFile>(to_qstring(file));
        if (!handle_->open(QIODevice::ReadOnly))
            failure_ = QStringLiteral("cannot hold the file open: ") + handle_->errorString();
#else
        if (geteuid() != 0) {
            fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            made_read_only_ = true;
            return;
        }
#ifdef Q_OS_LINUX
        if (!set_immutable(true))
            failure_ = QStringLiteral("the file system refuses the immutable flag: ") +
                       QString::fromStdString(errno_text(errno));
        else
            immutable_ = true;
#else
        failure_ = QStringLiteral("no undeletable file for the super-user on this system");
#endif
#endif
    }
    ~UndeletableFile()
    {
#ifdef Q_OS_LINUX
        // The temporary home cannot be removed while the flag stays.
        if (immutable_) {
            EXPECT_TRUE(set_immutable(false)) << errno_text(errno);
        }
#endif
        if (made_read_only_) {
            std::error_code ec;
            fs::permissions(file_.parent_path(), fs::perms::owner_all, ec);
        }
    }
    UndeletableFile(const UndeletableFile&) = delete;
    UndeletableFile& operator=(const UndeletableFile&) = delete;

    // Why no undeletable file could be made here; empty when it was.
    QString failure() const
    {
        return failure_;
    }

private:
#ifdef Q_OS_LINUX
    bool set_immutable(bool on) const
    {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }
#endif

    fs::path file_;
    QString failure_;
    bool made_read_only_ = false;
#ifdef Q_OS_LINUX
    bool immutable_ = false;
#endif
#ifdef Q_OS_WIN
    std::unique_ptr<QFile> handle_;
#endif
};

} // namespace

TEST(SafeRmtree, NothingThereIsNoError)
{
    TestHome home;
    safe_rmtree(home.path("missing"));
    safe_rmtree(fs::path());
    EXPECT_TRUE(fs::exists(home.root()));
}

TEST(SafeRmtree, RemovesAFile)
{
    TestHome home;
    write_bytes(home.path("dir/file.txt"), "x");
    safe_rmtree(home.path("dir/file.txt"));
    EXPECT_FALSE(fs::exists(home.path("dir/file.txt")));
    EXPECT_TRUE(fs::exists(home.path("dir")));
}

TEST(SafeRmtree, LinkToAFolderGoesAndTheFolderStays)
{
    TestHome home;
    write_bytes(home.path("canary/keep.txt"), "keep");
    fs::create_directory_symlink(home.path("canary"), home.path("link"));
    safe_rmtree(home.path("link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.path("link"))));
    EXPECT_EQ(read_bytes(home.path("canary/keep.txt")), "keep");
}

TEST(SafeRmtree, RemovesATreeWithoutFollowingLinksInside)
{
    TestHome home;
    const fs::path tree = home.path("WoW");
    write_bytes(tree / "Wow.exe", "x");
    write_bytes(tree / "Data/enUS/realmlist.wtf", "x");
    write_bytes(tree / "Interface/AddOns/A/B/C/deep.lua", "x");
    fs::create_directories(tree / "Empty/Nested");
    write_bytes(home.path("canary/keep.txt"), "keep");
    write_bytes(home.path("canary/sub/keep2.txt"), "keep");
    fs::create_directory_symlink(home.path("canary"), tree / "Data/linked");
    fs::create_symlink(home.path("canary/keep.txt"), tree / "Interface/file-link");
    fs::create_symlink(home.path("nowhere"), tree / "dangling");

    safe_rmtree(tree);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_bytes(home.path("canary/keep.txt")), "keep");
    EXPECT_EQ(read_bytes(home.path("canary/sub/keep2.txt")), "keep");
}

TEST(SafeRmtree, WhatCannotGoStaysWithTheFoldersLeadingToIt)
{
    TestHome home;
    const fs::path tree = home.path("WoW");
    write_bytes(tree / "locked/inner/held.txt", "x");
    write_bytes(tree / "free/gone.txt", "x");
    write_bytes(tree / "top.txt", "x");
    const UndeletableFile held(tree / "locked/inner/held.txt");
    if (!held.failure().isEmpty())
        GTEST_SKIP() << held.failure().toStdString();
    safe_rmtree(tree);
    EXPECT_EQ(read_bytes(tree / "locked/inner/held.txt"), "x");
    EXPECT_FALSE(fs::exists(tree / "free"));
    EXPECT_FALSE(fs::exists(tree / "top.txt"));
}

TEST(SafeRmtree, ReparsePointAttributes)
{
    const std::pair<quint32, bool> cases[] = {
        {0x10, false},                      // a folder
        {0x20, false},                      // a file
        {0x410, true},                      // a folder that is a link or junction
        {0x420, true},                      // a file link
        {0x400, true}, {0xFFFFFFFF, false}, // no such entry: every bit set, the reparse bit among them
        {0, false},
    };
    for (const auto& [attributes, link] : cases) {
        SCOPED_TRACE(attributes);
        EXPECT_EQ(attributes_mark_reparse_point(attributes), link);
    }
}

TEST(SafeRmtree, ReadOnlyAttributeCleared)
{
    const std::pair<quint32, std::optional<quint32>> cases[] = {
        {0x20, std::nullopt},       // a file, not read-only
        {0x10, std::nullopt},       // a folder, not read-only
        {0x21, 0x20},               // a read-only file keeps its archive mark
        {0x11, 0x80},               // a read-only folder: nothing settable left, so normal
        {0x01, 0x80},               // read-only alone
        {0x27, 0x26},               // hidden and system stay
        {0x3121, 0x3120},           // offline and not content indexed stay
        {0x821, 0x20},              // compressed is not SetFileAttributesW's to set
        {0x411, std::nullopt},      // a read-only junction: left alone
        {0x421, std::nullopt},      // a read-only file link: left alone
        {0xFFFFFFFF, std::nullopt}, // no such entry
    };
    for (const auto& [attributes, cleared] : cases) {
        SCOPED_TRACE(attributes);
        EXPECT_EQ(attributes_without_read_only(attributes), cleared);
    }
}
