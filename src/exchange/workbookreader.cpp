/*
 * Reads an .xlsx workbook as text tables: each part of the zip package is streamed through an XML
 * reader while it inflates, and every part of one Package draws on a single shared size budget.
 * The order of calls matters. The sheet list and the relationships are read first, because
 * together they map each sheet to its worksheet part. The stated sizes of the remaining parts are
 * then summed against the budget before any of them is inflated. Shared strings are read before
 * any worksheet, since string cells hold only an index into them. Any failure leaves a message in
 * m_error and returns nullopt.
 */
#include "workbookreader.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <limits>
#include <optional>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace Korvale {

namespace {

// Namespace of the relationship id attribute on each sheet element of the workbook part.
const QString relationshipsNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// Workbook strings carry characters XML cannot hold as _xHHHH_.
QString decodeEscapes(const QString &text)
{
    // Fast path: a text with no "_x" cannot hold an escape and is returned unchanged.
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An escape spans seven characters, from i to i + 6, so i + 6 must still lie inside the
        // text. For "_x0041_", the four hex digits give 0x41, which is appended as 'A'. "_x005F_"
        // gives '_', which is how the writer protects a literal sequence.
        if (text.at(i) == QLatin1Char('_') && i + 6 < text.size() && text.at(i + 1) == QLatin1Char('x') &&
            text.at(i + 6) == QLatin1Char('_')) {
            bool ok = false;
            const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
            // Invalid hex digits leave the underscore as plain text, and the scan resumes at the
            // next character.
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                // Together with the loop's ++i, this skips all seven characters of the escape.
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
    // Letters are read as base-26 digits with A as 1. For "BC12", B gives 2 and C gives 2*26+3=55,
    // and the result is 55-1=54. The scan stops at the first digit.
    for (; i < reference.size() && reference.at(i).isLetter(); ++i) {
        const char16_t c = reference.at(i).toUpper().unicode();
        // Letters outside A to Z, such as accented or non-Latin ones, make the whole reference
        // invalid.
        if (c < u'A' || c > u'Z')
            return -1;
        column = column * 26 + (c - u'A' + 1);
        // A column past 16384 is refused, and the check also keeps the running value from
        // overflowing on long letter runs.
        if (column > 16384)
            return -1;
    }
    return i == 0 ? -1 : column - 1;
}

// The text of a rich or plain string element (si, is): its t elements, without the
// phonetic runs.
QString readStringItem(QXmlStreamReader &xml)
{
    // The reader must stand on the item's start element. Its name is kept so that the loop ends at
    // the matching end element.
    const QString end = xml.name().toString();
    QString text;
    // Nesting depth of rPh runs: t elements inside them are skipped, and those outside are
    // concatenated.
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

// One part of the package as it inflates. Reading fails past the part's stated size or
// past what is left of the budget the whole workbook shares, whatever the zip claims.
class PartDevice final : public QIODevice
{
public:
    // The device opens itself, so the XML reader can read from it as soon as it is built.
    PartDevice(QuaZipFile &part, qint64 &budget) : m_part(part), m_budget(budget)
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    bool overBudget() const { return m_overBudget; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Every byte inflated counts twice: against this part's stated size, and against the
        // budget all parts share by reference.
        const qint64 read = m_part.read(data, maxSize);
        if (read <= 0)
            return read;
        m_read += read;
        m_budget -= read;
        // Only running out of budget sets m_overBudget, so Package::read can report TooLarge. A
        // part longer than its stated size just makes the read fail.
        if (m_budget < 0 || m_read > m_part.usize()) {
            m_overBudget = m_budget < 0;
            return -1;
        }
        return read;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QuaZipFile &m_part;
    qint64 &m_budget;
    qint64 m_read = 0;
    bool m_overBudget = false;
};

class Package
{
public:
    enum class Outcome { Read, Missing, Damaged, TooLarge };

    explicit Package(const QString &path) : m_zip(path) {}

    bool open() { return m_zip.open(QuaZip::mdUnzip); }

    // The size the zip states for a part; -1 when it is missing.
    qint64 statedSize(const QString &name)
    {
        // Selecting the part here also makes it the current file, which the QuaZipFile in read
        // then opens.
        if (!m_zip.setCurrentFile(name))
            return -1;
        QuaZipFileInfo64 info;
        return m_zip.getCurrentFileInfo(&info) ? static_cast<qint64>(info.uncompressedSize) : -1;
    }

    qint64 budget() const { return m_budget; }

    // Hands the part's XML, read as it inflates, to read; false from read means broken XML.
    template <typename Reader> Outcome read(const QString &name, Reader read)
    {
        // Besides checking presence, this call selects the part that the QuaZipFile below opens.
        const qint64 stated = statedSize(name);
        if (stated < 0)
            return Outcome::Missing;
        // A part whose stated size already exceeds what is left of the budget is refused before
        // anything inflates.
        if (stated > m_budget)
            return Outcome::TooLarge;
        QuaZipFile file(&m_zip);
        if (!file.open(QIODevice::ReadOnly))
            return Outcome::Damaged;
        PartDevice device(file, m_budget);
        QXmlStreamReader xml(&device);
        const bool wellFormed = read(xml);
        // Checked before closing: an over-budget read reports TooLarge rather than Damaged.
        if (device.overBudget())
            return Outcome::TooLarge;
        file.close();
        // The checksum is compared on closing.
        return wellFormed && file.getZipError() == UNZ_OK ? Outcome::Read : Outcome::Damaged;
    }

private:
    // The zip and the budget live as long as the Package, so each read deducts from what earlier
    // reads left.
    QuaZip m_zip;
    // No timetable comes near this once inflated; more is not a timetable (or a zip bomb).
    qint64 m_budget = WorkbookReader::MaxInflatedSize;
};

struct SheetEntry
{
    QString name;
    QString relationship;
};

// Relationship id -> part name, for the worksheets and for the shared strings.
bool readRelationships(QXmlStreamReader &reader, QHash<QString, QString> &worksheets,
                       QHash<QString, QString> &stringParts)
{
    // The Type attribute's suffix chooses the map. Relationships of other types are ignored.
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("Relationship"))
            continue;
        const auto attributes = reader.attributes();
        const QStringView type = attributes.value(QLatin1String("Type"));
        QHash<QString, QString> *targets = type.endsWith(QLatin1String("/worksheet"))       ? &worksheets
                                           : type.endsWith(QLatin1String("/sharedStrings")) ? &stringParts
                                                                                            : nullptr;
        if (!targets)
            continue;
        QString target = attributes.value(QLatin1String("Target")).toString();
        // Targets are relative to xl/ unless they start at the package root.
        target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
        targets->insert(attributes.value(QLatin1String("Id")).toString(), QDir::cleanPath(target));
    }
    // Scanning to the end still yields the maps; false only when the XML is broken.
    return !reader.hasError();
}

bool readSheetList(QXmlStreamReader &reader, QList<SheetEntry> &sheets)
{
    while (!reader.atEnd()) {
        reader.readNext();
        // A sheet keeps its display name and the id its worksheet part is looked up by. Sheets
        // stay in workbook order.
        if (reader.isStartElement() && reader.name() == QLatin1String("sheet")) {
            const auto attributes = reader.attributes();
            sheets << SheetEntry{attributes.value(QLatin1String("name")).toString(),
                                 attributes.value(relationshipsNs, QLatin1String("id")).toString()};
        }
    }
    return !reader.hasError();
}

// The shared strings, each as a cell keeps it, end to end in one text: a part of millions
// of tiny strings costs a few bytes each, not an object each.
class SharedStrings final
{
public:
    // The offset of each string is its start within m_text. A cut count is stored only when
    // nonzero, keyed by the string's index, so most strings cost one offset.
    void add(QString text)
    {
        if (const qsizetype cut = SheetLine::cut(text))
            m_cutCharacters.insert(size(), cut);
        m_starts << static_cast<quint32>(m_text.size());
        m_text += text;
    }
    qsizetype size() const { return m_starts.size(); }
    QString text(qsizetype i) const
    {
        // The end is the next string's start, or the text's end for the last string. After adding
        // "ab" and "c", the starts are {0,2}, and text(1) is mid(2,1) = "c".
        const qsizetype end = i + 1 < size() ? m_starts.at(i + 1) : m_text.size();
        return m_text.mid(m_starts.at(i), end - m_starts.at(i));
    }
    // Strings without a stored cut report 0.
    qsizetype cutCharacters(qsizetype i) const { return m_cutCharacters.value(i); }

private:
    QString m_text;
    // The parts read are at most 64 MB, so every start fits.
    static_assert(WorkbookReader::MaxInflatedSize <= std::numeric_limits<quint32>::max());
    QList<quint32> m_starts;
    QHash<qsizetype, qsizetype> m_cutCharacters;
};

bool readSharedStrings(QXmlStreamReader &reader, SharedStrings &strings)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("si"))
            strings.add(readStringItem(reader));
    }
    return !reader.hasError();
}

