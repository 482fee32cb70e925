/*
 * Checks the launcher's path helpers against non-ASCII names. UTF-8 text must survive the trip
 * through std::filesystem::path and QString, and open_file must create and find files under
 * exactly those names. Open failures must surface as errno codes with errno_text messages, and
 * write failures split into DiskFull for a full disk and plain LauncherError otherwise.
 * wide_open_mode must widen a C open mode letter by letter.
 */
#include "file_open.h"
#include "launcher_error.h"
#include "path_text.h"
#include "test_home.h"
#include "write_error.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <cerrno>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Names as archives, manifests and the publishing tool's command line carry them: UTF-8 bytes.
const char* const UTF8_NAMES[] = {
    "plain.txt",
    "Données/Ünïcödé.MPQ",
    "日本語.txt",
    "Interface/AddOns/dragon \xF0\x9F\x90\x89/x.toc",
};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

} // namespace

TEST(PathUtf8, Utf8NamesBecomePathsWithTheSameCharacters)
{
    for (const char* name : UTF8_NAMES) {
        SCOPED_TRACE(name);
        const QString expected = QString::fromUtf8(name);
        // Four checks per name: the native form matches once separators become '/', filename()
        // keeps only the last component, converting back yields the original bytes, and converting
        // those bytes again gives an equal path.
        const fs::path path = path_from_utf8(name);
        EXPECT_EQ(QDir::fromNativeSeparators(to_qstring(path)), expected);
        // section with -1 takes the text after the last '/', for example "x.toc" for the add-on
        // entry, or the whole name when it has no slash.
        EXPECT_EQ(to_qstring(path.filename()), expected.section(QLatin1Char('/'), -1));
        EXPECT_EQ(utf8_file_name(path), std::string(name));
        EXPECT_EQ(path_from_utf8(utf8_file_name(path)), path);
    }
}

TEST(PathUtf8, OpenFileWritesAndReadsUnderTheExactName)
{
    TestHome home;
    const fs::path folder = home.root() / path_from_utf8("Données – 日本語");
    fs::create_directories(folder);
    const fs::path file = folder / path_from_utf8("\xF0\x9F\x90\x89 Ünïcödé.MPQ");

    // The File deleter closes the stream if an assertion returns early. On success, release()
    // hands the stream to an explicit fclose so that a failed flush is checked.
    File out(open_file(file, "wb"), &std::fclose);
    ASSERT_TRUE(out) << errno_text(errno);
    ASSERT_EQ(std::fwrite("ember", 1, 5, out.get()), 5u);
    ASSERT_EQ(std::fclose(out.release()), 0);

    std::vector<QString> names;
    // Listing the folder shows that the name stored on disk is the one requested; the folder must
    // hold this file and nothing else.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(to_qstring(entry.path().filename()));
    EXPECT_EQ(names, std::vector<QString>{QString::fromUtf8("\xF0\x9F\x90\x89 Ünïcödé.MPQ")});

    File in(open_file(file, "rb"), &std::fclose);
    ASSERT_TRUE(in) << errno_text(errno);
    char bytes[16] = {};
    // Asking for up to 16 bytes but getting 5 shows the file holds exactly what was written and
    // nothing more.
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, in.get()), 5u);
    EXPECT_EQ(std::string(bytes, 5), "ember");
}

TEST(PathUtf8, OpenFileReportsAMissingFileThroughErrno)
{
    TestHome home;
    // errno is cleared first so the ENOENT check cannot pass on a value left by an earlier call.
    errno = 0;
    File in(open_file(home.root() / path_from_utf8("nicht da – ü.zip"), "rb"), &std::fclose);
    EXPECT_FALSE(in);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PathUtf8, ErrnoTextNamesEachError)
{
    const std::string missing = errno_text(ENOENT);
    EXPECT_FALSE(missing.empty());
    EXPECT_NE(missing, errno_text(EACCES));
    EXPECT_NE(missing, errno_text(ENOSPC));
}

// A write that found the disk full is a DiskFull, which a job turns into how much room it needed; any other failure
// stays a plain LauncherError. Both name the file.
TEST(PathUtf8, AWriteErrorSaysWhenTheDiskIsFull)
{
    const std::filesystem::path file = path_from_utf8("Spiele/Über/out.bin");
    struct Case {
        int code;
        bool full;
    };
    // Of these codes only ENOSPC counts as a full disk; EDQUOT is checked below, only where the
    // platform defines it.
    const Case cases[] = {{ENOSPC, true}, {ENOENT, false}, {EACCES, false}, {EIO, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(means_disk_full(c.code), c.full);
        // The handler that catches decides the kind: reaching the DiskFull branch with a code that
        // is not full, or the LauncherError branch with ENOSPC, fails the flag check.
        try {
            throw_write_error(file, c.code);
        } catch (const DiskFull& error) {
            EXPECT_TRUE(c.full);
            EXPECT_EQ(error.what(), "Cannot write " + to_qstring(file).toStdString() + ": " + errno_text(c.code));
        } catch (const LauncherError& error) {
            EXPECT_FALSE(c.full);
            EXPECT_EQ(error.what(), "Cannot write " + to_qstring(file).toStdString() + ": " + errno_text(c.code));
        }
    }
#ifdef EDQUOT
    EXPECT_TRUE(means_disk_full(EDQUOT));
#endif
}

TEST(PathUtf8, WideOpenModesKeepEveryLetter)
{
    struct Case {
        const char* mode;
        const wchar_t* wide;
    };
    // The empty mode must stay empty, neither gaining nor losing characters.
    const Case cases[] = {{"rb", L"rb"}, {"wb", L"wb"}, {"r+b", L"r+b"}, {"ab", L"ab"}, {"", L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(wide_open_mode(c.mode), std::wstring(c.wide));
    }
}
