#include "replacingfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Korvale {

ReplacingFile::ReplacingFile(const QString &target) : m_target(target)
{
    const QFileInfo info(target);
    QTemporaryFile reserve(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                           QStringLiteral(".XXXXXX"));
    reserve.setAutoRemove(false);
    if (!reserve.open()) {
        m_error = reserve.errorString();
        return;
    }
    m_temporary = reserve.fileName();
}

ReplacingFile::~ReplacingFile()
{
    if (!m_committed && !m_temporary.isEmpty())
        QFile::remove(m_temporary);
}

bool ReplacingFile::commit()
{
    if (m_temporary.isEmpty())
        return false;
    // The reserved file is private to its owner; the result gets the permissions the
    // replaced file had, or those of an ordinary new file.
    const QFileInfo old(m_target);
    QFile::setPermissions(m_temporary, old.exists() ? old.permissions()
                                                    : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // rename(2) replaces the target in one step, which QFile::rename does not.
    if (std::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) !=
        0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_committed = true;
    return true;
}

} // namespace Korvale
