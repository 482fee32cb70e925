/*
 * Tests fetch_members, which fetches chosen members of a zip archive over HTTP ranges from a
 * RangeServer and commits them under a root. publish() builds an archive with raw_zip and an index
 * from its central directory. With full_index it adds exact lengths and SHA-256 digests; otherwise
 * only what the directory tells. to_fetch pairs an index entry with its target file. The tests
 * cover merging neighbouring members into one request, If-Range validators, directory-only
 * indexes, servers that ignore ranges and mismatches that must leave targets untouched. They also
 * cover a changing archive, a cut response, a killed process and a stop flag, where a later fetch
 * keeps what was already checked.
 */
#include "file_commit.h"
#include "launcher_error.h"
#include "member_fetch.h"
#include "path_text.h"
#include "range_server.h"
#include "sha256.h"
#include "test_home.h"
#include "zip_builder.h"
#include "zip_format.h"

#include <gtest/gtest.h>

#include <zlib.h>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Appends lines tagged with the running length so no two lines repeat, then trims to exactly size
// bytes. For example, size 10 with "a" builds "a 0\na 4\na 8\n" and keeps "a 0\na 4\na ".
std::string text(std::size_t size, const std::string& word)
{
    std::string bytes;
    while (bytes.size() < size)
        bytes += word + " " + std::to_string(bytes.size()) + "\n";
    return bytes.substr(0, size);
}

std::string sha_of(const std::string& bytes)
{
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.hex_digest();
}

// An archive as served, and the index its publisher would write (or only what its directory tells).
struct Published {
    std::string archive;
    std::map<std::string, IndexedMember> members;
};

// The loop reads directory entry i for input member i, so the archive's directory order must match
// the input order.
Published publish(const std::vector<RawMember>& members, const RawZipOptions& options = {}, bool full_index = true)
{
    Published published{raw_zip(members, options), {}};
    const ZipDirectory directory = directory_of(published.archive);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipDirectoryEntry& entry = directory.entries[i];
        IndexedMember member = index_from_directory(directory).members[i];
        if (full_index) {
            member.length_exact = true;
            const std::size_t at = entry.local_offset;
            member.sha256 = sha_of(members[i].bytes);
            // A member's exact span is the fixed local header, plus the name and extra-field
            // lengths stored at offsets 26 and 28 of that header, plus its compressed size. With a
            // 30-byte header, a 5-byte name, no extra field and 100 compressed bytes, the span is
            // 135.
            member.length = zip_format::LOCAL_HEADER_SIZE + zip_format::le(published.archive, at + 26, 2) +
                            zip_format::le(published.archive, at + 28, 2) + entry.compressed_size;
        }
        // Keyed by archive name so tests can look members up by the name they published.
        published.members[entry.name] = member;
    }
    return published;
}

class MemberFetchTest : public ::testing::Test {
protected:
    fs::path root() const { return home_.path("client"); }

    MemberToFetch to_fetch(const Published& published, const std::string& name) const
    {
        // The target is the member's UTF-8 name joined onto root(), so "Data/x" lands in
        // root()/Data/x.
        return {published.members.at(name), root() / path_from_utf8(name)};
    }

    void write(const std::map<std::string, std::string>& files) const
    {
        for (const auto& [name, bytes] : files)
            write_bytes(root() / path_from_utf8(name), bytes);
    }

    MemberFetchOptions options() const
    {
        MemberFetchOptions options;
        options.timeouts.connect = std::chrono::milliseconds(5000);
        options.timeouts.read = std::chrono::milliseconds(5000);
        options.temp_root = home_.path("temp");
        options.root = root();
        // The staging folder must exist before a fetch; several tests also check that it ends up
        // empty.
        fs::create_directories(options.temp_root);
        return options;
    }

    TestHome home_;
    LoopbackServer server_;
};

