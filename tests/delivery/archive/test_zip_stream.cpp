/*
 * Tests StreamedArchive, a TransferSink that unpacks a ZIP while its bytes arrive, checking them
 * against a ZipDirectory read beforehand. A sink is built from the directory and the destination
 * and fed blocks through write. finish then checks the stream's end, and move_into_place swaps the
 * staged files in. restart discards what was staged so the stream can be fed again from its first
 * byte. Results are compared with safe_extract_zip's output in a reference folder. Any refused,
 * stopped or failing stream must leave the destination's snapshot as it was, with no staging
 * folder behind.
 */
#include "failure_of.h"
#include "launcher_error.h"
#include "path_text.h"
#include "stop_request.h"
#include "streamed_archive.h"
#include "test_home.h"
#include "thread_start.h"
#include "transfer_sink.h"
#include "zip_builder.h"
#include "zip_directory.h"
#include "zip_extract.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <map>
#include <optional>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

void feed(TransferSink& sink, const std::string& bytes, std::size_t block)
{
    // The last block is shorter: 10 bytes in blocks of 4 go as 4, 4, 2.
    for (std::size_t at = 0; at < bytes.size(); at += block)
        sink.write(bytes.data() + at, std::min(block, bytes.size() - at));
}

std::string pseudo_random(std::size_t size)
{
    // The same multiplicative pattern as the extraction tests, so deflate gains little on it.
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 2654435761u) >> 13);
    return out;
}

// The exception the stream ends with: its kind and message.
struct Outcome {
    std::string kind;
    std::string message;
};

Outcome stream_into(const ZipDirectory& directory, const std::string& bytes, const fs::path& dest, std::size_t block,
                    const StopFlag* stop = nullptr)
{
    // The sink lives inside the try block, so it is destroyed, with whatever its destructor cleans
    // up, before any handler runs and before the caller checks the folder.
    try {
        StreamedArchive sink(directory, dest, stop, false);
        feed(sink, bytes, block);
        sink.finish();
        sink.move_into_place();
    } catch (const TransferRefused& error) {
        return {"refused", error.what()};
    } catch (const JobStopped& error) {
        return {"stopped", error.what()};
    } catch (const LauncherError& error) {
        return {"error", error.what()};
    }
    return {"ok", ""};
}

class ZipStreamTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    fs::path root = to_path(tmp.path());
    fs::path dest = root / "install";
    fs::path reference = root / "reference";
    fs::path archive = root / "archive.zip";

    void SetUp() override
    {
        // Both folders start with the same old file, so streaming and file extraction begin from
        // the same state.
        write_bytes(dest / "existing.txt", "old");
        write_bytes(reference / "existing.txt", "old");
    }

    std::string built(const std::vector<ZipMember>& members)
    {
        // Writes the archive file as well, so safe_extract_zip can read it to build the reference.
        build_zip(archive, members);
        return read_bytes(archive);
    }

    bool staging_left() const
    {
        // Searches only the destination's top level, by the staging name prefix.
        for (const auto& entry : fs::directory_iterator(dest))
            if (to_qstring(entry.path().filename()).startsWith(StreamedArchive::STAGING_PREFIX))
                return true;
        return false;
    }
};

} // namespace

