#pragma once

#include "userservice.h"

#include <QString>

namespace Korvale {

// The user's XDG autostart entry that starts the program with the desktop session, and,
// where the session has a systemd user manager, the user service that starts it again
// after a crash. Sessions run by systemd (those that reach the graphical-session target)
// are told by the entry's X-systemd-skip to leave the start to the service; every other
// session starts the program through the entry, which then hands itself to the service
// (ServiceHandOver), so it starts once either way.
// A failure to write is reported only by the return value: starting with the system
// is a convenience, and nothing else may stop for it.
class Autostart final
{
    Q_DISABLE_COPY_MOVE(Autostart)

public:
    static QString fileName() { return QStringLiteral("Korvale.desktop"); }

    // programDir is the folder holding the executable `korvale`.
    explicit Autostart(const QString &programDir);
    ~Autostart();

    // Replaces the entry atomically; false when the folder or the file cannot be written.
    // The user service is installed with it where there is a user manager; where it
    // cannot be, the entry alone starts the program.
    bool write();
    // Removes the entry and the user service; missing files are not an error.
    void remove();
    bool exists() const;

    QString entryPath() const;
    QString programPath() const;

    // The Exec value that starts program: always quoted, escaped for the command line
    // and then for the string type of a desktop entry.
    static QString execValue(const QString &program);
    // The TryExec value: the program's path, escaped for the string type only.
    static QString tryExecValue(const QString &program);
    // systemdSkip: a user service starts the program in sessions run by systemd.
    static QString entryText(const QString &program, bool systemdSkip = false);
    const UserService &userService() const { return m_service; }

private:
    bool writeEntry(const QByteArray &bytes) const;

    QString m_programDir;
    UserService m_service;
};

} // namespace Korvale
