/*
 * Starts outside programs through a replaceable ProcessRunner. process_runner() hands out whatever
 * g_current points at, which is the real SystemProcessRunner until a ScopedProcessRunner swaps in
 * another and later puts the previous one back. Scoped runners must end in reverse order of
 * creation, because each one restores only the pointer it saw. system_program and
 * windows_system_folder build absolute paths to Windows system tools.
 */
#include "process_runner.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

class SystemProcessRunner : public ProcessRunner {
public:
    bool start_detached_native(const QString& program, const QString& native_arguments, const QString& working_dir,
                               const EnvironmentVariables& environment) override
    {
        QProcess process;
        process.setProgram(program);
        process.setWorkingDirectory(working_dir);
        // With no extra variables, the child inherits this process's environment. Otherwise the
        // overrides go onto a copy of the system environment, and a name listed twice ends up with
        // its last value.
        if (!environment.empty()) {
            QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
            for (const auto& [name, value] : environment)
                variables.insert(name, value);
            process.setProcessEnvironment(variables);
        }
#ifdef Q_OS_WIN
        process.setNativeArguments(native_arguments);
        // A windowed program has no standard handles to give; handing on none lets the child's console make
        // its own, which the console tools in a script need.
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
            args->flags |= CREATE_NO_WINDOW;
            args->inheritHandles = false;
            args->startupInfo->dwFlags &= ~STARTF_USESTDHANDLES;
            args->startupInfo->hStdInput = nullptr;
            args->startupInfo->hStdOutput = nullptr;
            args->startupInfo->hStdError = nullptr;
        });
#else
        // splitCommand honours double quotes, so "a b" c gives two arguments, a b and c.
        process.setArguments(QProcess::splitCommand(native_arguments));
#endif
        // Returns false when the program could not be started. The local QProcess may end here
        // because a detached child does not depend on it.
        return process.startDetached();
    }

    bool open_with_desktop(const QString& path) override
    {
#if defined(Q_OS_WIN)
        // Goes through ShellExecute with the default verb.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#elif defined(Q_OS_MACOS)
        return QProcess::startDetached(QStringLiteral("open"), {path});
#else
        return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
#endif
    }
};

SystemProcessRunner g_system_runner;
ProcessRunner* g_current = &g_system_runner;

} // namespace

QString system_program(const QString& system_dir, const QString& name)
{
    // For example, C:/Windows/System32 and cmd.exe give C:\Windows\System32\cmd.exe. A folder that
    // already ends in a backslash gets no second one.
    QString dir = QString(system_dir).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return dir.endsWith(QLatin1Char('\\')) ? dir + name : dir + QLatin1Char('\\') + name;
}

QString windows_system_folder()
{
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT size = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    // GetSystemDirectoryW returns 0 on failure. When the buffer is too small, it returns the size
    // it would need, which is larger than MAX_PATH. Only a length that fit is used; anything else
    // falls through to the usual folder.
    if (size > 0 && size <= MAX_PATH)
        return QString::fromWCharArray(buffer, static_cast<qsizetype>(size));
#endif
    return QStringLiteral("C:\\Windows\\System32");
}

ProcessRunner& process_runner()
{
    return *g_current;
}

ScopedProcessRunner::ScopedProcessRunner(ProcessRunner& runner)
    : previous_(g_current)
{
    g_current = &runner;
}

ScopedProcessRunner::~ScopedProcessRunner()
{
    g_current = previous_;
}
