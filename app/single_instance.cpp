#include "single_instance.h"

#include "path_text.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int CONNECT_WAIT_MS = 1000;
// A first launcher may hold the lock but not listen yet; a second start waits this long for it.
constexpr int HANDOVER_WAIT_MS = 5000;

} // namespace

QString single_instance_key(const std::filesystem::path& config_dir)
{
    const QByteArray digest =
        QCryptographicHash::hash(normal_path_text(config_dir).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("emberhollow-") + QString::fromLatin1(digest.left(16));
}

void SingleInstance::allow_foreground_for(qint64 pid)
{
#ifdef Q_OS_WIN
    AllowSetForegroundWindow(pid > 0 ? static_cast<DWORD>(pid) : ASFW_ANY);
#else
    Q_UNUSED(pid);
#endif
}

SingleInstance::SingleInstance(const QString& key, QObject* parent, ForegroundGrant grant_foreground)
    : QObject(parent)
    , key_(key)
    , grant_foreground_(std::move(grant_foreground))
    // The temporary folder, not the settings folder: the uninstall deletes that one while we run.
    , lock_(QDir::tempPath() + QLatin1Char('/') + key + QStringLiteral(".lock"))
{
    // A lock left by a launcher that died counts as free at once (Qt checks whether its process lives).
    lock_.setStaleLockTime(0);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::_on_connection);
}

bool SingleInstance::claim()
{
    if (lock_.tryLock(0)) {
        // Holding the lock, any socket of that name is a dead launcher's.
        QLocalServer::removeServer(key_);
        // Without the socket a second start cannot find us, but this launcher still works.
        server_.listen(key_);
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock_.getLockInfo(&pid, &host, &application))
        pid = 0;
    // Before the request: the first launcher raises its window as soon as it reads it.
    if (grant_foreground_)
        grant_foreground_(pid);
    _tell_running_instance();
    return false;
}

bool SingleInstance::_tell_running_instance()
{
    const QDeadlineTimer deadline(HANDOVER_WAIT_MS);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(key_);
        if (socket.waitForConnected(CONNECT_WAIT_MS)) {
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::_on_connection()
{
    // Only this user can connect, and connecting is the whole request.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->deleteLater();
        emit activation_requested();
    }
}
