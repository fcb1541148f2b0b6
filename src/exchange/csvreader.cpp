#include "csvreader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace Korvale {

namespace {

// The lines of CSV text given in pieces, numbered as a spreadsheet numbers its rows; one
// leading apostrophe is taken off each cell. Lines without text are not kept.
class CsvLines final
{
public:
    explicit CsvLines(SheetTable &table) : m_table(table) {}

    // False once the table holds all the lines it keeps: the rest need not be read.
    bool add(QStringView text)
    {
        for (const QChar c : text) {
            put(c);
            if (m_table.isFull())
                return false;
        }
        return true;
    }

    // After the last piece; the line of a quote that never ends, or 0.
    int finish()
    {
        if (m_quoted && !m_quoteSeen)
            return m_quoteLine;
        m_quoted = false;
        if (m_lineStarted)
            endLine();
        return 0;
    }

private:
    void put(QChar c)
    {
        if (m_afterCr) {
            m_afterCr = false;
            if (c == QLatin1Char('\n'))
                return;
        }
        m_lineStarted = true;
        if (m_quoted) {
            if (!m_quoteSeen) {
                if (c == QLatin1Char('"'))
                    m_quoteSeen = true;
                else
                    addCharacter(c);
                return;
            }
            m_quoteSeen = false;
            if (c == QLatin1Char('"')) {
                addCharacter(c);
                return;
            }
            m_quoted = false;
        }
        if (c == QLatin1Char('"') && m_cellCharacters == 0 && !m_wasQuoted) {
            m_quoted = true;
            m_wasQuoted = true;
            m_quoteLine = m_line.number;
        } else if (c == QLatin1Char(',')) {
            endCell();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            m_afterCr = c == QLatin1Char('\r');
            endLine();
        } else {
            addCharacter(c);
        }
    }

    void addCharacter(QChar c)
    {
        ++m_cellCharacters;
        // One more than the kept text, so that a leading apostrophe can go.
        if (m_cell.size() <= SheetLine::KeptLength)
            m_cell += c;
        else if (!c.isLowSurrogate())
            ++m_cutCharacters;
    }

    void endCell()
    {
        if (m_cell.startsWith(QLatin1Char('\'')))
            m_cell.remove(0, 1);
        qsizetype cut = m_cutCharacters + SheetLine::cut(m_cell);
        m_line.take(m_column, m_cell, cut);
        ++m_column;
        m_cell.clear();
        m_cellCharacters = 0;
        m_cutCharacters = 0;
        m_wasQuoted = false;
    }

    void endLine()
    {
        endCell();
        const int next = m_line.number + 1;
        if (m_line.hasText)
            m_table.add(std::move(m_line));
        m_line = SheetLine{next, {}, 0, false, {}};
        m_column = 0;
        m_lineStarted = false;
    }

    SheetTable &m_table;
    SheetLine m_line{1, {}, 0, false, {}};
    int m_column = 0;
    QString m_cell;
    qsizetype m_cellCharacters = 0;
    qsizetype m_cutCharacters = 0;
    bool m_quoted = false;
    bool m_quoteSeen = false;
    bool m_wasQuoted = false;
    bool m_afterCr = false;
    bool m_lineStarted = false;
    int m_quoteLine = 0;
};

} // namespace

CsvReader::Decoded CsvReader::readAs(QFile &file, qint64 start, QStringDecoder &decoder,
                                     bool checkReplacements, SheetTable &table)
{
    table = SheetTable(table.name, table.place);
    if (!file.seek(start)) {
        m_error = QStringLiteral("无法读取") + m_place + QStringLiteral("：") + file.errorString();
        return Decoded::Failed;
    }
    // Some converters replace a bad sequence without reporting it; a timetable holds no
    // replacement character of its own.
    auto bad = [&](const QString &text) {
        return decoder.hasError() || (checkReplacements && text.contains(QChar::ReplacementCharacter));
    };
    CsvLines lines(table);
    constexpr qint64 PieceSize = 64 * 1024;
    for (;;) {
        const QByteArray bytes = file.read(PieceSize);
        if (bytes.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                m_error = QStringLiteral("无法读取") + m_place + QStringLiteral("：") + file.errorString();
                return Decoded::Failed;
            }
            break;
        }
        const QString text = decoder.decode(bytes);
        if (bad(text)) {
            // The lines before the bad bytes may already hold all that is kept.
            const qsizetype at = text.indexOf(QChar::ReplacementCharacter);
            if (at >= 0 && !lines.add(QStringView(text).left(at)))
                return Decoded::Whole;
            return Decoded::NotThisEncoding;
        }
        if (!lines.add(text))
            return Decoded::Whole;
    }
    // A sequence cut off by the end of the file shows as an error once a line end follows.
    if (bad(decoder.decode(QByteArrayView("\n"))))
        return Decoded::NotThisEncoding;
    if (const int quoteLine = lines.finish()) {
        m_error = m_place + QStringLiteral("第 %1 行：引号没有结束，文件不完整。").arg(quoteLine);
        return Decoded::Failed;
    }
    return Decoded::Whole;
}

std::optional<SheetTable> CsvReader::readFile(const QString &path)
{
    m_error.clear();
    const QFileInfo info(path);
    m_place = QStringLiteral("文件“%1”").arg(info.fileName());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("无法读取") + m_place + QStringLiteral("：") + file.errorString();
        return std::nullopt;
    }
    // No timetable comes near this; a larger file is not one.
    constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
    if (file.size() > MaxFileSize) {
        m_error = m_place + QStringLiteral("太大，不是铃声表格，未导入。");
        return std::nullopt;
    }
    const QByteArray head = file.peek(4);
    static const QByteArray utf8Bom("\xEF\xBB\xBF");
    SheetTable table(info.completeBaseName(), m_place);
    Decoded decoded = Decoded::NotThisEncoding;
    if (head.startsWith(utf8Bom)) {
        QStringDecoder decoder(QStringConverter::Utf8);
        decoded = readAs(file, utf8Bom.size(), decoder, false, table);
    } else if (const auto bom = QStringConverter::encodingForData(head);
               bom && *bom != QStringConverter::Utf8) {
        // UTF-16 or UTF-32 with their mark, as some programs save "Unicode" text.
        QStringDecoder decoder(*bom);
        decoded = readAs(file, 0, decoder, false, table);
    } else {
        QStringDecoder utf8(QStringConverter::Utf8);
        decoded = readAs(file, 0, utf8, false, table);
        if (decoded == Decoded::NotThisEncoding) {
            QStringDecoder gb18030("GB18030");
            if (gb18030.isValid())
                decoded = readAs(file, 0, gb18030, true, table);
        }
    }
    if (decoded == Decoded::NotThisEncoding)
        m_error = m_place + QStringLiteral("的编码无法识别（应为 UTF-8 或 GB18030），未导入。");
    if (decoded != Decoded::Whole)
        return std::nullopt;
    return table;
}

} // namespace Korvale
