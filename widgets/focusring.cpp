/*
 * Keeps a frame widget laid over its view. The application's focus signal shows or hides it as the
 * focus enters or leaves the view or any widget inside it. An event filter on the view keeps the
 * frame the view's size, and paintEvent fills only a border kWidth pixels wide.
 */
#include "widgets/focusring.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>

FocusRing::FocusRing(QAbstractScrollArea* view) : QWidget(view), m_view(view)
{
    setObjectName(QStringLiteral("focusRing"));
    // Only a frame: clicks, keys and the screen reader go to the view under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("焦点框"));
    hide();
    view->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this] { focusMoved(); });
    setGeometry(view->rect());
}

void FocusRing::focusMoved()
{
    if (!m_view)
        return;
    const QWidget* focus = QApplication::focusWidget();
    const bool inside = focus && (focus == m_view || m_view->isAncestorOf(focus));
    // Nothing changes when the visibility already matches, so focus moves within the view do no
    // work.
    if (inside == isVisible())
        return;
    if (inside) {
        setGeometry(m_view->rect());
        // Raised above the view's other children each time it appears, so it is drawn on top of
        // them.
        raise();
    }
    setVisible(inside);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        setGeometry(m_view->rect());
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor c = palette().color(QPalette::Active, QPalette::Highlight);
    const QRect r = rect();
    // Four bands rather than a stroked rectangle: whole pixels on every screen scale.
    p.fillRect(QRect(r.left(), r.top(), r.width(), kWidth), c);
    // With kWidth 2 and a rect 50 pixels high, bottom() is 49, so this band covers rows 48 and 49.
    p.fillRect(QRect(r.left(), r.bottom() - kWidth + 1, r.width(), kWidth), c);
    p.fillRect(QRect(r.left(), r.top(), kWidth, r.height()), c);
    p.fillRect(QRect(r.right() - kWidth + 1, r.top(), kWidth, r.height()), c);
}
