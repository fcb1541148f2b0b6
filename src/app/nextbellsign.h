#pragma once

#include "widgets/signlabel.h"

namespace Korvale {

class NextBell;

// The main window's sign of the next bell, at the right end of the menu bar: a green mark
// and "下一次：08:45 第二节（12 分钟后）" while a bell is coming, a grey one with
// "已停止运行" or why nothing more rings today. It repaints only when its words change.
class NextBellSign final : public SignLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NextBellSign)

public:
    explicit NextBellSign(const NextBell &nextBell, QWidget *parent = nullptr);
    ~NextBellSign() override;

private:
    void follow();

    const NextBell &m_nextBell;
};

} // namespace Korvale
