/*
 * Hashes and checks passwords with libsodium's crypto_pwhash string format at the interactive
 * limits. isPasswordHash recognises a hash by its "$argon2" prefix, and verifyPassword compares
 * any other stored text directly. ensureSodium initialises the library once per process and throws
 * when it cannot.
 */
#include "users/password.h"

#include "data/dberror.h"

#include <QByteArray>
#include <sodium.h>

namespace {

void ensureSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw DbError(QStringLiteral("密码库初始化失败"));
}

} // namespace

QString hashPassword(const QString& password)
{
    ensureSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pw.constData(), quint64(pw.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw DbError(QStringLiteral("内存不足，无法生成密码摘要"));
    return QString::fromLatin1(out);
}

bool isPasswordHash(const QString& stored)
{
    return stored.startsWith(QLatin1String("$argon2"));
}

bool verifyPassword(const QString& stored, const QString& password)
{
    // Plain stored text, including an empty value, matches only the identical text.
    if (!isPasswordHash(stored))
        return stored == password;
    ensureSodium();
    const QByteArray hash = stored.toLatin1();
    // Anything that cannot fit the hash buffer with its terminator is refused before the library
    // reads it.
    if (hash.isEmpty() || hash.size() >= int(crypto_pwhash_STRBYTES))
        return false;
    const QByteArray pw = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), pw.constData(), quint64(pw.size())) == 0;
}
