/*
 * Writes, enables and removes the systemd user unit that runs the program, and asks the session's
 * user manager to reload after a change. install builds the unit text with unitText, writes it
 * under the generic config location's systemd/user folder, then links it from the
 * graphical-session.target wants folder as systemctl --user enable would; isInstalled checks that
 * both the file and the link are there. unitPath and wantsPath are derived from the same config
 * location and fileName, so every method works on the same two files.
 */
#include "userservice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace Korvale {

namespace {

const QString SessionTarget = QStringLiteral("graphical-session.target");

} // namespace

UserService::UserService(const QString &programDir) : m_programDir(programDir) {}

UserService::~UserService() = default;

bool UserService::sessionHasUserManager()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The same socket test the hand-over makes, but on this process's own environment; an unset or
    // empty XDG_RUNTIME_DIR means no manager.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/systemd/private"));
}

QString UserService::unitPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user/") + fileName();
}

QString UserService::wantsPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user/") + SessionTarget + QStringLiteral(".wants/") + fileName();
}

bool UserService::canStart(const QString &program)
{
    // systemd refuses an executable whose path holds quotes, backslashes or control
    // characters, whatever the escaping.
    return std::none_of(program.cbegin(), program.cend(), [](QChar c) {
        // Code points below 0x20 and 0x7f are the ASCII control characters.
        return c == u'"' || c == u'\'' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
    });
}

QString UserService::execStartValue(const QString &program)
{
    // The program's path is taken as it stands (no $ expansion there); % starts a systemd
    // substitution, so it is doubled.
    QString value = program;
    // For example /opt/a b/100%/korvale becomes "/opt/a b/100%%/korvale"; the quotes keep a space
    // inside one argument.
    value.replace(u'%', QStringLiteral("%%"));
    return u'"' + value + u'"';
}

QString UserService::unitText(const QString &program)
{
    // The .arg calls bind to the last literal alone, so a % in the program's path never meets
    // them. The start limit stops restarts once there have been ten starts within 300 seconds.
    return QStringLiteral("[Unit]\n"
                          "Description=Korvale 打铃\n"
                          "PartOf=graphical-session.target\n"
                          "After=graphical-session.target\n"
                          // A program that cannot start at all stops being started.
                          "StartLimitIntervalSec=300\n"
                          "StartLimitBurst=10\n"
                          "\n"
                          "[Service]\n"
                          "Type=notify\n"
                          "NotifyAccess=main\n"
                          "ExecStart=") +
           execStartValue(program) +
           QStringLiteral("\n"
                          "Restart=on-failure\n"
                          "RestartSec=%1\n"
                          "WatchdogSec=%2\n"
                          "TimeoutStartSec=120\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=graphical-session.target\n")
               .arg(RestartSec)
               .arg(WatchdogSec);
}

bool UserService::install()
{
    const QString program = QDir(m_programDir).filePath(QStringLiteral("korvale"));
    if (!canStart(program))
        return false;
    const QString unit = unitPath();
    const QString wants = wantsPath();
    if (!QDir().mkpath(QFileInfo(unit).absolutePath()) || !QDir().mkpath(QFileInfo(wants).absolutePath()))
        return false;
    // QSaveFile writes beside the unit and replaces it only on commit, so a failed or cancelled
    // write leaves any earlier unit as it was.
    QSaveFile file(unit);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = unitText(program).toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // The link is what `systemctl --user enable` makes.
    const QString target = QStringLiteral("../") + fileName();
    // symLinkTarget resolves the relative ../ link against the wants folder, so a correct link
    // compares equal and is kept. Anything else at that path is removed first, because QFile::link
    // does not replace an existing file.
    if (QFileInfo(wants).symLinkTarget() != QFileInfo(unit).absoluteFilePath()) {
        QFile::remove(wants);
        if (!QFile::link(target, wants)) {
            // Without its link the unit would not be wanted by the session, so it is not left
            // behind alone.
            QFile::remove(unit);
            return false;
        }
    }
    askManagerToReload();
    return true;
}

void UserService::remove()
{
    // Checked before removal so a reload is asked for only when something was there; isSymLink
    // also catches a link whose unit is gone, which exists() reports as missing.
    const bool had = QFileInfo(unitPath()).exists() || QFileInfo(wantsPath()).isSymLink();
    QFile::remove(wantsPath());
    QFile::remove(unitPath());
    if (had)
        askManagerToReload();
}

bool UserService::isInstalled() const
{
    return QFileInfo(unitPath()).isFile() && QFileInfo(wantsPath()).isSymLink();
}

void UserService::askManagerToReload() const
{
    // A manager that outlives the session (lingering, a second login) reads the unit
    // again; nothing waits for its answer.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // send returns without waiting for a reply; without a session bus no reload is asked for.
    if (!bus.isConnected())
        return;
    bus.send(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("Reload")));
}

} // namespace Korvale
