// Writes the delta benchmark's client of about 1 GiB, and its next release. The big data file is made as game data
// archives are: 64 KiB blocks, each deflated on its own, and a block table at its end, so it is incompressible as a
// whole while a changed block leaves the others' bytes alone. Everything follows from fixed seeds.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1048576;
// Uncompressed size of every block; finish records it in the header.
constexpr std::size_t BLOCK = 65536;
// Blocks are added until header, blocks and table together reach this size, so the file ends
// slightly past it.
constexpr std::uint64_t DATA_SIZE = 256 * MiB; // Data/patch-3.MPQ
constexpr char DATA_FILE[] = "Data/patch-3.MPQ";
// The first 8 header bytes; block_table rejects any file that does not start with them.
constexpr char DATA_MAGIC[8] = {'E', 'H', 'P', 'Q', 0x1a, 0, 0, 0};
// Header layout: the 8 magic bytes, then block size, block count and table offset as little-endian
// 32-bit values, padded with zeros.
constexpr std::size_t HEADER = 32;
// 60 add-ons of 50 files give 3000 small files, indexed 0 to 2999.
constexpr int ADDONS = 60;
constexpr int FILES_PER_ADDON = 50;
// About 1 MiB of the data file changes, in three runs of blocks.
constexpr std::uint64_t CHANGED_DATA = MiB;
// Fractions of the block count at which each changed run starts.
constexpr double RUN_AT[] = {0.12, 0.5, 0.83};

struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t seed)
        : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull)
    {
    }
    // Adds a fixed constant to the state and mixes the sum with shifts and multiplies; the output
    // depends only on the state, so a seed always gives the same stream.
    std::uint64_t next()
    {
        // splitmix64: fast, and good enough that deflate finds nothing in it
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Each error prints a message and exits with 1, so callers never need to check results.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "eh_bench_delta_gen: %s\n", what.c_str());
    std::exit(1);
}

// Creates any missing folders and truncates an existing file; a failed open also trips the final
// stream check.
void write_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write " + path.generic_string());
}

// Random literals and copies of earlier bytes, about two thirds literals: deflate shrinks it to about 0.7.
void fill_mixed(Rng& rng, char* out, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        const std::uint64_t r = rng.next();
        // Each piece is 8 to 39 bytes long, cut short at the end of the buffer.
        std::size_t length = 8 + (r >> 8) % 32;
        length = std::min(length, size - at);
        // The first 64 bytes are always literals so that a copy has bytes behind it; after that,
        // one piece in three copies earlier bytes.
        if (at < 64 || r % 3 != 0) {
            for (std::size_t i = 0; i < length; i += 8) {
                const std::uint64_t bits = rng.next();
                // The last word of a piece may be partly used: memcpy takes at most the bytes that
                // remain.
                std::memcpy(out + at + i, &bits, std::min<std::size_t>(8, length - i));
            }
        } else {
            // Distance runs from 1 to min(at, 4096), so a copy reads only bytes already written;
            // the byte-by-byte loop lets a distance shorter than the length repeat a short
            // pattern.
            const std::size_t distance = 1 + (r >> 16) % std::min<std::size_t>(at, 4096);
            for (std::size_t i = 0; i < length; ++i)
                out[at + i] = out[at + i - distance];
        }
        at += length;
    }
}

void fill_random(Rng& rng, char* out, std::size_t size)
{
    // Whole 8-byte words from the generator, with the last one cut to what is left.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t bits = rng.next();
        std::memcpy(out + i, &bits, std::min<std::size_t>(8, size - i));
    }
}

// Lua-like lines of a small vocabulary, as add-on files hold.
std::string text_file(std::uint64_t seed, std::size_t size)
{
    static const char* const words[] = {"local", "function", "frame", "quest", "realm", "armor", "potion", "dragon",
                                        "keep",  "tavern",   "mana",  "spell", "guild", "raid",  "loot",   "return",
                                        "end",   "if",       "then",  "self",  "table", "insert"};
    Rng rng(seed);
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        const std::uint64_t r = rng.next();
        // The low bits pick the word; about one word in five is followed by a number from 0 to 999
        // in parentheses and a line break.
        text += words[r % std::size(words)];
        if ((r >> 8) % 5 == 0) {
            text += '(';
            text += std::to_string((r >> 16) % 1000);
            text += ")\n";
        } else {
            text += ' ';
        }
    }
    // The last word can run past size and is cut here; the extra 64 bytes reserved cover that
    // overshoot.
    text.resize(size);
    return text;
}

// Builds one block of mixed data from its seed and deflates it with zlib at level 1, so the same
// seed always gives the same packed bytes.
std::string block_of(std::uint64_t seed)
{
    Rng rng(seed);
    std::string raw(BLOCK, '\0');
    fill_mixed(rng, raw.data(), raw.size());
    // compressBound gives a buffer that deflate always fits into; compress2 then writes the real
    // packed length back into packed_size.
    uLongf packed_size = compressBound(BLOCK);
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  BLOCK, 1) != Z_OK)
        fail("deflate failed");
    packed.resize(packed_size);
    return packed;
}

