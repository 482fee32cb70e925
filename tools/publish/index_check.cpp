/*
 * Compares a published archive index with an index built from the archive as it is now, and reads
 * an index file from disk for that comparison. index_mismatch checks the archive size and hash,
 * then the member count, then each pair of members through member_mismatch, and returns the first
 * difference as text. An empty string means the two agree. read_index_file refuses a file over a
 * size cap before reading it whole, then hands its bytes to parse_archive_index.
 */
#include "index_check.h"

#include "launcher_error.h"
#include "path_text.h"

#include <fstream>
#include <sstream>

namespace {

// Far above the index of any client archive; keeps a stray large file from being read whole.
constexpr std::uintmax_t MAX_INDEX_FILE = 256u << 20;

} // namespace

// Fields are checked in the order listed, so a member whose size and sha256 both differ is
// reported as having another size. The message always uses the actual member's name.
std::string member_mismatch(const IndexedMember& published, const IndexedMember& actual)
{
    const struct {
        const char* field;
        bool same;
    } fields[] = {
        {"name", published.name == actual.name},
        {"size", published.size == actual.size},
        {"sha256", published.sha256 == actual.sha256},
        {"crc32", published.crc32 == actual.crc32},
        {"method", published.method == actual.method},
        {"compressed_size", published.compressed_size == actual.compressed_size},
        {"offset", published.offset == actual.offset},
        {"length", published.length == actual.length},
    };
    for (const auto& f : fields) {
        if (!f.same)
            return "member " + actual.name + " has another " + f.field;
    }
    return "";
}

std::string index_mismatch(const ArchiveIndex& published, const ArchiveIndex& actual)
{
    if (published.archive_size != actual.archive_size)
        return "it gives the archive " + std::to_string(published.archive_size) + " bytes, the archive has " +
               std::to_string(actual.archive_size);
    if (published.archive_sha256 != actual.archive_sha256)
        return "its archive_sha256 is not the archive's";
    if (published.members.size() != actual.members.size())
        return "it lists " + std::to_string(published.members.size()) + " members, the archive has " +
               std::to_string(actual.members.size());
    // Members are paired by position, so listing the same members in another order fails on the
    // first displaced pair, as a name mismatch.
    for (std::size_t i = 0; i < actual.members.size(); ++i) {
        std::string why = member_mismatch(published.members[i], actual.members[i]);
        if (!why.empty())
            return why;
    }
    return "";
}

ArchiveIndex read_index_file(const std::filesystem::path& file)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec)
        throw LauncherError("Cannot read " + to_qstring(file).toStdString() + ": " + ec.message());
    // 256u << 20 is 268435456 bytes (256 MiB); a file of exactly that size is still read.
    if (size > MAX_INDEX_FILE)
        throw LauncherError(to_qstring(file).toStdString() + " is too large for an archive index.");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in)
        throw LauncherError("Cannot read " + to_qstring(file).toStdString() + ".");
    return parse_archive_index(bytes.str());
}
