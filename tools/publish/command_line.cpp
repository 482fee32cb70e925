/*
 * Parses the publish tool's words against a fixed table of command shapes. parse_command_line
 * finds the shape named by the first word. It sorts each later word into a positional argument, a
 * flag, a value option or a list option, then checks the argument count. CommandLine holds the
 * result, and option, values and flag read it back.
 */
#include "command_line.h"

#include <algorithm>

namespace {

bool contains(const std::vector<std::string>& list, const std::string& word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A linear search of the table; an unknown name, including the one after "help", throws
// UsageError.
const CommandShape& shape_of(const std::string& command)
{
    for (const CommandShape& shape : command_shapes()) {
        if (shape.name == command)
            return shape;
    }
    throw UsageError("unknown command '" + command + "'");
}

} // namespace

std::optional<std::string> CommandLine::option(const std::string& name) const
{
    auto it = options.find(name);
    if (it == options.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> CommandLine::values(const std::string& name) const
{
    auto it = lists.find(name);
    // Returns a copy, which is empty when the option never appeared.
    return it == lists.end() ? std::vector<std::string>() : it->second;
}

const std::vector<CommandShape>& command_shapes()
{
    // Fields in order: name, minimum and maximum argument counts, value options, flag options,
    // list options. For example "realmlist" takes 2 or 3 arguments and "motd" 1 or 2.
    static const std::vector<CommandShape> shapes = {
        {"init", 1, 1, {}, {}, {}},
        {"client", 2, 2, {"--key", "--old-key", "--expires-in"}, {}, {}},
        {"update", 3, 3, {"--name", "--released-at", "--key", "--old-key", "--expires-in"}, {}, {}},
        {"release", 3, 3, {"--name", "--key", "--old-key", "--expires-in"}, {}, {"--exclude"}},
        {"withdraw", 2, 2, {"--key", "--old-key", "--expires-in"}, {}, {}},
        {"addons", 3, 3, {"--key", "--old-key", "--expires-in"}, {}, {}},
        {"launcher", 4, 4, {"--key", "--old-key", "--expires-in"}, {}, {}},
        {"realmlist", 2, 3, {"--file", "--key", "--old-key", "--expires-in"}, {}, {}},
        {"motd", 1, 2, {"--file", "--key", "--old-key", "--expires-in"}, {"--clear"}, {}},
        {"check", 1, 1, {"--public-key", "--key"}, {}, {}},
        {"keygen", 1, 1, {}, {}, {}},
        {"resign", 1, 1, {"--key", "--old-key", "--expires-in"}, {}, {}},
        {"rotate", 2, 2, {"--key", "--expires-in"}, {}, {}},
    };
    return shapes;
}

CommandLine parse_command_line(const std::vector<std::string>& words)
{
    CommandLine line;
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        line.help = true;
        // "help motd" keeps the command name so its usage can be shown; further words are ignored.
        if (words.size() > 1 && words[0] == "help")
            line.command = shape_of(words[1]).name;
        return line;
    }
    line.command = words[0];
    const CommandShape& shape = shape_of(line.command);
    bool options_done = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Words after "--", a lone "-" and words not starting with '-' are positional.
        if (options_done || word.size() < 2 || word[0] != '-') {
            line.args.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
        } else if (word == "--help" || word == "-h") {
            line.help = true;
        } else if (contains(shape.flag_options, word)) {
            line.options[word] = "";
        } else {
            // Both "--name=v" and "--name v" give "v", and "--name=" gives an empty value.
            // Repeating a value option keeps the last value, while a list option appends.
            const auto equals = word.find('=');
            const std::string name = word.substr(0, equals);
            const bool listed = contains(shape.list_options, name);
            if (!listed && !contains(shape.value_options, name))
                throw UsageError("'" + line.command + "' has no option " + name);
            std::string value;
            if (equals != std::string::npos)
                value = word.substr(equals + 1);
            else if (i + 1 < words.size())
                value = words[++i];
            else
                throw UsageError("option " + name + " needs a value");
            if (listed)
                line.lists[name].push_back(std::move(value));
            else
                line.options[name] = std::move(value);
        }
    }
    // With --help the argument counts are not checked, so "motd --help" works without arguments;
    // unknown options have already thrown.
    if (line.help)
        return line;
    if (line.args.size() < shape.min_args)
        throw UsageError("'" + line.command + "' needs more arguments");
    if (line.args.size() > shape.max_args)
        throw UsageError("'" + line.command + "' got too many arguments");
    return line;
}
