#pragma once

#include "archive_index.h"

#include <string>
#include <vector>

// Files of a played client folder that are not the client's: the player's settings, screenshots, caches, logs and
// crash reports (WTF/, Screenshots/, Cache/, Logs/, Errors/ at the top), the realmlist the launcher writes
// (realmlist.wtf and its copies, at any depth) and what the launcher keeps for itself (any name beginning
// ".emberhollow"), names compared without regard to ASCII case. A release neither publishes nor deletes them, file
// lists never name them, and an archive holding them gets a warning: a launcher must not overwrite a player's own.
class PlayerFiles {
public:
    // `exclude`: the operator's own patterns (glob_leaves_out), left out as well.
    explicit PlayerFiles(std::vector<std::string> exclude = {});

    // What leaves `name` ('/' between folders) out: "WTF/", "realmlist.wtf", ".emberhollow*" or one of the
    // patterns; "" when it is the client's.
    std::string rule_for(const std::string& name) const;
    bool leaves_out(const std::string& name) const { return !rule_for(name).empty(); }
    // Every rule, in the order summaries name them.
    std::vector<std::string> rules() const;

private:
    std::vector<std::string> exclude_;
};

struct LeftOutFile {
    std::string name;
    std::string rule; // PlayerFiles::rule_for
};

// "WTF/, Screenshots/": the rules that left out `files`, each once, in the order of rules().
std::string left_out_summary(const PlayerFiles& player_files, const std::vector<LeftOutFile>& files);

// The files of a published archive that are players' own, by their names below the game folder (a client archive's
// single top folder dropped, as the install drops it), sorted.
std::vector<LeftOutFile> player_files_in(const ArchiveIndex& index, bool client);
