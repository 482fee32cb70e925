#pragma once

#include <QObject>
#include <QString>

// Notifications of one install job; owned by the window, emitted from a pool thread.
class WorkerSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void status(const QString& text);
    void progress(int percent);
    void done(bool ok, const QString& message);
};

// The one notification of an update check.
class UpdateCheckSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void result(bool available, const QString& message);
};
