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
    Result run_and_wait(const QString& program, const QStringList& arguments, int timeout_seconds) override
    {
        QProcess process;
        // A child that reads its input (powershell.exe does) would otherwise wait for ever on an open pipe.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForStarted(-1))
            return {};
        if (!process.waitForFinished(timeout_seconds * 1000) && process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
            return {true, -1, true};
        }
        if (process.exitStatus() != QProcess::NormalExit)
            return {true, -1};
        return {true, process.exitCode()};
    }

    bool start_detached_native(const QString& program, const QString& native_arguments,
                               const QString& working_dir) override
    {
        QProcess process;
        process.setProgram(program);
        process.setWorkingDirectory(working_dir);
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
        process.setArguments(QProcess::splitCommand(native_arguments));
#endif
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
