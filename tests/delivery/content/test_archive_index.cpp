#include "archive_index.h"
#include "launcher_error.h"
#include "test_home.h"
#include "zip_builder.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <functional>
#include <map>

namespace {

using Json = nlohmann::ordered_json;

std::uint64_t le_at(const std::string& bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string qt_sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string raw_inflate(const std::string& data, std::uint64_t size)
{
    std::string out(static_cast<std::size_t>(size), '\0');
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "the data runs past its compressed size";
    inflateEnd(&stream);
    return out;
}

// What a slice of the archive at the member's range holds, unpacked as the repair would unpack it.
std::string content_of_slice(const std::string& archive, const IndexedMember& member)
{
    const std::string slice = archive.substr(member.offset, member.length);
    EXPECT_EQ(slice.compare(0, 4, "PK\x03\x04"), 0);
    const std::size_t data_start = 30 + le_at(slice, 26, 2) + le_at(slice, 28, 2);
    const std::string data = slice.substr(data_start, member.compressed_size);
    const std::string tail = slice.substr(data_start + member.compressed_size);
    const bool descriptor = le_at(slice, 6, 2) & 0x0008;
    if (!descriptor) {
        EXPECT_EQ(tail, "");
    } else {
        const bool signature = tail.size() == 16 || tail.size() == 24;
        EXPECT_TRUE(tail.size() == 12 || tail.size() == 16 || tail.size() == 20 || tail.size() == 24) << tail.size();
        if (signature) {
            EXPECT_EQ(tail.compare(0, 4, "PK\x07\x08"), 0);
        }
        EXPECT_EQ(le_at(tail, signature ? 4 : 0, 4), member.crc32);
    }
    return member.method == 0 ? data : raw_inflate(data, member.size);
}

struct ArchiveCase {
    const char* label;
    std::function<std::string(const std::filesystem::path& folder)> make;
    std::map<std::string, std::string> content; // every member: name to bytes
};

std::string libzip_archive(const std::filesystem::path& folder, const std::vector<ZipMember>& members)
{
    build_zip(folder / "made.zip", members);
    return read_bytes(folder / "made.zip");
}

void expect_same(const ArchiveIndex& a, const ArchiveIndex& b)
{
    EXPECT_EQ(a.archive_size, b.archive_size);
    EXPECT_EQ(a.archive_sha256, b.archive_sha256);
    ASSERT_EQ(a.members.size(), b.members.size());
    for (std::size_t i = 0; i < a.members.size(); ++i) {
        SCOPED_TRACE(a.members[i].name);
        EXPECT_EQ(a.members[i].name, b.members[i].name);
        EXPECT_EQ(a.members[i].size, b.members[i].size);
        EXPECT_EQ(a.members[i].sha256, b.members[i].sha256);
        EXPECT_EQ(a.members[i].crc32, b.members[i].crc32);
        EXPECT_EQ(a.members[i].method, b.members[i].method);
        EXPECT_EQ(a.members[i].compressed_size, b.members[i].compressed_size);
        EXPECT_EQ(a.members[i].offset, b.members[i].offset);
        EXPECT_EQ(a.members[i].length, b.members[i].length);
    }
}

const std::string BIG(70000, 'x');
const std::string MIXED = [] {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += std::to_string(i * 7919 % 1000) + ",";
    return text;
}();

RawMember descriptor_member(const std::string& name, const std::string& bytes, bool deflate, bool signature)
{
    RawMember member{name, bytes, deflate, true};
    member.descriptor_signature = signature;
    return member;
}

std::vector<ArchiveCase> archive_cases()
{
    const std::vector<RawMember> descriptors = {
        descriptor_member("a/deflated-sig.txt", MIXED, true, true),
        descriptor_member("a/deflated-nosig.txt", BIG, true, false),
        descriptor_member("a/stored-sig.bin", "stored with signature", false, true),
        descriptor_member("a/stored-nosig.bin", "stored without signature", false, false),
        descriptor_member("a/empty.txt", "", true, false),
    };
    const std::map<std::string, std::string> descriptor_content = {{"a/deflated-sig.txt", MIXED},
                                                                   {"a/deflated-nosig.txt", BIG},
                                                                   {"a/stored-sig.bin", "stored with signature"},
                                                                   {"a/stored-nosig.bin", "stored without signature"},
                                                                   {"a/empty.txt", ""}};
    return {
        {"libzip stored, deflated and folders",
         [](const std::filesystem::path& folder) {
             return libzip_archive(folder, {{"Game/", ""},
                                            {"Game/Wow.exe", MIXED},
                                            {"Game/Data/", ""},
                                            {"Game/Data/common.MPQ", BIG, ZipMember::Kind::file, true},
                                            {"Game/caf\xc3\xa9.txt", "unicode name"},
                                            {"Game/empty.txt", ""}});
         },
         {{"Game/", ""},
          {"Game/Wow.exe", MIXED},
          {"Game/Data/", ""},
          {"Game/Data/common.MPQ", BIG},
          {"Game/caf\xc3\xa9.txt", "unicode name"},
          {"Game/empty.txt", ""}}},
        {"data descriptors", [=](const std::filesystem::path&) { return raw_zip(descriptors); }, descriptor_content},
        {"zip64 with data descriptors",
         [=](const std::filesystem::path&) {
             RawZipOptions options;
             options.zip64 = true;
             return raw_zip(descriptors, options);
         },
         descriptor_content},
        {"zip64 without descriptors",
         [](const std::filesystem::path&) {
             RawZipOptions options;
             options.zip64 = true;
             return raw_zip({{"top/", ""}, {"top/big.txt", BIG}, {"top/stored.bin", "plain", false}}, options);
         },
         {{"top/", ""}, {"top/big.txt", BIG}, {"top/stored.bin", "plain"}}},
        {"prepended stub and a comment",
         [](const std::filesystem::path&) {
             RawZipOptions options;
             options.stub = "MZ" + std::string(1000, '\x90');
             options.comment = "published";
             return raw_zip({{"Wow.exe", MIXED}, descriptor_member("Data/x.MPQ", BIG, true, true)}, options);
         },
         {{"Wow.exe", MIXED}, {"Data/x.MPQ", BIG}}},
    };
}

class ArchiveIndexTest : public ::testing::Test {
protected:
    TestHome home_;
};

// A valid index's text, each test case edits one thing in it.
std::string valid_index_text(const std::filesystem::path& folder)
{
    build_zip(folder / "valid.zip", {{"a.txt", "alpha"}, {"b/", ""}, {"b/c.txt", MIXED}});
    return archive_index_text(index_archive(folder / "valid.zip"));
}

} // namespace

TEST_F(ArchiveIndexTest, EachMembersRangeHoldsExactlyThatMember)
{
    for (const ArchiveCase& c : archive_cases()) {
        SCOPED_TRACE(c.label);
        const std::string archive = c.make(home_.root());
        const std::filesystem::path file = home_.path("archive.zip");
        write_bytes(file, archive);
        const ArchiveIndex index = index_archive(file);
        EXPECT_EQ(index.archive_size, archive.size());
        EXPECT_EQ(index.archive_sha256, qt_sha256(archive));
        ASSERT_EQ(index.members.size(), c.content.size());
        const ZipDirectory directory = directory_of(archive);
        for (std::size_t i = 0; i < index.members.size(); ++i) {
            const IndexedMember& member = index.members[i];
            SCOPED_TRACE(member.name);
            EXPECT_EQ(member.name, directory.entries[i].name);
            ASSERT_EQ(c.content.count(member.name), 1u);
            const std::string& expected = c.content.at(member.name);
            EXPECT_EQ(member.size, expected.size());
            EXPECT_EQ(member.sha256, qt_sha256(expected));
            EXPECT_EQ(member.crc32,
                      crc32(0, reinterpret_cast<const Bytef*>(expected.data()), static_cast<uInt>(expected.size())));
            EXPECT_EQ(content_of_slice(archive, member), expected);
            // The ranges tile the archive up to its directory: no byte of a descriptor is left out.
            const std::uint64_t next = i + 1 < index.members.size() ? index.members[i + 1].offset : directory.offset;
            EXPECT_EQ(member.offset + member.length, next);
        }
    }
}

TEST_F(ArchiveIndexTest, TextRoundTripKeepsEveryField)
{
    for (const ArchiveCase& c : archive_cases()) {
        SCOPED_TRACE(c.label);
        const std::filesystem::path file = home_.path("archive.zip");
        write_bytes(file, c.make(home_.root()));
        const ArchiveIndex index = index_archive(file);
        const std::string text = archive_index_text(index);
        expect_same(parse_archive_index(text), index);
        EXPECT_EQ(archive_index_text(parse_archive_index(text)), text);
    }
}

TEST_F(ArchiveIndexTest, TextNamesItsFieldsAndFormat)
{
    const Json json = Json::parse(valid_index_text(home_.root()));
    EXPECT_EQ(json["format"], 1);
    ASSERT_EQ(json["members"].size(), 3u);
    EXPECT_EQ(json["members"][0]["name"], "a.txt");
    for (const char* key : {"size", "sha256", "crc32", "method", "compressed_size", "offset", "length"})
        EXPECT_TRUE(json["members"][0].contains(key)) << key;
}

TEST_F(ArchiveIndexTest, WhatIsNotAReadableZipIsRefused)
{
    const std::string good = raw_zip({{"a.txt", MIXED}, {"b.txt", "beta"}});
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"text", "this is not a zip archive at all"},
        {"cut before its directory", good.substr(0, good.size() / 2)},
        {"first local header overwritten", "XXXX" + good.substr(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_bytes(home_.path("bad.zip"), c.bytes);
        EXPECT_THROW(index_archive(home_.path("bad.zip")), LauncherError);
    }
    EXPECT_THROW(index_archive(home_.path("missing.zip")), LauncherError);
}

TEST_F(ArchiveIndexTest, MalformedOrOutOfRangeIndexesAreRefused)
{
    const std::string valid = valid_index_text(home_.root());
    ASSERT_NO_THROW(parse_archive_index(valid));
    const std::uint64_t archive_size = Json::parse(valid)["archive_size"];
    using Edit = std::function<void(Json&)>;
    const struct {
        const char* label;
        Edit edit;
    } cases[] = {
        {"not an object", [](Json& j) { j = Json::array(); }},
        {"format 2", [](Json& j) { j["format"] = 2; }},
        {"no format", [](Json& j) { j.erase("format"); }},
        {"negative archive size", [](Json& j) { j["archive_size"] = -1; }},
        {"archive size as text", [](Json& j) { j["archive_size"] = "100"; }},
        {"archive sha upper-case", [](Json& j) { j["archive_sha256"] = std::string(64, 'A'); }},
        {"archive sha empty", [](Json& j) { j["archive_sha256"] = ""; }},
        {"members not a list", [](Json& j) { j["members"] = Json::object(); }},
        {"member not an object", [](Json& j) { j["members"][0] = 7; }},
        {"member without name", [](Json& j) { j["members"][0].erase("name"); }},
        {"empty name", [](Json& j) { j["members"][0]["name"] = ""; }},
        {"name with NUL", [](Json& j) { j["members"][0]["name"] = std::string("a\0b", 3); }},
        {"name a number", [](Json& j) { j["members"][0]["name"] = 5; }},
        {"sha of 63 digits", [](Json& j) { j["members"][1]["sha256"] = std::string(63, 'a'); }},
        {"sha not hex", [](Json& j) { j["members"][1]["sha256"] = std::string(64, 'g'); }},
        {"size fractional", [](Json& j) { j["members"][0]["size"] = 1.5; }},
        {"crc beyond 32 bits", [](Json& j) { j["members"][0]["crc32"] = 0x100000000ull; }},
        {"method beyond 16 bits", [](Json& j) { j["members"][0]["method"] = 65536; }},
        {"range past the end",
         [=](Json& j) {
             j["members"][2]["length"] = archive_size - j["members"][2]["offset"].get<std::uint64_t>() + 1;
         }},
        {"offset past the end", [=](Json& j) { j["members"][2]["offset"] = archive_size + 1; }},
        {"length that wraps", [](Json& j) { j["members"][2]["length"] = ~std::uint64_t{0}; }},
        {"size beyond signed 64 bits", [](Json& j) { j["members"][2]["size"] = ~std::uint64_t{0}; }},
        {"compressed larger than the archive", [=](Json& j) { j["members"][2]["compressed_size"] = archive_size + 1; }},
        {"shorter than header and data", [](Json& j) { j["members"][2]["length"] = 29; }},
        {"stored sizes differ",
         [](Json& j) {
             j["members"][0]["method"] = 0;
             j["members"][0]["size"] = j["members"][0]["compressed_size"].get<std::uint64_t>() + 1;
         }},
        {"overlapping ranges", [](Json& j) { j["members"][1]["offset"] = j["members"][0]["offset"]; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json json = Json::parse(valid);
        c.edit(json);
        EXPECT_THROW(parse_archive_index(json.dump()), LauncherError);
    }
    const std::string many = R"({"format":1,"archive_size":10,"archive_sha256":")" + std::string(64, 'a') +
                             R"(","members":[)" +
                             [] {
                                 std::string list = "{}";
                                 for (int i = 0; i < 20000; ++i)
                                     list += ",{}";
                                 return list;
                             }() +
                             "]}";
    for (const std::string& text : {std::string(""), std::string("{"), std::string("null"), std::string(100000, '['),
                                    std::string(50000, '[') + std::string(50000, ']'), many}) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THROW(parse_archive_index(text), LauncherError);
    }
}

// Every cut and every flipped byte of a valid text parses or is refused with LauncherError, nothing else.
TEST_F(ArchiveIndexTest, DamagedTextNeverEscapesAsAnotherError)
{
    const std::string valid = valid_index_text(home_.root());
    for (std::size_t cut = 0; cut < valid.size(); ++cut) {
        try {
            parse_archive_index(valid.substr(0, cut));
        } catch (const LauncherError&) {
        }
    }
    for (std::size_t at = 0; at < valid.size(); ++at) {
        for (const char c : {'9', '"', '-', '}', '\xff'}) {
            std::string text = valid;
            text[at] = c;
            try {
                parse_archive_index(text);
            } catch (const LauncherError&) {
            }
        }
    }
}

TEST(ArchiveIndexDirectory, TakesWhatTheDirectoryTells)
{
    RawZipOptions options;
    options.stub = "stub";
    const std::string archive = raw_zip({{"a.txt", MIXED}, {"b.bin", "stored", false}}, options);
    const ArchiveIndex index = index_from_directory(directory_of(archive));
    EXPECT_EQ(index.archive_size, archive.size());
    EXPECT_EQ(index.archive_sha256, "");
    ASSERT_EQ(index.members.size(), 2u);
    EXPECT_EQ(index.members[0].name, "a.txt");
    EXPECT_EQ(index.members[0].offset, 4u);
    EXPECT_EQ(index.members[0].method, 8);
    EXPECT_EQ(index.members[0].size, MIXED.size());
    EXPECT_EQ(index.members[0].crc32,
              crc32(0, reinterpret_cast<const Bytef*>(MIXED.data()), static_cast<uInt>(MIXED.size())));
    EXPECT_EQ(index.members[1].method, 0);
    EXPECT_EQ(index.members[1].compressed_size, 6u);
    EXPECT_EQ(index.members[1].sha256, "");
    // Only the room up to the next member or the directory is known.
    EXPECT_EQ(index.members[0].length, index.members[1].offset - index.members[0].offset);
    EXPECT_EQ(index.members[1].length, directory_of(archive).offset - index.members[1].offset);
    EXPECT_FALSE(index.members[1].length_exact);
}