TEST_F(MemberFetchTest, StoredAndDeflatedNeighboursComeInOneRequest)
{
    const std::string exe = noise(70000, 1);
    const std::string mpq = text(200000, "common");
    const Published published =
        publish({{"Wow.exe", exe, false}, {"Data/common.MPQ", mpq, true}, {"Data/keep.txt", "keep", true}});
    RangeServer range{server_, "/client.zip", published.archive};
    // The quarantined Wow.exe must be replaced. keep.txt is not asked for and keeps its hand edit,
    // and the screenshot is outside the archive and stays.
    write({{"Wow.exe", "quarantined"}, {"Data/keep.txt", "hand-edited"}, {"Screenshots/shot.jpg", "mine"}});

    const IndexedMember& first = published.members.at("Wow.exe");
    const IndexedMember& second = published.members.at("Data/common.MPQ");
    long long last_received = 0;
    long long last_total = 0;
    MemberFetchOptions options = this->options();
    options.progress = [&](long long received, long long total) {
        last_received = received;
        last_total = total;
    };
    const FetchReport report =
        fetch_members(range.url(), {to_fetch(published, "Wow.exe"), to_fetch(published, "Data/common.MPQ")}, options);

    const std::map<std::string, std::string> expected = {
        {"Wow.exe", exe}, {"Data/common.MPQ", mpq}, {"Data/keep.txt", "hand-edited"}, {"Screenshots/shot.jpg", "mine"}};
    std::map<std::string, std::string> files = snapshot(root());
    // snapshot lists folders as entries too; they are dropped so only file contents are compared.
    files.erase("Data");
    files.erase("Screenshots");
    EXPECT_EQ(files, expected);
    const auto requests = range.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::uint64_t end = second.offset + second.length;
    // The two neighbours share one inclusive range from the first member's offset to the second
    // member's last byte. Offset 100 and an end of 5100 would give "bytes=100-5099".
    EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(first.offset) + "-" + std::to_string(end - 1));
    EXPECT_EQ(report.files_replaced, 2);
    // The count is the whole merged span. Progress reports the same figure as both received and
    // total.
    EXPECT_EQ(report.bytes_downloaded, static_cast<long long>(end - first.offset));
    EXPECT_EQ(last_received, report.bytes_downloaded);
    EXPECT_EQ(last_total, report.bytes_downloaded);
}

TEST_F(MemberFetchTest, DistantMembersTakeRequestsGuardedByTheFirstValidator)
{
    const Published published =
        publish({{"a.txt", text(5000, "a")}, {"filler.bin", noise(3 * MEMBER_MERGE_GAP, 2), false}, {"b.txt", "b"}});
    struct Case {
        const char* name;
        bool etag;
        bool last_modified;
    };
    for (const Case& row : {Case{"etag", true, true}, Case{"last-modified", false, true}}) {
        SCOPED_TRACE(row.name);
        LoopbackServer server;
        RangeServer range{server, "/client.zip", published.archive};
        range.send_validators(row.etag, row.last_modified);
        fs::remove_all(root());
        // b.txt is listed first, yet two requests are made. Only the second carries If-Range, with
        // the ETag when the server sent one and the Last-Modified date otherwise.
        fetch_members(range.url(), {to_fetch(published, "b.txt"), to_fetch(published, "a.txt")}, options());
        EXPECT_EQ(read_bytes(root() / "a.txt"), text(5000, "a"));
        EXPECT_EQ(read_bytes(root() / "b.txt"), "b");
        const auto requests = range.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].if_range, "");
        EXPECT_EQ(requests[1].if_range, row.etag ? range.etag() : range.last_modified());
    }
}

