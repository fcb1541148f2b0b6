#pragma once

#include "widgets/signlabel.h"

#include <QString>

namespace Korvale {

// The main window's mark that the bells may not sound on time: with a shared server, this
// PC's clock is more than a second from the server's (bells in different buildings must
// sound together); without one, the system clock is not synchronised with network time.
// Hidden while neither is known; the tool tip says why it shows.
class ClockSign final : public SignLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClockSign)

public:
    static constexpr qint64 ToleranceMs = 1000;

    explicit ClockSign(QWidget *parent = nullptr);
    ~ClockSign() override;

    // The difference in words, e.g. "本机时钟与服务器相差 1.8 秒".
    static QString differenceText(qint64 serverMinusLocalMs);

public slots:
    // The server's clock minus this PC's.
    void setOffset(qint64 serverMinusLocalMs);
    // Why the system clock is not synchronised; empty when it is, or when nobody can tell.
    void setUnsynchronised(const QString &reason);

private:
    void showReasons();

    QString m_offset;
    bool m_offsetTooLarge = false;
    QString m_unsynchronised;
};

} // namespace Korvale
