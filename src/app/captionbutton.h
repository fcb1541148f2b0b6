#pragma once

#include <QPushButton>

namespace Korvale {

// A push button whose caption may fill its whole face: the narrow buttons of the main
// window (25 pixels for "全选") would otherwise lose their text to the style's margins.
class CaptionButton final : public QPushButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptionButton)

public:
    CaptionButton(const QString &objectName, const QString &caption, const QRect &geometry, QWidget *parent);
    ~CaptionButton() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace Korvale