// Their length is the room up to the next member: the reader takes what is theirs, in one request and no probe.
TEST_F(MemberFetchTest, MembersKnownOnlyFromTheDirectoryAreReadInOneRequest)
{
    const std::vector<RawMember> members = {
        {"Data/one.txt", text(3000, "one")}, {"two.bin", noise(4000, 3), false}, {"empty.txt", ""}};
    struct Case {
        const char* name;
        bool zip64;
        bool descriptor;
    };
    for (const Case& row : {Case{"plain", false, false}, Case{"zip64", true, false}, Case{"descriptors", false, true},
                            Case{"zip64 descriptors", true, true}}) {
        SCOPED_TRACE(row.name);
        std::vector<RawMember> shaped = members;
        for (RawMember& member : shaped)
            member.descriptor = row.descriptor;
        RawZipOptions zip_options;
        zip_options.zip64 = row.zip64;
        // The stub puts bytes before the first local header, so every offset is shifted away from
        // zero.
        zip_options.stub = "stub";
        // Without a full index each length comes only from the directory, which is the room up to
        // the next member.
        const Published published = publish(shaped, zip_options, false);
        LoopbackServer server;
        RangeServer range{server, "/client.zip", published.archive};
        fs::remove_all(root());
        write({{"two.bin", "damaged"}});
        const FetchReport report = fetch_members(
            range.url(),
            {to_fetch(published, "Data/one.txt"), to_fetch(published, "two.bin"), to_fetch(published, "empty.txt")},
            options());
        EXPECT_EQ(report.files_replaced, 3);
        EXPECT_EQ(read_bytes(root() / "Data" / "one.txt"), members[0].bytes);
        EXPECT_EQ(read_bytes(root() / "two.bin"), members[1].bytes);
        EXPECT_TRUE(fs::exists(root() / "empty.txt"));
        EXPECT_EQ(read_bytes(root() / "empty.txt"), "");
        // One request for all three, in every combination of zip64 and data descriptors.
        EXPECT_EQ(range.requests().size(), 1u);
    }
}

TEST_F(MemberFetchTest, RangeRefusedDownloadsTheArchiveOnceAndWritesOnlyItsMembers)
{
    const std::string wanted = text(40000, "wanted");
    const Published published = publish({{"a.txt", "alpha"}, {"Data/wanted.dll", wanted}, {"c.txt", "gamma"}});
    struct Case {
        const char* name;
        std::string archive_sha256;
        bool succeeds;
    };
    for (const Case& row :
         {Case{"archive as indexed", sha_of(published.archive), true}, Case{"archive hash unknown", "", true},
          Case{"archive not the indexed one", sha_of("other"), false}}) {
        SCOPED_TRACE(row.name);
        LoopbackServer server;
        RangeServer range{server, "/client.zip", published.archive};
        // Every request is answered with the whole archive, so members can only be cut out of a
        // full download checked against archive_size and, when given, archive_sha256.
        range.ignore_range();
        fs::remove_all(root());
        write({{"a.txt", "edited"}, {"Data/wanted.dll", "cut"}});
        MemberFetchOptions options = this->options();
        options.archive_size = published.archive.size();
        options.archive_sha256 = row.archive_sha256;
        if (row.succeeds) {
            const FetchReport report = fetch_members(range.url(), {to_fetch(published, "Data/wanted.dll")}, options);
            EXPECT_EQ(report.bytes_downloaded, static_cast<long long>(published.archive.size()));
            EXPECT_EQ(read_bytes(root() / "Data" / "wanted.dll"), wanted);
        } else {
            EXPECT_THROW(fetch_members(range.url(), {to_fetch(published, "Data/wanted.dll")}, options), LauncherError);
            EXPECT_EQ(read_bytes(root() / "Data" / "wanted.dll"), "cut");
        }
        std::map<std::string, std::string> files = snapshot(root());
        // snapshot counts the Data folder as well as the two files.
        EXPECT_EQ(files.size(), 3u); // the folder, a.txt, wanted.dll: no c.txt, no partial file
        EXPECT_EQ(files["a.txt"], "edited");
        int whole = 0;
        for (const RangeServer::Seen& seen : range.requests())
            whole += seen.range.empty() ? 1 : 0;
        // Exactly one request asked for the whole archive, and at most one ranged request came
        // before it.
        EXPECT_EQ(whole, 1);
        EXPECT_LE(range.requests().size(), 2u);
        // The downloaded archive is removed on success and on failure alike.
        EXPECT_TRUE(fs::is_empty(options.temp_root));
    }
}

