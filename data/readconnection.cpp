#include "data/readconnection.h"

#include <sqlite3.h>

ReadConnection::ReadConnection(sqlite3* db)
{
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!file || !*file)
        return;
    // Used by one thread only: the engine need not lock it for every value read.
    if (sqlite3_open_v2(file, &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, 5000);
}

ReadConnection::~ReadConnection()
{
    sqlite3_close(m_db);
}
