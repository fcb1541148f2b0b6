#pragma once

#include "recordentry.h"

#include <QDate>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace Korvale {

class BellRecord;

// What the record window shows at once: the days and places there are to choose from and
// the entries of the chosen day and place, read together from one store (the local file,
// or the shared server on the link's thread).
struct RecordPage
{
    QList<QDate> days;
    QStringList places;
    QList<RecordEntry> entries;

    // day null: every day; place empty: every place. The entries are in the order of their
    // date and time, newest first. nullopt with the record's errorString() when the store fails.
    static std::optional<RecordPage> read(BellRecord &record, const QDate &day, const QString &place);
};

} // namespace Korvale

Q_DECLARE_METATYPE(Korvale::RecordPage)
