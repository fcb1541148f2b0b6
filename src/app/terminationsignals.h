#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace Korvale {

// SIGTERM, SIGINT and SIGHUP (a shutdown, a logout, Ctrl+C) end the program as closing
// it does, so that the end is recorded as an end and not taken for a crash at the next
// start. The handler only writes a byte to a socket; the event loop does the rest.
class TerminationSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    void onSignalled();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace Korvale