// Fills table.lines from a worksheet part, keeping the rows with text up to the table's
// limit; false when its XML is broken.
bool readSheet(QXmlStreamReader &reader, const SharedStrings &shared, SheetTable &table)
{
    // Rows are numbered from 1. A row whose r attribute is missing, unreadable or not above the
    // previous number takes the previous number plus one: r=3, then none, gives 4; a later r=2
    // gives 5.
    int rowNumber = 0;
    std::optional<SheetLine> line;
    // A row is kept only if one of its cells had text, and only when the next row starts, its end
    // tag is met, or the part ends.
    auto endRow = [&] {
        if (line && line->hasText)
            table.add(*std::move(line));
        line.reset();
    };
    int column = -1;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("row")) {
            endRow();
            // Once the table is full, the rest of the part is left unread and counts as read.
            if (table.isFull())
                return true;
            continue;
        }
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("row")) {
            endRow();
            bool ok = false;
            const int number = reader.attributes().value(QLatin1String("r")).toInt(&ok);
            rowNumber = ok && number > rowNumber ? number : rowNumber + 1;
            line = SheetLine{rowNumber, {}, 0, false, {}};
            column = -1;
        } else if (reader.name() == QLatin1String("c") && line) {
            const auto attributes = reader.attributes();
            const QStringView reference = attributes.value(QLatin1String("r"));
            // A cell without a reference takes the next column. References must rise strictly
            // within a row, so a repeated or backward column counts as broken XML.
            const int referenced = reference.isEmpty() ? column + 1 : columnOf(reference);
            if (referenced < 0 || referenced <= column)
                return false;
            column = referenced;
            const QString type = attributes.value(QLatin1String("t")).toString();
            QString value;
            // This consumes the cell's children up to its end element. v holds the stored value,
            // and is holds an inline string that is already unescaped.
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("v"))
                    value = reader.readElementText();
                else if (reader.name() == QLatin1String("is"))
                    value = readStringItem(reader);
                else
                    reader.skipCurrentElement();
            }
            qsizetype cutCharacters = 0;
            // s: the value is an index into the shared strings, and an index out of range fails
            // the part. That string's stored cut count carries over.
            if (type == QLatin1String("s")) {
                bool ok = false;
                const int index = value.toInt(&ok);
                if (!ok || index < 0 || index >= shared.size())
                    return false;
                value = shared.text(index);
                cutCharacters = shared.cutCharacters(index);
            } else if (type == QLatin1String("str")) {
                value = decodeEscapes(value);
            } else if (type == QLatin1String("b")) {
                // Booleans are stored as 1 or 0. Any other type, such as numbers, keeps the stored
                // text, so a time reads as a fraction of a day.
                value = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            }
            cutCharacters += SheetLine::cut(value);
            line->take(column, value, cutCharacters);
        }
    }
    // A part that ends inside a row still keeps that row.
    endRow();
    return !reader.hasError();
}

} // namespace

