/*
 * Derives workbook sheet names from group names. First it replaces forbidden characters, strips
 * edge apostrophes, cuts to MaxLength, and falls back to a default label when nothing is left.
 * Then forGroups numbers any name already taken, compared case-folded with "history" reserved, as
 * "(2)", "(3)" and so on.
 */
#include "sheetnames.h"

#include <QSet>

namespace Korvale {

namespace {

bool isForbidden(QChar c)
{
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    // Control characters are treated as forbidden as well as the listed punctuation.
    return forbidden.contains(c) || c.category() == QChar::Other_Control;
}

// At most length UTF-16 units, never splitting a surrogate pair.
QString cut(const QString &text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    // If the last kept unit would be a high surrogate, it is dropped too; for example, a pair at
    // units 30 and 31 with length 31 leaves 30 units.
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

QString withoutEdgeApostrophes(QString name)
{
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('\'')))
        name.chop(1);
    return name;
}

QString cleaned(const QString &groupName)
{
    QString name;
    name.reserve(groupName.size());
    for (const QChar c : groupName)
        name += isForbidden(c) ? QLatin1Char('_') : c;
    // Apostrophes are stripped before the cut and again after it, because cutting can leave an
    // apostrophe at the new end.
    name = withoutEdgeApostrophes(cut(withoutEdgeApostrophes(name), SheetNames::MaxLength));
    // A name that was all apostrophes, or empty, gets the default label.
    return name.isEmpty() ? QStringLiteral("铃声组") : name;
}

} // namespace

bool SheetNames::isValid(const QString &name)
{
    return !name.isEmpty() && name.size() <= MaxLength &&
           std::none_of(name.cbegin(), name.cend(), isForbidden) && !name.startsWith(QLatin1Char('\'')) &&
           !name.endsWith(QLatin1Char('\''));
}

QStringList SheetNames::forGroups(const QStringList &groupNames)
{
    QStringList names;
    // Excel keeps "History" for itself.
    QSet<QString> taken{QStringLiteral("history")};
    for (const QString &groupName : groupNames) {
        const QString base = cleaned(groupName);
        QString name = base;
        // Counting starts at 2 and rises until the case-folded name is free, so a third "Plan"
        // becomes "Plan(3)".
        for (int n = 2; taken.contains(name.toCaseFolded()); ++n) {
            const QString suffix = QStringLiteral("(%1)").arg(n);
            // The base is cut so that base and suffix fit together; "(2)" takes 3 units, leaving
            // 28 for the base.
            name = withoutEdgeApostrophes(cut(base, MaxLength - suffix.size())) + suffix;
        }
        taken.insert(name.toCaseFolded());
        names << name;
    }
    return names;
}

} // namespace Korvale
