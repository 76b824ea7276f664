#pragma once
// A scoped transaction on the data module's engine: begun on creation,
// committed by commit(), rolled back on every other way out.  A statement
// refused inside it changes nothing and leaves the transaction going.
#include "data/engine.h"

#include <QString>
#include <QStringList>

class Transaction {
public:
    // Write: nobody else writes from the start until the end.  Snapshot:
    // reads only, all of them from one state of the data.
    using Mode = Engine::Mode;
    // Begins a write transaction on engine (the data module's when null);
    // throws DbError with the engine's message.
    explicit Transaction(Engine* engine = nullptr);
    // A transaction for code that reports failures instead of throwing:
    // nothing is begun until begin().  The context names the log entries.
    explicit Transaction(const QString& context, Mode mode = Mode::Write);
    // Begins; false (logged, message in error) when the engine refuses.
    bool begin(QString* error = nullptr);
    // Commits; false (logged, rolled back, message in error) when refused.
    bool commit(QString* error);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Inside a write transaction: nobody else writes these tables until it
    // ends (readers go on).  False (logged, message in error) when refused.
    bool lockTables(const QStringList& tables, QString* error = nullptr);

    // Commits; throws DbError (and rolls back) when the engine refuses.
    void commit();
    // Rolls back now; nothing happens when already ended.
    void rollback();
    bool isOpen() const { return m_open; }

private:
    // Runs step; false (logged under what, message in error) when it throws.
    bool report(const QString& what, const std::function<void()>& step, QString* error);

    Engine* m_engine;
    QString m_context;
    Mode m_mode = Mode::Write;
    bool m_open = false;
};
