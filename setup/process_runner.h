#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Variables set for a started program on top of this process's environment, name and value.
using EnvironmentVariables = std::vector<std::pair<QString, QString>>;

// "{system_dir}\{name}": a system program by its full path, so that no copy beside the launcher or in the
// current folder is started in its place.
QString system_program(const QString& system_dir, const QString& name);
// Windows' system folder (GetSystemDirectoryW); elsewhere its usual place, for tests of the Windows flow.
QString windows_system_folder();

// Every program the setup actions start goes through here, so tests can replace it and never start one.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts the program without waiting in `working_dir` with `environment` set over this process's, on
    // Windows with `native_arguments` put after it on the command line as they are, with no console window
    // and none of this process's standard handles. Elsewhere the arguments are split as a shell would.
    virtual bool start_detached_native(const QString& program, const QString& native_arguments,
                                       const QString& working_dir, const EnvironmentVariables& environment = {}) = 0;
    // Hands a file or folder to the desktop's opener (Explorer, `open`, `xdg-open`) without waiting.
    virtual bool open_with_desktop(const QString& path) = 0;
};

// The runner in use: the system's unless a test installed its own.
ProcessRunner& process_runner();

// Installs `runner` for the lifetime of this object, then restores the previous one.
class ScopedProcessRunner {
public:
    explicit ScopedProcessRunner(ProcessRunner& runner);
    ~ScopedProcessRunner();
    ScopedProcessRunner(const ScopedProcessRunner&) = delete;
    ScopedProcessRunner& operator=(const ScopedProcessRunner&) = delete;

private:
    ProcessRunner* previous_;
};
