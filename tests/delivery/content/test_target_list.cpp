/*
 * Tests the target list, the JSON document naming a release's archives and, for each installed
 * file, the archive member holding it plus an optional chain of patches from older versions.
 * target_list_text writes a list with its files sorted by path, and parse_target_list reads it
 * back. The tests check a lossless and canonical round trip. Every malformed, out-of-range or
 * inconsistent document must be refused with a LauncherError starting "The target list is damaged:
 * ". Truncated or byte-flipped text must never escape as any other exception.
 */
#include "launcher_error.h"
#include "target_list.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;

// Five distinct 64-character lowercase digests, enough to tell apart the versions in the patch
// chain.
const std::string SHA_A(64, 'a');
const std::string SHA_B(64, 'b');
const std::string SHA_C(64, 'c');
const std::string SHA_D(64, 'd');
const std::string SHA_E(64, 'e');

// A stored member of `size` bytes at `offset`: its header, name and data.
IndexedMember stored(const std::string& name, std::uint64_t size, const std::string& sha256, std::uint64_t offset)
{
    IndexedMember member;
    member.name = name;
    member.size = size;
    member.sha256 = sha256;
    // An arbitrary fixed crc32; the round trip only needs it carried over unchanged.
    member.crc32 = 0x12345678;
    // Method 0 is a stored ZIP member, so compressed_size equals size.
    member.method = 0;
    member.compressed_size = size;
    member.offset = offset;
    // The 30-byte ZIP local header, then the name and the data. For example, Interface/a.lua with
    // 5 bytes gives 30 + 15 + 5 = 50.
    member.length = 30 + name.size() + size;
    return member;
}

// The client, two releases, and a file the second release patches over a patch of the first.
TargetList sample_list()
{
    TargetList list;
    list.id = "r2";
    list.archives = {
        {"/client/client.zip", 10000, SHA_D}, {"/updates/r1.zip", 5000, SHA_E}, {"/updates/r2.zip", 6000, SHA_A}};
    // big.MPQ is 300 bytes with hash C, stored at offset 0 of archive 2, the 6000-byte r2.zip.
    TargetFile big{"Data/big.MPQ", 300, SHA_C, 2, stored("Data/big.MPQ", 300, SHA_C, 0), {}};
    // The chain runs in two steps. Archive 1 turns version A of 100 bytes into B of 200 bytes,
    // then archive 2 turns B into C of 300 bytes, the file itself. Each step must end where the
    // next one starts, and the last must end at the file.
    big.patches.push_back({1, stored(".emberhollow-patches/Data/big.MPQ.zst", 20, SHA_E, 400), SHA_A, 100, SHA_B, 200});
    big.patches.push_back(
        {2, stored(".emberhollow-patches/Data/big.MPQ.zst", 25, SHA_D, 1000), SHA_B, 200, SHA_C, 300});
    // Listed out of path order, so the round trip shows that writing sorts them. Wow.exe also
    // comes from a member of another name, so a path and its member's name may differ.
    list.files = {
        {"Interface/a.lua", 5, SHA_E, 1, stored("Interface/a.lua", 5, SHA_E, 0), {}},
        {"Wow.exe", 1000, SHA_D, 0, stored("WoW-3.3.5/Wow.exe", 1000, SHA_D, 0), {}},
        big,
    };
    return list;
}

// Checks all eight member fields one by one, so a failure names the field that differs.
void expect_same_member(const IndexedMember& a, const IndexedMember& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.sha256, b.sha256);
    EXPECT_EQ(a.crc32, b.crc32);
    EXPECT_EQ(a.method, b.method);
    EXPECT_EQ(a.compressed_size, b.compressed_size);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.length, b.length);
}

} // namespace

