#include "csvreader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace Korvale {

namespace {

// Strict decoding: nullopt when any byte sequence is not valid in the encoding.
std::optional<QString> decodeStrictly(const QByteArray &bytes, const char *encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Some converters replace a bad sequence without reporting it.
    if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD"))
        return std::nullopt;
    return text;
}

QString unescaped(const QString &cell)
{
    return cell.startsWith(QLatin1Char('\'')) ? cell.mid(1) : cell;
}

} // namespace

std::optional<QString> CsvReader::decode(const QByteArray &bytes)
{
    m_error.clear();
    static const QByteArray utf8Bom("\xEF\xBB\xBF");
    std::optional<QString> text;
    if (bytes.startsWith(utf8Bom)) {
        text = decodeStrictly(bytes.mid(utf8Bom.size()), "UTF-8");
    } else if (const auto bom = QStringConverter::encodingForData(bytes);
               bom && *bom != QStringConverter::Utf8) {
        // UTF-16 or UTF-32 with their mark, as some programs save "Unicode" text.
        QStringDecoder decoder(*bom, QStringConverter::Flag::Stateless);
        text = decoder.decode(bytes);
        if (decoder.hasError())
            text.reset();
    } else {
        text = decodeStrictly(bytes, "UTF-8");
        if (!text)
            text = decodeStrictly(bytes, "GB18030");
    }
    if (!text) {
        m_error = m_place + QStringLiteral("的编码无法识别（应为 UTF-8 或 GB18030），未导入。");
        return std::nullopt;
    }
    return text;
}

std::optional<QList<SheetLine>> CsvReader::parse(const QString &text)
{
    m_error.clear();
    QList<SheetLine> lines;
    QStringList cells;
    QString cell;
    bool quoted = false;
    bool wasQuoted = false;
    int number = 1;
    int quoteLine = 0;

    auto endCell = [&] {
        cells << unescaped(cell);
        cell.clear();
        wasQuoted = false;
    };
    auto endLine = [&] {
        endCell();
        lines << SheetLine{number, cells};
        cells.clear();
        ++number;
    };

    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c != QLatin1Char('"')) {
                cell += c;
            } else if (i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == QLatin1Char('"') && cell.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
            quoteLine = number;
        } else if (c == QLatin1Char(',')) {
            endCell();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            endLine();
        } else {
            cell += c;
        }
    }
    if (quoted) {
        m_error = m_place + QStringLiteral("第 %1 行：引号没有结束，文件不完整。").arg(quoteLine);
        return std::nullopt;
    }
    // A last line without its line end.
    if (!cell.isEmpty() || !cells.isEmpty() || wasQuoted)
        endLine();
    return lines;
}

std::optional<SheetTable> CsvReader::readFile(const QString &path)
{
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
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("无法读取") + m_place + QStringLiteral("：") + file.errorString();
        return std::nullopt;
    }
    const std::optional<QString> text = decode(bytes);
    if (!text)
        return std::nullopt;
    std::optional<QList<SheetLine>> lines = parse(*text);
    if (!lines)
        return std::nullopt;
    return SheetTable{info.completeBaseName(), m_place, *std::move(lines)};
}

} // namespace Korvale
