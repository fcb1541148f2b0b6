#pragma once

#include "exchangegroup.h"

#include <QString>
#include <vector>

namespace Korvale {

// Groups as an .xlsx workbook, one sheet per group, every cell a text cell so that no
// time becomes a number and no text a formula. The file appears whole or not at all.
class WorkbookWriter final
{
public:
    bool write(const QString &path, const std::vector<ExchangeGroup> &groups);
    QString errorString() const { return m_error; }

private:
    QString m_error;
};

} // namespace Korvale
