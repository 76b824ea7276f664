// What the export and the import share: the package's entries, the step hook, the quiet log.
#include "transfer/package.h"
#include "transfer/package_p.h"

#include "data/common.h"
#include "data/dberror.h"

namespace transfer {

namespace {

std::function<void(const char*)>& stepHook()
{
    static std::function<void(const char*)> hook;
    return hook;
}

// The log lives in the program folder: when that cannot be written, the
// transfer's own message must still reach the user, so a failure to log is
// not allowed to replace it.
void logQuietly(const QString& context, const QString& text)
{
    try {
        writeErrorLog(context, text);
    } catch (const DbError&) {
    }
}

} // namespace

void step(const char* name)
{
    if (stepHook())
        stepHook()(name);
}

void logExceptionQuietly(const QString& context, const QString& text)
{
    logQuietly(context, QStringLiteral("程序异常详细信息：\r\n    %1").arg(text));
}

const QStringList& packageEntries()
{
    static const QStringList names{QStringLiteral("taxer.dat"), QStringLiteral("area.dat"),
                                   QStringLiteral("tax.dat"), QStringLiteral("audit.dat"),
                                   QStringLiteral("yingye.dat")};
    return names;
}

void setStepHook(std::function<void(const char*)> hook)
{
    stepHook() = std::move(hook);
}

} // namespace transfer