// Little-endian, lowest byte first.
void put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(value >> (8 * i));
}

// Reads back the four bytes put32 wrote, starting from the highest.
std::uint32_t get32(const std::string& in, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}

// Header, blocks, then the table of each block's offset and size; blocks are written as they come.
class DataFileWriter {
public:
    // The header's place is filled with zeros for now; finish overwrites it once the count and
    // table offset are known.
    explicit DataFileWriter(const fs::path& path)
        : path_(path)
    {
        fs::create_directories(path.parent_path());
        out_.open(path, std::ios::binary | std::ios::trunc);
        out_.write(std::string(HEADER, '\0').data(), HEADER);
    }

    void add(const std::string& block)
    {
        // The table entry records the block's offset in the file (size_ starts at HEADER) and its
        // packed length.
        put32(table_, static_cast<std::uint32_t>(size_));
        put32(table_, static_cast<std::uint32_t>(block.size()));
        out_.write(block.data(), static_cast<std::streamsize>(block.size()));
        size_ += block.size();
    }

    // Size of the finished file, table included; write_client_data stops adding blocks once this
    // reaches DATA_SIZE.
    std::uint64_t size() const { return size_ + table_.size(); }

    // The table is written at offset size_, which the header records, and then the header
    // overwrites the zero placeholder at offset 0; call this once, after the last add.
    void finish()
    {
        std::string header(DATA_MAGIC, sizeof DATA_MAGIC);
        put32(header, BLOCK);
        // Each table entry is 8 bytes, so the count is the table size divided by 8.
        put32(header, static_cast<std::uint32_t>(table_.size() / 8));
        put32(header, static_cast<std::uint32_t>(size_));
        header.resize(HEADER, '\0');
        out_.write(table_.data(), static_cast<std::streamsize>(table_.size()));
        out_.seekp(0);
        out_.write(header.data(), static_cast<std::streamsize>(header.size()));
        out_.close();
        if (!out_)
            fail("cannot write " + path_.generic_string());
    }

private:
    fs::path path_;
    std::ofstream out_;
    std::string table_;
    // Offset of the next block, starting just past the header.
    std::uint64_t size_ = HEADER;
};

// The data file's blocks as (offset, size), from its table.
std::vector<std::pair<std::uint32_t, std::uint32_t>> block_table(std::ifstream& in, const fs::path& path)
{
    std::string header(HEADER, '\0');
    in.read(header.data(), HEADER);
    if (!in || header.compare(0, sizeof DATA_MAGIC, DATA_MAGIC, sizeof DATA_MAGIC) != 0)
        fail(path.generic_string() + " is not the generated data file");
    // Reads the header as finish wrote it: the block count at byte 12 and the table offset at byte
    // 16.
    std::string table(8 * std::size_t{get32(header, 12)}, '\0');
    in.seekg(get32(header, 16));
    in.read(table.data(), static_cast<std::streamsize>(table.size()));
    if (!in)
        fail("cannot read " + path.generic_string());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    for (std::size_t i = 0; i < table.size(); i += 8)
        blocks.emplace_back(get32(table, i), get32(table, i + 4));
    return blocks;
}

void write_client_data(const fs::path& path)
{
    DataFileWriter out(path);
    for (std::uint64_t i = 0; out.size() < DATA_SIZE; ++i)
        out.add(block_of(1000 + i));
    out.finish();
}

// Three runs of blocks, about CHANGED_DATA in all, made again from other seeds; the others copied as they are.
void write_release_data(const fs::path& client, const fs::path& path)
{
    std::ifstream in(client, std::ios::binary);
    const auto blocks = block_table(in, client);
    std::uint64_t total = 0;
    for (const auto& block : blocks)
        total += block.second;
    // Blocks per run is a third of CHANGED_DATA over the mean packed block size, at least 1; with
    // blocks packing to about 45875 bytes, 349525 / 45875 gives 7.
    const std::size_t run = std::max<std::size_t>(1, CHANGED_DATA / 3 / (total / blocks.size()));
    std::vector<bool> renewed(blocks.size());
    for (const double at : RUN_AT) {
        // A run starts at that fraction of the block count and stops at the last block; runs that
        // overlap simply share blocks.
        const auto first = static_cast<std::size_t>(at * static_cast<double>(blocks.size()));
        for (std::size_t i = first; i < first + run && i < blocks.size(); ++i)
            renewed[i] = true;
    }
    DataFileWriter out(path);
    std::string block;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (renewed[i]) {
            // Seeds from 900000 upward, above the 1000 + i range the client's blocks used, so
            // renewed blocks come from fresh streams.
            out.add(block_of(900000 + i));
            continue;
        }
        // Unchanged blocks are copied still packed, byte for byte; their offsets move when a
        // renewed block before them has a different size.
        block.resize(blocks[i].second);
        in.seekg(blocks[i].first);
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (!in)
            fail("cannot read " + client.generic_string());
        out.add(block);
    }
    out.finish();
}

