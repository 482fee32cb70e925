/*
 * Reads a zip's member names with libzip and checks them before publishing. Each name is checked
 * for climbing out of the folder it is extracted into. A client archive must also hold the game
 * executable where the launcher looks for it. Names are split on both '/' and '\' throughout.
 * zip_member_names throws LauncherError when the archive can't be opened or a name can't be read,
 * and check_archive and check_client_archive build on it.
 */
#include "archive_probe.h"

#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"

#include <zip.h>

#include <memory>
#include <set>

namespace {

struct ZipCloser {
    // zip_discard closes the read-only archive without writing anything back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Every separator ends a part, so "a//b/" gives "a", "", "b", "". A folder entry "Client/" thus
// has two parts, the second empty.
std::vector<std::string> split_member(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

bool is_client_exe(const std::string& part)
{
    // An exact comparison: only WOW_EXE_NAME or "WoW.exe" count, not other casings.
    return part == WOW_EXE_NAME || part == "WoW.exe";
}

} // namespace

std::vector<std::string> zip_member_names(const std::filesystem::path& archive)
{
    int error = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks when opening. On failure the integer
    // code is turned into libzip's message.
    std::unique_ptr<zip_t, ZipCloser> zip(
        zip_open(utf8_file_name(archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const std::string message = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw LauncherError(to_qstring(archive).toStdString() + " is not a readable zip archive: " + message);
    }
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // ZIP_FL_ENC_GUESS lets libzip guess the stored encoding and hand the name back as UTF-8.
        const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name)
            throw LauncherError(to_qstring(archive).toStdString() + " has an unreadable member name.");
        names.emplace_back(name);
    }
    return names;
}

bool is_unsafe_member_name(const std::string& name)
{
    // A drive is caught by a colon as the second character, as in "C:x".
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return true;
    if (name.size() >= 2 && name[1] == ':')
        return true;
    // depth counts folders entered. "a/../b" goes 1, 0, 1 and passes, while "a/../../b" reaches -1
    // and fails. Empty and "." parts leave it unchanged.
    int depth = 0;
    for (const std::string& part : split_member(name)) {
        if (part == "..") {
            if (--depth < 0)
                return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return false;
}

ClientLayout client_layout(const std::vector<std::string>& names)
{
    std::set<std::string> top_folders;
    std::set<std::string> exe_folders;
    for (const std::string& name : names) {
        std::vector<std::string> parts = split_member(name);
        // A client executable at the top wins at once. Other top-level files are skipped, so a
        // loose file beside one client folder doesn't count as a second top folder.
        if (parts.size() == 1) {
            if (is_client_exe(parts[0]))
                return ClientLayout::AtTop;
            continue;
        }
        top_folders.insert(parts[0]);
        if (parts.size() == 2 && is_client_exe(parts[1]))
            exe_folders.insert(parts[0]);
    }
    // Needs exactly one top folder with the executable directly inside it. A second top folder, or
    // the executable only deeper down, gives NotFound.
    if (top_folders.size() == 1 && exe_folders.size() == 1)
        return ClientLayout::InSingleTopFolder;
    return ClientLayout::NotFound;
}

void check_archive(const std::filesystem::path& archive, const std::string& what)
{
    const std::vector<std::string> names = zip_member_names(archive);
    if (names.empty())
        throw LauncherError("The " + what + " archive " + to_qstring(archive).toStdString() + " is empty.");
    for (const std::string& name : names) {
        if (is_unsafe_member_name(name))
            throw LauncherError("The " + what + " archive holds an unsafe path: " + name);
    }
}

void check_client_archive(const std::filesystem::path& archive)
{
    check_archive(archive, "client");
    // Reads the member names a second time, after check_archive has accepted them.
    if (client_layout(zip_member_names(archive)) == ClientLayout::NotFound)
        throw LauncherError(std::string("The client archive has no ") + WOW_EXE_NAME +
                            " at its top or in its one top folder.");
}
