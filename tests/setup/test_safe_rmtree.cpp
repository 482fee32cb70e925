#include "safe_rmtree.h"
#include "self_removal.h"
#include "test_home.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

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
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the super-user";
    TestHome home;
    const fs::path tree = home.path("WoW");
    write_bytes(tree / "locked/inner/held.txt", "x");
    write_bytes(tree / "free/gone.txt", "x");
    fs::permissions(tree / "locked/inner", fs::perms::owner_read | fs::perms::owner_exec);
    safe_rmtree(tree);
    EXPECT_TRUE(fs::exists(tree / "locked/inner/held.txt"));
    EXPECT_FALSE(fs::exists(tree / "free"));
    fs::permissions(tree / "locked/inner", fs::perms::owner_all);
}

TEST(SelfRemovalScript, NameFromSeconds)
{
    EXPECT_EQ(self_removal_script_name(1740830400), "ehl_uninstall_1740830400.bat");
}

TEST(SelfRemovalScript, LinesEndingsAndEscapes)
{
    const QString exe = QStringLiteral("C:\\Games\\100%Fun\\\u0418\u0433\u043e\u0440\u044c\\Emberhollow.exe");
    const QString marker = QStringLiteral("C:\\Games\\100%Fun\\\u0418\u0433\u043e\u0440\u044c\\Emberhollow");
    const QString dir = QStringLiteral("C:\\Games\\100%Fun\\\u0418\u0433\u043e\u0440\u044c");
    const QByteArray text = self_removal_script_text(exe, marker, dir);

    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    ASSERT_TRUE(text.endsWith("\r\n"));
    EXPECT_EQ(text.count("\r\n"), text.count('\n'));
    const QString d = QStringLiteral("C:\\Games\\100%%Fun\\\u0418\u0433\u043e\u0440\u044c");
    const QStringList expected = {
        QStringLiteral("@echo off"),
        QStringLiteral("chcp 65001 >nul"),
        QStringLiteral("timeout /t 2 /nobreak >nul"),
        QStringLiteral("cd /d \"%TEMP%\""),
        QStringLiteral("REM delete launcher folder"),
        QStringLiteral("if exist \"%1\\Emberhollow.exe\" del /f /q \"%1\\Emberhollow.exe\"").arg(d),
        QStringLiteral("if exist \"%1\\Emberhollow\" del /f /q \"%1\\Emberhollow\"").arg(d),
        QStringLiteral("if exist \"%1\" rmdir \"%1\"").arg(d),
        QStringLiteral("del /f /q \"%~f0\""),
    };
    QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.takeLast(), QString());
    EXPECT_EQ(lines, expected);
}
