#pragma once
// A ring in the highlight colour round a list or grid while the keyboard
// is in it (also in one of its cell editors): the officer sees at a glance
// which of several lists the keys act on, also when it has no rows.
#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;

class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Draws over the whole of view (headers and rows); owned by it.
    explicit FocusRing(QAbstractScrollArea* view);

    // Whether the ring shows now.
    bool isShown() const { return isVisible(); }
    // Its width in pixels.
    static constexpr int kWidth = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusMoved();

    QPointer<QAbstractScrollArea> m_view;
};
