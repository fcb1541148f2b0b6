#pragma once

#include "widgets/fixeddialog.h"

class QComboBox;
class QLabel;
class QTableView;

namespace Korvale {

class BellRecord;
class RecordModel;

// Form9, "铃声记录": the bell record, newest first, filtered by day.
class RecordDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordDialog)

public:
    static constexpr int OuterWidthTwips = 10800;
    static constexpr int OuterHeightTwips = 7200;

    // record may be null: the dialog then says the store is unavailable.
    explicit RecordDialog(BellRecord *record, QWidget *parent = nullptr);
    ~RecordDialog() override;

    // Reads the day list and the entries of the chosen day again.
    void refresh();
    RecordModel *model() const { return m_model; }
    QComboBox *dayFilter() const { return m_days; }
    QString message() const;

private:
    void showDay(int index);

    BellRecord *m_record = nullptr;
    RecordModel *m_model = nullptr;
    QComboBox *m_days = nullptr;
    QTableView *m_view = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace Korvale
