/*
 * Turns SIGTERM, SIGINT and SIGHUP into the terminationRequested signal. The handler writes one
 * byte into a socket pair, and a socket notifier on the other end wakes the event loop. The
 * destructor puts the default handlers back.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Korvale {

namespace {

// Shared by every instance. The handler writes to [0] and the notifier reads [1]. Both stay -1
// until the first constructor makes the pair.
int g_sockets[2] = {-1, -1};

extern "C" void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; a full socket just means one is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_sockets[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (g_sockets[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_sockets) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_sockets[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::onSignalled);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void TerminationSignals::onSignalled()
{
    char bytes[16];
    // Reads every pending byte, so several signals before one wake-up give a single emission.
    while (::read(g_sockets[1], bytes, sizeof bytes) > 0) {
    }
    emit terminationRequested();
}

} // namespace Korvale
