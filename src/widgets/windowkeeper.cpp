#include "windowkeeper.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <array>
#include <numeric>

namespace Korvale {

namespace {
// The frame extents reach the window some time after it is mapped or moved, and no event
// says when: until then the frame looks in place. Looking again after these delays sees
// the frame where the window manager really put it.
constexpr std::array<int, 6> SettleMs{100, 250, 500, 1000, 2000, 4000};
} // namespace

WindowKeeper::WindowKeeper(QWidget *window, std::optional<QPoint> home)
    : QObject(window), m_window(window), m_home(home)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &WindowKeeper::restore);
    m_watch.setInterval(WatchMs);
    connect(&m_watch, &QTimer::timeout, this, &WindowKeeper::watch);
    window->installEventFilter(this);
    if (m_home)
        window->move(*m_home);
}

WindowKeeper::~WindowKeeper() = default;

int WindowKeeper::settleSpanMs()
{
    return std::accumulate(SettleMs.begin(), SettleMs.end(), 0);
}

QRect WindowKeeper::frame() const
{
    if (const QWindow *handle = m_window->windowHandle())
        return handle->frameGeometry();
    return m_window->frameGeometry();
}

QPoint WindowKeeper::frameTopLeft() const
{
    // Asked of the window itself: the widget keeps the frame extents it saw at the last move.
    if (const QWindow *handle = m_window->windowHandle())
        return handle->framePosition();
    return m_window->frameGeometry().topLeft();
}

bool WindowKeeper::isInPlace() const
{
    const bool sized = m_window->size() == m_window->minimumSize() || m_window->minimumSize().isEmpty();
    return sized && (!m_home || frameTopLeft() == *m_home);
}

bool WindowKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            m_attempts = 0;
            m_watch.start();
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
            m_settleChecks = 0;
            schedule();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowKeeper::schedule()
{
    if (!m_window->isVisible() || m_window->isMinimized())
        return;
    m_timer.start(isInPlace() ? SettleMs.front() : 0);
}

void WindowKeeper::watch()
{
    if (!m_window->isVisible()) {
        m_watch.stop();
        return;
    }
    const QRect seen = frame();
    if (seen == m_seenFrame)
        return;
    // Framed anew, or moved without a word: as after a show, the keeper asks again.
    m_seenFrame = seen;
    m_attempts = 0;
    m_settleChecks = 0;
    schedule();
}

void WindowKeeper::restore()
{
    if (!m_window->isVisible() || m_window->isMinimized())
        return;
    if (isInPlace()) {
        m_attempts = 0;
        if (m_settleChecks < static_cast<int>(SettleMs.size()))
            m_timer.start(SettleMs.at(static_cast<size_t>(m_settleChecks++)));
        return;
    }
    if (m_attempts >= MaxAttempts)
        return;
    ++m_attempts;
    if (m_window->size() != m_window->minimumSize() && !m_window->minimumSize().isEmpty())
        m_window->resize(m_window->minimumSize());
    if (m_home && frameTopLeft() != *m_home) {
        // The client area's place, from the frame as it is now: the widget may still believe
        // the frame has no extents and take a move to the home place for no move at all.
        if (const QWindow *handle = m_window->windowHandle()) {
            const QMargins frame = handle->frameMargins();
            m_window->setGeometry(QRect(*m_home + QPoint(frame.left(), frame.top()), m_window->size()));
        } else {
            m_window->move(*m_home);
        }
    }
    m_timer.start(SettleMs.front());
}

} // namespace Korvale
