#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>

// One launcher per user: the first start listens on a local socket, a second one asks it to come to
// the front and exits, so two jobs never work on one install folder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Called by a second start, before it hands over, with the running launcher's process id (0 when the lock
    // does not say): Windows lets a process take the foreground only when the one in front allows it.
    using ForegroundGrant = std::function<void(qint64 pid)>;

    explicit SingleInstance(const QString& key, QObject* parent = nullptr,
                            ForegroundGrant grant_foreground = allow_foreground_for);

    // What a second start does by default: AllowSetForegroundWindow on Windows (any process when the id is
    // unknown), nothing elsewhere.
    static void allow_foreground_for(qint64 pid);

    // True when this process is the launcher of its user; false when another one runs (and was told to show).
    bool claim();

signals:
    void activation_requested();

private:
    bool _tell_running_instance();
    void _on_connection();

    QString key_;
    ForegroundGrant grant_foreground_;
    QLockFile lock_;
    QLocalServer server_;
};

// The name of one user's launcher, from the settings folder it uses: short, and free of path characters.
QString single_instance_key(const std::filesystem::path& config_dir);
