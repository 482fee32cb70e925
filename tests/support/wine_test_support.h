#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <optional>
#include <string>

// Set to 1 (CI does), a test that needs Wine or MinGW fails where it would otherwise skip.
inline constexpr const char* REQUIRE_WINE_VARIABLE = "EMBERHOLLOW_REQUIRE_WINE";
inline constexpr const char* MINGW_CXX = "x86_64-w64-mingw32-g++";

enum class WineTestDecision { Run, Skip, Fail };
// Run when nothing is missing; otherwise Fail when the variable's value is "1", else Skip.
WineTestDecision wine_test_decision(const QStringList& missing_tools, const QString& require_value);
// The tools among wine, wineserver and MinGW's g++ that are not on the PATH.
QStringList missing_wine_tools();

// In a test body: skips (or, when required, fails) the test when a tool is missing.
#define REQUIRE_WINE_OR_SKIP()                                                                                         \
    do {                                                                                                               \
        const QStringList missing_ = missing_wine_tools();                                                             \
        const std::string reason_ = "not found: " + missing_.join(QStringLiteral(", ")).toStdString();                 \
        switch (wine_test_decision(missing_, qEnvironmentVariable(REQUIRE_WINE_VARIABLE))) {                           \
        case WineTestDecision::Run:                                                                                    \
            break;                                                                                                     \
        case WineTestDecision::Fail:                                                                                   \
            FAIL() << reason_ << " (" << REQUIRE_WINE_VARIABLE << "=1)";                                               \
        case WineTestDecision::Skip:                                                                                   \
            GTEST_SKIP() << reason_;                                                                                   \
        }                                                                                                              \
    } while (false)

// What a program ended with; `output` holds its standard output and error.
struct ToolRun {
    bool started = false;
    int exit_code = -1;
    QString output;
};

// Builds a 64-bit Windows program from `sources` with MinGW, statically, so Wine needs no DLL of the
// compiler's; `arguments` go after the sources (include folders, libraries).
ToolRun build_windows_program(const QStringList& sources, const std::filesystem::path& exe,
                              const QStringList& arguments);

// A fresh Wine prefix in a temporary folder, removed with everything in it on destruction. Programs run in
// it with WINEDEBUG=-all, no Mono or Gecko prompts, no display, a UTF-8 locale and HOME inside the folder
// (Wine links the prefix's desktop to it).
class WinePrefix {
public:
    WinePrefix();
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool valid() const;
    std::filesystem::path root() const;
    // The Windows path Wine gives a file of this system: the Z: drive.
    static QString windows_path(const std::filesystem::path& path);
    // Runs `wine program arguments...` and waits for that process (not its detached children).
    ToolRun run(const QString& program, const QStringList& arguments, int timeout_seconds = 180) const;
    // Waits until every process of the prefix has ended (wineserver -w).
    bool wait_idle(int timeout_seconds = 180) const;

private:
    QProcessEnvironment environment() const;
    ToolRun run_tool(const QString& tool, const QStringList& arguments, int timeout_seconds) const;

    QTemporaryDir dir_;
};
