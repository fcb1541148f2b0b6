#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <optional>

class QWidget;

namespace Korvale {

// Keeps a top-level window at its fixed size and, when given one, with the outer top-left
// of its frame at a fixed place. Window managers may ignore size hints, place a window by
// its client area instead of its frame, or answer a move with a stale position; the keeper
// never takes such an answer as final: whenever the window is found elsewhere it asks
// again, a few times at most until the next move, so a window manager that refuses for
// good is not fought for ever.
class WindowKeeper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowKeeper)

public:
    static constexpr int MaxAttempts = 5;

    // home: where the frame's outer top-left belongs; nullopt keeps only the size.
    explicit WindowKeeper(QWidget *window, std::optional<QPoint> home = std::nullopt);
    ~WindowKeeper() override;

    bool isInPlace() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPoint frameTopLeft() const;
    void schedule();
    void restore();

    QWidget *m_window;
    std::optional<QPoint> m_home;
    QTimer m_timer;
    int m_attempts = 0;
    int m_settleChecks = 0;
};

} // namespace Korvale