TEST_F(ZipStreamTest, UnpacksExactlyWhatFileExtractionUnpacksInAnyBlockSize)
{
    const std::vector<ZipMember> members = {
        {"Client/", ""},
        {"Client/Data/", ""},
        {"Client/Data/common.MPQ", std::string(120000, 'm')},
        {"Client/Data/noise.bin", pseudo_random(70000)},
        {"Client/stored.txt", "stored bytes", ZipMember::Kind::file, true},
        {"Client/empty.txt", ""},
        {"Client/empty-stored.txt", "", ZipMember::Kind::file, true},
        {"Client/empty-folder/", ""},
        {"Client/Wow.exe", "MZ client"},
        {"Client/Donn\xc3\xa9"
         "es/\xc3\xa9t\xc3\xa9.txt",
         "utf-8"},
        {"existing.txt", "replaced"},
        {"dup.txt", "first"},
        {"dup.txt", "second"},
    };
    // Raw members cover data descriptors with and without their signature, a stored member with a
    // descriptor, and a non-ASCII name.
    std::vector<RawMember> raw = {
        {"top/", ""},
        {"top/signed-descriptor.txt", std::string(5000, 'd'), true, true, true},
        {"top/bare-descriptor.txt", "no signature", true, true, false},
        {"top/stored-descriptor.txt", "stored", false, true},
        {"top/plain.txt", "plain"},
        {"top/Wow.exe", "MZ"},
        {"top/\xe2\x98\x83.txt", "snowman", true, false, true, true},
    };
    RawZipOptions zip64;
    zip64.zip64 = true;
    RawZipOptions stub;
    // A shell stub before the archive shifts every offset, and the comment adds bytes after the
    // end record.
    stub.stub = "#!/bin/sh\nexit 0\n";
    stub.comment = "a comment";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"libzip archive", built(members)},
        {"data descriptors", raw_zip(raw)},
        {"zip64 with data descriptors", raw_zip(raw, zip64)},
        {"prepended stub", raw_zip(raw, stub)},
    };
    for (const Case& c : cases) {
        write_bytes(archive, c.bytes);
        // The reference is rebuilt for each case from the same old file, as dest is for each block
        // size.
        fs::remove_all(reference);
        write_bytes(reference / "existing.txt", "old");
        safe_extract_zip(archive, reference, nullptr, false);
        const auto expected = snapshot(reference);
        const ZipDirectory directory = directory_of(c.bytes);
        ASSERT_EQ(directory.why_not_streamable(), "") << c.name;
        // Blocks of 1 and 7 split every header and field across writes, and the whole size arrives
        // as a single write.
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4093}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            fs::remove_all(dest);
            write_bytes(dest / "existing.txt", "old");
            const Outcome outcome = stream_into(directory, c.bytes, dest, block);
            // Joining kind and message gives "ok" only for success with no message, and shows the
            // message otherwise.
            EXPECT_EQ(outcome.kind + outcome.message, "ok");
            EXPECT_EQ(snapshot(dest), expected);
        }
    }
}

TEST_F(ZipStreamTest, MembersNamingOneFileByCaseAreWrittenOnceWithTheLastBytes)
{
    const std::string bytes = built({{"Data/Patch.MPQ", "first"}, {"data/patch.mpq", "second"}, {"WOW.EXE", "MZ"}});
    // true folds case in both the reference and the sink.
    safe_extract_zip(archive, reference, nullptr, true);
    {
        StreamedArchive sink(directory_of(bytes), dest, nullptr, true);
        feed(sink, bytes, 3);
        sink.finish();
        sink.move_into_place();
    }
    EXPECT_EQ(snapshot(dest), snapshot(reference));
    // The first spelling names the file, and the last member's bytes fill it.
    EXPECT_EQ(read_bytes(dest / "Data" / "Patch.MPQ"), "second");
}

TEST_F(ZipStreamTest, RestartDiscardsWhatWasStagedAndTheWholeStreamCountsAgain)
{
    const std::string bytes = built({{"a.txt", pseudo_random(50000)}, {"b/c.txt", std::string(90000, 'c')}});
    safe_extract_zip(archive, reference, nullptr, false);
    std::string damaged = bytes;
    // One flipped byte mid-stream; its refusal is swallowed wherever it comes, since only the
    // later recovery is checked.
    damaged[damaged.size() / 2] ^= 0x55;
    {
        StreamedArchive sink(directory_of(bytes), dest, nullptr, false);
        feed(sink, bytes.substr(0, bytes.size() * 3 / 5), 4096);
        // Restarts after 3/5 of the good stream, so the next feed begins at byte 0 again.
        sink.restart();
        try {
            feed(sink, damaged, 1000);
            sink.finish();
        } catch (const TransferRefused&) {
        }
        sink.restart();
        // A third pass with a new block size must give exactly the reference, so nothing staged by
        // the earlier passes survives.
        feed(sink, bytes, 999);
        sink.finish();
        sink.move_into_place();
    }
    EXPECT_EQ(snapshot(dest), snapshot(reference));
}