TEST(TargetList, TextRoundTripKeepsEveryFieldAndSortsFilesByPath)
{
    const TargetList list = sample_list();
    const std::string text = target_list_text(list);
    const TargetList parsed = parse_target_list(text);
    EXPECT_EQ(parsed.id, "r2");
    ASSERT_EQ(parsed.archives.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parsed.archives[i].url, list.archives[i].url);
        EXPECT_EQ(parsed.archives[i].size, list.archives[i].size);
        EXPECT_EQ(parsed.archives[i].sha256, list.archives[i].sha256);
    }
    ASSERT_EQ(parsed.files.size(), 3u);
    // The original index of each parsed file after sorting; for example, parsed[0] is the original
    // files[2].
    const std::vector<std::size_t> order = {2, 0, 1}; // "Data/big.MPQ" < "Interface/a.lua" < "Wow.exe"
    for (std::size_t i = 0; i < 3; ++i) {
        const TargetFile& got = parsed.files[i];
        const TargetFile& want = list.files[order[i]];
        SCOPED_TRACE(want.path);
        EXPECT_EQ(got.path, want.path);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.sha256, want.sha256);
        EXPECT_EQ(got.archive, want.archive);
        expect_same_member(got.member, want.member);
        ASSERT_EQ(got.patches.size(), want.patches.size());
        for (std::size_t k = 0; k < got.patches.size(); ++k) {
            EXPECT_EQ(got.patches[k].archive, want.patches[k].archive);
            expect_same_member(got.patches[k].member, want.patches[k].member);
            EXPECT_EQ(got.patches[k].base_sha256, want.patches[k].base_sha256);
            EXPECT_EQ(got.patches[k].base_size, want.patches[k].base_size);
            EXPECT_EQ(got.patches[k].sha256, want.patches[k].sha256);
            EXPECT_EQ(got.patches[k].size, want.patches[k].size);
        }
    }
    // Writing the parsed list again yields the identical text, so the output is canonical.
    EXPECT_EQ(target_list_text(parsed), text);

    // The fields a launcher and an operator read, by name; members as the archive index writes them.
    const Json json = Json::parse(text);
    EXPECT_EQ(json["format"], 1);
    EXPECT_EQ(json["files"][0]["path"], "Data/big.MPQ");
    EXPECT_EQ(json["files"][0]["patches"][1]["base_sha256"], SHA_B);
    // files[1] is Interface/a.lua after sorting; its member must carry all eight index fields by
    // name.
    for (const char* key : {"name", "size", "sha256", "crc32", "method", "compressed_size", "offset", "length"})
        EXPECT_TRUE(json["files"][1]["member"].contains(key)) << key;
    EXPECT_FALSE(json["files"][1].contains("patches")) << "a file without patches has none listed";

    // A list with no archives and no files still round-trips, giving an empty file list.
    TargetList empty;
    empty.id = "client";
    EXPECT_TRUE(parse_target_list(target_list_text(empty)).files.empty());
}

