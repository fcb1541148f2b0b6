#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <optional>

class QWidget;

namespace Korvale {

// Keeps a top-level window at its fixed size and, when given one, with the outer top-left
// of its frame at a fixed place. Window managers may ignore size hints, place a window by
// its client area instead of its frame, or answer a move with a stale position; the keeper
// never takes such an answer as final: whenever the window is found elsewhere it asks
// again, a few times at most until the next move, so a window manager that refuses for
// good is not fought for ever. A window manager that starts after the window, or starts
// again, frames it without a move the widget hears of: a slow watch notices the new frame
// and puts the window back, however long after it was shown.
class WindowKeeper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowKeeper)

public:
    static constexpr int MaxAttempts = 5;
    // How often the frame is looked at while nothing is under way.
    static constexpr int WatchMs = 2000;
    // How long after a show or move the keeper keeps looking closely.
    static int settleSpanMs();

    // home: where the frame's outer top-left belongs; nullopt keeps only the size.
    explicit WindowKeeper(QWidget *window, std::optional<QPoint> home = std::nullopt);
    ~WindowKeeper() override;

    bool isInPlace() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPoint frameTopLeft() const;
    QRect frame() const;
    void schedule();
    void restore();
    void watch();

    QWidget *m_window;
    std::optional<QPoint> m_home;
    QTimer m_timer;
    QTimer m_watch;
    // The frame as the watch saw it last.
    QRect m_seenFrame;
    int m_attempts = 0;
    int m_settleChecks = 0;
};

} // namespace Korvale
