#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Notifications of one install job; owned by the window, emitted from a pool thread.
class WorkerSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void status(const QString& text);
    void progress(int percent);
    // Bytes received of a download's expected total (0 when unknown), after each block.
    void transfer(qint64 received, qint64 total);
    void done(bool ok, const QString& message);
};

// The one notification of an update check; `check` is the number its starter gave it, so that an answer
// that has gone stale meanwhile can be told apart.
class UpdateCheckSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void result(bool available, const QString& message, quint64 check);
    // The manifest offers a newer launcher than the one running: its version and where to download it.
    void launcher_available(const QString& version, const QString& url);
};

// The end of a launcher update made ready in the background: `ready` once the new version is unpacked beside the
// running one and named next, or `failed` with the reason.
class LauncherUpdateSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void ready(const QString& version);
    void failed(const QString& version, const QString& message);
};

// Runs a job's steps; a failure ends in done(false, its message) and a line in the log naming `job`.
void run_job_steps(WorkerSignals* job_signals, const char* job, const std::function<void()>& steps);
