#pragma once

#include <filesystem>
#include <map>
#include <string>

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
