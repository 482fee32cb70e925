/*
 * Checks the ZIP central-directory reader. directory_of, or the lower-level pair
 * locate_zip_directory then read_zip_directory, turns archive bytes into a ZipDirectory of
 * entries, offsets and end-record bytes. Archives come from raw_zip, which builds plain or ZIP64
 * layouts, stubs and comments byte by byte. Malformed ends must throw LauncherError. Archives that
 * parse but cannot be unpacked as a stream are reported as text by why_not_streamable, which is
 * empty when streaming is possible.
 */
#include "launcher_error.h"
#include "zip_builder.h"
#include "zip_directory.h"

#include <gtest/gtest.h>

#include <string>

TEST(ZipDirectory, ReadsPlainAndZip64Directories)
{
    // By the checks below, a.txt is deflated (method 8) and b.bin comes out stored (method 0) with
    // the data-descriptor flag 0x0008 set.
    const std::vector<RawMember> members = {
        {"top/", ""}, {"top/a.txt", std::string(3000, 'a')}, {"top/b.bin", "stored", false, true}};
    // The same members must give the same entries whether the end records are classic or ZIP64.
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "plain");
        RawZipOptions options;
        options.zip64 = zip64;
        options.stub = "MZ-stub";
        const std::string archive = raw_zip(members, options);
        const ZipDirectory directory = directory_of(archive);
        ASSERT_EQ(directory.entries.size(), 3u);
        EXPECT_EQ(directory.archive_size, archive.size());
        // end_bytes holds everything from the directory's start to the end of the file, the
        // directory and the end records alike.
        EXPECT_EQ(directory.end_bytes, archive.substr(directory.offset));
        // Offsets are absolute in the file: the first local header begins right after the stub, so
        // the stub's length is its offset.
        EXPECT_EQ(directory.entries[0].local_offset, options.stub.size());
        EXPECT_EQ(directory.entries[1].name, "top/a.txt");
        EXPECT_EQ(directory.entries[1].size, 3000u);
        EXPECT_EQ(directory.entries[1].method, 8);
        EXPECT_LT(directory.entries[1].compressed_size, 3000u);
        EXPECT_EQ(directory.entries[2].method, 0);
        EXPECT_EQ(directory.entries[2].flags & 0x0008, 0x0008);
        // A local header signature at the recorded offset shows the offset is exact, not merely in
        // range.
        EXPECT_EQ(archive.compare(directory.entries[2].local_offset, 4, "PK\x03\x04"), 0);
        // Sizes are the uncompressed ones: 0 for the folder + 3000 + 6 for "stored" = 3006.
        EXPECT_EQ(directory.unpacked_size(), 3006u);
        EXPECT_EQ(directory.why_not_streamable(), "");
    }
}

// A comment longer than the directory pushes the directory out of the first read; the second read reaches it.
TEST(ZipDirectory, LocatesADirectoryBeforeTheTail)
{
    RawZipOptions options;
    // 65535 is the largest comment a two-byte length field allows.
    options.comment = std::string(65535, 'c');
    options.zip64 = true;
    std::vector<RawMember> members;
    for (int i = 0; i < 200; ++i)
        members.push_back({"file-" + std::to_string(i) + ".txt", std::to_string(i)});
    const std::string archive = raw_zip(members, options);
    const std::uint64_t tail_offset = archive.size() - ZIP_TAIL_READ;
    // The tail is handed over with its absolute position and the file size, so the returned offset
    // is absolute in the file.
    const std::uint64_t offset =
        locate_zip_directory(std::string_view(archive).substr(tail_offset), tail_offset, archive.size());
    EXPECT_LT(offset, tail_offset);
    // This is the second read: the bytes from the located offset to the end of the file.
    const ZipDirectory directory = read_zip_directory(archive.substr(offset), offset, archive.size());
    EXPECT_EQ(directory.entries.size(), 200u);
    EXPECT_EQ(directory.entries[199].name, "file-199.txt");
}

