/*
 * Lets the operator pick an .ics file and a year, reads the file on a single background thread,
 * shows its events in an editable table model, and hands the checked lines to the keeper. loadFile
 * and reread call startReading, which replaces the watched future. onRead takes only the current
 * result, keeps the raw bytes so that a year change can reparse them without opening the file
 * again, and compares each item with the keeper's entries. importChecked refuses while a reading
 * runs, requires each checked line to be complete, and closes the dialog only after the keeper
 * reports success.
 */
#include "calendarimportdialog.h"

#include "calendarimportdelegate.h"
#include "calendarimportmodel.h"
#include "calendarkeeper.h"
#include "icsreader.h"
#include "widgets/controls.h"
#include "widgets/songfont.h"
#include "widgets/twips.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QThreadPool>
#include <algorithm>
#include <memory>

namespace Korvale {

namespace {

// Anything larger is no holiday calendar; reading it would only stall the window.
constexpr qint64 MaxFileBytes = 8 * 1024 * 1024;

// One thread reads every calendar file: libical keeps state of its own, and a file chosen
// while another is read waits behind it instead of running beside it.
class IcsThread final : public QThreadPool
{
public:
    IcsThread() { setMaxThreadCount(1); }
};
// Built on first use and shared by every import dialog, so all readings queue on the same thread.
Q_GLOBAL_STATIC(IcsThread, icsThread)

} // namespace

CalendarImportDialog::CalendarImportDialog(CalendarKeeper &keeper, QWidget *parent)
    : FixedDialog(QStringLiteral("FormCalendarImport"), QStringLiteral("导入校历"), OuterWidthTwips,
                  OuterHeightTwips, parent),
      m_keeper(keeper)
{
    setFont(songFont(12));
    auto *fileLabel = new QLabel(QStringLiteral("文件"), this);
    fileLabel->setGeometry(pxRect(120, 150, 600, 360));
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("TextFile"));
    m_path->setReadOnly(true);
    m_path->setGeometry(pxRect(720, 150, 5400, 360));
    m_browse = makeControl<QPushButton>(this, QStringLiteral("CommandBrowse"), QStringLiteral("选择文件…"),
                                        pxRect(6240, 120, 1380, 420));
    auto *yearLabel = new QLabel(QStringLiteral("年份"), this);
    yearLabel->setGeometry(pxRect(7800, 150, 600, 360));
    m_year = new QSpinBox(this);
    m_year->setObjectName(QStringLiteral("SpinYear"));
    // Changing the year sends valueChanged to reread, which parses again for the new year.
    m_year->setRange(2000, 2100);
    m_year->setValue(QDate::currentDate().year());
    m_year->setGeometry(pxRect(8400, 150, 960, 360));

    m_model = new CalendarImportModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("TableEvents"));
    m_table->setGeometry(pxRect(120, 660, 9240, 4740));
    m_table->setModel(m_model);
    // The table is the delegate's parent, so the delegate is destroyed with the table.
    m_table->setItemDelegate(new CalendarImportDelegate(m_table));
    m_table->verticalHeader()->hide();
    // With no selection, CurrentChanged still opens an editor as soon as a cell becomes current.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                             QAbstractItemView::EditKeyPressed);
    m_table->setColumnWidth(CalendarImportModel::CheckColumn, px(660));
    // Room for the longest range, one across new year, so that its end shows.
    const int dateWidth =
        m_table->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-31 至 2027-01-03")) + px(240);
    m_table->setColumnWidth(CalendarImportModel::DateColumn, dateWidth);
    // The date and summary columns share a fixed total width, so a wider date column narrows the
    // summary.
    m_table->setColumnWidth(CalendarImportModel::SummaryColumn, px(5100) - dateWidth);
    m_table->setColumnWidth(CalendarImportModel::KindColumn, px(1350));
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("LabelMessage"));
    m_message->setGeometry(pxRect(120, 5460, 9240, 600));
    m_message->setWordWrap(true);
    m_ok = makeControl<QPushButton>(this, QStringLiteral("CommandImport"), QStringLiteral("导入"),
                                    pxRect(5700, 6120, 1500, 420));
    m_cancel = makeControl<QPushButton>(this, QStringLiteral("CommandCancel"), QStringLiteral("取消"),
                                        pxRect(7860, 6120, 1500, 420));

    connect(m_browse, &QPushButton::clicked, this, &CalendarImportDialog::chooseFile);
    connect(m_year, &QSpinBox::valueChanged, this, &CalendarImportDialog::reread);
    connect(m_ok, &QPushButton::clicked, this, &CalendarImportDialog::importChecked);
    connect(m_cancel, &QPushButton::clicked, this, &CalendarImportDialog::reject);
    connect(&m_reading, &QFutureWatcher<Reading>::finished, this, &CalendarImportDialog::onRead);
}

