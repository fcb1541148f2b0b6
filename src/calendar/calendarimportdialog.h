#pragma once

#include "importitem.h"
#include "widgets/fixeddialog.h"

#include <QByteArray>
#include <QList>
#include <QPointer>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;

namespace Korvale {

class CalendarImportModel;
class CalendarKeeper;

// The import of a holiday calendar (.ics): the file's events for a chosen year, each with
// a check box, a kind and, for a working day, the weekday it rings as. Only the checked
// lines are stored, all in one transaction.
class CalendarImportDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarImportDialog)

public:
    static constexpr int OuterWidthTwips = 9600;
    static constexpr int OuterHeightTwips = 7200;
    explicit CalendarImportDialog(CalendarKeeper &keeper, QWidget *parent = nullptr);
    ~CalendarImportDialog() override;

    // Reads the file and lists its events for the year shown.
    bool loadFile(const QString &path);
    void setYear(int year);
    // The lines as the operator has set them.
    QList<ImportItem> items() const;
    QTableView *table() const { return m_table; }
    CalendarImportModel *model() const { return m_model; }
    QString message() const;

public slots:
    // "导入": stores the checked lines and closes once they are stored; a line that is not
    // complete stores nothing. False when nothing was sent to the store.
    bool importChecked();

private:
    void chooseFile();
    void reread();
    void fillTable(const QList<ImportItem> &items);
    void showMessage(const QString &text);

    CalendarKeeper &m_keeper;
    QByteArray m_data;
    bool m_loaded = false;
    CalendarImportModel *m_model = nullptr;
    QLineEdit *m_path = nullptr;
    QPushButton *m_browse = nullptr;
    QSpinBox *m_year = nullptr;
    QTableView *m_table = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QPointer<QFileDialog> m_fileDialog;
};

} // namespace Korvale
