/*
 * Keeps each window's layout in one INI file under the user's generic config location, with a
 * group per window named by its object name, or by its class name when it has none.
 * restoreGeometry brings back the window's geometry and, for a QMainWindow, its toolbar and dock
 * state; restoreParts then brings back named splitters and DbGrid layouts; save writes all of
 * these in one pass. Every call does nothing while the module switch is off, and each opens its
 * own QSettings on the file, so the switch and the file are the only state calls share.
 */
#include "widgets/layoutmemory.h"

#include "widgets/dbgrid.h"

#include <QDialog>
#include <QDir>
#include <QMainWindow>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>

namespace layoutmemory {

namespace {

// Starts false, so nothing is read or written until setEnabled(true).
bool g_enabled = false;

// Two unnamed windows of one class fall into the same group and overwrite each other's layout.
QString group(const QWidget* window)
{
    return window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                          : window->objectName();
}

// The named splitters and grids of a window; an unnamed one cannot be found
// again and is left as it is.
template <class T> QList<T*> parts(QWidget* window)
{
    QList<T*> out;
    for (T* w : window->findChildren<T*>())
        if (!w->objectName().isEmpty())
            out << w;
    return out;
}

} // namespace

void setEnabled(bool on)
{
    g_enabled = on;
}

bool enabled()
{
    return g_enabled;
}

QString fileName()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("corvane/layout.ini"));
}

// Main window state is applied only after the geometry is restored, so a window with no stored
// geometry keeps its design state as well.
bool restoreGeometry(QWidget* window)
{
    if (!g_enabled || !window)
        return false;
    QSettings s(fileName(), QSettings::IniFormat);
    s.beginGroup(group(window));
    const QByteArray geometry = s.value(QStringLiteral("geometry")).toByteArray();
    if (geometry.isEmpty() || !window->restoreGeometry(geometry))
        return false;
    if (auto* main = qobject_cast<QMainWindow*>(window))
        main->restoreState(s.value(QStringLiteral("state")).toByteArray());
    return true;
}

void restoreParts(QWidget* window)
{
    if (!g_enabled || !window)
        return;
    QSettings s(fileName(), QSettings::IniFormat);
    s.beginGroup(group(window));
    for (QSplitter* sp : parts<QSplitter>(window)) {
        const QByteArray state = s.value(QStringLiteral("splitter/") + sp->objectName()).toByteArray();
        if (!state.isEmpty())
            sp->restoreState(state);
    }
    // Unlike splitters, grids are passed the value even when no key exists, so restoreLayoutState
    // can receive an empty array.
    for (DbGrid* g : parts<DbGrid>(window))
        g->restoreLayoutState(s.value(QStringLiteral("grid/") + g->objectName()).toByteArray());
}

void save(QWidget* window)
{
    if (!g_enabled || !window)
        return;
    QSettings s(fileName(), QSettings::IniFormat);
    s.beginGroup(group(window));
    // A dialog has its fixed size and opens centred: only its parts count.
    const QList<QSplitter*> splitters = parts<QSplitter>(window);
    const QList<DbGrid*> grids = parts<DbGrid>(window);
    const bool dialog = qobject_cast<QDialog*>(window) != nullptr;
    // A dialog with no named splitters or grids returns here, before any key is written.
    if (dialog && splitters.isEmpty() && grids.isEmpty())
        return;
    // Dialogs never store geometry, so restoreGeometry returns false for them.
    if (!dialog)
        s.setValue(QStringLiteral("geometry"), window->saveGeometry());
    if (auto* main = qobject_cast<QMainWindow*>(window))
        s.setValue(QStringLiteral("state"), main->saveState());
    for (QSplitter* sp : splitters)
        s.setValue(QStringLiteral("splitter/") + sp->objectName(), sp->saveState());
    for (DbGrid* g : grids)
        s.setValue(QStringLiteral("grid/") + g->objectName(), g->layoutState());
    s.endGroup();
    // Writes the file now instead of waiting for the QSettings object to be destroyed.
    s.sync();
}

} // namespace layoutmemory
