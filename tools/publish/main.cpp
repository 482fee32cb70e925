#include "publish_cli.h"

#include <iostream>

#ifdef _WIN32
#include <QString>
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

// The tool takes its words as UTF-8; Windows hands `argv` over in the ANSI code page, so there the words
// come from the wide command line.
std::vector<std::string> utf8_words(int argc, char** argv)
{
#ifdef _WIN32
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> words;
        for (int i = 1; i < count; ++i)
            words.push_back(QString::fromWCharArray(wide[i]).toStdString());
        LocalFree(wide);
        return words;
    }
#endif
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace

int main(int argc, char** argv)
{
    return run_publish(utf8_words(argc, argv), std::cout, std::cerr);
}
