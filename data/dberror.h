#pragma once
#include <QByteArray>
#include <QString>
#include <exception>

// An error carrying a message for the user: the engine's message for a
// failed statement, or the program's own text.  Uncaught, it ends the event
// handler and shows in the error box.
class DbError : public std::exception {
public:
    explicit DbError(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}
    // A failure of the engine: message is the text the user reads, engine
    // the engine's own words, kept for the error log.
    DbError(const QString& message, const QString& engine)
        : m_message(message), m_engine(engine), m_utf8(message.toUtf8())
    {
    }
    const QString& message() const noexcept { return m_message; }
    // The engine's own message; empty for the program's own errors.
    const QString& engineText() const noexcept { return m_engine; }
    // The statement the engine refused, kept for the error log.
    DbError& withStatement(const QString& statement)
    {
        m_statement = statement;
        return *this;
    }
    const QString& statement() const noexcept { return m_statement; }
    // The message with the engine's own words beside it and the statement
    // refused after it, for the error log.
    QString logText() const
    {
        QString text = m_engine.isEmpty() || m_engine == m_message ? m_message
                                                                    : QStringLiteral("%1（%2）").arg(m_message, m_engine);
        if (!m_statement.isEmpty())
            text += QStringLiteral("\r\n语句：") + m_statement;
        return text;
    }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QString m_engine;
    QString m_statement;
    QByteArray m_utf8;
};

// Thrown by Dataset::abort() from a before-hook: the operation stops silently
// and the dataset stays as it was.
struct DatasetAbort {};

// The message of any error, as the error box shows it.
QString errorMessage(const std::exception& e);
// The message of any error for the error log: with the engine's own words.
QString errorLogText(const std::exception& e);
