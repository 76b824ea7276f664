#pragma once
// The layout a user leaves behind: window size and state, splitter
// positions, each grid's column widths and order.  It is kept per account of
// the operating system (the user's configuration folder), never in the
// shared myapp.ini; the first start shows the design sizes.
#include <QString>

class QWidget;

namespace layoutmemory {

// Windows remember their layout only when the program turns this on at
// start-up, so tests of other things always start from the design sizes.
void setEnabled(bool on);
bool enabled();

// $XDG_CONFIG_HOME/corvane/layout.ini (~/.config/corvane/layout.ini).
QString fileName();

// The window's own size and state (a main window's too); false when none is
// remembered (or remembering is off), and the window keeps its design size.
bool restoreGeometry(QWidget* window);
// The window's splitters and grids, found by object name.
void restoreParts(QWidget* window);
// Everything of the window at once.
void save(QWidget* window);

} // namespace layoutmemory
