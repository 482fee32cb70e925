#pragma once

#include <QString>
#include <QStringList>

// Every program the setup actions start goes through here, so tests can replace it and never start one.
class ProcessRunner {
public:
    struct Result {
        bool started = false;
        int exit_code = -1;
    };

    virtual ~ProcessRunner() = default;

    // Starts the program, discards its output and waits for it to end, without a time limit.
    virtual Result run_and_wait(const QString& program, const QStringList& arguments) = 0;
    // Starts the program without waiting; `no_window` asks Windows for no console (CREATE_NO_WINDOW).
    virtual bool start_detached(const QString& program, const QStringList& arguments, bool no_window) = 0;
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
