#pragma once

#include <QList>
#include <QWidget>
#include <optional>

class QMenuBar;

namespace Korvale {

// The right end of the menu bar, shared by the window's signs (the calendar's, the clock's
// and those added later). The corner takes exactly the room the menus leave, so no menu is
// ever pushed into the bar's overflow, whatever the signs say. Each sign has a budget, the
// most it is given, and a priority: when the room is short, the sign of the lowest priority
// is narrowed first (down to its mark and an ellipsis), then left out. Signs stand in the
// order they were added, against the right end.
class MenuCorner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuCorner)

public:
    // Kept free between the last menu and the first sign.
    static constexpr int GapPx = 12;

    explicit MenuCorner(QMenuBar *bar);
    ~MenuCorner() override;

    // The sign becomes a child of the corner; a hidden sign takes no room.
    void addSign(QWidget *sign, int budgetPx, int priority);
    // The room the menus leave in the bar as it is now.
    int room() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Sign
    {
        QWidget *widget = nullptr;
        int budget = 0;
        int priority = 0;
    };

    // The width the menus take, as the bar lays them out; measured again only when the
    // menus or the bar's font or style change.
    int menusWidth() const;
    void arrange();

    QMenuBar *m_bar = nullptr;
    QList<Sign> m_signs;
    mutable std::optional<int> m_menusWidth;
};

} // namespace Korvale
