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
    Result run_and_wait(const QString& program, const QStringList& arguments) override
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForStarted(-1))
            return {};
        process.waitForFinished(-1);
        process.readAll();
        if (process.exitStatus() != QProcess::NormalExit)
            return {true, -1};
        return {true, process.exitCode()};
    }

    bool start_detached(const QString& program, const QStringList& arguments, bool no_window) override
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
#ifdef Q_OS_WIN
        if (no_window) {
            process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
                args->flags |= CREATE_NO_WINDOW;
            });
        }
#else
        Q_UNUSED(no_window);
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

ScopedProcessRunner::ScopedProcessRunner(ProcessRunner& runner) : previous_(g_current)
{
    g_current = &runner;
}

ScopedProcessRunner::~ScopedProcessRunner()
{
    g_current = previous_;
}
