#pragma once

#include "exchangegroup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Korvale {

// One group as a CSV file: UTF-8 with a byte-order mark (so spreadsheet programs read the
// Chinese text right), CRLF line ends, and texts that a spreadsheet would run as a formula
// kept as text by a leading apostrophe.
class CsvWriter final
{
public:
    static QByteArray encode(const ExchangeGroup &group);
    static QByteArray encodeLines(const QList<QStringList> &lines);
    // The cell as written: apostrophe-escaped, quoted where it must be.
    static QString field(const QString &text);

    // Written whole or not at all; errorString() says why not.
    bool write(const QString &path, const ExchangeGroup &group);
    QString errorString() const { return m_error; }

private:
    QString m_error;
};

} // namespace Korvale
