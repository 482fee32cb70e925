/*
 * Exercises safe_extract_zip end to end on archives built by build_zip in a temporary folder.
 * Unsafe member names or links must refuse the whole archive with nothing written, while safe
 * names, duplicates, ZIP64 counts, UTF-8 names and case folding land as expected. snapshot maps
 * each path under a folder to its bytes or "<dir>", and comparing snapshots before and after a
 * failure is how the tests prove a folder was left alone. Other tests limit thread starts, stop
 * the job from another thread or make one member unwritable, to check how writing is ordered and
 * ended.
 */
#include "failure_of.h"
#include "launcher_error.h"
#include "path_text.h"
#include "stop_request.h"
#include "test_home.h"
#include "thread_start.h"
#include "zip_builder.h"
#include "zip_extract.h"

#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder. Members are initialised in declaration order, so tmp
// exists before root takes its path.
class ZipExtractTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    fs::path root = fs::path(tmp.path().toStdString());
    fs::path dest = root / "install";
    fs::path archive = root / "archive.zip";
    // A file already in the destination lets tests see whether extraction left it, replaced it or
    // touched anything at all.
    void SetUp() override { write_bytes(dest / "existing.txt", "keep me"); }
};

} // namespace

TEST_F(ZipExtractTest, UnsafeMembersBlockTheWholeArchive)
{
    struct Case {
        const char* name;
        ZipMember bad;
    };
    // Names that resolve to the destination itself are refused as files, since writing one would
    // need a file where the destination folder is.
    const Case cases[] = {
        {"parent escape", {"../evil.txt", "evil"}},
        {"deeper escape", {"sub/../../evil.txt", "evil"}},
        {"absolute", {"/tmp/eh-evil.txt", "evil"}},
        {"drive letter, slash", {"C:/evil.txt", "evil"}},
        {"drive letter, back-slash", {"C:\\evil.txt", "evil"}},
        {"drive-relative", {"C:evil.txt", "evil"}},
        {"UNC, back-slashes", {"\\\\server\\share\\evil.txt", "evil"}},
        {"UNC, slashes", {"//server/share/evil.txt", "evil"}},
        {"symbolic link member", {"link-to-etc", "/etc", ZipMember::Kind::symlink}},
        {"the destination as a file, through a folder", {"x/..", "evil"}},
        {"the destination as a file, through two folders", {"a/b/../..", "evil"}},
        {"the destination as a file, dot", {".", "evil"}},
        {"the destination as a file, dot after a parent", {"x/../.", "evil"}},
        {"an overlong UTF-8 form",
         {"a/esca\xC0\xAD"
          "ed.txt",
          "evil"}},
#ifdef _WIN32
        {"back-slash parent escape", {"..\\evil.txt", "evil"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad member sits between safe ones, so an extractor that wrote as it went would
        // already have written good.txt and folder/. The snapshots show the whole archive is
        // checked before anything is written.
        build_zip(archive, {{"good.txt", "fine"}, {"folder/", ""}, c.bad, {"later.txt", "never"}});
        const auto before_dest = snapshot(dest);
        const auto before_root = snapshot(root);
        // The message repeats the member's name exactly as stored, not resolved or normalised.
        EXPECT_EQ(failure_of([&] { safe_extract_zip(archive, dest); }), "Blocked unsafe zip path: " + c.bad.name);
        EXPECT_EQ(snapshot(dest), before_dest);
        // The root snapshot also catches anything written beside the destination rather than in
        // it.
        EXPECT_EQ(snapshot(root), before_root);
        EXPECT_FALSE(fs::exists("/tmp/eh-evil.txt"));
    }
}

TEST_F(ZipExtractTest, LinkInDestinationPointingOutsideIsBlocked)
{
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    // A directory link inside the destination makes escape/evil.txt look harmless as text but
    // resolve outside, so the check must follow links already on disk.
    fs::create_directory_symlink(outside, dest / "escape");
    build_zip(archive, {{"ok.txt", "fine"}, {"escape/evil.txt", "evil"}});
    const auto before = snapshot(root);
    EXPECT_EQ(failure_of([&] { safe_extract_zip(archive, dest); }), "Blocked unsafe zip path: escape/evil.txt");
    // ok.txt, listed first, is not written either, as the unchanged root snapshot shows.
    EXPECT_EQ(snapshot(root), before);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ZipExtractTest, SafeNamesLandInsideAndReplaceExistingFiles)
{
    // "./" and "x/../" resolve to the destination itself and are accepted as folders, unlike the
    // same names as files in the unsafe cases.
    build_zip(archive, {
                           {"./", ""},
                           {"x/../", ""},
                           {"Data/", ""},
                           {"sub/../ok.txt", "resolved inside"},
                           {"existing.txt", "replaced"},
                           {"Data/enUS/deep/file.bin", std::string(1000, 'd')},
                           {"empty-folder/", ""},
                           {"dup.txt", "first"},
                           {"dup.txt", "second"},
                           {"stored.txt", "stored bytes", ZipMember::Kind::file, true},
                       });
    safe_extract_zip(archive, dest);
    // No sub folder appears, because sub/../ok.txt is resolved before folders are made. Data/enUS
    // and Data/enUS/deep exist only as parents of the deep file, and dup.txt holds the later
    // member's bytes.
    const std::map<std::string, std::string> expected{
        {"Data", "<dir>"},
        {"Data/enUS", "<dir>"},
        {"Data/enUS/deep", "<dir>"},
        {"Data/enUS/deep/file.bin", std::string(1000, 'd')},
        {"dup.txt", "second"},
        {"empty-folder", "<dir>"},
        {"existing.txt", "replaced"},
        {"ok.txt", "resolved inside"},
        {"stored.txt", "stored bytes"},
    };
    EXPECT_EQ(snapshot(dest), expected);
}

TEST_F(ZipExtractTest, MissingDestinationIsCreated)
{
    build_zip(archive, {{"a/b.txt", "b"}});
    // Both missing levels of the destination are created.
    safe_extract_zip(archive, root / "new" / "folder");
    EXPECT_EQ(read_bytes(root / "new" / "folder" / "a" / "b.txt"), "b");
}

TEST_F(ZipExtractTest, LargeArchiveOnTwoThreadsKeepsEveryByte)
{
    std::vector<ZipMember> members;
    // 6 MiB of a multiplicative byte pattern that deflate barely shrinks sits next to 4 MiB of one
    // byte that shrinks to almost nothing, so the members differ greatly in work.
    std::string big(6 * 1048576, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    members.push_back({"big/incompressible.bin", big});
    members.push_back({"big/compressible.bin", std::string(4 * 1048576, 'c')});
    for (int i = 0; i < 300; ++i)
        members.push_back({"small/" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
    build_zip(archive, members);
    // Without a second thread (the system has none to give) this one writes everything.
    for (const bool second_thread : {true, false}) {
        SCOPED_TRACE(second_thread ? "two threads" : "no second thread");
        // Each pass starts from no destination, so the second pass cannot succeed on files left by
        // the first.
        fs::remove_all(dest);
        // The limit is held in an optional so that it covers the extraction and is lifted when the
        // pass ends.
        std::optional<ThreadStartLimit> limit;
        if (!second_thread)
            limit.emplace(0);
        safe_extract_zip(archive, dest);
        if (limit) {
            // A refused start proves the extractor asked for a second thread and still wrote
            // everything without it.
            EXPECT_GT(limit->refused(), 0);
        }
        EXPECT_EQ(read_bytes(dest / "big" / "incompressible.bin"), big);
        EXPECT_EQ(read_bytes(dest / "big" / "compressible.bin"), std::string(4 * 1048576, 'c'));
        // Spot-checks files 0, 37, … 296: nine of the 300 small files.
        for (int i = 0; i < 300; i += 37)
            EXPECT_EQ(read_bytes(dest / "small" / (std::to_string(i) + ".txt")), "file " + std::to_string(i));
    }
}

TEST_F(ZipExtractTest, Zip64ArchiveWithMoreThan65535Entries)
{
    // More entries than a classic zip can count; folder entries that all resolve to one folder keep the
    // test from creating tens of thousands of files.
    std::vector<ZipMember> members;
    // 65540 is past 65535, the largest count a classic end record's two-byte field holds.
    const int count = 65540;
    for (int i = 0; i < count; ++i)
        members.push_back({"many/" + std::to_string(i) + "/../", ""});
    members.push_back({"many/first.txt", "first"});
    members.push_back({"last.txt", "the end"});
    build_zip(archive, members);
    // PK\x06\x06 is the ZIP64 end record's signature; without it the archive would not test ZIP64
    // reading.
    ASSERT_NE(read_bytes(archive).find(std::string("PK\x06\x06", 4)), std::string::npos) << "not a ZIP64 archive";
    safe_extract_zip(archive, dest);
    EXPECT_EQ(read_bytes(dest / "last.txt"), "the end");
    EXPECT_EQ(read_bytes(dest / "many" / "first.txt"), "first");
    EXPECT_EQ(snapshot(dest).size(), 4u) << "existing.txt, many, many/first.txt, last.txt";
}

TEST_F(ZipExtractTest, UnreadableArchivesFailWithTheReadersMessage)
{
    // Stored data whose bytes no longer match the member's CRC.
    build_zip(archive, {{"crc.txt", "ORIGINAL-CONTENT-0123456789", ZipMember::Kind::file, true}});
    // The replacement has the same length, so only the data changes, and exactly one occurrence
    // must be patched.
    ASSERT_EQ(patch_bytes(archive, "ORIGINAL-CONTENT-0123456789", "TAMPERED-CONTENT-0123456789"), 1);
    EXPECT_NE(failure_of([&] { safe_extract_zip(archive, dest); }).find("CRC"), std::string::npos);

    build_zip(archive, {{"plain.txt", "x"}, {"secret.txt", "hidden", ZipMember::Kind::file, false, true}});
    // Taken after the CRC failure, so each remaining case checks that it adds nothing to the
    // destination.
    auto before = snapshot(dest);
    // The encrypted member follows a plain one. The message must name it and mention a password,
    // and plain.txt must stay unwritten.
    const std::string encrypted = failure_of([&] { safe_extract_zip(archive, dest); });
    EXPECT_NE(encrypted.find("secret.txt"), std::string::npos) << encrypted;
    EXPECT_NE(encrypted.find("password"), std::string::npos) << encrypted;
    EXPECT_EQ(snapshot(dest), before);

    // A compression method this reader doesn't know (97: WavPack), set in both headers.
    build_zip(archive, {{"plain.txt", "x"}, {"odd.bin", "odd", ZipMember::Kind::file, true}});
    std::string bytes = read_bytes(archive);
    for (const auto& [signature, offset] :
         {std::pair{std::string("PK\x03\x04", 4), 8}, {std::string("PK\x01\x02", 4), 10}}) {
        // rfind lands on odd.bin's headers because odd.bin is the last member. The method sits at
        // +8 in the local header and +10 in the central one, written little-endian as 97, 0.
        const size_t header = bytes.rfind(signature);
        ASSERT_NE(header, std::string::npos);
        bytes[header + offset] = 97;
        bytes[header + offset + 1] = 0;
    }
    write_bytes(archive, bytes);
    const std::string unknown_method = failure_of([&] { safe_extract_zip(archive, dest); });
    EXPECT_NE(unknown_method.find("odd.bin"), std::string::npos) << unknown_method;
    EXPECT_NE(unknown_method.find("not supported"), std::string::npos) << unknown_method;
    EXPECT_EQ(snapshot(dest), before);

    // A file with no ZIP structure at all must fail with the reader's own message.
    write_bytes(archive, "this is not a zip archive");
    const std::string not_zip = failure_of([&] { safe_extract_zip(archive, dest); });
    EXPECT_NE(not_zip.find("Not a zip archive"), std::string::npos) << not_zip;
    EXPECT_EQ(snapshot(dest), before);
}

TEST_F(ZipExtractTest, ClientExecutableIsWrittenOnlyAfterEveryOtherMember)
{
    // "lib/" sorts after "Wow.exe": a writer in name order meets the library after the executable.
    struct Case {
        const char* name;
        std::string exe;
        std::string top;
    };
    // The second case shows the executable is recognised in another letter case and one folder
    // down.
    const Case cases[] = {
        {"at the top", "Wow.exe", ""},
        {"other case, in a top folder", "WOW.EXE", "Client/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path into = root / c.name;
        // A folder sits where lib/fmod.dll must be written, so that member cannot be put in place.
        write_bytes(into / c.top / "lib" / "fmod.dll" / "held.txt", "a folder where a file must go");
        build_zip(archive,
                  {{c.top + c.exe, "MZ"}, {c.top + "Data/common.MPQ", "mpq"}, {c.top + "lib/fmod.dll", "dll"}});
        const auto before = snapshot(into);
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix. Nothing changes and
        // no .partial of the executable remains, so the executable was held back past the failing
        // member.
        EXPECT_EQ(failure_of([&] { safe_extract_zip(archive, into); }).rfind("Cannot put ", 0), 0u);
        EXPECT_EQ(snapshot(into), before);
        EXPECT_FALSE(fs::exists(into / c.top / (c.exe + ".partial")));

        // With the blocking folder gone, the same archive unpacks fully.
        fs::remove_all(into / c.top / "lib" / "fmod.dll");
        safe_extract_zip(archive, into);
        EXPECT_EQ(read_bytes(into / c.top / c.exe), "MZ");
        EXPECT_EQ(read_bytes(into / c.top / "lib" / "fmod.dll"), "dll");
        EXPECT_FALSE(fs::exists(into / c.top / (c.exe + ".partial")));
    }
}

TEST_F(ZipExtractTest, StopEndsBothWritersAndLeavesTheFolderAsItWas)
{
    // Big enough that both writers are still busy when the player quits.
    const std::string big(64 * 1048576, 'z');
    std::vector<ZipMember> members{{"a/first.bin", big}, {"b/second.bin", big}, {"Wow.exe", "MZ"}};
    for (int i = 0; i < 50; ++i)
        members.push_back({"small/" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
    build_zip(archive, members);

    const auto before = snapshot(dest);
    StopFlag stop{false};
    std::atomic<bool> finished{false};
    // Quits once both writers have begun staging their big members.
    const auto writing = [&] {
        // A regular file larger than zero but smaller than the member is one still being staged.
        int staged = 0;
        std::error_code error;
        // The error_code overloads keep files that appear or vanish during the walk from throwing;
        // any error ends the walk.
        for (fs::recursive_directory_iterator it(dest, error), end; !error && it != end; it.increment(error))
            staged += it->is_regular_file(error) && it->file_size(error) > 0 && it->file_size(error) < big.size();
        return staged >= 2;
    };
    std::thread player([&] {
        // finished lets the thread end if extraction returns before both writers are seen, though
        // stop is set on the way out either way.
        while (!finished && !writing())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(safe_extract_zip(archive, dest, &stop), JobStopped);
    // Set before join, so the player cannot poll forever when its condition never holds.
    finished = true;
    player.join();
    // The 20-second bound shows the stop ended the writers promptly rather than after they
    // finished their members.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    EXPECT_EQ(snapshot(dest), before);
}

namespace {

// Every file below `root` by its name as UTF-8 text with "/" separators, with its bytes.
std::map<QString, std::string> files_by_name(const fs::path& root)
{
    // Keys are QStrings, so names compare as Unicode text whatever the platform's path encoding.
    // Only regular files are listed, not folders.
    std::map<QString, std::string> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            out[QDir::fromNativeSeparators(to_qstring(entry.path().lexically_relative(root)))] =
                read_bytes(entry.path());
    }
    return out;
}

} // namespace

TEST_F(ZipExtractTest, MemberNamesAreUtf8AndLandUnderExactlyThoseNames)
{
    // The destination itself has non-ASCII characters, so both the folder and the member names go
    // through path conversion.
    const fs::path into = root / path_from_utf8("Zielordner – Émberhöllow 日本");
    build_zip(archive, {
                           {"Données/Ünïcödé.MPQ", "mpq"},
                           {"日本語.txt", "nihongo"},
                           {"Interface/AddOns/dragon \xF0\x9F\x90\x89/x.toc", "toc"},
                           {"\x81"
                            "ber.txt",
                            "cp437"}, // no UTF-8 flag and not UTF-8: read as code page 437
                       });
    safe_extract_zip(archive, into);
    const std::map<QString, std::string> expected{
        {QString::fromUtf8("Données/Ünïcödé.MPQ"), "mpq"},
        {QString::fromUtf8("日本語.txt"), "nihongo"},
        {QString::fromUtf8("Interface/AddOns/dragon \xF0\x9F\x90\x89/x.toc"), "toc"},
        {QString::fromUtf8("über.txt"), "cp437"},
    };
    EXPECT_EQ(files_by_name(into), expected);
}

TEST_F(ZipExtractTest, NamesThatDifferOnlyInCaseAreOneFileWhenCaseIsIgnored)
{
    // Big enough for two writers; the case variants sit on both sides of the big member.
    const std::string big(9 * 1048576, 'b');
    // Case variants of Data/X.MPQ come before and after the 9 MiB member, so with two writers they
    // may fall to different threads.
    const std::vector<ZipMember> members{
        {"Data/X.MPQ", std::string(2 * 1048576, '1')},
        {"big.bin", big},
        {"data/x.mpq", std::string(3 * 1048576, '2')},
        {"DATA/x.MPQ", "third"},
        {"Wow.exe", "MZ old"},
        {"WOW.EXE", "MZ new"},
    };
    build_zip(archive, members);

    // true folds case: the name comes from the first member and the bytes from the last.
    // Data/X.MPQ therefore holds "third", and Wow.exe holds "MZ new".
    safe_extract_zip(archive, dest, nullptr, true);
    const std::map<QString, std::string> folded{
        {"Data/X.MPQ", "third"},
        {"Wow.exe", "MZ new"},
        {"big.bin", big},
        {"existing.txt", "keep me"},
    };
    EXPECT_EQ(files_by_name(dest), folded);

    if (file_names_ignore_case())
        return; // the file system itself folds the names below
    const fs::path exact_dest = root / "exact";
    // Without folding, every member is its own file; exact_dest is new, so existing.txt is absent.
    safe_extract_zip(archive, exact_dest, nullptr, false);
    std::map<QString, std::string> exact;
    for (const ZipMember& member : members)
        exact[QString::fromStdString(member.name)] = member.bytes;
    EXPECT_EQ(files_by_name(exact_dest), exact);
}
