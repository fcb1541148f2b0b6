#pragma once

#include "sheettable.h"

#include <QString>
#include <optional>

class QFile;
class QStringDecoder;

namespace Korvale {

// Reads a CSV file as spreadsheet programs save it: UTF-8 with or without a byte-order
// mark, or GB18030. The encoding is found from the bytes; a file that is neither is
// refused rather than read as garbage. The file is read piece by piece and only the lines
// a timetable can hold are kept: reading stops at the first line past them.
class CsvReader final
{
public:
    // The whole file as one table named after the file.
    std::optional<SheetTable> readFile(const QString &path);

    QString errorString() const { return m_error; }

private:
    enum class Decoded { Whole, NotThisEncoding, Failed };
    Decoded readAs(QFile &file, qint64 start, QStringDecoder &decoder, bool checkReplacements,
                   SheetTable &table);

    QString m_error;
    QString m_place;
};

} // namespace Korvale