TEST_F(ZipStreamTest, LiesAreRefusedAndLeaveTheDestinationAsItWas)
{
    write_bytes(dest / "Data" / "kept.MPQ", "kept");
    std::vector<RawMember> members = {
        {"Data/", ""},
        {"Data/a.MPQ", std::string(20000, 'a')},
        {"Data/stored.txt", "stored member", false},
        {"Data/descriptor.txt", "described after", true, true},
    };
    RawZipOptions options;
    options.comment = "end";
    const std::string good = raw_zip(members, options);
    const ZipDirectory directory = directory_of(good);
    // Searching from 1 skips the first local header (Data/) and finds a.MPQ's; the next one after
    // it is stored.txt's.
    const std::size_t second = good.find("PK\x03\x04", 1);
    const std::size_t stored_header = good.find("PK\x03\x04", second + 1);
    // A local header is 30 bytes before its name; with no extra field, the data starts right after
    // the name.
    const std::size_t stored_data = stored_header + 30 + std::string("Data/stored.txt").size();
    // The first data descriptor's signature; its CRC follows at +4.
    const std::size_t descriptor = good.find("PK\x07\x08");
    auto patched = [&](std::size_t at, char value) {
        std::string out = good;
        out[at] = value;
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Offsets follow the local header layout. The name is at +30, so +35 is the 'a' in Data/a.MPQ.
    // The method is at +8, the CRC at +14 and the uncompressed size at +22. +44 is four bytes into
    // the deflated data after the 10-byte name. The last case changes the final comment byte, so
    // the stream's end no longer matches the end bytes the directory recorded.
    const Case cases[] = {
        {"local name differs", patched(second + 30 + 5, 'b')},
        {"local method differs", patched(second + 8, 0)},
        {"local CRC differs", patched(second + 14, static_cast<char>(good[second + 14] ^ 1))},
        {"local size differs", patched(second + 22, static_cast<char>(good[second + 22] + 1))},
        {"local signature broken", patched(second + 2, 9)},
        {"stored data corrupted", patched(stored_data + 3, 'X')},
        {"deflated data corrupted", patched(second + 30 + 10 + 4, static_cast<char>(good[second + 44] ^ 0x40))},
        {"descriptor CRC differs", patched(descriptor + 4, static_cast<char>(good[descriptor + 4] ^ 1))},
        {"truncated", good.substr(0, good.size() - 10)},
        {"cut inside a member", good.substr(0, stored_data + 2)},
        {"trailing bytes", good + "x"},
        {"end differs from the directory read before", patched(good.size() - 1, 'x')},
    };
    const auto before = snapshot(dest);
    for (const Case& c : cases) {
        for (const std::size_t block : {std::size_t{7}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            // Every case is checked against the good archive's directory, as a download is checked
            // against a directory read earlier.
            const Outcome outcome = stream_into(directory, c.bytes, dest, block);
            EXPECT_EQ(outcome.kind, "refused") << outcome.message;
            EXPECT_EQ(snapshot(dest), before);
            EXPECT_FALSE(staging_left());
        }
    }
    // The good stream still succeeds afterwards, so the refusals left nothing in the way.
    EXPECT_EQ(stream_into(directory, good, dest, 7).kind, "ok");
}

TEST_F(ZipStreamTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        ZipMember bad;
    };
    const Case cases[] = {
        {{"../evil.txt", "evil"}},
        {{"sub/../../evil.txt", "evil"}},
        {{"/tmp/eh-stream-evil.txt", "evil"}},
        {{"C:/evil.txt", "evil"}},
        {{"link", "/etc", ZipMember::Kind::symlink}},
        {{"x/..", "evil"}},
        {{".", "evil"}},
        {{"esca\xC0\xAD"
          "ed.txt",
          "evil"}},
    };
    // A missing destination must not be created when names are refused.
    const fs::path missing = root / "new-install";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad.name);
        const std::string bytes = built({{"good.txt", "fine"}, c.bad});
        const auto before = snapshot(root);
        // The constructor alone refuses, before any byte is fed.
        EXPECT_EQ(failure_of([&] { StreamedArchive sink(directory_of(bytes), missing, nullptr); }),
                  "Blocked unsafe zip path: " + c.bad.name);
        EXPECT_EQ(failure_of([&] { StreamedArchive sink(directory_of(bytes), dest, nullptr); }),
                  "Blocked unsafe zip path: " + c.bad.name);
        EXPECT_EQ(snapshot(root), before);
        EXPECT_FALSE(fs::exists(missing));
    }
}

TEST_F(ZipStreamTest, ArchivesThatCannotStreamAreRefusedBeforeAnythingIsWritten)
{
    const std::string bytes = built({{"secret.txt", "hidden", ZipMember::Kind::file, false, true}});
    const auto before = snapshot(root);
    // Streamability is also checked in the constructor, and the reason names the encryption.
    EXPECT_NE(failure_of([&] { StreamedArchive sink(directory_of(bytes), dest, nullptr); }).find("encrypted"),
              std::string::npos);
    EXPECT_EQ(snapshot(root), before);
}

