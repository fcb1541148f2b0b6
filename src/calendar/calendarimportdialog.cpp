#include "calendarimportdialog.h"

#include "calendarkeeper.h"
#include "icsreader.h"
#include "widgets/controls.h"
#include "widgets/songfont.h"
#include "widgets/twips.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace Korvale {

namespace {

using Kind = CalendarEntry::Kind;

// Anything larger is no holiday calendar; reading it would only stall the window.
constexpr qint64 MaxFileBytes = 8 * 1024 * 1024;

QString rangeText(const ImportItem &item)
{
    const QString first = item.first.toString(QStringLiteral("yyyy-MM-dd"));
    return item.first == item.last
               ? first
               : first + QStringLiteral(" 至 ") + item.last.toString(QStringLiteral("MM-dd"));
}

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
    m_year->setRange(2000, 2100);
    m_year->setValue(QDate::currentDate().year());
    m_year->setGeometry(pxRect(8400, 150, 960, 360));

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("TableEvents"));
    m_table->setGeometry(pxRect(120, 660, 9240, 4740));
    m_table->setHorizontalHeaderLabels({QStringLiteral("导入"), QStringLiteral("日期"),
                                        QStringLiteral("名称"), QStringLiteral("类别"),
                                        QStringLiteral("按星期")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setColumnWidth(CheckColumn, px(660));
    m_table->setColumnWidth(DateColumn, px(2100));
    m_table->setColumnWidth(SummaryColumn, px(3000));
    m_table->setColumnWidth(KindColumn, px(1350));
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
        m_fileDialog->setFileMode(QFileDialog::ExistingFile);
        connect(m_fileDialog, &QFileDialog::fileSelected, this, &CalendarImportDialog::loadFile);
    }
    m_fileDialog->open();
}

bool CalendarImportDialog::loadFile(const QString &path)
{
    m_path->setText(path);
    m_data.clear();
    m_items.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fillTable();
        showMessage(QStringLiteral("无法读取文件：") + file.errorString());
        return false;
    }
    if (file.size() > MaxFileBytes) {
        fillTable();
        showMessage(QStringLiteral("文件太大，不是节假日日历。"));
        return false;
    }
    m_data = file.readAll();
    reread();
    return !m_items.isEmpty();
}

void CalendarImportDialog::setYear(int year)
{
    m_year->setValue(year);
}

void CalendarImportDialog::reread()
{
    if (m_data.isEmpty() && m_path->text().isEmpty())
        return;
    IcsReader reader;
    if (!reader.read(m_data, m_year->value())) {
        m_items.clear();
        fillTable();
        showMessage(reader.errorString());
        return;
    }
    m_items = reader.items();
    fillTable();
    showMessage(m_items.isEmpty() ? QStringLiteral("文件中没有%1年的日子。").arg(m_year->value())
                                  : QString());
}

void CalendarImportDialog::fillTable()
{
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(m_items.size()));
    for (int row = 0; row < m_items.size(); ++row) {
        const ImportItem &item = m_items.at(row);
        auto *check = new QTableWidgetItem;
        check->setFlags(item.readable ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::NoItemFlags);
        check->setCheckState(item.checked && item.readable ? Qt::Checked : Qt::Unchecked);
        m_table->setItem(row, CheckColumn, check);
        m_table->setItem(row, DateColumn,
                         new QTableWidgetItem(item.readable ? rangeText(item) : QStringLiteral("无法读取")));
        auto *summary = new QTableWidgetItem(item.readable ? item.summary
                                                           : item.summary + QStringLiteral("（") +
                                                                 item.problem + QStringLiteral("）"));
        m_table->setItem(row, SummaryColumn, summary);
        for (int column = DateColumn; column <= SummaryColumn; ++column)
            m_table->item(row, column)->setFlags(item.readable ? Qt::ItemIsEnabled : Qt::NoItemFlags);
        if (!item.readable)
            continue;

        auto *kind = new QComboBox;
        kind->addItem(CalendarEntry::kindName(Kind::NoBells), static_cast<int>(Kind::NoBells));
        kind->addItem(CalendarEntry::kindName(Kind::RingsAs), static_cast<int>(Kind::RingsAs));
        kind->setCurrentIndex(kind->findData(static_cast<int>(item.kind)));
        m_table->setCellWidget(row, KindColumn, kind);

        auto *weekday = new QComboBox;
        weekday->addItem(QStringLiteral("请选择"), -1);
        for (int w = 0; w < 7; ++w)
            weekday->addItem(CalendarEntry::weekdayName(w), w);
        weekday->setCurrentIndex(weekday->findData(item.weekday));
        weekday->setEnabled(item.kind == Kind::RingsAs);
        m_table->setCellWidget(row, WeekdayColumn, weekday);
        connect(kind, &QComboBox::currentIndexChanged, weekday,
                [kind, weekday] { weekday->setEnabled(kind->currentData().toInt() == int(Kind::RingsAs)); });
    }
}

QList<ImportItem> CalendarImportDialog::items() const
{
    QList<ImportItem> shown = m_items;
    for (int row = 0; row < shown.size(); ++row) {
        ImportItem &item = shown[row];
        if (!item.readable)
            continue;
        item.checked = m_table->item(row, CheckColumn)->checkState() == Qt::Checked;
        if (const auto *kind = qobject_cast<QComboBox *>(m_table->cellWidget(row, KindColumn)))
            item.kind = static_cast<Kind>(kind->currentData().toInt());
        if (const auto *weekday = qobject_cast<QComboBox *>(m_table->cellWidget(row, WeekdayColumn)))
            item.weekday = weekday->currentData().toInt();
    }
    return shown;
}

bool CalendarImportDialog::importChecked()
{
    QList<CalendarEntry> entries;
    for (const ImportItem &item : items()) {
        if (!item.checked || !item.readable)
            continue;
        if (!item.isComplete()) {
            showMessage(QStringLiteral("请为“%1”（%2）选择按星期几响铃，未导入任何条目。")
                            .arg(item.summary, rangeText(item)));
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
    m_keeper.importEntries(entries,
                           [dialog = QPointer<CalendarImportDialog>(this)](bool ok, const QString &error) {
                               if (!dialog)
                                   return;
                               dialog->m_ok->setEnabled(true);
                               if (!ok) {
                                   dialog->showMessage(QStringLiteral("未导入：") + error);
                                   return;
                               }
                               dialog->accept();
                           });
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