// Range answered at first and ignored later, by a server that names no validator: the members the first answer
// staged were dropped with its commit, so the whole archive must bring every one of them.
TEST_F(MemberFetchTest, RangeIgnoredAfterTheFirstAnswerStillWritesEveryMember)
{
    const Published published =
        publish({{"a.txt", text(5000, "a")}, {"filler.bin", noise(3 * MEMBER_MERGE_GAP, 2), false}, {"b.txt", "b"}});
    LoopbackServer server;
    RangeServer range{server, "/client.zip", published.archive};
    range.send_validators(false, false);
    // Ranges are honoured only for the first request, and later ones get the whole archive. With
    // no validators named, the archive hash is what lets the fetch accept that download.
    range.ignore_range_from(2);
    write({{"a.txt", "old a"}, {"b.txt", "old b"}});
    MemberFetchOptions options = this->options();
    options.archive_size = published.archive.size();
    options.archive_sha256 = sha_of(published.archive);
    const FetchReport report =
        fetch_members(range.url(), {to_fetch(published, "a.txt"), to_fetch(published, "b.txt")}, options);
    EXPECT_EQ(report.files_replaced, 2);
    EXPECT_EQ(read_bytes(root() / "a.txt"), text(5000, "a"));
    EXPECT_EQ(read_bytes(root() / "b.txt"), "b");
    EXPECT_EQ(range.requests().size(), 3u); // a's range, b's range answered whole, no third try of ranges
}

// Each fault must fail the fetch and leave every target exactly as it was.
TEST_F(MemberFetchTest, BytesThatDisagreeLeaveTheTargetsAsTheyWere)
{
    const Published published = publish({{"a.txt", text(9000, "a")}, {"b.bin", noise(9000, 4), false}});
    struct Case {
        const char* name;
        std::function<void(RangeServer&)> serve;
        std::function<void(IndexedMember&)> index;
        const char* message;
    };
    // serve faults the server, and index corrupts the index entries of both members. message is a
    // substring the LauncherError must contain.
    const std::vector<Case> cases = {
        {"shifted range", [](RangeServer& range) { range.shift_ranges(7); }, nullptr, "another range"},
        {"archive changed", [&](RangeServer& range) { range.change(published.archive + "tail"); }, nullptr,
         "not the one its index describes"},
        {"wrong SHA-256", nullptr, [](IndexedMember& member) { member.sha256 = sha_of("other"); }, "SHA256 mismatch"},
        {"wrong CRC-32 without SHA-256", nullptr,
         [](IndexedMember& member) {
             // With no SHA-256 in the index, the CRC-32 is compared with the local header instead.
             member.sha256.clear();
             member.crc32 ^= 1;
         },
         "local header for a.txt does not match its index"},
        {"size too small", nullptr, [](IndexedMember& member) { member.size -= 1; }, "does not match its index"},
        {"size too large", nullptr, [](IndexedMember& member) { member.size += 1; }, "does not match its index"},
        {"wrong method", nullptr, [](IndexedMember& member) { member.method = member.method == 8 ? 0 : 8; },
         "local header"},
        {"wrong name", nullptr, [](IndexedMember& member) { member.name = "x.txt"; }, "local header"},
        {"wrong offset", nullptr, [](IndexedMember& member) { member.offset += 1; }, "local header"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LoopbackServer server;
        RangeServer range{server, "/client.zip", published.archive};
        if (row.serve)
            row.serve(range);
        fs::remove_all(root());
        const std::map<std::string, std::string> before = {{"a.txt", "old a"}, {"b.bin", "old b"}};
        write(before);
        std::vector<MemberToFetch> members = {to_fetch(published, "a.txt"), to_fetch(published, "b.bin")};
        if (row.index) {
            row.index(members[0].member);
            row.index(members[1].member);
        }
        MemberFetchOptions options = this->options();
        // Both fault paths run with the archive size known, so a changed archive is detected by
        // its size.
        options.archive_size = published.archive.size();
        try {
            fetch_members(range.url(), members, options);
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const LauncherError& error) {
            EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
        }
        // Whatever the fault, both targets keep their old contents.
        EXPECT_EQ(snapshot(root()), before);
    }
}

TEST_F(MemberFetchTest, ArchiveChangedBetweenRequestsFailsAndChangesNothing)
{
    const Published published =
        publish({{"a.txt", "new a"}, {"filler.bin", noise(2 * MEMBER_MERGE_GAP, 5), false}, {"b.txt", "new b"}});
    std::string changed = published.archive;
    // Flipping one bit keeps the size and changes the bytes, so only the validator on the second
    // request can reveal the change.
    changed[changed.size() / 2] ^= 1;
    RangeServer range{server_, "/client.zip", published.archive};
    range.change_after(1, changed);
    write({{"a.txt", "old a"}, {"b.txt", "old b"}});

    try {
        fetch_members(range.url(), {to_fetch(published, "a.txt"), to_fetch(published, "b.txt")}, options());
        ADD_FAILURE() << "the fetch succeeded";
    } catch (const LauncherError& error) {
        EXPECT_NE(std::string(error.what()).find("changed"), std::string::npos) << error.what();
    }
    // The members of one archive go in place together or not at all.
    const std::map<std::string, std::string> expected = {{"a.txt", "old a"}, {"b.txt", "old b"}};
    EXPECT_EQ(game_files(root()), expected);
    // The second request carried If-Range, which is how the change was detected.
    ASSERT_EQ(range.requests().size(), 2u);
    EXPECT_FALSE(range.requests()[1].if_range.empty());
}

TEST_F(MemberFetchTest, ACutRequestIsAskedAgainFromTheFirstMemberItDidNotBring)
{
    const std::string a = noise(300000, 8);
    const std::string b = text(200000, "b");
    const Published published = publish({{"a.bin", a, false}, {"b.txt", b}});
    const IndexedMember& first = published.members.at("a.bin");
    const IndexedMember& second = published.members.at("b.txt");
    RangeServer range{server_, "/client.zip", published.archive};
    // The first response stops 100 bytes into b.txt. The next request starts again at b.txt's
    // offset, so those 100 bytes are downloaded twice.
    range.cut(1, first.length + 100);
    write({{"a.bin", "old a"}, {"b.txt", "old b"}});

    const FetchReport report =
        fetch_members(range.url(), {to_fetch(published, "a.bin"), to_fetch(published, "b.txt")}, options());

    EXPECT_EQ(snapshot(root()), (std::map<std::string, std::string>{{"a.bin", a}, {"b.txt", b}}));
    const auto requests = range.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::uint64_t end = second.offset + second.length;
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(second.offset) + "-" + std::to_string(end - 1));
    EXPECT_FALSE(requests[1].if_range.empty());
    // The count includes the bytes of the cut response, so it is a.bin's length plus 100 plus
    // b.txt's length.
    EXPECT_EQ(report.bytes_downloaded, static_cast<long long>(first.length + 100 + second.length));
}

