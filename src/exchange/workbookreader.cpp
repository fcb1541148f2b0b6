#include "workbookreader.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace Korvale {

namespace {

// No part of a timetable comes near this; a larger entry is not a timetable (or a zip bomb).
constexpr qint64 MaxEntrySize = 64 * 1024 * 1024;

const QString relationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// Workbook strings carry characters XML cannot hold as _xHHHH_.
QString decodeEscapes(const QString &text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('_') && i + 6 < text.size() && text.at(i + 1) == QLatin1Char('x') &&
            text.at(i + 6) == QLatin1Char('_')) {
            bool ok = false;
            const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                i += 6;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// "BC12" -> column 54 (0-based); -1 when the reference has no letters.
int columnOf(QStringView reference)
{
    int column = 0;
    qsizetype i = 0;
    for (; i < reference.size() && reference.at(i).isLetter(); ++i) {
        const char16_t c = reference.at(i).toUpper().unicode();
        if (c < u'A' || c > u'Z')
            return -1;
        column = column * 26 + (c - u'A' + 1);
        if (column > 16384)
            return -1;
    }
    return i == 0 ? -1 : column - 1;
}

// The text of a rich or plain string element (si, is): its t elements, without the
// phonetic runs.
QString readStringItem(QXmlStreamReader &xml)
{
    const QString end = xml.name().toString();
    QString text;
    int phonetic = 0;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0)
                text += xml.readElementText();
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("rPh"))
                --phonetic;
            else if (xml.name() == end)
                break;
        }
    }
    return decodeEscapes(text);
}

class Package
{
public:
    explicit Package(const QString &path) : m_zip(path) {}

    bool open() { return m_zip.open(QuaZip::mdUnzip); }

    // The entry's bytes, or nullopt when it is missing or damaged.
    std::optional<QByteArray> entry(const QString &name)
    {
        if (!m_zip.setCurrentFile(name))
            return std::nullopt;
        QuaZipFile file(&m_zip);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        if (file.usize() > MaxEntrySize)
            return std::nullopt;
        QByteArray bytes = file.read(MaxEntrySize + 1);
        const bool whole = bytes.size() <= MaxEntrySize && file.atEnd();
        file.close();
        // The checksum is compared on closing.
        if (!whole || file.getZipError() != UNZ_OK)
            return std::nullopt;
        return bytes;
    }

private:
    QuaZip m_zip;
};

struct SheetEntry
{
    QString name;
    QString relationship;
};

// Relationship id -> part name, for the relationships of the given type suffix.
QHash<QString, QString> readRelationships(const QByteArray &xml, const QString &typeSuffix)
{
    QHash<QString, QString> targets;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("Relationship"))
            continue;
        const auto attributes = reader.attributes();
        if (!attributes.value(QLatin1String("Type")).endsWith(typeSuffix))
            continue;
        QString target = attributes.value(QLatin1String("Target")).toString();
        // Targets are relative to xl/ unless they start at the package root.
        target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
        targets.insert(attributes.value(QLatin1String("Id")).toString(), QDir::cleanPath(target));
    }
    return targets;
}

QList<SheetEntry> readSheetList(const QByteArray &xml, bool &ok)
{
    QList<SheetEntry> sheets;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("sheet")) {
            const auto attributes = reader.attributes();
            sheets << SheetEntry{attributes.value(QLatin1String("name")).toString(),
                                 attributes.value(relationshipsNs, QLatin1String("id")).toString()};
        }
    }
    ok = !reader.hasError();
    return sheets;
}

std::optional<QStringList> readSharedStrings(const QByteArray &xml)
{
    QStringList strings;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("si"))
            strings << readStringItem(reader);
    }
    if (reader.hasError())
        return std::nullopt;
    return strings;
}

