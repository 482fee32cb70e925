/*
 * Checks which file names and relative paths Windows would store under the given name.
 * windows_accepts_name refuses empty names and reserved device names, in any case and with or
 * without an extension. It also refuses names ending in a dot or space and names holding reserved
 * punctuation, colons, backslashes or control characters. windows_accepts_relative_path applies
 * the same rule to each '/'-separated component.
 */
#include "windows_names.h"

#include <gtest/gtest.h>

TEST(WindowsNames, NamesWindowsTakesAsThemselves)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    // Device names match only exactly: CONSOLE, COM10 and a bare LPT pass, while CON, COM1 and
    // LPT9 fail even with an extension.
    const Case cases[] = {
        {"Wow.exe", true},
        {"common-2.MPQ", true},
        {"Données", true},
        {"CONSOLE", true},
        {"COM10", true},
        {"LPT", true},
        {"[brackets] & 'quotes'", true},
        {"", false},
        {"CON", false},
        {"con.txt", false},
        {"nul.tar.gz", false},
        {"Nul", false},
        {"aux.dll", false},
        {"COM1", false},
        {"lpt9.log", false},
        {"COM\u00B9", false},
        {"CONIN$", false},
        {"file.txt:stream", false},
        {"C:", false},
        {"trailing.", false},
        {"trailing ", false},
        {"..", false},
        {"a<b", false},
        {"a>b", false},
        {"a\"b", false},
        {"a|b", false},
        {"what?", false},
        {"*.dll", false},
        {"back\\slash", false},
        {"tab\there", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_accepts_name(QString::fromUtf8(c.name)), c.accepted);
    }
}

TEST(WindowsNames, EveryNameOfARelativePath)
{
    struct Case {
        const char* path;
        bool accepted;
    };
    // Dot components, a trailing slash and the empty path all pass. One bad component, such as
    // "Data " with its trailing space, refuses the whole path.
    const Case cases[] = {
        {"Data/common.MPQ", true},
        {"Data/./sub/../x.txt", true},
        {"Interface/AddOns/", true},
        {"", true},
        {"Data/CON/x.txt", false},
        {"Data/x.txt:hidden", false},
        {"NUL", false},
        {"Data /x.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(windows_accepts_relative_path(QString::fromUtf8(c.path)), c.accepted);
    }
}