TEST(ZipDirectory, MalformedEndsAreRefused)
{
    const std::string good = raw_zip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // With no comment, the end record is the last 22 bytes. Its fields are addressed from here: +8
    // for the entry counts, +12 for the directory size and +16 for the directory offset.
    const std::size_t end = good.size() - 22;
    // Overwrites in place, keeping the length, so every other field stays where the reader expects
    // it.
    auto patched = [&](std::size_t at, const std::string& bytes) {
        std::string out = good;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    struct Case {
        const char* name;
        std::string archive;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not a zip", std::string(100, 'x')},
        {"end record cut", good.substr(0, good.size() - 1)},
        {"huge entry count", patched(end + 8, "\xff\xff\xff\xff")},
        {"directory offset beyond", patched(end + 16, "\xff\xff\xff\x7f")},
        {"directory size too big", patched(end + 12, "\xff\xff\x00\x00")},
        {"entry signature broken", patched(good.find("PK\x01\x02"), "PK\x01\x09")},
        {"name length beyond", patched(good.find("PK\x01\x02") + 28, "\xff\xff")},
        {"zip64 locator to nowhere",
         [&] {
             std::string out = good.substr(0, end);
             out += std::string("PK\x06\x07\x00\x00\x00\x00", 8) + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) +
                    std::string("\x01\x00\x00\x00", 4);
             return out + good.substr(end);
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clamping the tail to the archive size lets the empty and short cases be read at all.
        // Clamping the offset before substr keeps an offset past the end from throwing
        // std::out_of_range, which is not a LauncherError and would fail the expectation.
        EXPECT_THROW(
            {
                const std::size_t tail = std::min(c.archive.size(), ZIP_TAIL_READ);
                const std::uint64_t at = c.archive.size() - tail;
                const std::uint64_t offset =
                    locate_zip_directory(std::string_view(c.archive).substr(at), at, c.archive.size());
                read_zip_directory(c.archive.substr(std::min<std::uint64_t>(offset, c.archive.size())), offset,
                                   c.archive.size());
            },
            LauncherError);
    }
}

TEST(ZipDirectory, NamesWhatCannotStream)
{
    struct Case {
        const char* name;
        std::string archive;
        std::string reason_part;
    };
    std::string encrypted = raw_zip({{"a.txt", "alpha"}});
    // Byte 8 of a central header is the low byte of the flags, where bit 0 marks the member
    // encrypted.
    encrypted[encrypted.find("PK\x01\x02") + 8] = 0x01;
    std::string bzip2 = raw_zip({{"a.txt", "alpha", false}});
    // Byte 10 is the method field; 12 is bzip2's method number.
    bzip2[bzip2.find("PK\x01\x02") + 10] = 12;
    std::string overlap = raw_zip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // +42 is the local-header offset. rfind picks b.txt's entry, and setting the low byte to 4
    // moves its claimed start back into a.txt's bytes.
    overlap[overlap.rfind("PK\x01\x02") + 42] = 0x04;
    std::string spanned = raw_zip({{"a.txt", "alpha"}});
    // +4 in the end record is the number of this disk, so 1 claims an archive spread over several
    // disks.
    spanned[spanned.size() - 22 + 4] = 1;
    const Case cases[] = {
        {"encrypted", encrypted, "encrypted"},
        {"other method", bzip2, "method 12"},
        {"not UTF-8 without the flag", raw_zip({{"caf\xe9.txt", "x"}}), "not UTF-8"},
        {"overlapping data", overlap, "overlaps"},
        {"several disks", spanned, "several disks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads from the first central header directly, so these cases depend on
        // read_zip_directory alone.
        const ZipDirectory directory = read_zip_directory(c.archive.substr(c.archive.find("PK\x01\x02")),
                                                          c.archive.find("PK\x01\x02"), c.archive.size());
        EXPECT_NE(directory.why_not_streamable().find(c.reason_part), std::string::npos)
            << directory.why_not_streamable();
    }
    // The same name written as valid UTF-8 is accepted without the flag.
    EXPECT_EQ(directory_of(raw_zip({{"caf\xc3\xa9.txt", "x"}})).why_not_streamable(), "");
}
