#include "autostart.h"

#include "servicehandover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Korvale {

namespace {

// A desktop entry's string type: backslashes and control characters escaped.
QString stringValue(const QString &text)
{
    QString value;
    value.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

} // namespace

Autostart::Autostart(const QString &programDir) : m_programDir(programDir), m_service(programDir) {}

Autostart::~Autostart() = default;

QString Autostart::entryPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + fileName();
}

QString Autostart::programPath() const
{
    return QDir(m_programDir).filePath(QStringLiteral("korvale"));
}

QString Autostart::execValue(const QString &program)
{
    // The command line is quoted first; the desktop entry's string escapes are undone
    // before the quoting is, so every backslash of the quoted form is doubled again.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';

    // A literal percent sign of the command line is written twice.
    quoted.replace(u'%', QStringLiteral("%%"));
    return stringValue(quoted);
}

QString Autostart::tryExecValue(const QString &program)
{
    // A plain path, not a command line: only the string type's escapes apply.
    return stringValue(program);
}

QString Autostart::entryText(const QString &program, bool systemdSkip)
{
    // TryExec lets the session skip the entry once the program is gone (a removed package
    // leaves the user's autostart folder behind). The argument tells the program that the
    // entry started it, so that it may hand itself to the user service.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Korvale\n"
                          "TryExec=") +
           tryExecValue(program) + QStringLiteral("\nExec=") + execValue(program) + u' ' +
           ServiceHandOver::startArgument() +
           QStringLiteral("\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          "Terminal=false\n") +
           (systemdSkip ? QStringLiteral("X-systemd-skip=true\n") : QString());
}

bool Autostart::write()
{
    // A service left from a session that had a user manager would start a second copy
    // beside an entry that no longer defers to it.
    const bool service = UserService::sessionHasUserManager() && m_service.install();
    if (!service)
        m_service.remove();
    if (writeEntry(entryText(programPath(), service).toUtf8()))
        return true;
    // The two go together: a service alone would start the program although writing failed.
    m_service.remove();
    return false;
}

bool Autostart::writeEntry(const QByteArray &bytes) const
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void Autostart::remove()
{
    QFile::remove(entryPath());
    m_service.remove();
}

bool Autostart::exists() const
{
    return QFileInfo::exists(entryPath());
}

} // namespace Korvale
