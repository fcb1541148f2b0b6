#include "servicehandover.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

namespace Korvale {

namespace {

const QString ManagerService = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

QString managerSocket(const QProcessEnvironment &environment)
{
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/systemd/private");
}

} // namespace

bool ServiceHandOver::wanted(const QStringList &arguments, const QProcessEnvironment &environment,
                             bool serviceInstalled)
{
    // The manager sets INVOCATION_ID for every unit it starts and NOTIFY_SOCKET for this
    // one: a copy it started is where a hand-over ends, never where one begins.
    if (!arguments.contains(startArgument()) || environment.contains(QStringLiteral("INVOCATION_ID")) ||
        environment.contains(QStringLiteral("NOTIFY_SOCKET")))
        return false;
    // Without a display the service would have nowhere to show the window.
    if (environment.value(QStringLiteral("DISPLAY")).isEmpty() &&
        environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return false;
    const QString socket = managerSocket(environment);
    return serviceInstalled && !socket.isEmpty() && QFileInfo::exists(socket);
}

QStringList ServiceHandOver::displayEnvironment(const QProcessEnvironment &environment)
{
    QStringList assignments;
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
          "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"}) {
        const QString key = QString::fromLatin1(name);
        if (environment.contains(key))
            assignments << key + u'=' + environment.value(key);
    }
    return assignments;
}

QDBusConnection ServiceHandOver::connectToUserManager(const QProcessEnvironment &environment)
{
    // A D-Bus address escapes every byte outside a small set.
    const QByteArray path = QUrl::toPercentEncoding(managerSocket(environment), "/*", "~");
    return QDBusConnection::connectToPeer(QStringLiteral("unix:path=") + QString::fromLatin1(path),
                                          QStringLiteral("korvale-user-manager"));
}

ServiceHandOver::ServiceHandOver(const QDBusConnection &manager, const QStringList &environment,
                                 const QString &unit, int timeLimitMs, QObject *parent)
    : QObject(parent), m_manager(manager), m_environment(environment), m_unit(unit)
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setInterval(timeLimitMs);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] { finish(false); });
}

ServiceHandOver::~ServiceHandOver() = default;

void ServiceHandOver::start()
{
    if (!m_manager.isConnected()) {
        finish(false);
        return;
    }
    m_timeLimit.start();
    // The manager's own socket is a connection without a bus: its signals carry no sender.
    m_sender = m_manager.baseService().isEmpty() ? QString() : ManagerService;
    if (!m_manager.connect(m_sender, ManagerPath, ManagerInterface, QStringLiteral("JobRemoved"), this,
                           SLOT(onJobRemoved(QDBusMessage)))) {
        finish(false);
        return;
    }
    // The manager tells a client about its jobs only once the client has subscribed.
    call(QStringLiteral("Subscribe"), {}, &ServiceHandOver::afterSubscribe);
}

void ServiceHandOver::call(const QString &method, const QVariantList &arguments,
                           void (ServiceHandOver::*next)(QDBusPendingCallWatcher *))
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(ManagerService, ManagerPath, ManagerInterface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_manager.asyncCall(message, m_timeLimit.interval()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, next);
}

void ServiceHandOver::afterSubscribe(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    if (m_finished)
        return;
    if (watcher->isError()) {
        qWarning() << "sub" << watcher->error().message();
        finish(false);
        return;
    }
    // The manager's environment is what the services it starts from now on get; without
    // the display the service could show no window, so it is not started without it.
    call(QStringLiteral("SetEnvironment"), {m_environment}, &ServiceHandOver::afterEnvironment);
}

void ServiceHandOver::afterEnvironment(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    if (m_finished)
        return;
    if (watcher->isError()) {
        finish(false);
        return;
    }
    call(QStringLiteral("StartUnit"), {m_unit, QStringLiteral("replace")}, &ServiceHandOver::afterStart);
}

void ServiceHandOver::afterStart(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    if (m_finished)
        return;
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        finish(false);
        return;
    }
    m_job = reply.value().path();
    const auto ended = m_ended.constFind(m_job);
    if (ended != m_ended.cend())
        finish(*ended == QStringLiteral("done"));
}

void ServiceHandOver::onJobRemoved(const QDBusMessage &signal)
{
    // JobRemoved(u id, o job, s unit, s result)
    const QVariantList arguments = signal.arguments();
    if (arguments.size() != 4)
        return;
    const QString job = arguments.at(1).value<QDBusObjectPath>().path();
    const QString unit = arguments.at(2).toString();
    const QString result = arguments.at(3).toString();
    if (m_finished || unit != m_unit)
        return;
    if (m_job.isEmpty()) {
        m_ended.insert(job, result);
        return;
    }
    // A service of Type=notify has started when it said READY=1: its bells run. Any other
    // result (failed, timeout, canceled, dependency) leaves them here.
    if (job == m_job)
        finish(result == QStringLiteral("done"));
}

void ServiceHandOver::finish(bool handedOver)
{
    if (m_finished)
        return;
    m_finished = true;
    m_timeLimit.stop();
    m_manager.disconnect(m_sender, ManagerPath, ManagerInterface, QStringLiteral("JobRemoved"), this,
                         SLOT(onJobRemoved(QDBusMessage)));
    emit finished(handedOver);
}

} // namespace Korvale