std::optional<QList<SheetTable>> WorkbookReader::read(const QString &path)
{
    m_error.clear();
    const QString file = QStringLiteral("文件“%1”").arg(QFileInfo(path).fileName());
    const QString damaged = file + QStringLiteral("已损坏或不是 xlsx 工作簿，未导入。");
    const QString tooLarge =
        file +
        QStringLiteral("解压后超过 %1 MB，不是铃声表格，未导入。").arg(MaxInflatedSize / (1024 * 1024));
    // Only a file that cannot be read at all gets this message. Every later failure reads as
    // damaged or too large.
    if (!QFileInfo(path).isReadable()) {
        m_error = QStringLiteral("无法读取") + file + QStringLiteral("。");
        return std::nullopt;
    }
    Package package(path);
    if (!package.open()) {
        m_error = damaged;
        return std::nullopt;
    }
    // Maps any outcome but Read to a message, and tells the caller to stop.
    auto fails = [&](Package::Outcome outcome) {
        if (outcome == Package::Outcome::Read)
            return false;
        m_error = outcome == Package::Outcome::TooLarge ? tooLarge : damaged;
        return true;
    };

    QList<SheetEntry> sheets;
    // The sheet list and relationships come first: without them no other part name is known.
    if (fails(package.read(QStringLiteral("xl/workbook.xml"),
                           [&](QXmlStreamReader &xml) { return readSheetList(xml, sheets); })))
        return std::nullopt;
    QHash<QString, QString> worksheets;
    QHash<QString, QString> stringParts;
    if (fails(package.read(QStringLiteral("xl/_rels/workbook.xml.rels"), [&](QXmlStreamReader &xml) {
            return readRelationships(xml, worksheets, stringParts);
        })))
        return std::nullopt;

    // Each part is read once, however many sheets name it; before any is read, the sizes
    // the zip states for them must fit what is left.
    QStringList parts;
    // A sheet whose relationship names no worksheet part is left out of the sum, and out of the
    // tables below.
    for (const SheetEntry &sheet : std::as_const(sheets)) {
        const auto part = worksheets.constFind(sheet.relationship);
        if (part != worksheets.cend() && !parts.contains(*part))
            parts << *part;
    }
    // Only the first shared-strings relationship is used, here and when reading.
    if (!stringParts.isEmpty())
        parts.prepend(stringParts.cbegin().value());
    qint64 stated = 0;
    // A part named in the relationships but absent from the zip makes the whole workbook damaged,
    // before anything inflates.
    for (const QString &part : std::as_const(parts)) {
        const qint64 size = package.statedSize(part);
        if (size < 0) {
            m_error = damaged;
            return std::nullopt;
        }
        stated += size;
    }
    // Summing first refuses a workbook whose parts only together exceed the budget, before any of
    // them is inflated.
    if (stated > package.budget()) {
        m_error = tooLarge;
        return std::nullopt;
    }

    SharedStrings shared;
    // With no shared-strings part, the table stays empty, and any s cell then fails its sheet.
    if (!stringParts.isEmpty() &&
        fails(package.read(stringParts.cbegin().value(),
                           [&](QXmlStreamReader &xml) { return readSharedStrings(xml, shared); })))
        return std::nullopt;

    QHash<QString, QList<SheetLine>> readParts;
    QList<SheetTable> tables;
    for (const SheetEntry &sheet : std::as_const(sheets)) {
        // Chart sheets and the like hold no cells.
        const auto part = worksheets.constFind(sheet.relationship);
        if (part == worksheets.cend())
            continue;
        SheetTable table(sheet.name, QStringLiteral("工作表“%1”").arg(sheet.name));
        // A second sheet naming the same part copies the lines read for the first one, under its
        // own name.
        if (const auto read = readParts.constFind(*part); read != readParts.cend()) {
            table.lines = *read;
        } else {
            if (fails(package.read(*part,
                                   [&](QXmlStreamReader &xml) { return readSheet(xml, shared, table); })))
                return std::nullopt;
            readParts.insert(*part, table.lines);
        }
        tables << table;
    }
    // A workbook whose sheets are all chart sheets or unresolved counts as having no worksheet.
    if (tables.isEmpty()) {
        m_error = file + QStringLiteral("中没有工作表，未导入。");
        return std::nullopt;
    }
    return tables;
}

} // namespace Korvale
