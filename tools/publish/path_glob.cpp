/*
 * Matches the operator's exclude patterns against archive-style names, reading '\' as '/' and
 * ignoring ASCII case on both sides. Matcher does a recursive match that enters each pair of
 * pattern and path positions at most once. This keeps a pattern full of stars quadratic instead of
 * exponential. glob_leaves_out trims the pattern's slashes, then tries it on the whole path and on
 * each folder prefix of it.
 */
#include "path_glob.h"

#include <vector>

namespace {

char folded(char c)
{
    if (c == '\\')
        return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Backtracking over a pattern with stars, each (pattern, path) position tried once.
class Matcher {
public:
    Matcher(const std::string& pattern, const std::string& path)
        : pattern_(pattern)
        , path_(path)
        , tried_((pattern.size() + 1) * (path.size() + 1), false)
    {
    }

    bool at(std::size_t p, std::size_t s)
    {
        // tried_ is a table of (pattern length + 1) rows by (path length + 1) columns, stored row
        // by row.
        const std::size_t slot = p * (path_.size() + 1) + s;
        if (tried_[slot])
            return false; // tried before and failed, or failing now further up
        tried_[slot] = true;
        if (p == pattern_.size())
            return s == path_.size();
        const char c = folded(pattern_[p]);
        if (c == '*' && p + 1 < pattern_.size() && pattern_[p + 1] == '*') {
            std::size_t next = p + 2;
            if (next < pattern_.size() && folded(pattern_[next]) == '/') {
                // "**/": no folder, or any run ending in a folder's '/'.
                if (at(next + 1, s))
                    return true;
                for (std::size_t k = s; k < path_.size(); ++k) {
                    if (folded(path_[k]) == '/' && at(next + 1, k + 1))
                        return true;
                }
                return false;
            }
            for (std::size_t k = s; k <= path_.size(); ++k) {
                if (at(next, k))
                    return true;
            }
            return false;
        }
        if (c == '*') {
            for (std::size_t k = s; k <= path_.size(); ++k) {
                if (at(p + 1, k))
                    return true;
                // A single star stops widening at the first '/', so "*.log" does not match
                // "Logs/a.log".
                if (k < path_.size() && folded(path_[k]) == '/')
                    return false;
            }
            return false;
        }
        if (s == path_.size())
            return false;
        const char here = folded(path_[s]);
        if (c == '?')
            return here != '/' && at(p + 1, s + 1);
        return c == here && at(p + 1, s + 1);
    }

private:
    const std::string& pattern_;
    const std::string& path_;
    std::vector<bool> tried_;
};

} // namespace

bool glob_matches(const std::string& pattern, const std::string& path)
{
    return Matcher(pattern, path).at(0, 0);
}

bool glob_leaves_out(const std::string& pattern, const std::string& path)
{
    const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    // Names are relative to the client folder: "/WTF" is its WTF.
    const std::size_t begin = !pattern.empty() && is_slash(pattern.front()) ? 1 : 0;
    std::size_t end = pattern.size();
    while (end > begin && is_slash(pattern[end - 1]))
        --end;
    // An empty pattern, or one made only of slashes, leaves nothing out.
    if (end == begin)
        return false;
    const std::string stem = pattern.substr(begin, end - begin);
    // A trailing slash was trimmed, so "Logs/" skips the whole-path test and matches only folder
    // prefixes: it leaves out "Logs/a.txt" but not a file named "Logs".
    const bool folders_only = end < pattern.size();
    if (!folders_only && glob_matches(stem, path))
        return true;
    // Each prefix before a '/' is a folder the path lies in: for "Interface/Dev/x.lua" the stem is
    // tried on "Interface" and then "Interface/Dev".
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (glob_matches(stem, path.substr(0, slash)))
            return true;
    }
    return false;
}
