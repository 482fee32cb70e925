#pragma once

#include <string>
#include <string_view>

// The stub hands its arguments on untouched. On Windows a program receives one command line, so the child's is the
// stub's with the program replaced: the arguments' text is kept as it came, quotes and all.

// The text after the program name, as CommandLineToArgvW and the C runtime split off the first argument: up to the
// closing quote when it starts with one, else up to the first space or tab; the spaces after it dropped.
std::wstring windows_arguments_after_program(std::wstring_view command_line);
// The program in quotes (its path may hold spaces), then the arguments' text.
std::wstring windows_child_command_line(std::wstring_view program, std::wstring_view arguments);
