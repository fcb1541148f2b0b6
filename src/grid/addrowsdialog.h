#pragma once

#include "widgets/fixeddialog.h"

class QLabel;
class QPushButton;
class QScrollBar;

namespace Korvale {

class BellGrid;
class GridLineEdit;

// The "添加铃声" window: appends a number of rows, 0 to 100, chosen in the count box or on the bar.
class AddRowsDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddRowsDialog)

public:
    static constexpr int MaxCount = 100;

    explicit AddRowsDialog(BellGrid &grid, QWidget *parent = nullptr);
    ~AddRowsDialog() override;

    // Appends count rows at the end of the grid (cut to what fits) and applies the
    // scroll range rule; it works whether or not the dialog is shown.
    void yihls(int count);

private:
    void applyCountRule();
    void onBarValueChanged(int value);
    void onAccept();

    BellGrid &m_grid;
    QLabel *m_label = nullptr;
    GridLineEdit *m_count = nullptr;
    QScrollBar *m_bar = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_lastAccepted = QStringLiteral("1");
};

} // namespace Korvale
