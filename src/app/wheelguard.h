#pragma once

#include <QObject>

namespace Korvale {

class WheelFilter;

// Drop-down lists and spin boxes answer the wheel only while they have the focus: the
// pointer resting on one while the operator scrolls must not pick another entry (the
// interval panel's lists lie over the grid). Without the focus, the wheel over them does
// what it does over the grid there, and nothing elsewhere. Watches the whole application,
// so dialogs opened later follow the same rule.
class WheelGuard final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WheelGuard)

public:
    explicit WheelGuard(WheelFilter &gridWheel, QObject *parent = nullptr);
    ~WheelGuard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WheelFilter &m_gridWheel;
};

} // namespace Korvale
