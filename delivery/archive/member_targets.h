#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Where one archive member lands.
struct MemberTarget {
    std::filesystem::path target;
    bool is_folder = false;
    bool is_client_executable = false;
};

// The one check of archive member names against a destination. A name that would land outside the
// destination (links on disk followed), names another root, is a symbolic-link member, names the destination
// itself without being a folder entry ("x/..", "."), or that Windows would not take as the file it names,
// throws "Blocked unsafe zip path: {name}".
class MemberTargets {
public:
    explicit MemberTargets(const std::filesystem::path& dest);

    // The destination, absolute, with links resolved.
    const std::filesystem::path& root() const { return root_; }
    // `name` is the member's stored name as UTF-8.
    MemberTarget plan(const std::string& name, bool is_symlink);

private:
    std::filesystem::path _resolve(const std::string& relative);

    std::filesystem::path root_;
    std::map<std::filesystem::path, std::filesystem::path> parents_;
};

// Whether a client archive with these member names keeps its content in a single top folder that holds the client
// executable, and none at the top: the install puts that folder's content in the install folder itself.
bool flattens_top_folder(const std::vector<std::string>& names, bool ignore_case);

// The member's target with the client's single top folder dropped; the name is checked as the archive gives it.
MemberTarget plan_flattened(MemberTargets& planner, const std::string& name);

// Where each member of an archive goes in `dest`: the folders, and one write per file (members naming one file,
// by case too when `names_ignore_case`, become the last one's bytes under the first one's name), the client
// executable last so a folder never looks installed before the rest is in. Binary patches are never planned. Every name
// is checked first; an unsafe one or a symbolic-link member throws "Blocked unsafe zip path: {name}". With
// `flatten_client` a client archive's single top folder is dropped from the names.
struct PlannedFile {
    std::size_t member = 0; // whose bytes are written
    std::filesystem::path target;
    bool executable = false;
};
struct ArchivePlan {
    std::filesystem::path root; // `dest`, absolute with links resolved
    std::vector<std::filesystem::path> folders;
    std::vector<PlannedFile> files;
};
ArchivePlan plan_archive(const std::filesystem::path& dest, const std::vector<std::string>& names,
                         const std::vector<bool>& symlinks, bool names_ignore_case, bool flatten_client);
