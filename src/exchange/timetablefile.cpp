/*
 * Reads and writes timetable files, choosing the format from the path's suffix without regard to
 * case. Reading turns each sheet, or the single CSV table, into a group through SheetValidator,
 * and any problem anywhere rejects the whole file. errorString holds the message of the last
 * failure.
 */
#include "timetablefile.h"

#include "csvreader.h"
#include "csvwriter.h"
#include "sheetvalidator.h"
#include "workbookreader.h"
#include "workbookwriter.h"

#include <QFileInfo>

namespace Korvale {

bool TimetableFile::isWorkbook(const QString &path)
{
    // The match ignores case, so "plan.XLSX" counts as a workbook.
    return QFileInfo(path).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0;
}

bool TimetableFile::isCsv(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
}

std::optional<std::vector<ExchangeGroup>> TimetableFile::read(const QString &path)
{
    // The previous error is cleared so a success leaves errorString empty.
    m_error.clear();
    QList<SheetTable> tables;
    if (isWorkbook(path)) {
        WorkbookReader reader;
        auto sheets = reader.read(path);
        if (!sheets) {
            m_error = reader.errorString();
            return std::nullopt;
        }
        tables = *std::move(sheets);
    } else if (isCsv(path)) {
        CsvReader reader;
        auto table = reader.readFile(path);
        if (!table) {
            m_error = reader.errorString();
            return std::nullopt;
        }
        tables << *std::move(table);
    } else {
        m_error = QStringLiteral("只能导入 .xlsx 或 .csv 文件。");
        return std::nullopt;
    }

    std::vector<ExchangeGroup> groups;
    QStringList problems;
    // Every table is checked even after one fails, so the message covers the whole file.
    for (const SheetTable &table : tables) {
        if (auto group = SheetValidator::read(table, problems))
            groups.push_back(*std::move(group));
    }
    if (!problems.isEmpty()) {
        const qsizetype count = problems.size();
        // Past ListedProblems, only the first ListedProblems problems are listed, followed by a
        // line giving the total count.
        if (count > ListedProblems) {
            problems = problems.mid(0, ListedProblems);
            problems << QStringLiteral("……共 %1 处问题。").arg(count);
        }
        // Any problem means no groups are returned, even if some tables passed.
        m_error = problems.join(QLatin1Char('\n')) + QStringLiteral("\n文件未导入。");
        return std::nullopt;
    }
    return groups;
}

bool TimetableFile::write(const QString &path, const std::vector<ExchangeGroup> &groups)
{
    m_error.clear();
    if (isWorkbook(path)) {
        WorkbookWriter writer;
        if (!writer.write(path, groups)) {
            m_error = writer.errorString();
            return false;
        }
        return true;
    }
    if (isCsv(path)) {
        // A CSV file holds one group, so zero groups are refused as well as several.
        if (groups.size() != 1) {
            m_error = QStringLiteral("一个 CSV 文件只能保存一个铃声组，请只选一个，或导出为 xlsx 工作簿。");
            return false;
        }
        CsvWriter writer;
        if (!writer.write(path, groups.front())) {
            m_error = writer.errorString();
            return false;
        }
        return true;
    }
    // Any other suffix is refused without writing anything.
    m_error = QStringLiteral("只能导出为 .xlsx 或 .csv 文件。");
    return false;
}

} // namespace Korvale
