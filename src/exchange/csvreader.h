#pragma once

#include "sheettable.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace Korvale {

// Reads a CSV file as spreadsheet programs save it: UTF-8 with or without a byte-order
// mark, or GB18030. The encoding is found from the bytes; a file that is neither is
// refused rather than read as garbage.
class CsvReader final
{
public:
    // The text of the file, or nullopt with errorString() set.
    std::optional<QString> decode(const QByteArray &bytes);
    // The lines of the text, numbered as a spreadsheet numbers its rows; one leading
    // apostrophe is taken off each cell. Nullopt when a quoted cell never ends.
    std::optional<QList<SheetLine>> parse(const QString &text);
    // The whole file as one table named after the file.
    std::optional<SheetTable> readFile(const QString &path);

    QString errorString() const { return m_error; }

private:
    QString m_error;
    QString m_place;
};

} // namespace Korvale
