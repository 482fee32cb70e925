/*
 * Tests unpack_members_from_file, which reads chosen members from a zip file and stages them into
 * a FileCommit. SetUp writes a raw zip with a stub before its members and puts old a.txt and c.txt
 * in the client folder. member(i) takes entry i's offset and expected fields from the archive's
 * directory and adds the room up to the next member. One test checks that only the chosen members
 * arrive, and only at commit; the other checks that a bad checksum or a stop changes nothing.
 */
#include "file_commit.h"
#include "launcher_error.h"
#include "stop_request.h"
#include "test_home.h"
#include "zip_builder.h"
#include "zip_extract.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class MembersFromFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Descriptors make the reader take the room up to the next member, not just the data.
        members_ = {{"a.txt", std::string(3000, 'a'), true, true},
                    {"Data/b.bin", noise(5000, 1), false},
                    {"c.txt", "gamma", true, true}};
        RawZipOptions options;
        options.stub = "stub";
        archive_bytes_ = raw_zip(members_, options);
        write_bytes(archive_, archive_bytes_);
        write_bytes(root() / "a.txt", "old a");
        write_bytes(root() / "c.txt", "old c");
    }

    fs::path root() const { return home_.path("client"); }

    // Entry i of the archive as the directory tells it, read within the room up to the next member.
    MemberInFile member(std::size_t i) const
    {
        const ZipDirectory directory = directory_of(archive_bytes_);
        const ZipDirectoryEntry& entry = directory.entries[i];
        // For the last entry the room runs to the directory's offset. For entry 0 it runs to entry
        // 1's local header, so the header, the data and any descriptor all fit.
        const std::uint64_t next =
            i + 1 < directory.entries.size() ? directory.entries[i + 1].local_offset : directory.offset;
        ExpectedMember expected = expected_member(entry);
        expected.room = next - entry.local_offset;
        return {entry.local_offset, expected, root() / members_[i].name};
    }

    TestHome home_;
    fs::path archive_ = home_.path("archive.zip");
    std::vector<RawMember> members_;
    std::string archive_bytes_;
};

TEST_F(MembersFromFileTest, OnlyTheChosenMembersAreWrittenAndTogether)
{
    {
        FileCommit commit(root());
        // Members are passed out of archive order; a.txt is not asked for and must keep its old
        // bytes.
        unpack_members_from_file(archive_, {member(2), member(1)}, "its directory", nullptr, commit);
        EXPECT_EQ(read_bytes(root() / "c.txt"), "old c"); // staged, not yet in place
        commit.commit();
    }
    std::map<std::string, std::string> files = snapshot(root());
    // The snapshot lists the Data folder itself, which the expected map leaves out.
    files.erase("Data");
    const std::map<std::string, std::string> expected = {
        {"a.txt", "old a"}, {"Data/b.bin", members_[1].bytes}, {"c.txt", "gamma"}};
    EXPECT_EQ(files, expected);
}

TEST_F(MembersFromFileTest, AMemberThatDisagreesOrAStopLeavesTheFolderAsItWas)
{
    const std::map<std::string, std::string> before = snapshot(root());
    MemberInFile damaged = member(2);
    // Flipping the lowest CRC bit makes the expected checksum disagree with the data.
    damaged.expected.crc32 ^= 1;
    // The flag is already set, so the second round stops at once, while the first round fails on
    // the damaged member.
    StopFlag stopped{true};
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        FileCommit commit(root());
        const std::vector<MemberInFile> members = {member(0), stop ? member(2) : damaged};
        EXPECT_THROW(unpack_members_from_file(archive_, members, "its directory", stop ? &stopped : nullptr, commit),
                     LauncherError);
    }
    // Neither commit was committed, so the folder must match its state before both rounds.
    EXPECT_EQ(snapshot(root()), before);
}

} // namespace