TEST(TargetList, MalformedOutOfRangeOrInconsistentListsAreRefused)
{
    const std::string valid = target_list_text(sample_list());
    ASSERT_NO_THROW(parse_target_list(valid));
    // files[0] is Data/big.MPQ with two patches, files[1] Interface/a.lua, files[2] Wow.exe.
    using Edit = std::function<void(Json&)>;
    // Each case makes one edit to the valid JSON. For example, Interface/a.lua's member is 50
    // bytes long, so moving it to offset 4990 in the 5000-byte archive 1 ends it at 5040, past the
    // archive's end. Shrinking archive 1 to 40 bytes leaves its members no room.
    const struct {
        const char* label;
        Edit edit;
    } cases[] = {
        {"not an object", [](Json& j) { j = Json::array(); }},
        {"format 2", [](Json& j) { j["format"] = 2; }},
        {"no id", [](Json& j) { j.erase("id"); }},
        {"empty id", [](Json& j) { j["id"] = ""; }},
        {"archives not a list", [](Json& j) { j["archives"] = Json::object(); }},
        {"archive url not a path", [](Json& j) { j["archives"][0]["url"] = "client.zip"; }},
        {"an archive twice", [](Json& j) { j["archives"][1]["url"] = j["archives"][0]["url"]; }},
        {"archive sha upper-case", [](Json& j) { j["archives"][0]["sha256"] = std::string(64, 'A'); }},
        {"archive size negative", [](Json& j) { j["archives"][0]["size"] = -1; }},
        {"archive size beyond signed 64 bits", [](Json& j) { j["archives"][0]["size"] = ~std::uint64_t{0}; }},
        {"files not a list", [](Json& j) { j["files"] = Json::object(); }},
        {"no files", [](Json& j) { j.erase("files"); }},
        {"file not an object", [](Json& j) { j["files"][1] = 3; }},
        {"empty path", [](Json& j) { j["files"][0]["path"] = ""; }},
        {"path climbing out", [](Json& j) { j["files"][1]["path"] = "../Interface/a.lua"; }},
        {"absolute path", [](Json& j) { j["files"][1]["path"] = "/Interface/a.lua"; }},
        {"empty folder name", [](Json& j) { j["files"][1]["path"] = "Interface//a.lua"; }},
        {"dot folder", [](Json& j) { j["files"][1]["path"] = "Interface/./a.lua"; }},
        {"drive", [](Json& j) { j["files"][0]["path"] = "C:/big.MPQ"; }},
        {"backslash", [](Json& j) { j["files"][1]["path"] = "Interface\\a.lua"; }},
        {"in the patch folder", [](Json& j) { j["files"][0]["path"] = ".EmberHollow-Patches/x"; }},
        {"files not sorted", [](Json& j) { std::swap(j["files"][1], j["files"][2]); }},
        {"one file twice as Windows compares names",
         [](Json& j) {
             // Copies Wow.exe's entry as WOW.EXE. It still sorts first bytewise, since 'O' < 'o',
             // but it names the same file once case is ignored.
             j["files"][1] = j["files"][2];
             j["files"][1]["path"] = "WOW.EXE";
         }},
        {"a file and a folder of one name",
         [](Json& j) {
             // Gives "Interface" and then Interface/a.lua, still in sorted order, so the only
             // fault is a file named like a folder another file needs.
             j["files"][2] = j["files"][1];
             j["files"][1]["path"] = "Interface";
         }},
        {"file sha not its member's", [](Json& j) { j["files"][1]["sha256"] = SHA_A; }},
        {"file size not its member's", [](Json& j) { j["files"][1]["size"] = 6; }},
        {"archive past the table", [](Json& j) { j["files"][1]["archive"] = 3; }},
        {"archive position negative", [](Json& j) { j["files"][1]["archive"] = -1; }},
        {"no member", [](Json& j) { j["files"][1].erase("member"); }},
        {"member past its archive's end", [](Json& j) { j["files"][1]["member"]["offset"] = 4990; }},
        {"members past a smaller archive's end", [](Json& j) { j["archives"][1]["size"] = 40; }},
        {"member a patch", [](Json& j) { j["files"][1]["member"]["name"] = ".emberhollow-patches/a.zst"; }},
        {"member without its hash", [](Json& j) { j["files"][1]["member"].erase("sha256"); }},
        {"patches not a list", [](Json& j) { j["files"][0]["patches"] = Json::object(); }},
        {"patch not an object", [](Json& j) { j["files"][0]["patches"][0] = "patch"; }},
        {"patch member not a patch", [](Json& j) { j["files"][0]["patches"][0]["member"]["name"] = "Data/x.zst"; }},
        {"patch archive past the table", [](Json& j) { j["files"][0]["patches"][0]["archive"] = 7; }},
        {"patch without base", [](Json& j) { j["files"][0]["patches"][0].erase("base_sha256"); }},
        {"step not leading to the next base", [](Json& j) { j["files"][0]["patches"][0]["sha256"] = SHA_E; }},
        {"step of another size than the next base", [](Json& j) { j["files"][0]["patches"][0]["size"] = 201; }},
        {"last step not leading to the file", [](Json& j) { j["files"][0]["patches"][1]["sha256"] = SHA_E; }},
        {"last step of another size than the file", [](Json& j) { j["files"][0]["patches"][1]["size"] = 301; }},
        {"a chain coming back to a version",
         [](Json& j) {
             // The first step now starts from C, the file's own final version, so the chain goes C
             // to B to C and revisits a version.
             j["files"][0]["patches"][0]["base_sha256"] = SHA_C;
             j["files"][0]["patches"][0]["base_size"] = 300;
         }},
        {"a step from the file to itself",
         [](Json& j) {
             // With the first step gone, the remaining step would turn B into C; giving it base C
             // makes it a step from the file to itself.
             j["files"][0]["patches"].erase(0);
             j["files"][0]["patches"][0]["base_sha256"] = SHA_C;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json json = Json::parse(valid);
        c.edit(json);
        // Only LauncherError is caught; any other exception leaves the try and fails the test.
        try {
            parse_target_list(json.dump());
            ADD_FAILURE() << "accepted";
        } catch (const LauncherError& e) {
            // rfind at position 0 checks that the message starts with the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("The target list is damaged: ", 0), 0u) << e.what();
        }
    }
    // A document with 20001 file entries, which must end in a LauncherError like the others.
    const std::string many_files = R"({"format":1,"id":"r1","archives":[],"files":[)" + [] {
        std::string list = "{}";
        for (int i = 0; i < 20000; ++i)
            list += ",{}";
        return list;
    }() + "]}";
    // Empty input, a lone brace, null, 100000 nested arrays and 50000 nested objects must each end
    // in LauncherError rather than another exception.
    for (const std::string& text : {std::string(""), std::string("{"), std::string("null"), std::string(100000, '['),
                                    std::string(50000, '{') + std::string(50000, '}'), many_files}) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THROW(parse_target_list(text), LauncherError);
    }
}

// Every cut and every flipped byte of a valid text parses or is refused with LauncherError, nothing else.
TEST(TargetList, DamagedTextNeverEscapesAsAnotherError)
{
    const std::string valid = target_list_text(sample_list());
    // Every prefix of the valid text, from empty up to one byte short.
    for (std::size_t cut = 0; cut < valid.size(); ++cut) {
        try {
            parse_target_list(valid.substr(0, cut));
        } catch (const LauncherError&) {
        }
    }
    for (std::size_t at = 0; at < valid.size(); ++at) {
        // Each byte in turn becomes a digit, a quote, a minus, a closing brace, or 0xFF, which is
        // never valid in UTF-8.
        for (const char c : {'9', '"', '-', '}', '\xff'}) {
            std::string text = valid;
            text[at] = c;
            try {
                parse_target_list(text);
            } catch (const LauncherError&) {
            }
        }
    }
}
