// Writes a benchmark zip of about 1 GiB: a large incompressible file, a large compressible one and
// thousands of small files. The data is generated while libzip reads it, so nothing big sits in memory.
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// random members are xorshift bytes that deflate cannot shrink; text members cycle through a short
// word list, so they compress well.
enum class Kind { random, text };

// Produces one member's bytes on demand for libzip; size is the member's length, offset counts
// bytes produced since the last open and state is the current 64-bit xorshift word.
struct Generator {
    Kind kind;
    zip_uint64_t size;
    std::uint64_t seed;
    zip_uint64_t offset = 0;
    std::uint64_t state = 0;

    // Random bytes come eight to a word: the state takes one xorshift step whenever offset reaches
    // a multiple of 8, and byte offset & 7 of it is used, lowest first. For example, offset 13
    // takes bits 40 to 47 of the word stepped at offset 8. Because offset carries over between
    // calls, a read that starts mid-word keeps using that word.
    void fill(char* out, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i, ++offset) {
            if (kind == Kind::random) {
                if ((offset & 7) == 0) {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                }
                out[i] = static_cast<char>(state >> ((offset & 7) * 8));
            } else {
                static const char words[] = "realm quest armor potion dragon keep tavern goblin mana ";
                // The length without the terminating NUL is 56, and offset * 7 mod 56 takes only 8
                // values, so each 4096-byte stretch repeats an 8-byte pattern. The offset / 4096
                // term shifts that pattern by 13 for the next stretch, and the seed shifts it per
                // member.
                out[i] = words[(offset * 7 + (offset / 4096) * 13 + seed) % (sizeof(words) - 1)];
            }
        }
    }
};

// libzip's callback for one source: user is the Generator made in add, read by OPEN, READ and
// CLOSE and deleted on FREE.
zip_int64_t generate(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* gen = static_cast<Generator*>(user);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        gen->offset = 0;
        // Reseeded at every open, so each pass over the member yields the same bytes.
        gen->state = gen->seed * 0x9E3779B97F4A7C15ull + 1;
        return 0;
    case ZIP_SOURCE_READ: {
        // At most the bytes that are left; once offset reaches size this returns 0, which ends the
        // member for libzip.
        const auto n = static_cast<std::size_t>(std::min<zip_uint64_t>(length, gen->size - gen->offset));
        gen->fill(static_cast<char*>(data), n);
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    // Reports only the uncompressed size as valid.
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = gen->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    // The source owns its Generator from add onwards and deletes it here.
    case ZIP_SOURCE_FREE:
        delete gen;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list of commands handled above; -1 ends it.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

// Any failure to make the source or add the member ends the program with status 1.
void add(zip_t* zip, const std::string& name, Kind kind, zip_uint64_t size, std::uint64_t seed)
{
    zip_source_t* source = zip_source_function(zip, generate, new Generator{kind, size, seed});
    // A null source takes the same error path as a failed add.
    const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        std::fprintf(stderr, "cannot add %s: %s\n", name.c_str(), zip_strerror(zip));
        std::exit(1);
    }
    // Fast deflate: the archive is made once per machine and only read afterwards.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.zip\n", argv[0]);
        return 2;
    }
    const zip_uint64_t MiB = 1048576;
    int code = 0;
    zip_t* zip = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // 800 + 120 + 160 = 1080 MiB in the three large members.
    add(zip, "Data/common.MPQ", Kind::random, 800 * MiB, 1);
    add(zip, "Data/patch.MPQ", Kind::random, 120 * MiB, 2);
    add(zip, "Logs/combat.log", Kind::text, 160 * MiB, 3);
    for (int i = 0; i < 4000; ++i) {
        // Sizes run from 1024 to 41983 bytes; for example, i = 1 gives 1024 + 7919 = 8943.
        const zip_uint64_t size = 1024 + (static_cast<zip_uint64_t>(i) * 7919) % (40 * 1024);
        // Spread over 40 Pack folders by i % 40; every third file is random, and seeds from 100
        // keep them apart from the large members.
        add(zip, "Interface/AddOns/Pack" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".lua",
            i % 3 == 0 ? Kind::random : Kind::text, size, 100 + static_cast<std::uint64_t>(i));
    }
    // libzip reads all the sources and writes the archive here; on failure the handle stays open,
    // so zip_discard frees it.
    if (zip_close(zip) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], zip_strerror(zip));
        zip_discard(zip);
        return 1;
    }
    return 0;
}