// Fills table.lines from a worksheet part; false when its XML is broken.
bool readSheet(const QByteArray &xml, const QStringList &shared, SheetTable &table)
{
    QXmlStreamReader reader(xml);
    int rowNumber = 0;
    SheetLine *line = nullptr;
    int column = -1;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("row")) {
            if (table.lines.size() >= WorkbookReader::MaxLines)
                break;
            bool ok = false;
            const int number = reader.attributes().value(QLatin1String("r")).toInt(&ok);
            rowNumber = ok && number > rowNumber ? number : rowNumber + 1;
            table.lines << SheetLine{rowNumber, {}};
            line = &table.lines.last();
            column = -1;
        } else if (reader.name() == QLatin1String("c") && line) {
            const auto attributes = reader.attributes();
            const QStringView reference = attributes.value(QLatin1String("r"));
            const int referenced = reference.isEmpty() ? column + 1 : columnOf(reference);
            if (referenced < 0 || referenced <= column)
                return false;
            column = referenced;
            const QString type = attributes.value(QLatin1String("t")).toString();
            QString value;
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("v"))
                    value = reader.readElementText();
                else if (reader.name() == QLatin1String("is"))
                    value = readStringItem(reader);
                else
                    reader.skipCurrentElement();
            }
            if (type == QLatin1String("s")) {
                bool ok = false;
                const int index = value.toInt(&ok);
                if (!ok || index < 0 || index >= shared.size())
                    return false;
                value = shared.at(index);
            } else if (type == QLatin1String("str")) {
                value = decodeEscapes(value);
            } else if (type == QLatin1String("b")) {
                value = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            }
            while (line->cells.size() < column)
                line->cells << QString();
            line->cells << value;
        }
    }
    return !reader.hasError();
}

} // namespace

std::optional<QList<SheetTable>> WorkbookReader::read(const QString &path)
{
    m_error.clear();
    const QString file = QStringLiteral("文件“%1”").arg(QFileInfo(path).fileName());
    const QString damaged = file + QStringLiteral("已损坏或不是 xlsx 工作簿，未导入。");
    if (!QFileInfo(path).isReadable()) {
        m_error = QStringLiteral("无法读取") + file + QStringLiteral("。");
        return std::nullopt;
    }
    Package package(path);
    if (!package.open()) {
        m_error = damaged;
        return std::nullopt;
    }
    const auto workbook = package.entry(QStringLiteral("xl/workbook.xml"));
    const auto relations = package.entry(QStringLiteral("xl/_rels/workbook.xml.rels"));
    if (!workbook || !relations) {
        m_error = damaged;
        return std::nullopt;
    }
    bool ok = false;
    const QList<SheetEntry> sheets = readSheetList(*workbook, ok);
    const QHash<QString, QString> worksheets = readRelationships(*relations, QStringLiteral("/worksheet"));
    if (!ok) {
        m_error = damaged;
        return std::nullopt;
    }

    QStringList shared;
    const QHash<QString, QString> stringParts =
        readRelationships(*relations, QStringLiteral("/sharedStrings"));
    if (!stringParts.isEmpty()) {
        const auto bytes = package.entry(stringParts.cbegin().value());
        const auto strings = bytes ? readSharedStrings(*bytes) : std::nullopt;
        if (!strings) {
            m_error = damaged;
            return std::nullopt;
        }
        shared = *strings;
    }

    QList<SheetTable> tables;
    for (const SheetEntry &sheet : sheets) {
        // Chart sheets and the like hold no cells.
        const auto part = worksheets.constFind(sheet.relationship);
        if (part == worksheets.cend())
            continue;
        SheetTable table{sheet.name, QStringLiteral("工作表“%1”").arg(sheet.name), {}};
        const auto bytes = package.entry(*part);
        if (!bytes || !readSheet(*bytes, shared, table)) {
            m_error = damaged;
            return std::nullopt;
        }
        tables << table;
    }
    if (tables.isEmpty()) {
        m_error = file + QStringLiteral("中没有工作表，未导入。");
        return std::nullopt;
    }
    return tables;
}

} // namespace Korvale
