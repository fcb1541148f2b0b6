#include "webpanel.h"

#include "pagefetcher.h"

#ifndef KORVALE_WEB_HOST
#define KORVALE_WEB_HOST "http://localhost"
#endif

namespace Korvale {

WebPanel::WebPanel(QWidget *parent) : QTextBrowser(parent), m_fetcher(new PageFetcher(defaultAddress(), this))
{
    setObjectName(QStringLiteral("WebBrowser1"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(m_fetcher, &PageFetcher::pageFetched, this, &WebPanel::onPageFetched);
    connect(m_fetcher, &PageFetcher::fetchFailed, this, &WebPanel::onFetchFailed);
}

WebPanel::~WebPanel() = default;

QUrl WebPanel::defaultAddress()
{
    QString host = QStringLiteral(KORVALE_WEB_HOST);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return QUrl(host + QStringLiteral("/va168/lzvt/"));
}

QString WebPanel::offlineNote()
{
    return QStringLiteral("无法连接到网页。");
}

QUrl WebPanel::address() const
{
    return m_fetcher->address();
}

void WebPanel::setAddress(const QUrl &address)
{
    m_fetcher->setAddress(address);
}

int WebPanel::refreshInterval() const
{
    return m_fetcher->refreshInterval();
}

void WebPanel::setRefreshInterval(int milliseconds)
{
    m_fetcher->setRefreshInterval(milliseconds);
}

void WebPanel::setTransferTimeout(int milliseconds)
{
    m_fetcher->setTransferTimeout(milliseconds);
}

void WebPanel::start()
{
    m_fetcher->start();
}

QVariant WebPanel::loadResource(int, const QUrl &)
{
    return {};
}

void WebPanel::onPageFetched(const QString &text, bool html)
{
    if (html)
        setHtml(text);
    else
        setPlainText(text);
}

void WebPanel::onFetchFailed()
{
    setPlainText(offlineNote());
}

} // namespace Korvale
