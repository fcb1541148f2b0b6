#pragma once

#include <QTextBrowser>
#include <QUrl>

namespace Korvale {

class PageFetcher;

// The panel at the window's left that shows the page <host>/va168/lzvt/, fetched once at
// start and again at every refresh interval. Nothing on the page runs and nothing more is
// fetched for it: no scripts, no images, links lead nowhere.
class WebPanel final : public QTextBrowser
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

public slots:
    // Navigates to the page now and refreshes it on every tick from then on.
    void start();

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    void onPageFetched(const QString &text, bool html);
    void onFetchFailed();

    PageFetcher *m_fetcher = nullptr;
};

} // namespace Korvale