CalendarImportDialog::~CalendarImportDialog() = default;

void CalendarImportDialog::chooseFile()
{
    // Opened without waiting for it: the bells go on while the operator looks for a file.
    if (!m_fileDialog) {
        m_fileDialog = new QFileDialog(this, QStringLiteral("选择日历文件"), QString(),
                                       QStringLiteral("日历文件 (*.ics);;所有文件 (*)"));
        m_fileDialog->setObjectName(QStringLiteral("FileDialog"));
        m_fileDialog->setAttribute(Qt::WA_DeleteOnClose);
        // ExistingFile mode means fileSelected carries one existing path, which goes to loadFile.
        m_fileDialog->setFileMode(QFileDialog::ExistingFile);
        connect(m_fileDialog, &QFileDialog::fileSelected, this, &CalendarImportDialog::loadFile);
    }
    m_fileDialog->open();
}

void CalendarImportDialog::loadFile(const QString &path)
{
    m_path->setText(path);
    // The old bytes are dropped: until this file has been read, a year change rereads it from the
    // path.
    m_data.clear();
    m_loaded = false;
    m_readingPath = path;
    startReading(path, QByteArray());
}

void CalendarImportDialog::setYear(int year)
{
    m_year->setValue(year);
}

void CalendarImportDialog::reread()
{
    // Example: a file read for 2025 and the year then set to 2026: the stored bytes are parsed
    // again for 2026 without opening the file. If the file's reading has not finished yet, it is
    // read again from its path.
    if (m_loaded)
        startReading(QString(), m_data);
    else if (!m_readingPath.isEmpty())
        startReading(m_readingPath, QByteArray());
}

CalendarImportDialog::Reading CalendarImportDialog::readCalendar(const QString &path, QByteArray data,
                                                                 int year)
{
    Reading reading;
    // An empty path means the bytes were passed in, and they are parsed as they are.
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            reading.error = QStringLiteral("无法读取文件：") + file.errorString();
            return reading;
        }
        // The size is checked before reading, and again after reading at most one byte over the
        // limit, so a file that grows after the first check is still refused.
        if (file.size() > MaxFileBytes) {
            reading.error = QStringLiteral("文件太大，不是节假日日历。");
            return reading;
        }
        data = file.read(MaxFileBytes + 1);
        if (data.size() > MaxFileBytes) {
            reading.error = QStringLiteral("文件太大，不是节假日日历。");
            return reading;
        }
    }
    // fileRead means the bytes are at hand even if parsing fails; onRead then keeps them for a
    // later reread.
    reading.fileRead = true;
    reading.data = data;
    IcsReader reader;
    reading.calendarRead = reader.read(data, year);
    reading.items = reader.items();
    reading.error = reader.errorString();
    return reading;
}

