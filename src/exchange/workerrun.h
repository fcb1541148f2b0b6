#pragma once

#include <QObject>
#include <QThread>
#include <utility>

namespace Korvale {

// Long work of the menu "数据" (a file read or written, a zip) off the window's thread.
class WorkerRun final
{
public:
    // Runs work on a thread of its own; done runs on receiver's thread afterwards, and not
    // at all when receiver is gone by then. The work must share no object with the window.
    template <typename Work, typename Done> static void start(QObject *receiver, Work work, Done done)
    {
        QThread *worker = QThread::create(std::move(work));
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(worker, &QThread::finished, receiver, std::move(done));
        worker->start();
    }
};

} // namespace Korvale
