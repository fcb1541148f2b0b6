#pragma once

#include "database.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Korvale {

// Long work on the file store (a backup's consistent copy, a year of records) on a thread of
// its own, over a connection opened on that thread: a connection belongs to the thread that
// opened it, and the window's thread never waits for the file.
class FileWork final
{
public:
    // Off the window, work may wait longer than the window's own for a file another program
    // holds locked for a moment.
    static constexpr int LockWaitMs = 10000;

    // Opens filePath on a new thread and runs work(Database &) there; work returns
    // std::optional<T>, nullopt on a failure the database's errorString() tells. Then
    // done(std::optional<T> result, QString error) runs on receiver's thread, and not at all
    // when receiver is gone by then. busyTimeout: how long the work waits for a file another
    // program holds locked.
    template <typename Work, typename Done>
    static void start(const QString &filePath, QObject *receiver, Work work, Done done,
                      int busyTimeout = LockWaitMs)
    {
        using Result = std::invoke_result_t<Work, Database &>;
        struct Outcome
        {
            Result result;
            QString error;
        };
        auto outcome = std::make_shared<Outcome>();
        QThread *worker = QThread::create([filePath, busyTimeout, outcome, work = std::move(work)]() mutable {
            Database database(filePath);
            database.setBusyTimeout(busyTimeout);
            if (database.open())
                outcome->result = work(database);
            if (!outcome->result)
                outcome->error = database.errorString();
        });
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(worker, &QThread::finished, receiver, [outcome, done = std::move(done)]() mutable {
            done(std::move(outcome->result), outcome->error);
        });
        worker->start();
    }
};

} // namespace Korvale
