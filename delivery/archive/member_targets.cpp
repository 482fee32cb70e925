#include "member_targets.h"

#include "binary_patch.h"
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"
#include "same_file_groups.h"
#include "windows_names.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Names that mean another root on some platform are refused everywhere: absolute, UNC and drive names.
bool names_another_root(const std::string& name)
{
    if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        return true;
    return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

bool inside(const fs::path& target, const fs::path& root)
{
    if (target == root)
        return true;
    fs::path::string_type prefix = root.native();
    if (prefix.empty() || prefix.back() != fs::path::preferred_separator)
        prefix += fs::path::preferred_separator;
    return target.native().rfind(prefix, 0) == 0;
}

// The client step skips the client while the executable exists, so it must be the last file to appear.
bool is_client_executable(const std::string& relative)
{
    const std::size_t slash = relative.find_last_of('/');
    const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string exe = WOW_EXE_NAME;
    return std::equal(name.begin(), name.end(), exe.begin(), exe.end(),
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

// A member's place below the install folder as its name spells it, before links on disk are looked at.
fs::path name_below_root(const std::string& name)
{
    fs::path relative = path_from_utf8(name).lexically_normal();
    while (!relative.empty() && !relative.has_filename())
        relative = relative.parent_path();
    return relative == "." ? fs::path() : relative;
}

std::size_t component_count(const fs::path& relative)
{
    return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

fs::path without_first_component(const fs::path& relative)
{
    fs::path rest;
    for (auto part = std::next(relative.begin()); part != relative.end(); ++part)
        rest /= *part;
    return rest;
}

// The same names the install's test for a client accepts, as the file system would compare them.
bool is_client_executable_name(const fs::path& name, bool ignore_case)
{
    for (const char* exe : {WOW_EXE_NAME, "WoW.exe"}) {
        if (name == exe)
            return true;
    }
    return ignore_case && to_qstring(name).compare(QString::fromLatin1(WOW_EXE_NAME), Qt::CaseInsensitive) == 0;
}

} // namespace

MemberTargets::MemberTargets(const fs::path& dest)
    : root_(fs::weakly_canonical(fs::absolute(dest)))
{
}

MemberTarget MemberTargets::plan(const std::string& name, bool is_symlink)
{
    // Names reach the journal and the log as UTF-8; a malformed one could also mean two files at once.
    if (!is_utf8(name))
        throw LauncherError("Blocked unsafe zip path: " + name);
    std::string relative = name;
    bool is_folder = false;
    while (!relative.empty() && is_separator(relative.back())) {
        relative.pop_back();
        is_folder = true;
    }
#ifdef _WIN32
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // A device name (CON, COM1), a stream (a:b) or a name Windows trims would not land as the file it names.
    if (!windows_accepts_relative_path(QString::fromUtf8(relative)))
        throw LauncherError("Blocked unsafe zip path: " + name);
#endif
    if (names_another_root(name) || is_symlink)
        throw LauncherError("Blocked unsafe zip path: " + name);
    MemberTarget out;
    out.target = _resolve(relative);
    // "x/.." and "." resolve to the destination with a trailing separator.
    if (!out.target.has_filename() && out.target.has_relative_path())
        out.target = out.target.parent_path();
    // Only a folder entry may name the destination itself: as a file it would take the install folder's place.
    if (!inside(out.target, root_) || (out.target == root_ && !is_folder))
        throw LauncherError("Blocked unsafe zip path: " + name);
    out.is_folder = is_folder;
    out.is_client_executable = !out.is_folder && is_client_executable(relative);
    return out;
}

// Resolves root/relative with links on disk followed. Most names are plain, so the resolved parent folder is
// cached and only the last component is looked at; names with dot components take the full resolution.
fs::path MemberTargets::_resolve(const std::string& relative)
{
    const fs::path rel = path_from_utf8(relative);
    bool plain = !rel.empty();
    for (const fs::path& part : rel)
        plain = plain && part != "." && part != ".." && !part.empty();
    if (!plain)
        return fs::weakly_canonical(root_ / rel);
    const fs::path parent_rel = rel.parent_path();
    auto parent = parents_.find(parent_rel);
    if (parent == parents_.end())
        parent = parents_.emplace(parent_rel, fs::weakly_canonical(root_ / parent_rel)).first;
    fs::path target = parent->second / rel.filename();
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(target, error)))
        target = fs::weakly_canonical(target);
    return target;
}

// The client archive's single top folder when the install would have flattened it: no client executable at
// the top and exactly one top folder, which holds it.
bool flattens_top_folder(const std::vector<std::string>& names, bool ignore_case)
{
    std::vector<fs::path> tops;
    bool executable_in_top_folder = false;
    for (const std::string& name : names) {
        const fs::path relative = name_below_root(name);
        const std::size_t depth = component_count(relative);
        if (depth == 0)
            continue;
        const bool is_folder_entry = !path_from_utf8(name).has_filename();
        if (depth == 1 && !is_folder_entry) {
            if (is_client_executable_name(relative, ignore_case))
                return false;
            continue;
        }
        tops.push_back(*relative.begin());
        if (depth == 2 && !is_folder_entry && is_client_executable_name(relative.filename(), ignore_case))
            executable_in_top_folder = true;
    }
    return executable_in_top_folder && same_file_groups(tops, ignore_case).size() == 1;
}

MemberTarget plan_flattened(MemberTargets& planner, const std::string& name)
{
    // Every name is checked as it stands in the archive first, as extraction checks it.
    MemberTarget planned = planner.plan(name, false);
    const fs::path relative = name_below_root(name);
    const std::size_t depth = component_count(relative);
    if (depth == 1 && planned.is_folder)
        planned.target = planner.root(); // the top folder itself
    if (depth < 2)
        return planned;
    try {
        const std::string rest = utf8_file_name(without_first_component(relative));
        return planner.plan(planned.is_folder ? rest + "/" : rest, false);
    } catch (const LauncherError&) {
        throw LauncherError("Blocked unsafe zip path: " + name);
    }
}

ArchivePlan plan_archive(const fs::path& dest, const std::vector<std::string>& names, const std::vector<bool>& symlinks,
                         bool names_ignore_case, bool flatten_client)
{
    MemberTargets planner(dest);
    const bool flatten = flatten_client && flattens_top_folder(names, names_ignore_case);
    std::set<fs::path> folders;
    std::vector<PlannedFile> files;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (symlinks[i])
            throw LauncherError("Blocked unsafe zip path: " + names[i]);
        if (is_patch_member(names[i]))
            continue;
        const MemberTarget planned = flatten ? plan_flattened(planner, names[i]) : planner.plan(names[i], false);
        if (planned.is_folder)
            folders.insert(planned.target);
        else
            files.push_back({i, planned.target, planned.is_client_executable});
    }
    std::vector<fs::path> targets;
    for (const PlannedFile& file : files)
        targets.push_back(file.target);
    ArchivePlan plan{planner.root(), {folders.begin(), folders.end()}, {}};
    std::vector<PlannedFile> last;
    for (const std::vector<std::size_t>& group : same_file_groups(targets, names_ignore_case)) {
        PlannedFile file{files[group.back()].member, targets[group.front()], false};
        for (const std::size_t i : group)
            file.executable = file.executable || files[i].executable;
        (file.executable ? last : plan.files).push_back(std::move(file));
    }
    plan.files.insert(plan.files.end(), last.begin(), last.end());
    return plan;
}
