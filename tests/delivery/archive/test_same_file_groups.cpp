/*
 * Tests same_file_groups, which splits destination paths into groups of indices that name one
 * file. Names are folded by case when the flag is true and compared exactly otherwise; groups are
 * ordered by their first index and list indices in ascending order.
 */
#include "path_text.h"
#include "same_file_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Groups = std::vector<std::vector<std::size_t>>;

std::vector<fs::path> paths_of(const std::vector<std::string>& names)
{
    std::vector<fs::path> paths;
    for (const std::string& name : names)
        paths.push_back(fs::path("dest") / path_from_utf8(name));
    return paths;
}

} // namespace

TEST(SameFileGroups, CaseVariantsShareOneGroupInArchiveOrderOnlyWhenCaseIsIgnored)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        Groups ignoring_case;
        Groups exact;
    };
    const Case cases[] = {
        {"ASCII case variants around another file",
         {"Data/X.MPQ", "other.txt", "data/x.mpq", "DATA/x.MPQ"},
         {{0, 2, 3}, {1}},
         {{0}, {1}, {2}, {3}}},
        {"accented letters fold too",
         {"Données/Ünïcödé.MPQ", "DONNÉES/ünÏCÖdé.mpq", "Donnees/Unicode.MPQ"},
         {{0, 1}, {2}},
         {{0}, {1}, {2}}},
        {"Greek final and medial sigma", {"ΛΌΓΟΣ.txt", "λόγος.txt", "λόγοσ.txt"}, {{0, 1, 2}}, {{0}, {1}, {2}}},
        {"an exact duplicate is one file either way", {"dup.txt", "Dup.txt", "dup.txt"}, {{0, 1, 2}}, {{0, 2}, {1}}},
        {"names that differ by more than case stay apart",
         {"a.txt", "a.txt ", "a.tx", "日本語.txt"},
         {{0}, {1}, {2}, {3}},
         {{0}, {1}, {2}, {3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<fs::path> paths = paths_of(c.names);
        // With "dup.txt", "Dup.txt", "dup.txt" this gives one group {0, 1, 2}, while exact
        // comparison below gives {0, 2} and {1}.
        EXPECT_EQ(same_file_groups(paths, true), c.ignoring_case);
        EXPECT_EQ(same_file_groups(paths, false), c.exact);
    }
}
