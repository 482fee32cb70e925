#include "path_text.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <algorithm>

// Qt takes the Windows home from the user's profile, not from HOME or USERPROFILE, so there the settings
// and cache folders of a test home must come from variables that point inside it.
TEST(TestHomeVariables, KeepPerUserFoldersInside)
{
    TestHome home;
    const QString root = to_qstring(home.root());
    const struct {
        bool windows;
        const char* name;
        bool set;
    } rows[] = {
        {false, "HOME", true},        {false, "XDG_CONFIG_HOME", true},  {false, "XDG_RUNTIME_DIR", true},
        {false, "APPDATA", false},    {false, "LOCALAPPDATA", false},    {false, "XDG_DESKTOP_DIR", false},
        {true, "USERPROFILE", true},  {true, "APPDATA", true},           {true, "LOCALAPPDATA", true},
        {true, "ProgramFiles", true}, {true, "ProgramFiles(x86)", true}, {true, "XDG_DESKTOP_DIR", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.windows ? " on Windows" : " elsewhere"));
        const auto vars = test_home_variables(root, row.windows);
        const auto found =
            std::find_if(vars.begin(), vars.end(), [&](const auto& var) { return var.first == row.name; });
        ASSERT_NE(found, vars.end()) << "a test home leaves it as it was";
        ASSERT_EQ(found->second.has_value(), row.set);
        if (row.set) {
            EXPECT_TRUE(found->second->startsWith(root + QLatin1Char('/'))) << found->second->toStdString();
        }
    }
}
