#pragma once

#include "storeerror.h"

#include <QtGlobal>

namespace Korvale {

class Database;

// The work of one action on the store, the same on the file and on the server: begun when
// made, kept only by commit(), and rolled back when it is left without one (a return, a
// failure on the way). Made inside another, it is a savepoint of the transaction under
// way: rolling it back undoes its own work only, and its commit keeps that work for the
// enclosing one to commit or roll back. After a failed statement of its scope, further
// statements are refused unsent and commit() fails, so nothing runs outside it.
class StoreTransaction final
{
    Q_DISABLE_COPY_MOVE(StoreTransaction)

public:
    // The outermost transaction opens the store when it is closed, and refuses a change
    // (any action but Record) on a server this program may no longer write to.
    explicit StoreTransaction(Database &database, StoreAction action = StoreAction::Save);
    ~StoreTransaction();

    // It began; otherwise database.error() says why.
    bool isActive() const { return m_active; }
    // False, after rolling back, when it was not active, a statement of its scope failed,
    // or the commit itself failed.
    bool commit();
    void rollback();

private:
    Database &m_database;
    StoreAction m_previousAction;
    int m_depth = 0;
    quint64 m_connection = 0;
    bool m_active = false;
};

} // namespace Korvale
