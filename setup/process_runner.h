#pragma once

#include <QString>
#include <QStringList>

// How long a waited-for program may run before it is killed; PowerShell and attrib finish in seconds.
inline constexpr int PROCESS_TIMEOUT_SECONDS = 60;

// Every program the setup actions start goes through here, so tests can replace it and never start one.
class ProcessRunner {
public:
    struct Result {
        bool started = false;
        int exit_code = -1;
        // Still running when the time limit passed; it was killed.
        bool timed_out = false;
    };

    virtual ~ProcessRunner() = default;

    // Starts the program with the null device as its input, discards its output and waits for it to end;
    // after `timeout_seconds` it is killed and the result says so.
    virtual Result run_and_wait(const QString& program, const QStringList& arguments,
                                int timeout_seconds = PROCESS_TIMEOUT_SECONDS) = 0;
    // Starts the program without waiting in `working_dir`, on Windows with `native_arguments` put after it on
    // the command line as they are, with no console window and none of this process's standard handles.
    // Elsewhere the arguments are split as a shell would.
    virtual bool start_detached_native(const QString& program, const QString& native_arguments,
                                       const QString& working_dir) = 0;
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
