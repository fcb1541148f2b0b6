#include "app/pagefetcher.h"
#include "app/webpanel.h"
#include "patience.h"

#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace Korvale;

namespace {

// A loopback HTTP server: answers every GET with a numbered page, or, when silent,
// accepts the connection and never answers.
class PageServer final : public QTcpServer
{
public:
    explicit PageServer(bool silent = false) : m_silent(silent)
    {
        connect(this, &QTcpServer::newConnection, this, &PageServer::onNewConnection);
    }

    int connections() const { return m_connections; }
    int requests() const { return static_cast<int>(m_paths.size()); }
    QStringList paths() const { return m_paths; }
    QUrl pageUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/va168/lzvt/").arg(serverPort())); }

private:
    void onNewConnection()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            ++m_connections;
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            if (m_silent)
                continue;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
    }

    void onReadyRead(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        m_buffers.remove(socket);
        m_paths.append(QString::fromLatin1(requestLine.value(1)));
        const QByteArray body =
            QStringLiteral("<html><body><p>第%1页</p></body></html>").arg(m_paths.size()).toUtf8();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    bool m_silent = false;
    int m_connections = 0;
    QStringList m_paths;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

QString page(int n)
{
    return QStringLiteral("第%1页").arg(n);
}

// Some page of the server: with a short refresh the first may be gone before it is looked at.
bool showsAPage(const WebPanel &panel)
{
    static const QRegularExpression anyPage(QStringLiteral("第\\d+页"));
    return panel.toPlainText().contains(anyPage);
}

// A port the server can be given back later. While nothing listens, the panel keeps
// connecting to it, and a port in the kernel's ephemeral range (from 32768) may then be
// chosen as a connection's own source port and connect to itself, or be taken by another
// program's outgoing connection, so that it cannot be listened on again.
bool listenOnFixedPort(QTcpServer &server)
{
    constexpr int First = 20000;
    constexpr int Count = 12000;
    const int start = static_cast<int>(QRandomGenerator::global()->bounded(Count));
    for (int i = 0; i < Count; ++i) {
        if (server.listen(QHostAddress::LocalHost, static_cast<quint16>(First + (start + i) % Count)))
            return true;
    }
    return false;
}

using Korvale::Test::Patience;

} // namespace

class TestWebPanel final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void defaults()
    {
        WebPanel panel;
        QCOMPARE(panel.objectName(), QStringLiteral("WebBrowser1"));
        QCOMPARE(panel.address().path(), QStringLiteral("/va168/lzvt/"));
        QVERIFY(panel.address().scheme().startsWith(QLatin1String("http")));
        QCOMPARE(panel.refreshInterval(), 10000);
        auto *timer = panel.findChild<QTimer *>(QStringLiteral("Timer3"));
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        // The page's view is made when the panel starts, after the window's first frame.
        QVERIFY(!panel.view());
        QVERIFY(panel.toPlainText().isEmpty());
    }

    // Before it starts, the panel looks as the empty view that will fill it: the window's
    // first frame shows no change when the view is made.
    void looksAsTheEmptyViewBeforeStart()
    {
        WebPanel panel;
        QTextBrowser view;
        for (QWidget *widget : {static_cast<QWidget *>(&panel), static_cast<QWidget *>(&view)})
            widget->resize(180, 400);
        panel.show();
        const QImage before = panel.grab().toImage();
        QCOMPARE(before, view.grab().toImage());

        // Made, with no page yet: a server that never answers.
        PageServer server(true);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        panel.setAddress(server.pageUrl());
        panel.setTransferTimeout(600 * 1000);
        panel.start();
        QTRY_COMPARE_WITH_TIMEOUT(panel.view()->geometry(), panel.contentsRect(), Patience);
        QVERIFY(panel.view()->isVisible());
        QCOMPARE(panel.grab().toImage(), before);
    }

    // The page is fetched as soon as the panel starts, not at the first tick.
    void fetchesAtStart()
    {
        PageServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        WebPanel panel;
        panel.setAddress(server.pageUrl());
        panel.setRefreshInterval(3600 * 1000);
        panel.start();
        QVERIFY(panel.view());
        QVERIFY(!panel.view()->openLinks());
        QVERIFY(!panel.view()->openExternalLinks());
        QTRY_VERIFY_WITH_TIMEOUT(panel.toPlainText().contains(page(1)), Patience);
        QCOMPARE(server.paths(), QStringList({QStringLiteral("/va168/lzvt/")}));
        QVERIFY(panel.findChild<QTimer *>(QStringLiteral("Timer3"))->isActive());
    }

    void refetchesOnEveryTick()
    {
        PageServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        WebPanel panel;
        panel.setAddress(server.pageUrl());
        panel.setRefreshInterval(30);
        panel.start();
        QTRY_VERIFY_WITH_TIMEOUT(server.requests() >= 3, Patience);
        QTRY_VERIFY_WITH_TIMEOUT(!panel.toPlainText().contains(page(1)), Patience);
        QVERIFY(panel.toPlainText().contains(QStringLiteral("页")));
        for (const QString &path : server.paths())
            QCOMPARE(path, QStringLiteral("/va168/lzvt/"));
    }

    // The server goes away: the note shows; it comes back: the page shows again.
    void offlineNoteAndRefreshGoesOn()
    {
        auto server = std::make_unique<PageServer>();
        QVERIFY(listenOnFixedPort(*server));
        const quint16 port = server->serverPort();
        WebPanel panel;
        panel.setAddress(server->pageUrl());
        panel.setRefreshInterval(30);
        panel.start();
        QTRY_VERIFY_WITH_TIMEOUT(showsAPage(panel), Patience);

        server.reset();
        QTRY_COMPARE_WITH_TIMEOUT(panel.toPlainText(), WebPanel::offlineNote(), Patience);
        QCOMPARE(WebPanel::offlineNote(), QStringLiteral("无法连接到网页。"));

        server = std::make_unique<PageServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY_WITH_TIMEOUT(showsAPage(panel), Patience);
    }

    // A server that accepts and never answers holds no fetch for ever, and the ticks that
    // fall due meanwhile start no second fetch.
    void silentServerTimesOut()
    {
        PageServer server(true);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        WebPanel panel;
        panel.setAddress(server.pageUrl());
        panel.setRefreshInterval(20);
        panel.setTransferTimeout(300);
        QSignalSpy failed(panel.fetcher(), &PageFetcher::fetchFailed);
        panel.start();
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, Patience);
        QCOMPARE(panel.toPlainText(), WebPanel::offlineNote());
        QTRY_VERIFY_WITH_TIMEOUT(server.connections() >= 2, Patience);
    }

    void tickDuringFetchIsSkipped()
    {
        PageServer server(true);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        PageFetcher fetcher(server.pageUrl());
        fetcher.setRefreshInterval(10);
        fetcher.setTransferTimeout(600 * 1000);
        fetcher.start();
        QTRY_COMPARE_WITH_TIMEOUT(server.connections(), 1, Patience);
        QTest::qWait(200);
        QVERIFY(fetcher.isFetching());
        QCOMPARE(server.connections(), 1);
        fetcher.stop();
    }
};

QTEST_MAIN(TestWebPanel)
#include "tst_webpanel.moc"
