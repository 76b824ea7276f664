/*
 * Any exception's text for the error box or the error log: DbError's own, else what() read as
 * UTF-8.
 */
#include "data/dberror.h"

QString errorMessage(const std::exception& e)
{
    if (auto* db = dynamic_cast<const DbError*>(&e))
        return db->message();
    return QString::fromUtf8(e.what());
}

QString errorLogText(const std::exception& e)
{
    if (auto* db = dynamic_cast<const DbError*>(&e))
        return db->logText();
    return QString::fromUtf8(e.what());
}
