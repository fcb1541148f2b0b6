/*
 * Writes groups as an .xlsx workbook through the dynamically loaded libxlsxwriter. The workbook
 * goes into ReplacingFile's temporary path, and the target is replaced only by commit, after the
 * workbook has closed without error. Each group becomes one sheet, named by SheetNames::forGroups
 * in group order. Its lines come from SheetLayout as rows and columns; nonempty texts are written
 * as strings, with the text format on the cell and on the sheet's columns.
 */
#include "workbookwriter.h"

#include "replacingfile.h"
#include "sheetlayout.h"
#include "sheetnames.h"
#include "xlsxlibrary.h"

#include <QFile>
#include <QRegularExpression>

namespace Korvale {

namespace {

// Readers decode _xHHHH_ as a character; a text that holds such a sequence itself has
// its underscore escaped so it reads back as written.
QByteArray cellText(const QString &text)
{
    // "_x0041_" becomes "_x005F_x0041_". A reader decodes "_x005F_" to '_' and leaves "x0041_" as
    // is, so the text reads back as "_x0041_".
    static const QRegularExpression escape(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    QString escaped = text;
    escaped.replace(escape, QStringLiteral("_x005F_\\1"));
    return escaped.toUtf8();
}

} // namespace

bool WorkbookWriter::write(const QString &path, const std::vector<ExchangeGroup> &groups)
{
    m_error.clear();
    ReplacingFile file(path);
    // The temporary file is checked first, so a path that cannot be written fails before the
    // library loads.
    if (!file.isValid()) {
        m_error = QStringLiteral("无法写入文件“%1”：%2").arg(path, file.errorString());
        return false;
    }

    QStringList names;
    for (const ExchangeGroup &group : groups)
        names << group.name;
    const QStringList sheetNames = SheetNames::forGroups(names);

    // The library stays null when it could not be loaded or a function was missing, and then no
    // workbook can be made.
    const XlsxLibrary *xlsx = XlsxLibrary::instance();
    if (!xlsx) {
        m_error = QStringLiteral("无法加载写 xlsx 工作簿所需的程序库，请导出为 CSV 文件。");
        return false;
    }
    lxw_workbook *workbook = xlsx->workbookNew(QFile::encodeName(file.temporaryPath()).constData());
    if (!workbook) {
        m_error = QStringLiteral("无法写入文件“%1”。").arg(path);
        return false;
    }
    lxw_format *text = xlsx->addFormat(workbook);
    // "@": the cells stay text when the operator types into them.
    xlsx->setNumFormat(text, "@");

    bool written = true;
    // The first failed sheet or cell stops every loop. The workbook is still closed below.
    for (size_t g = 0; g < groups.size() && written; ++g) {
        lxw_worksheet *sheet =
            xlsx->addWorksheet(workbook, sheetNames.at(static_cast<qsizetype>(g)).toUtf8().constData());
        if (!sheet) {
            written = false;
            break;
        }
        // Columns with no cell written also get the text format, so values typed into them later
        // stay text.
        xlsx->setColumn(sheet, 0, SheetLayout::ColumnCount - 1, 12, text);
        const QList<QStringList> lines = SheetLayout::lines(groups[g]);
        for (qsizetype r = 0; r < lines.size() && written; ++r) {
            const QStringList &line = lines.at(r);
            for (qsizetype c = 0; c < line.size(); ++c) {
                // Empty texts leave the cell unwritten.
                if (line.at(c).isEmpty())
                    continue;
                if (xlsx->writeString(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                      cellText(line.at(c)).constData(), text) != LXW_NO_ERROR) {
                    written = false;
                    break;
                }
            }
        }
    }
    // Closing frees the workbook whatever happened, and writes the file.
    const lxw_error closed = xlsx->close(workbook);
    if (!written || closed != LXW_NO_ERROR) {
        m_error = QStringLiteral("写入文件“%1”失败（磁盘可能已满）：%2")
                      .arg(path, QString::fromUtf8(xlsx->strerror(closed)));
        return false;
    }
    // Only now does the finished workbook take the place of the file at path.
    if (!file.commit()) {
        m_error = QStringLiteral("无法写入文件“%1”：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace Korvale