#ifndef _WIN32
// A launcher killed in the middle of a fetch keeps every member it checked: the next fetch asks again for no more than
// what had not arrived, and the member that was arriving.
TEST_F(MemberFetchTest, AKilledFetchLeavesTheNextOneOnlyWhatWasNotChecked)
{
    std::map<std::string, std::string> fresh;
    std::vector<RawMember> raw;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "Data/part-" + std::to_string(i) + ".MPQ";
        // Six members of 200000 noisy bytes each, so the kill lands in the middle of the data.
        fresh[name] = noise(200000, 20 + i);
        raw.push_back({name, fresh[name], false});
    }
    const Published published = publish(raw);
    std::vector<MemberToFetch> members;
    long long whole = 0;
    long long largest = 0;
    for (const auto& [name, bytes] : fresh) {
        members.push_back(to_fetch(published, name));
        whole += static_cast<long long>(published.members.at(name).length);
        largest = std::max(largest, static_cast<long long>(published.members.at(name).length));
    }
    RangeServer range{server_, "/client.zip", published.archive};
    // Sixty percent of the summed member lengths, for example 600 of 1000.
    const long long kill_at = whole * 6 / 10;
    MemberFetchOptions options = this->options();
    // SIGKILL lets no destructor or catch block run, so whatever the fetch left on disk stays as
    // it was at that moment.
    options.progress = [kill_at](long long received, long long) {
        if (received >= kill_at)
            std::raise(SIGKILL);
    };

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            fetch_members(range.url(), members, options);
        } catch (...) {
        }
        // Only reached if the fetch returned; the status check below rejects that.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the fetch was not killed";
    // The killed launcher's staging folder is the next start's to clear (finish_interrupted_commits).
    const auto files_of = [this] {
        std::map<std::string, std::string> files = game_files(root());
        std::erase_if(files, [](const auto& file) {
            // Folders and staging entries are ignored. No target file may be in place after the
            // kill.
            return file.second == "<dir>" || file.first.rfind(FileCommit::STAGING_PREFIX, 0) == 0;
        });
        return files;
    };
    EXPECT_EQ(files_of().size(), 0u);

    const FetchReport again = fetch_members(range.url(), members, this->options());
    EXPECT_TRUE(files_of() == fresh) << "the files are not the published ones";
    EXPECT_GT(again.bytes_kept, 0);
    // The second fetch downloads at most the remaining 40 percent plus one whole member that was
    // in flight.
    EXPECT_LE(again.bytes_downloaded, whole - kill_at + largest);
}
#endif

