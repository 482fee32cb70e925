#pragma once

#include <ostream>
#include <string>
#include <vector>

// Exit codes of the tool.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1; // the content folder was not changed
inline constexpr int EXIT_USAGE = 2;  // the command line was not understood

// Runs one command given the words after the program name; reports to `out`, errors to `err`.
int run_publish(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);
