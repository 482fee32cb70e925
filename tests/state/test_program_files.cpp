/*
 * Checks when a game folder counts as inside Program Files and what the launcher then says.
 * is_inside_any compares folders as Windows does, ignoring case and slash direction, and a folder
 * matches only on a whole name at a separator. program_files_warning and program_files_refusal
 * return text only for a folder inside a root when administrator rights are missing.
 */
#include "program_files.h"

#include <gtest/gtest.h>

namespace {

const QStringList ROOTS = {"C:\\Program Files", "C:\\Program Files (x86)"};

} // namespace

TEST(ProgramFiles, FolderInsideARootAsWindowsComparesNames)
{
    const struct {
        const char* folder;
        bool inside;
    } cases[] = {
        {"C:\\Program Files", true},
        {"C:\\Program Files\\WoW", true},
        {"c:/program files/WoW/", true},
        {"C:\\PROGRAM FILES (X86)\\World of Warcraft", true},
        // A name that only starts like a root is not inside it.
        {"C:\\Program Files Old\\WoW", false},
        {"C:\\Games\\WoW", false},
        {"D:\\Program Files\\WoW", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_inside_any(QString::fromUtf8(c.folder), ROOTS), c.inside) << c.folder;
    // With no roots nothing is inside, and blank roots such as an unset variable must not match
    // every folder.
    EXPECT_FALSE(is_inside_any("C:\\Program Files\\WoW", {}));
    EXPECT_FALSE(is_inside_any("C:\\Games", {"", "  "})) << "an unset variable names no root";
}

TEST(ProgramFiles, WarnsAndRefusesOnlyWithoutAdministratorRights)
{
    const QString folder = "C:\\Program Files\\WoW";
    EXPECT_TRUE(program_files_warning(folder, ROOTS, false).contains("only administrators"));
    const QString refusal = program_files_refusal(folder, ROOTS, false);
    EXPECT_TRUE(refusal.contains(folder));
    EXPECT_TRUE(refusal.contains("outside Program Files"));
    EXPECT_EQ(program_files_warning(folder, ROOTS, true), QString());
    EXPECT_EQ(program_files_refusal(folder, ROOTS, true), QString());
    // A folder outside every root gets no refusal even without administrator rights.
    EXPECT_EQ(program_files_refusal("C:\\Games\\WoW", ROOTS, false), QString());
}
