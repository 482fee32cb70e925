/*
 * Tests the Windows process-start helpers: quoting single arguments, building a full command line,
 * deciding when a start needs elevation, and wording a start failure.
 */
#include "windows_process_start.h"

#include <gtest/gtest.h>

// An argument is quoted when it is empty or holds a space, tab or quote. Backslashes are doubled
// only before a quote or the closing quote; each quote inside is escaped.
TEST(WindowsCommandLine, QuotesAsTheCommandLineParserReadsBack)
{
    // Cases from the rules CommandLineToArgvW and the C runtime follow.
    const struct {
        QString argument;
        QString quoted;
    } cases[] = {
        {"-console", "-console"},
        {"C:\\Games\\WoW\\Wow.exe", "C:\\Games\\WoW\\Wow.exe"},
        {"", "\"\""},
        {"C:\\Program Files\\WoW", "\"C:\\Program Files\\WoW\""},
        // A folder name ending in a backslash: doubled, or it would escape the closing quote.
        {"C:\\My Games\\", "\"C:\\My Games\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        // Backslashes not before a quote stay as they are.
        {"tab\there\\x", "\"tab\there\\x\""},
        {QString::fromUtf8("Spiele Ä ж"), QString::fromUtf8("\"Spiele Ä ж\"")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_quoted_argument(c.argument), c.quoted) << c.argument.toStdString();
}

// The program is quoted even without spaces. Arguments follow the per-argument rule, separated by
// single spaces.
TEST(WindowsCommandLine, ProgramIsAlwaysQuotedAndArgumentsFollow)
{
    EXPECT_EQ(windows_command_line("C:\\Games\\WoW\\Wow.exe", {}), "\"C:\\Games\\WoW\\Wow.exe\"");
    EXPECT_EQ(windows_command_line("C:\\Run\\runner.exe", {"-x", "C:\\My Games\\Wow.exe"}),
              "\"C:\\Run\\runner.exe\" -x \"C:\\My Games\\Wow.exe\"");
}

// Only the elevation-required code sends a start to the shell; success, codes 2 and 5, and
// cancellation do not.
TEST(WindowsElevatedStart, OnlyTheElevationErrorGoesToTheShell)
{
    EXPECT_TRUE(needs_elevated_start(WINDOWS_ERROR_ELEVATION_REQUIRED));
    for (const unsigned long other : {0UL, 2UL, 5UL, WINDOWS_ERROR_CANCELLED})
        EXPECT_FALSE(needs_elevated_start(other)) << other;
}

// A cancelled elevated start gets its own wording. Otherwise the system message is used with its
// trailing CR LF removed, or "Windows error N" when the message is empty.
TEST(WindowsElevatedStart, FailureTextSaysWhatHappened)
{
    EXPECT_TRUE(windows_start_failure_text(WINDOWS_ERROR_CANCELLED, "The operation was canceled by the user.\r\n", true)
                    .contains("administrator rights was cancelled"));
    EXPECT_EQ(windows_start_failure_text(2, "The system cannot find the file specified.\r\n", false),
              "The system cannot find the file specified.");
    EXPECT_EQ(windows_start_failure_text(5, "", false), "Windows error 5");
}
