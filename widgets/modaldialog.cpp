/*
 * Builds the common modal dialog, a fixed-size window with a stretching content frame above a
 * fixed-height bar that holds OK and Close. It also supplies helpers that place buttons, labels
 * and edits at absolute pixel positions, and one that draws a three-dot icon. Each time the
 * program shows the dialog, it centres itself over the visible main window, or else over the
 * primary screen. It then runs the FormShow hook through runHandler and restores remembered
 * splitter and grid layouts. done saves those layouts before the dialog closes.
 */
#include "widgets/modaldialog.h"
#include "widgets/handler.h"

#include "widgets/mainwindowref.h"
#include "widgets/layoutmemory.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
// Applied in the constructor; derived dialogs call setClientSize again with their own size.
constexpr int kDefaultWidth = 323;
constexpr int kDefaultHeight = 254;
// Buttons sit at top 8 with height 25, leaving 8 pixels below: 8 + 25 + 8 = 41.
constexpr int kBarHeight = 41;
} // namespace

TfrmModal::TfrmModal(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    // layoutmemory groups settings by object name, so each derived dialog sets its own name to get
    // its own group.
    setObjectName(QStringLiteral("frmModal"));
    setModal(true);
    setSizeGripEnabled(false);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(13);
    setFont(f);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::StyledPanel);
    Panel2->setFixedHeight(kBarHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1, 1);
    layout->addWidget(Panel2, 0);

    btnOK = makeButton(Panel2, QStringLiteral("btnOK"), QStringLiteral("确定"), 56, 8);
    btnClose = makeButton(Panel2, QStringLiteral("btnClose"), QStringLiteral("关闭"), 176, 8);
    // Enter confirms, as the OK button's handler decides.
    btnOK->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, guarded([this] { reject(); }));

    setClientSize(kDefaultWidth, kDefaultHeight);
}

void TfrmModal::setClientSize(int width, int height)
{
    // Sets minimum and maximum alike, so the user cannot resize the dialog.
    setFixedSize(width, height);
}

void TfrmModal::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Window-system shows, such as restoring after minimising, skip centring and FormShow; only
    // the program's own show runs them.
    if (event->spontaneous())
        return;
    centre();
    // FormShow is a window handler like any other: an error in it ends it
    // and shows in the error box, never inside Qt's event dispatch.
    runHandler([this] { FormShow(); });
    // Runs after FormShow, so any grid or splitter created there is found, and remembered layouts
    // override sizes set there.
    layoutmemory::restoreParts(this);
}

void TfrmModal::done(int result)
{
    // Runs for both accept and reject, before QDialog::done hides the dialog.
    layoutmemory::save(this);
    QDialog::done(result);
}

void TfrmModal::centre()
{
    QRect area;
    if (frmMain && frmMain->isVisible())
        area = frmMain->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With the main window hidden and no primary screen, the dialog stays where it is.
    if (area.isEmpty())
        return;
    // Centres the outer frame: an area centred at (640, 400) and a 300 by 200 frame put the
    // top-left near (490, 300).
    QRect r = frameGeometry();
    r.moveCenter(area.center());
    move(r.topLeft());
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption, int left, int top)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(left, top, 75, 25);
    return b;
}

QIcon ellipsisIcon()
{
    // A transparent 16 by 16 pixmap with three 2.2-pixel dots at x 3, 7 and 11, all at y 10.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    for (int x : {3, 7, 11})
        p.drawEllipse(QRectF(x, 10, 2.2, 2.2));
    p.end();
    return QIcon(pm);
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->move(left, top);
    // Sizes the label to its text in the font it has at this point.
    l->adjustSize();
    return l;
}

QLineEdit* makeEdit(QWidget* parent, const QString& name, int left, int top, int width)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(left, top, width, 21);
    return e;
}
