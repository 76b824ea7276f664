#pragma once
// The tax chart "税收统计图": the user's payments per calendar year as four
// bar series, one per taxpayer type of the report keys (the sums are read
// in taxchartdata.h); the plot and its window.
#include "reports/taxchartdata.h"
#include "widgets/modaldialog.h"

#include <QList>
#include <QMetaObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <memory>

class QBarSet;
class QBarSeries;
class QChart;
class QChartView;
class QFont;
class QGraphicsItem;
class QGraphicsSimpleTextItem;
class QPagedPaintDevice;

namespace reports {

// A bar's mark: "#,##0.###".
QString markText(double value);

// A value axis in round steps (1, 2, 2.5 or 5 times a power of ten) from
// min to max, both multiples of the step, covering lo and hi.
struct AxisScale {
    double min = 0;
    double max = 1;
    double step = 0.2;
    int decimals = 1; // what the step needs
    int ticks() const;
};
AxisScale niceScale(double lo, double hi);

// The bars, the value axis and the marks of the year entries on one chart.
// The window draws one at the screen's size; a printout lays out another
// at the page's size, so the marks are placed for the size they print at.
class TaxChartPlot {
public:
    // pixelFonts: texts sized in pixels of a 96-dpi page rather than in
    // points, so the chart prints at its true size on any printer.
    TaxChartPlot(QChart* chart, bool pixelFonts);
    ~TaxChartPlot();
    TaxChartPlot(const TaxChartPlot&) = delete;
    TaxChartPlot& operator=(const TaxChartPlot&) = delete;

    void build(const QList<YearEntry>& entries);
    // Places the marks for the chart's current size: whole, one per bar,
    // clear of every bar and every other mark.  The axis grows when a mark
    // needs room above the highest or below the lowest bar.
    void placeMarks();

    QChart* chart() const { return m_chart; }
    QBarSet* set(int n) const { return m_sets[n]; }
    QBarSeries* series() const { return m_series; }
    const QList<YearEntry>& entries() const { return m_entries; }
    // The marks, series by series, entry by entry.
    QStringList markTexts() const;
    // Where each mark and each bar is drawn, in the chart's coordinates.
    QList<QRectF> markRects() const;
    QList<QRectF> barRects() const;
    double markPointSize() const { return m_markPt; }

    QFont font(double pt, bool bold = false) const;

private:
    QRectF barRect(int n, qsizetype i) const;

    QChart* m_chart;
    bool m_pixelFonts;
    QBarSeries* m_series = nullptr;
    QBarSet* m_sets[4] = {nullptr, nullptr, nullptr, nullptr};
    QList<YearEntry> m_entries;
    QList<QGraphicsItem*> m_marks;
    QList<QGraphicsSimpleTextItem*> m_labels;
    double m_markPt = 9;
    bool m_placing = false;
    QMetaObject::Connection m_relayout;
};

} // namespace reports

class TfrmTaxChart : public TfrmModal {
    Q_OBJECT
public:
    explicit TfrmTaxChart(QWidget* parent = nullptr);

    QChart* Chart1 = nullptr;
    QChartView* chartView = nullptr;
    QBarSet* Series[4] = {nullptr, nullptr, nullptr, nullptr};

    const QList<reports::YearEntry>& entries() const { return m_plot->entries(); }
    reports::TaxChartPlot* plot() const { return m_plot.get(); }
    // The marks as drawn, series by series, entry by entry.
    QStringList markTexts() const { return m_plot->markTexts(); }

    // The year entries the window shows when it opens (read before it).
    void setEntries(const QList<reports::YearEntry>& entries);

    // Lays the chart out anew for one landscape page and draws it there,
    // its texts at their size in points.
    bool printTo(QPagedPaintDevice& device);
    void btnOKClick();

protected:
    void FormShow() override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<reports::TaxChartPlot> m_plot;
    QList<reports::YearEntry> m_entries;
};

extern TfrmTaxChart* frmTaxChart;
