#pragma once

#include "importitem.h"
#include "widgets/fixeddialog.h"

#include <QByteArray>
#include <QFutureWatcher>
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

    // Starts reading the file off the window's thread; its events for the year shown
    // replace the lines once read. A file chosen while another is read supersedes it.
    void loadFile(const QString &path);
    void setYear(int year);
    // True while a file is being read; the lines and 导入 wait for it.
    bool isReading() const { return m_readingNow; }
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
    // What the reading thread hands back: the file's bytes (kept for another year) and its lines.
    struct Reading
    {
        bool fileRead = false;
        bool calendarRead = false;
        QByteArray data;
        QList<ImportItem> items;
        QString error;
    };
    static Reading readCalendar(const QString &path, QByteArray data, int year);

    void chooseFile();
    void reread();
    void startReading(const QString &path, const QByteArray &data);
    void onRead();
    void fillTable(const QList<ImportItem> &items);
    void showMessage(const QString &text);

    CalendarKeeper &m_keeper;
    QByteArray m_data;
    bool m_loaded = false;
    // The file being read while it has not been read yet: a change of year reads it again.
    QString m_readingPath;
    bool m_readingNow = false;
    // Owned here, so a result that arrives after the dialog has gone goes nowhere.
    QFutureWatcher<Reading> m_reading;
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