void CalendarImportDialog::startReading(const QString &path, const QByteArray &data)
{
    // The promise is shared by this call and the pool task, so it lives until the task is done
    // with it.
    auto promise = std::make_shared<QPromise<Reading>>();
    promise->start();
    QFuture<Reading> superseded = m_reading.future();
    // The watcher is moved to the new future before the old one is cancelled, so the old one's end
    // is not taken as this reading's.
    m_reading.setFuture(promise->future());
    // A reading not yet begun is skipped; one under way runs out and its result is dropped.
    superseded.cancel();
    // The year is taken now, on the window's thread, so the task reads no widget.
    icsThread()->start([promise, path, data, year = m_year->value()] {
        if (!promise->isCanceled())
            promise->addResult(readCalendar(path, data, year));
        promise->finish();
    });
    // m_readingNow marks a result as pending: onRead uses it once, and importChecked refuses until
    // then.
    m_readingNow = true;
    m_ok->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // The table is emptied, so the earlier file's lines do not stay on screen under the new file's
    // name.
    fillTable({});
    showMessage(QStringLiteral("正在读取……"));
}

void CalendarImportDialog::onRead()
{
    // A superseded reading may still report; only the current one, once, fills the lines.
    if (!m_readingNow || !m_reading.isFinished() || m_reading.future().resultCount() == 0)
        return;
    const Reading reading = m_reading.result();
    m_readingNow = false;
    // With the path cleared, a file that could not be opened is not retried by a year change; one
    // that was read is reread from m_data.
    m_readingPath.clear();
    unsetCursor();
    m_ok->setEnabled(true);
    if (!reading.fileRead) {
        fillTable({});
        showMessage(reading.error);
        return;
    }
    m_data = reading.data;
    m_loaded = true;
    if (!reading.calendarRead) {
        fillTable({});
        showMessage(reading.error);
        return;
    }
    QList<ImportItem> items = reading.items;
    const QList<CalendarEntry> held = m_keeper.calendar().entries();
    // Each item is compared with the entries the keeper holds at this moment.
    for (ImportItem &item : items)
        item.compareWith(held);
    fillTable(items);
    // Unreadable events alone are no dates: a file for another year says so.
    const bool anyDate =
        std::any_of(items.begin(), items.end(), [](const ImportItem &item) { return item.readable; });
    showMessage(anyDate
                    ? QString()
                    : QStringLiteral("文件中没有%1年的日子，请选择文件所属的年份。").arg(m_year->value()));
}

void CalendarImportDialog::fillTable(const QList<ImportItem> &items)
{
    m_model->setItems(items);
}

QList<ImportItem> CalendarImportDialog::items() const
{
    return m_model->items();
}

bool CalendarImportDialog::importChecked()
{
    if (m_readingNow)
        return false;
    QList<CalendarEntry> entries;
    for (const ImportItem &item : items()) {
        // Unchecked and unreadable lines are passed over without a message.
        if (!item.checked || !item.readable)
            continue;
        // One incomplete line stops the whole import, so nothing is stored in part.
        if (!item.isComplete()) {
            showMessage(QStringLiteral("请为“%1”（%2）选择按星期几响铃，未导入任何条目。")
                            .arg(item.summary, CalendarImportModel::rangeText(item)));
            return false;
        }
        entries << item.toEntry();
    }
    if (entries.isEmpty()) {
        showMessage(QStringLiteral("没有勾选任何条目。"));
        return false;
    }
    // A server answers later: the lines wait on screen until it has, and the dialog closes
    // only once they are stored.
    m_ok->setEnabled(false);
    showMessage(QStringLiteral("正在导入……"));
    // The callback may run after the dialog is gone; the QPointer makes it do nothing then.
    m_keeper.importEntries(entries,
                           [dialog = QPointer<CalendarImportDialog>(this)](bool ok, const QString &error) {
                               if (!dialog)
                                   return;
                               // The button comes back on both outcomes: on failure for another
                               // try, on success just before accept closes the dialog.
                               dialog->m_ok->setEnabled(true);
                               if (!ok) {
                                   dialog->showMessage(QStringLiteral("未导入：") + error);
                                   return;
                               }
                               dialog->accept();
                           });
    // true means only that the entries were handed to the keeper, not that they are stored yet.
    return true;
}

void CalendarImportDialog::showMessage(const QString &text)
{
    m_message->setText(text);
}

QString CalendarImportDialog::message() const
{
    return m_message->text();
}

} // namespace Korvale
