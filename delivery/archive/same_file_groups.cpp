/*
 * Groups paths in one pass, mapping each key (the native bytes, or the case-folded text) to its
 * group's index, so both the order within a group and the order of groups follow the input.
 */
#include "same_file_groups.h"

#include "path_text.h"

#include <QString>

#include <map>

bool file_names_ignore_case()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    return false;
#endif
}

std::vector<std::vector<std::size_t>> same_file_groups(const std::vector<std::filesystem::path>& paths,
                                                       bool ignore_case)
{
    std::vector<std::vector<std::size_t>> groups;
    // Exact names by their bytes: names that are not UTF-8 must not meet in one replacement character.
    std::map<std::filesystem::path::string_type, std::size_t> exact;
    std::map<QString, std::size_t> folded;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // try_emplace keeps a seen key's index, and a new key takes next, the index of the group
        // about to be added: with ignore_case, "A.txt", "b", "a.TXT" give {0, 2} and {1}.
        const std::size_t next = groups.size();
        const std::size_t group = ignore_case
                                      ? folded.try_emplace(to_qstring(paths[i]).toCaseFolded(), next).first->second
                                      : exact.try_emplace(paths[i].native(), next).first->second;
        if (group == next)
            groups.emplace_back();
        groups[group].push_back(i);
    }
    return groups;
}
