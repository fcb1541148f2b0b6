#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace Korvale {

// One running copy per data folder: two copies on one lzvt.mdb would ring every bell
// twice. The first copy holds a lock file beside the database and listens on a local
// socket named after the folder; a later copy finds the lock held, asks the first to show
// its window and ends. The lock of a copy that crashed is taken over.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    // How long a later copy waits for the first to take its request.
    static constexpr int AnswerTimeoutMs = 3000;

    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString lockFileName() { return QStringLiteral("lzvt.mdb.lock"); }
    // The local socket's name: one per data folder and user.
    static QString serverName(const QString &dataDir);

    // True when this copy may run: it holds the lock and answers later copies from now on.
    // A folder where no lock file can be made (read only) does not stop the bells: the
    // copy runs without the guard.
    bool claim();
    // For a later copy: asks the first to show its window. done learns whether it was heard.
    void askFirstToShow(std::function<void(bool heard)> done);

signals:
    // A later copy was started: the window should come to the front.
    void showRequested();

private:
    void listen();
    void onConnection();
    void finishAsking(bool heard);

    QString m_dataDir;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QLocalSocket> m_asking;
    std::function<void(bool)> m_askDone;
};

} // namespace Korvale
