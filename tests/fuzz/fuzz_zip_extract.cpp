/*
 * Fuzzes zip extraction: each input is written as the archive file in a scratch folder three
 * levels below a temporary base, then extracted into a dest folder beside it. A walk of everything
 * under the base then requires that no symbolic link exists and that every entry other than the
 * archive, dest and the folders leading to them lies inside dest. When extraction threw the
 * blocked-path error, dest must also be empty. The scratch paths are built once and shared by all
 * inputs, and l1 is removed after each input so the next one starts from a fresh tree.
 */
#include "fuzz_check.h"
#include "launcher_error.h"
#include "path_text.h"
#include "zip_extract.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Three levels of spare folders above the scratch folder, so a member that climbs out lands where the walk sees it.
struct Scratch {
    fs::path base;
    fs::path top;
    fs::path folder;
    fs::path archive;
    fs::path dest;
};

const Scratch& scratch()
{
    // Static, so one temporary folder serves the whole run and is removed only at program exit.
    static QTemporaryDir dir;
    static const Scratch paths = [] {
        fuzz_require(dir.isValid(), "a temporary folder can be made");
        Scratch s;
        s.base = to_path(dir.path());
        s.top = s.base / "l1";
        s.folder = s.top / "l2" / "l3" / "scratch";
        s.archive = s.folder / "archive.zip";
        s.dest = s.folder / "dest";
        return s;
    }();
    return paths;
}

bool is_under(const fs::path& path, const fs::path& root)
{
    const fs::path rel = path.lexically_relative(root);
    // The check is lexical and follows no links. For path base/l1/x and root base/l1/l2 the
    // relative path is ../x, so it is not under. A path equal to its root gives "." and counts as
    // under.
    return !rel.empty() && *rel.begin() != "..";
}

// Everything below the base is the archive, the folders leading to it, or something inside dest; no links.
void check_nothing_escaped(const Scratch& s, bool refused)
{
    bool dest_has_entries = false;
    for (auto it = fs::recursive_directory_iterator(s.base); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        fuzz_require(!it->is_symlink(), "no link is created");
        // The third test skips l1, l2, l3 and scratch itself, since scratch lies under each of
        // them by the rule above.
        if (path == s.archive || path == s.dest || is_under(s.folder, path))
            continue;
        fuzz_require(is_under(path, s.dest), "nothing lands outside the destination");
        dest_has_entries = true;
    }
    if (refused)
        fuzz_require(!dest_has_entries, "a refused archive writes nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Scratch& s = scratch();
    fs::create_directories(s.folder);
    {
        std::ofstream out(s.archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        fuzz_require(out.good(), "the archive can be written");
    }
    bool refused = false;
    try {
        safe_extract_zip(s.archive, s.dest);
    } catch (const LauncherError& error) {
        // Only a message that starts with this prefix counts as refused. Any other LauncherError
        // still gets the escape check, but not the empty-destination rule.
        refused = std::string(error.what()).rfind("Blocked unsafe zip path: ", 0) == 0;
    }
    check_nothing_escaped(s, refused);
    // Removing top clears the archive and dest together; create_directories at the start of the
    // next input rebuilds the chain.
    fs::remove_all(s.top);
    return 0;
}
