#include "plannedcopies.h"

#include "groupcopy.h"
#include "groupsource.h"
#include "store/groupstore.h"

#include <QPointer>
#include <utility>

namespace Korvale {

PlannedCopies::PlannedCopies(GroupSource &shared, GroupCopy &copy, QObject *parent)
    : QObject(parent), m_shared(shared), m_copy(copy)
{
}

PlannedCopies::~PlannedCopies() = default;

void PlannedCopies::setPlan(const QStringList &planned, const QString &open)
{
    const QStringList before = std::exchange(m_planned, planned);
    m_open = open;
    for (const QString &name : m_planned) {
        if (!before.contains(name) && name != m_open)
            fetch(name);
    }
    // A copy that could not be dropped only takes room in the file.
    m_copy.keepOnly(m_planned + QStringList{m_open});
}

void PlannedCopies::refresh()
{
    for (const QString &name : m_planned) {
        if (name != m_open)
            fetch(name);
    }
}

void PlannedCopies::onNotified(const QString &payload)
{
    for (const QString &name : m_planned) {
        if (name != m_open && GroupStore::announces(payload, name))
            fetch(name);
    }
}

void PlannedCopies::fetch(const QString &name)
{
    m_shared.loadGroup(name, [self = QPointer<PlannedCopies>(this), name](GroupSource::Loaded loaded) {
        // A copy that is not read now stays as it was: the next connection tries again.
        if (!self || loaded.result != GroupStore::LoadResult::Loaded || !self->m_planned.contains(name))
            return;
        self->m_copy.keep(name, loaded.rows);
    });
}

} // namespace Korvale
