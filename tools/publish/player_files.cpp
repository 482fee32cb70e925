/*
 * Decides which names in a client folder or archive belong to the player rather than to the
 * release, and which rule says so. PlayerFiles::rule_for tests a name, in this order, against the
 * game's player folders at the top level, a realmlist file in any folder, and any folder or file
 * whose name begins with the launcher's own prefix. It then tries the operator's exclude patterns
 * and returns the first rule that applies. rules() lists the same rules in the same order, and
 * left_out_summary uses it to name the rules that were actually hit.
 */
#include "player_files.h"

#include "binary_patch.h"
#include "member_targets.h"
#include "path_glob.h"
#include "published_content.h"

#include <algorithm>
#include <array>
#include <set>

namespace {

// The game's own folders for what a player's client writes.
constexpr std::array<const char*, 5> PLAYER_FOLDERS = {"WTF", "Screenshots", "Cache", "Logs", "Errors"};
constexpr const char* REALMLIST = "realmlist.wtf";
constexpr const char* LAUNCHER_OWN = ".emberhollow";

bool begins_with(const std::string& text, const std::string& prefix)
{
    // Both sides go through game_name_key, so the prefix test folds names the same way that key
    // does.
    return game_name_key(text).rfind(game_name_key(prefix), 0) == 0;
}

std::string folder_rule(const char* folder)
{
    return std::string(folder) + "/";
}

} // namespace

PlayerFiles::PlayerFiles(std::vector<std::string> exclude)
    : exclude_(std::move(exclude))
{
}

std::string PlayerFiles::rule_for(const std::string& name) const
{
    const std::size_t slash = name.find('/');
    // Player folders count only at the top level: "WTF/x" is left out by this rule,
    // "Interface/WTF/x" is not, and a plain file named "WTF" is not either.
    if (slash != std::string::npos) {
        const std::string top = game_name_key(name.substr(0, slash));
        for (const char* folder : PLAYER_FOLDERS) {
            if (top == game_name_key(folder))
                return folder_rule(folder);
        }
    }
    const std::size_t last = name.rfind('/');
    // This is a prefix test on the last name, so "realmlist.wtf.bak" in any folder is left out
    // too.
    if (begins_with(name.substr(last == std::string::npos ? 0 : last + 1), REALMLIST))
        return REALMLIST;
    // Every component, including the last, is tested: start runs up to name.size(), so in
    // "a/.emberhollow-cache/b" the middle folder hits.
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (begins_with(name.substr(start, end - start), LAUNCHER_OWN))
            return std::string(LAUNCHER_OWN) + "*";
        start = end + 1;
    }
    for (const std::string& pattern : exclude_) {
        if (glob_leaves_out(pattern, name))
            return pattern;
    }
    return "";
}

std::vector<std::string> PlayerFiles::rules() const
{
    std::vector<std::string> rules;
    for (const char* folder : PLAYER_FOLDERS)
        rules.push_back(folder_rule(folder));
    rules.push_back(REALMLIST);
    rules.push_back(std::string(LAUNCHER_OWN) + "*");
    rules.insert(rules.end(), exclude_.begin(), exclude_.end());
    return rules;
}

std::string left_out_summary(const PlayerFiles& player_files, const std::vector<LeftOutFile>& files)
{
    std::set<std::string> used;
    for (const LeftOutFile& file : files)
        used.insert(file.rule);
    std::string summary;
    for (const std::string& rule : player_files.rules()) {
        // erase returns 1 only the first time, so each rule appears once and in rules() order; a
        // file's rule that rules() does not hold is dropped.
        if (used.erase(rule))
            summary += (summary.empty() ? "" : ", ") + rule;
    }
    return summary;
}

std::vector<LeftOutFile> player_files_in(const ArchiveIndex& index, bool client)
{
    std::vector<std::string> names;
    for (const IndexedMember& member : index.members)
        names.push_back(member.name);
    const bool flatten = client && flattens_top_folder(names, true);
    const PlayerFiles player_files;
    std::vector<LeftOutFile> found;
    for (const std::string& member : names) {
        if (is_patch_member(member))
            continue;
        std::string name = game_file_name(member);
        // When a name has no '/', npos + 1 wraps to 0 and the whole name is kept.
        if (flatten)
            name = name.substr(name.find('/') + 1);
        if (name.empty())
            continue;
        if (std::string rule = player_files.rule_for(name); !rule.empty())
            found.push_back({name, std::move(rule)});
    }
    // Sorted by byte order of the name, as ClientFolder keeps its left_out list.
    std::sort(found.begin(), found.end(), [](const LeftOutFile& a, const LeftOutFile& b) { return a.name < b.name; });
    return found;
}
