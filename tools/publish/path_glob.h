#pragma once

#include <string>

// The operator's patterns for files a release leaves out (--exclude), matched against names as archives give them
// ('/' between folders), ASCII letters without regard to case as Windows compares names: `*` is any run of
// characters within one name, `?` one character within a name, `**` any run across names, and "**/" also no folder
// at all ("**/*.log" matches "a.log" and "Logs/x/a.log"). "\" is read as "/".
bool glob_matches(const std::string& pattern, const std::string& path);

// Whether the pattern leaves `path` out: it matches the path, or a folder the path lies in ("Interface/Dev" leaves
// out everything below that folder). A pattern ending in "/" matches folders only.
bool glob_leaves_out(const std::string& pattern, const std::string& path);
