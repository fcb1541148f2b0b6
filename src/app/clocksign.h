#pragma once

#include <QLabel>
#include <QString>

namespace Korvale {

// The main window's sign that this PC's clock is more than a second from the shared
// server's: bells in different buildings must sound together. Hidden while the clocks
// agree or no difference is known.
class ClockSign final : public QLabel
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
};

} // namespace Korvale
