#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that can't be understood; the tool prints its message and the usage line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one command accepts.
struct CommandShape {
    std::string name;
    std::size_t min_args = 0;
    std::size_t max_args = 0;
    std::vector<std::string> value_options; // "--name" takes the next word (or "--name=value")
    std::vector<std::string> flag_options;  // "--clear" stands alone
    std::vector<std::string> list_options;  // "--exclude" takes the next word and may come again
};

struct CommandLine {
    std::string command; // empty for the bare tool (--help or nothing)
    std::vector<std::string> args;
    std::map<std::string, std::string> options;
    std::map<std::string, std::vector<std::string>> lists; // list options' values, in order
    bool help = false;

    std::optional<std::string> option(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
    bool flag(const std::string& name) const { return options.count(name) > 0; }
};

const std::vector<CommandShape>& command_shapes();

// Splits the words after the program name; throws UsageError for an unknown command or option,
// an option without its value, or the wrong number of arguments. "--" ends the options.
CommandLine parse_command_line(const std::vector<std::string>& words);