// Another staging folder may be a download ahead's, in use: removing leftovers is the job's, under the folder's lock
// (folder_lock.h). The archive's own staging goes with it.
TEST_F(ZipStreamTest, OtherStagingFoldersStayAndAMissingDestinationIsRemovedAgain)
{
    const std::string bytes = built({{"a.txt", "a"}});
    const std::string other = std::string(StreamedArchive::STAGING_PREFIX) + "other";
    write_bytes(dest / other / "0", "staged by another holder");
    {
        // Destroyed after finish without move_into_place: its own staging goes, and nothing enters
        // dest.
        StreamedArchive sink(directory_of(bytes), dest, nullptr);
        feed(sink, bytes, 5);
        sink.finish();
    }
    EXPECT_EQ(snapshot(dest),
              (std::map<std::string, std::string>{
                  {"existing.txt", "old"}, {other, "<dir>"}, {other + "/0", "staged by another holder"}}));
    const fs::path fresh = root / "fresh" / "install";
    {
        // The constructor creates the missing destination, and destruction without a commit
        // removes it again.
        StreamedArchive sink(directory_of(bytes), fresh, nullptr);
        EXPECT_TRUE(fs::is_directory(fresh));
    }
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(ZipStreamTest, StopEndsTheStreamWithinABlock)
{
    // A stored 4 MiB member: 1 MiB is fed before the stop is set, and the rest must end with the
    // stop's message.
    const std::string bytes = built({{"big.bin", pseudo_random(4 * 1048576), ZipMember::Kind::file, true}});
    StopFlag stop{false};
    StreamedArchive sink(directory_of(bytes), dest, &stop);
    feed(sink, bytes.substr(0, 1048576), 65536);
    stop = true;
    EXPECT_EQ(failure_of([&] {
                  feed(sink, bytes.substr(1048576), 65536);
                  sink.finish();
              }),
              "Stopped.");
}

TEST_F(ZipStreamTest, AThreadThatCannotStartEndsTheUnpackingWithAMessage)
{
    const std::string bytes = built({{"a.txt", "a"}});
    const auto before = snapshot(root);
    // With no thread allowed to start, the constructor fails with the message and leaves the
    // folder as it was.
    const ThreadStartLimit limit(0);
    EXPECT_EQ(failure_of([&] {
                  StreamedArchive sink(directory_of(bytes), dest, nullptr);
              }).rfind("Could not start a thread to unpack the archive: ", 0),
              0u);
    EXPECT_EQ(snapshot(root), before);
}

// The player quitting while the files go in place must not leave a mix of old and new files.
TEST_F(ZipStreamTest, AStopDuringTheSwapStillPutsEveryFileInPlace)
{
    write_bytes(dest / "Data" / "b.txt", "old b");
    const std::string bytes = built({{"existing.txt", "new"}, {"Data/b.txt", "new b"}, {"Wow.exe", "MZ"}});
    StopFlag stop{false};
    StreamedArchive sink(directory_of(bytes), dest, &stop);
    feed(sink, bytes, 4096);
    sink.finish();
    // The hook is called with each numbered step of the commit; setting stop at step 2 lands it in
    // the middle of the swap.
    FileCommit::set_step_hook([&stop](int step) {
        if (step == 2)
            stop = true;
    });
    sink.move_into_place();
    // Cleared so that later tests run without the hook.
    FileCommit::set_step_hook({});
    // The stop did happen, yet existing.txt and Data/b.txt both hold the new bytes and Wow.exe is
    // there.
    EXPECT_TRUE(stop);
    EXPECT_EQ(snapshot(dest),
              (std::map<std::string, std::string>{
                  {"existing.txt", "new"}, {"Data", "<dir>"}, {"Data/b.txt", "new b"}, {"Wow.exe", "MZ"}}));
}

#ifndef _WIN32
// A write failure is the disk's, not the archive's: it ends the download with the disk's message, as a
// failed extraction does, the same however far the download has got.
TEST_F(ZipStreamTest, AWriteFailureEndsTheDownloadWithTheDisksMessageAndARestartRecovers)
{
    // 1 MiB of one byte deflates small, yet its unpacked file passes the 64 KiB limit set below.
    const std::string bytes = built({{"big.bin", std::string(1048576, 'b')}});
    const ZipDirectory directory = directory_of(bytes);
    StreamedArchive sink(directory, dest, nullptr, false);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 65536;
    // The per-process file size limit is lowered after the sink is made, so the staging writes hit
    // it.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Outcome outcome;
    try {
        feed(sink, bytes, 8192);
        sink.finish();
        outcome = {"ok", ""};
    } catch (const StagingWriteFailed& error) {
        outcome = {"write failed", error.what()};
    } catch (const LauncherError& error) {
        outcome = {"other", error.what()};
    }
    // The limit and the signal are restored before any check, so the restart and later tests write
    // freely.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(outcome.kind, "write failed");
    EXPECT_EQ(outcome.message.rfind("Cannot write ", 0), 0u) << outcome.message;
    // After restart, the same sink unpacks the whole stream.
    sink.restart();
    feed(sink, bytes, 8192);
    sink.finish();
    sink.move_into_place();
    EXPECT_EQ(read_bytes(dest / "big.bin"), std::string(1048576, 'b'));
}
#endif
