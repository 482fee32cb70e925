#pragma once

#include <filesystem>
#include <map>
#include <string>

// The install folder before and after the swap the commit child is killed in: files replaced, a new file in a
// new folder, a file removed, a file left alone. Large enough that a kill lands inside a write now and then.
inline std::map<std::filesystem::path, std::string> commit_child_old_files()
{
    return {{"Wow.exe", "old exe"},
            {"Data/common.MPQ", std::string(300000, 'o')},
            {"Data/old.MPQ", "removed by the update"},
            {"keep.txt", "untouched"}};
}

inline std::map<std::filesystem::path, std::string> commit_child_new_files()
{
    return {{"Data/common.MPQ", std::string(400000, 'n')},
            {"Data/new/patch-1.MPQ", std::string(200000, 'p')},
            {"Wow.exe", "new exe"}};
}

inline std::filesystem::path commit_child_removed_file()
{
    return "Data/old.MPQ";
}
