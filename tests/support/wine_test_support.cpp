/*
 * Supports tests that need Wine and a MinGW cross-compiler: it decides whether such a test runs,
 * builds Windows programs, and runs programs inside a throwaway Wine prefix. Every external
 * program goes through run_process, which merges standard output and error, gives the program no
 * input and kills it after a timeout. WinePrefix builds each run's environment from the system
 * one, with WINEPREFIX and HOME inside its temporary folder. Its destructor stops the prefix's
 * wineserver before the QTemporaryDir member, destroyed after the destructor body, removes the
 * folder.
 */
#include "wine_test_support.h"

#include "path_text.h"

#include <QProcess>
#include <QStandardPaths>

namespace fs = std::filesystem;

namespace {

// A program that cannot start gives a default ToolRun (started false, exit_code -1);
// waitForStarted(-1) waits with no limit for the start itself.
ToolRun run_process(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                    int timeout_seconds)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return {};
    // On timeout the process is killed and then reaped, and its output is replaced by a note, e.g.
    // a limit of 300 gives "killed after 300 seconds".
    if (!process.waitForFinished(timeout_seconds * 1000)) {
        process.kill();
        process.waitForFinished(-1);
        return {true, -1, QStringLiteral("killed after %1 seconds").arg(timeout_seconds)};
    }
    // A crash reports -1 rather than the exit code Qt holds, so a crashed program is never taken
    // for one that returned 0.
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {true, code, QString::fromUtf8(process.readAll())};
}

} // namespace

// Only the exact text "1", after trimming, makes a missing tool a failure: " 1 " gives Fail, while
// "true", "0" or an empty value give Skip.
WineTestDecision wine_test_decision(const QStringList& missing_tools, const QString& require_value)
{
    if (missing_tools.isEmpty())
        return WineTestDecision::Run;
    return require_value.trimmed() == QLatin1String("1") ? WineTestDecision::Fail : WineTestDecision::Skip;
}

QStringList missing_wine_tools()
{
    QStringList missing;
    // findExecutable searches PATH; the compiler name comes from MINGW_CXX, so the check and
    // build_windows_program look for the same program.
    for (const QString& tool : {QStringLiteral("wine"), QStringLiteral("wineserver"), QString::fromLatin1(MINGW_CXX)})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    return missing;
}

// The compiler runs with the system environment rather than a prefix's, under a 300 second limit;
// -municode lets the sources use the wide-character entry points.
ToolRun build_windows_program(const QStringList& sources, const fs::path& exe, const QStringList& arguments)
{
    QStringList command = {QStringLiteral("-std=c++20"), QStringLiteral("-municode"), QStringLiteral("-static"),
                           QStringLiteral("-o"), to_qstring(exe)};
    command << sources << arguments;
    return run_process(QString::fromLatin1(MINGW_CXX), command, QProcessEnvironment::systemEnvironment(), 300);
}

WinePrefix::WinePrefix()
{
    std::error_code ec;
    // Creates the folder that environment() gives as HOME; a failure is ignored here, and valid()
    // reports only on the temporary folder itself.
    fs::create_directories(root() / "home", ec);
}

WinePrefix::~WinePrefix()
{
    if (!valid())
        return;
    // Nothing of the prefix may outlive it: its wineserver holds the folder.
    run_tool(QStringLiteral("wineserver"), {QStringLiteral("-k")}, 60);
    // -k alone only signals the server; -w waits until it has ended, so nothing in the folder is
    // still held when it is removed.
    run_tool(QStringLiteral("wineserver"), {QStringLiteral("-w")}, 60);
}

bool WinePrefix::valid() const
{
    return dir_.isValid();
}

fs::path WinePrefix::root() const
{
    return to_path(dir_.path());
}

QString WinePrefix::windows_path(const fs::path& path)
{
    // The absolute path is prefixed with the Z: drive and its slashes turned around, e.g.
    // /tmp/a/b.exe becomes Z:\tmp\a\b.exe; a relative path is first made absolute against the
    // current directory.
    return QStringLiteral("Z:") + QString(to_qstring(fs::absolute(path))).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QProcessEnvironment WinePrefix::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), to_qstring(root() / "prefix"));
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    env.insert(QStringLiteral("HOME"), to_qstring(root() / "home"));
    // With the XDG variables gone, the XDG defaults are derived from the HOME set just above
    // instead of from the real user's folders.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DESKTOP_DIR"})
        env.remove(QString::fromLatin1(name));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Wine turns file names into Unicode through the locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

ToolRun WinePrefix::run_tool(const QString& tool, const QStringList& arguments, int timeout_seconds) const
{
    return run_process(tool, arguments, environment(), timeout_seconds);
}

ToolRun WinePrefix::run(const QString& program, const QStringList& arguments, int timeout_seconds) const
{
    return run_tool(QStringLiteral("wine"), QStringList{program} + arguments, timeout_seconds);
}

bool WinePrefix::wait_idle(int timeout_seconds) const
{
    const ToolRun run = run_tool(QStringLiteral("wineserver"), {QStringLiteral("-w")}, timeout_seconds);
    // False when wineserver could not start, returned non-zero, or was killed at the timeout,
    // which sets exit_code to -1.
    return run.started && run.exit_code == 0;
}
