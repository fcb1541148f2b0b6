#pragma once

#include <QString>

namespace Korvale {

// The user service that the systemd user manager starts with the graphical session and
// starts again within seconds when the program crashes or hangs (its watchdog), but not
// after a normal end. It lives beside the XDG autostart entry, which then tells sessions
// run by systemd to leave the start to the service, so the program never starts twice;
// sessions without a graphical-session target start it through the entry, whose copy asks
// the manager to start the service and ends.
class UserService final
{
    Q_DISABLE_COPY_MOVE(UserService)

public:
    static QString fileName() { return QStringLiteral("korvale.service"); }
    static constexpr int RestartSec = 3;
    static constexpr int WatchdogSec = 30;

    // programDir is the folder holding the executable `korvale`.
    explicit UserService(const QString &programDir);
    ~UserService();

    // The session has a systemd user manager (its private socket is there).
    static bool sessionHasUserManager();

    // Writes the unit atomically and enables it for the graphical session; false when
    // either cannot be written or systemd could not start the program's path.
    bool install();
    // Missing files are not an error.
    void remove();
    bool isInstalled() const;

    QString unitPath() const;
    // The link that makes the graphical session want the unit.
    QString wantsPath() const;

    // systemd starts no program whose path holds some characters; the entry alone starts it then.
    static bool canStart(const QString &program);
    // The ExecStart value that starts program: quoted, with systemd's escapes.
    static QString execStartValue(const QString &program);
    static QString unitText(const QString &program);

private:
    void askManagerToReload() const;

    QString m_programDir;
};

} // namespace Korvale
