/*
 * Pairs a PageFetcher, which fetches the page and fetches it again on its own schedule, with a
 * text view that shows the result. Fetched text goes in as HTML or as plain text, and a failed
 * fetch shows the offline note instead. The view is made by ensureView at start, or by the first
 * result. loadResource returns nothing, so no image or stylesheet the page refers to is ever
 * loaded.
 */
#include "webpanel.h"

#include "pagefetcher.h"

#include <QTextBrowser>
#include <QVBoxLayout>

#ifndef KORVALE_WEB_HOST
#define KORVALE_WEB_HOST "http://localhost"
#endif

namespace Korvale {

namespace {

// Shows the page's text and markup only: whatever the page points to is never fetched.
class PageView final : public QTextBrowser
{
public:
    explicit PageView(QWidget *parent) : QTextBrowser(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // Clicked links are neither followed inside the view nor handed to the desktop.
        setOpenLinks(false);
        setOpenExternalLinks(false);
    }

protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

} // namespace

// The fetcher is a child of the panel and is deleted with it. The address and timing setters below
// only forward to it.
WebPanel::WebPanel(QWidget *parent) : QFrame(parent), m_fetcher(new PageFetcher(defaultAddress(), this))
{
    setObjectName(QStringLiteral("WebBrowser1"));
    // The text view's own look, which it takes over inside the frame once made.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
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

QString WebPanel::toPlainText() const
{
    // There is no view before start, so the text is empty then.
    return m_view ? m_view->toPlainText() : QString();
}

QTextBrowser &WebPanel::ensureView()
{
    if (!m_view) {
        m_view = new PageView(this);
        // The view fills the frame's margin-free layout.
        layout()->addWidget(m_view);
    }
    return *m_view;
}

void WebPanel::start()
{
    ensureView();
    m_fetcher->start();
}

void WebPanel::onPageFetched(const QString &text, bool html)
{
    // The fetcher says whether the text is HTML, and that picks how the view reads it.
    if (html)
        ensureView().setHtml(text);
    else
        ensureView().setPlainText(text);
}

void WebPanel::onFetchFailed()
{
    ensureView().setPlainText(offlineNote());
}

} // namespace Korvale