TEST_F(MemberFetchTest, AStopLeavesEveryFileAsItWasAndTheNextFetchTakesOnlyWhatWasNotChecked)
{
    const std::map<std::string, std::string> fresh = {
        {"a.bin", noise(600000, 6)}, {"b.txt", text(300000, "b")}, {"c.txt", text(1000, "c")}};
    // The filler separates c.txt from the first two, so a.bin and b.txt share one request and
    // c.txt takes another.
    const Published published = publish({{"a.bin", fresh.at("a.bin"), false},
                                         {"b.txt", fresh.at("b.txt")},
                                         {"filler.bin", noise(2 * MEMBER_MERGE_GAP, 7), false},
                                         {"c.txt", fresh.at("c.txt")}});
    const std::map<std::string, std::string> old = {{"a.bin", "old a"}, {"b.txt", "old b"}, {"c.txt", "old c"}};
    const std::vector<MemberToFetch> members = {to_fetch(published, "a.bin"), to_fetch(published, "b.txt"),
                                                to_fetch(published, "c.txt")};
    const IndexedMember& a = published.members.at("a.bin");
    const IndexedMember& b = published.members.at("b.txt");
    const auto first_span = static_cast<long long>(b.offset + b.length - a.offset);
    const long long whole = first_span + static_cast<long long>(published.members.at("c.txt").length);
    // Stops after the first byte, inside a.bin, inside b.txt, and at the end of the first request.
    for (const long long stop_after : {1LL, 200000LL, 650000LL, first_span}) {
        SCOPED_TRACE(stop_after);
        LoopbackServer server;
        RangeServer range{server, "/client.zip", published.archive};
        fs::remove_all(root());
        write(old);
        StopFlag stop{false};
        long long received_before_stop = 0;
        MemberFetchOptions options = this->options();
        // The progress callback raises the flag that the fetch watches through its timeouts.
        options.timeouts.stop = &stop;
        options.progress = [&](long long received, long long) {
            received_before_stop = received;
            if (received >= stop_after)
                stop = true;
        };
        EXPECT_THROW(fetch_members(range.url(), members, options), JobStopped);
        // A stop throws JobStopped and commits nothing, even for members already checked.
        EXPECT_EQ(game_files(root()), old);

        // Every member checked before the stop is kept: at most the one in flight comes again, also when the
        // server is now reached by another address (the LAN route, then the Tailscale one).
        LoopbackServer other_route;
        RangeServer moved{other_route, "/client.zip", published.archive};
        // A new server at another address serves the same archive. Members checked before the stop
        // are still kept, so that check does not depend on the URL.
        const FetchReport again = fetch_members(moved.url(), members, this->options());
        EXPECT_EQ(snapshot(root()), fresh);
        // Across both runs, no more than one a.bin length is fetched twice.
        EXPECT_LE(received_before_stop + again.bytes_downloaded - whole, static_cast<long long>(a.length));
        // Something is kept exactly when the first run got past a.bin's whole length before the
        // stop.
        EXPECT_EQ(again.bytes_kept > 0, received_before_stop >= static_cast<long long>(a.length));
    }
}

} // namespace
