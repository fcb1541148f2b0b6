/*
 * Turns cells into CSV text: field() escapes one cell, encodeLines() joins escaped cells with
 * commas and ends each line with CRLF behind a single UTF-8 mark, encode() does this for the lines
 * SheetLayout gives for a group, and write() saves those bytes through QSaveFile.
 */
#include "csvwriter.h"

#include "sheetlayout.h"

#include <QSaveFile>

namespace Korvale {

QString CsvWriter::field(const QString &text)
{
    QString cell = text;
    // The reader takes one leading apostrophe off every cell, so a text that starts with
    // one gets a second and comes back unchanged.
    static const QString formulaStarts = QStringLiteral("=+-@'\t\r");
    if (!cell.isEmpty() && formulaStarts.contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    static const QString needsQuotes = QStringLiteral(",\"\r\n");
    // For example, a cell a"b,c becomes "a""b,c": each quote is doubled and the whole cell is put
    // in quotes.
    if (std::any_of(cell.cbegin(), cell.cend(), [](QChar c) { return needsQuotes.contains(c); }))
        cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return cell;
}

QByteArray CsvWriter::encodeLines(const QList<QStringList> &lines)
{
    QString text;
    for (const QStringList &line : lines) {
        QStringList fields;
        fields.reserve(line.size());
        for (const QString &cell : line)
            fields << field(cell);
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    // The mark goes once before all the text, so an empty list still gives the three mark bytes.
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

QByteArray CsvWriter::encode(const ExchangeGroup &group)
{
    return encodeLines(SheetLayout::lines(group));
}

bool CsvWriter::write(const QString &path, const ExchangeGroup &group)
{
    m_error.clear();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("无法写入文件“%1”：%2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = encode(group);
    // A short write or a failed commit leaves the file at path as it was, and cancelWriting()
    // drops what was written.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        m_error = QStringLiteral("写入文件“%1”失败（磁盘可能已满）：%2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace Korvale
