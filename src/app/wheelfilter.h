#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QScrollBar;
class QWheelEvent;
class QWidget;

namespace Korvale {

// The mouse wheel over the grid: one notch of exactly 120, with no key or button held,
// moves the grid scroll bar by one row; every other wheel event moves nothing and goes
// nowhere else. The wheel goes to the widget under the pointer, so the filter sits on
// the grid as a whole: its window, canvas, boxes and scroll bar, and what is added later.
class WheelFilter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WheelFilter)

public:
    static constexpr int Notch = 120;

    explicit WheelFilter(QScrollBar *scrollBar, QObject *parent = nullptr);
    ~WheelFilter() override;

    // Watches root and every widget inside it.
    void install(QWidget *root);
    void uninstall();
    bool isInstalled() const { return !m_watched.isEmpty(); }
    // Whether the point, in global coordinates, lies over the watched grid.
    bool covers(const QPoint &globalPos) const;
    // What a wheel event over the grid does: one plain notch moves one row.
    void turn(const QWheelEvent &wheel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *object);
    void unwatch(QObject *object);

    QPointer<QScrollBar> m_scrollBar;
    QPointer<QWidget> m_root;
    QList<QPointer<QObject>> m_watched;
};

} // namespace Korvale
