#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace Korvale {

// Fetches one web page at start and again at every refresh interval, so that what shows
// follows the page as it changes. A fetch still under way when the next is due is left to
// finish (the next is skipped); none waits longer than the transfer timeout.
class PageFetcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageFetcher)

public:
    static constexpr int DefaultRefreshInterval = 10000;
    static constexpr int DefaultTransferTimeout = 8000;

    explicit PageFetcher(const QUrl &address, QObject *parent = nullptr);
    ~PageFetcher() override;

    QUrl address() const { return m_address; }
    void setAddress(const QUrl &address) { m_address = address; }
    int refreshInterval() const;
    void setRefreshInterval(int milliseconds);
    int transferTimeout() const { return m_transferTimeout; }
    void setTransferTimeout(int milliseconds) { m_transferTimeout = milliseconds; }
    bool isActive() const;
    bool isFetching() const { return !m_reply.isNull(); }

public slots:
    void start();
    void stop();
    void fetch();

signals:
    // The page as text; html tells whether it is to be shown as HTML or as plain text.
    void pageFetched(const QString &text, bool html);
    void fetchFailed(const QString &reason);

private:
    void onFinished();

    QUrl m_address;
    int m_transferTimeout = DefaultTransferTimeout;
    QNetworkAccessManager *m_network = nullptr;
    QTimer *m_timer = nullptr;
    QPointer<QNetworkReply> m_reply;
};

} // namespace Korvale
