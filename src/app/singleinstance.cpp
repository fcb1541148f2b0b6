#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace Korvale {

namespace {

const QByteArray ShowRequest("show\n");

QString canonicalFolder(const QString &dataDir)
{
    const QString canonical = QFileInfo(dataDir).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(dataDir).absolutePath()) : canonical;
}

} // namespace

SingleInstance::SingleInstance(const QString &dataDir, QObject *parent)
    : QObject(parent), m_dataDir(canonicalFolder(dataDir)), m_lock(QDir(m_dataDir).filePath(lockFileName()))
{
    // Only a lock whose process is gone is stale, however old: a copy may run for months.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::serverName(const QString &dataDir)
{
    const QByteArray hash =
        QCryptographicHash::hash(canonicalFolder(dataDir).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QStringLiteral("korvale-") + QString::fromLatin1(hash);
}

bool SingleInstance::claim()
{
    if (m_lock.tryLock(0)) {
        // Ours now: a socket left by a copy that crashed goes.
        QLocalServer::removeServer(serverName(m_dataDir));
        listen();
        return true;
    }
    return m_lock.error() != QLockFile::LockFailedError;
}

void SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    // Without the socket a later copy still ends; it only cannot bring this window forward.
    m_server->listen(serverName(m_dataDir));
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A request is one short line; anything longer is not from a copy of ours.
            if (socket->bytesAvailable() > ShowRequest.size() * 4) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == ShowRequest)
                emit showRequested();
            socket->disconnectFromServer();
        });
    }
}

void SingleInstance::askFirstToShow(std::function<void(bool heard)> done)
{
    m_askDone = std::move(done);
    m_asking = std::make_unique<QLocalSocket>();
    QLocalSocket *socket = m_asking.get();
    connect(socket, &QLocalSocket::connected, this, [socket] { socket->write(ShowRequest); });
    connect(socket, &QLocalSocket::bytesWritten, this, [this, socket] {
        if (socket->bytesToWrite() == 0)
            finishAsking(true);
    });
    connect(socket, &QLocalSocket::errorOccurred, this, [this] { finishAsking(false); });
    QTimer::singleShot(AnswerTimeoutMs, this, [this] { finishAsking(false); });
    socket->connectToServer(serverName(m_dataDir));
}

void SingleInstance::finishAsking(bool heard)
{
    if (!m_askDone)
        return;
    const std::function<void(bool)> done = std::exchange(m_askDone, {});
    done(heard);
}

} // namespace Korvale
