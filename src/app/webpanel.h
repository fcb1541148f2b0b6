#pragma once

#include <QFrame>
#include <QUrl>

class QTextBrowser;

namespace Korvale {

class PageFetcher;

// The panel at the window's left that shows the page <host>/va168/lzvt/, fetched once at
// start and again at every refresh interval. Nothing on the page runs and nothing more is
// fetched for it: no scripts, no images, links lead nowhere. Until it starts, it is the
// empty panel the page will fill: the text view is made then, not before the window's
// first frame.
class WebPanel final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebPanel)

public:
    explicit WebPanel(QWidget *parent = nullptr);
    ~WebPanel() override;

    // The build's host (KORVALE_WEB_HOST) with the page's fixed path.
    static QUrl defaultAddress();
    static QString offlineNote();

    QUrl address() const;
    void setAddress(const QUrl &address);
    int refreshInterval() const;
    void setRefreshInterval(int milliseconds);
    void setTransferTimeout(int milliseconds);
    PageFetcher *fetcher() const { return m_fetcher; }
    // The page's view, made at start; null before.
    QTextBrowser *view() const { return m_view; }
    // What the panel shows as text; empty before start.
    QString toPlainText() const;

public slots:
    // Navigates to the page now and refreshes it on every tick from then on.
    void start();

private:
    void onPageFetched(const QString &text, bool html);
    void onFetchFailed();
    QTextBrowser &ensureView();

    PageFetcher *m_fetcher = nullptr;
    QTextBrowser *m_view = nullptr;
};

} // namespace Korvale
