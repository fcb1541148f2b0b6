#pragma once

#include "exchangegroup.h"

#include <QString>
#include <optional>
#include <vector>

namespace Korvale {

// A timetable file the operator exports to or imports from, chosen by its suffix: an
// .xlsx workbook (any number of groups, one sheet each) or a .csv file (one group).
class TimetableFile final
{
public:
    // How many of the problems found in a file are listed before "……".
    static constexpr int ListedProblems = 10;

    static bool isWorkbook(const QString &path);
    static bool isCsv(const QString &path);

    // Every group of the file once every line of it has passed the checks, else nullopt
    // with the problems, each with its sheet and line, in errorString().
    std::optional<std::vector<ExchangeGroup>> read(const QString &path);
    // Whole or not at all. A CSV file takes exactly one group.
    bool write(const QString &path, const std::vector<ExchangeGroup> &groups);

    QString errorString() const { return m_error; }

private:
    QString m_error;
};

} // namespace Korvale
