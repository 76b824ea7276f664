/*
 * Installs the data layer's busy callbacks, which share one static State. They show the wait
 * cursor if a GUI application exists, record the box count at give-up, and on end restore the
 * cursor and show the reason unless a later box already showed it.
 */
#include "widgets/busynotices.h"

#include "data/datamodule.h"
#include "widgets/msgbox.h"

#include <QGuiApplication>

void installBusyNotices()
{
    struct State {
        bool cursor = false;
        int boxesAtGiveUp = 0;
    };
    static State state;
    BusyNotices n;
    n.started = [] {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            state.cursor = true;
        }
    };
    n.gaveUp = [] { state.boxesAtGiveUp = Msg::boxCount(); };
    n.ended = [](bool gaveUp, const QString& reason) {
        if (state.cursor)
            QGuiApplication::restoreOverrideCursor();
        const int boxes = state.boxesAtGiveUp;
        // Cleared before any box is shown, so the next wait starts from a clean state.
        state = State{};
        if (gaveUp && Msg::lastShownAt(reason) <= boxes)
            Msg::errorBox(reason);
    };
    setBusyNotices(std::move(n));
}
