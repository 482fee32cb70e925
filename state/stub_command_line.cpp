/*
 * Splits a Windows command line after the program name and builds the child's line with another
 * program. The argument text is kept character for character.
 */
#include "stub_command_line.h"

std::wstring windows_arguments_after_program(std::wstring_view command_line)
{
    std::size_t at = 0;
    if (!command_line.empty() && command_line.front() == L'"') {
        const std::size_t close = command_line.find(L'"', 1);
        // With no closing quote, the whole line is the program and there are no arguments.
        at = close == std::wstring_view::npos ? command_line.size() : close + 1;
    } else {
        while (at < command_line.size() && command_line[at] != L' ' && command_line[at] != L'\t')
            ++at;
    }
    while (at < command_line.size() && (command_line[at] == L' ' || command_line[at] == L'\t'))
        ++at;
    return std::wstring(command_line.substr(at));
}

std::wstring windows_child_command_line(std::wstring_view program, std::wstring_view arguments)
{
    std::wstring line = L"\"";
    line += program;
    line += L"\"";
    if (!arguments.empty()) {
        line += L' ';
        line += arguments;
    }
    return line;
}
