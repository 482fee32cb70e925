#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <filesystem>

// One launcher per user: the first start listens on a local socket, a second one asks it to come to
// the front and exits, so two jobs never work on one install folder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);

    // True when this process is the launcher of its user; false when another one runs (and was told to show).
    bool claim();

signals:
    void activation_requested();

private:
    bool _tell_running_instance();
    void _on_connection();

    QString key_;
    QLockFile lock_;
    QLocalServer server_;
};

// The name of one user's launcher, from the settings folder it uses: short, and free of path characters.
QString single_instance_key(const std::filesystem::path& config_dir);