// Mixed content is data that deflate can shrink; otherwise it is plain random data. The file is
// written in 4 MiB chunks, the last cut to the remaining size.
void write_large(const fs::path& path, std::uint64_t size, std::uint64_t seed, bool mixed)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Rng rng(seed);
    std::string chunk(4 * MiB, '\0');
    for (std::uint64_t written = 0; written < size; written += chunk.size()) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written)));
        if (mixed)
            fill_mixed(rng, chunk.data(), chunk.size());
        else
            fill_random(rng, chunk.data(), chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    if (!out)
        fail("cannot write " + path.generic_string());
}

std::string addon_name(int addon)
{
    char name[16];
    // Two digits, so the names match what write_release builds for add-ons 7 and 42.
    std::snprintf(name, sizeof name, "Addon%02d", addon);
    return name;
}

// The small file `index` of the client: its name and size (1 to 64 KiB).
std::string small_name(int index)
{
    static const char* const folders[] = {"", "Libs/", "Locales/", "Modules/"};
    // Index i maps to add-on i / 50 and file i % 50: index 1001 becomes
    // Interface/AddOns/Addon20/Libs/file001.lua.
    const int addon = index / FILES_PER_ADDON;
    const int file = index % FILES_PER_ADDON;
    char name[32];
    // Every fifth file of an add-on is .xml, the rest .lua.
    std::snprintf(name, sizeof name, "file%03d.%s", file, file % 5 == 0 ? "xml" : "lua");
    return "Interface/AddOns/" + addon_name(addon) + "/" + folders[file % 4] + name;
}

std::size_t small_size(std::uint64_t seed)
{
    // 1024 plus up to 64511, so sizes run from 1 KiB to 65535 bytes.
    return 1024 + static_cast<std::size_t>(Rng(seed).next() % (63 * 1024));
}

void write_client(const fs::path& dir)
{
    // Seeds 1 to 4 give each large file its own stream; only Wow.exe is mixed, and the three other
    // large archives are plain random.
    write_large(dir / "Wow.exe", 8 * MiB, 1, true);
    write_client_data(dir / DATA_FILE);
    write_large(dir / "Data/common.MPQ", 320 * MiB, 2, false);
    write_large(dir / "Data/expansion.MPQ", 240 * MiB, 3, false);
    write_large(dir / "Data/enUS/locale-enUS.MPQ", 64 * MiB, 4, false);
    // Seed 10000 + index sets both the content and the size, so a rerun writes the same client.
    for (int i = 0; i < ADDONS * FILES_PER_ADDON; ++i)
        write_file(dir / small_name(i), text_file(10000 + i, small_size(10000 + i)));
}

// The release: three runs of the data file's blocks made again from other seeds, 20 small files changed, 5 added
// and 2 deleted. Prints each change as "changed|added|deleted NAME".
void write_release(const fs::path& client, const fs::path& dir)
{
    // Only the data file is built from the client here; every other release file is changed in
    // place in RELEASE_DIR.
    write_release_data(client / DATA_FILE, dir / DATA_FILE);
    std::printf("changed %s\n", DATA_FILE);

    const int files = ADDONS * FILES_PER_ADDON;
    std::set<int> changed;
    // Steps of 149 from 7, modulo 3000; the first 20 steps already give distinct indices, and the
    // set would absorb any repeat.
    for (int k = 0; changed.size() < 20; ++k)
        changed.insert((k * 149 + 7) % files);
    for (const int i : changed) {
        // Seed 20000 + index gives new content and, through small_size, usually a new size.
        write_file(dir / small_name(i), text_file(20000 + i, small_size(20000 + i)));
        std::printf("changed %s\n", small_name(i).c_str());
    }
    const std::string added[] = {"Interface/AddOns/AddonNew/AddonNew.toc", "Interface/AddOns/AddonNew/core.lua",
                                 "Interface/AddOns/AddonNew/Locales/enUS.lua",
                                 "Interface/AddOns/" + addon_name(7) + "/Modules/raid.lua",
                                 "Interface/AddOns/" + addon_name(42) + "/Libs/table.lua"};
    for (std::size_t i = 0; i < std::size(added); ++i) {
        // Seeds from 30000 upward, apart from those of the client and of the changed files.
        write_file(dir / added[i], text_file(30000 + i, small_size(30000 + i)));
        std::printf("added %s\n", added[i].c_str());
    }
    for (const int i : {1001, 2502}) {
        // Fails if a deleted file is also among the changed ones or if remove finds no file; 1001
        // and 2502 are not on the step-149 list.
        if (changed.count(i) || !fs::remove(dir / small_name(i)))
            fail("cannot delete " + small_name(i));
        std::printf("deleted %s\n", small_name(i).c_str());
    }
}

} // namespace

// eh_bench_delta_gen client DIR | eh_bench_delta_gen release CLIENT_DIR RELEASE_DIR (a copy of CLIENT_DIR)
int main(int argc, char** argv)
{
    // Any other mode or argument count prints the usage and exits with 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "client" && argc == 3)
        write_client(argv[2]);
    else if (mode == "release" && argc == 4)
        write_release(argv[2], argv[3]);
    else {
        std::fprintf(stderr, "usage: eh_bench_delta_gen client DIR | release CLIENT_DIR RELEASE_DIR\n");
        return 2;
    }
    return 0;
}
