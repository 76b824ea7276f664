#include "transfer/progress.h"

#include "widgets/busywork.h"

namespace transfer {

void runWithProgress(QWidget* parent, const QString& text, const std::function<void()>& work)
{
    // Shown at once: a transfer always takes long enough to be seen.
    runBusy(parent, text, work, 0, QStringLiteral("frmTransferProgress"));
}

} // namespace transfer
