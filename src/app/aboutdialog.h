#pragma once

#include "widgets/fixeddialog.h"

namespace Korvale {

// The "关于" window: who made the program, where it lives, which version it is.
class AboutDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutDialog)

public:
    static constexpr int OuterWidthTwips = 4770;
    static constexpr int OuterHeightTwips = 3990;

    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    static QString homePage();
};

} // namespace Korvale
