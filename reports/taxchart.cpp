#include "reports/taxchart.h"

#include "widgets/busywork.h"
#include "widgets/msgbox.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "app/globals.h"
#include "widgets/handler.h"
#include "reports/printing.h"
#include "reports/reportpage.h"
#include "reports/reports.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QLocale>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cmath>
#include <algorithm>
#include <QValueAxis>

TfrmTaxChart* frmTaxChart = nullptr;

namespace reports {

QString markText(double value)
{
    QLocale loc;
    loc.setNumberOptions(QLocale::DefaultNumberOptions);
    QString s = loc.toString(value, 'f', 3);
    const QChar dot = loc.decimalPoint().at(0);
    if (s.contains(dot)) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(dot))
            s.chop(1);
    }
    if (s == QStringLiteral("-0"))
        s = QStringLiteral("0");
    return s;
}

int AxisScale::ticks() const
{
    return int(std::lround((max - min) / step)) + 1;
}

AxisScale niceScale(double lo, double hi)
{
    AxisScale a;
    if (!(hi > lo))
        hi = lo + 1;
    // About five steps from the lowest to the highest value.
    const double raw = (hi - lo) / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * power;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * power >= raw * (1 - 1e-9)) {
            step = m * power;
            break;
        }
    }
    a.step = step;
    a.min = std::floor(lo / step + 1e-9) * step;
    a.max = std::ceil(hi / step - 1e-9) * step;
    if (a.max <= a.min)
        a.max = a.min + step;
    // 2.5 steps below 10 need one decimal more than the power says.
    a.decimals = qMax(0, int(-std::floor(std::log10(step) + 1e-9)));
    if (std::fabs(step / std::pow(10.0, -a.decimals) - std::round(step / std::pow(10.0, -a.decimals))) > 1e-6)
        ++a.decimals;
    return a;
}

namespace {
// The gap of four types' bars within their year: the bars take 80 %.
constexpr double kBarWidth = 0.8;
constexpr double kArrowPx = 20;
constexpr double kMarkPt = 9;
constexpr double kMinMarkPt = 8;
constexpr double kGapPx = 2;
} // namespace

TaxChartPlot::TaxChartPlot(QChart* chart, bool pixelFonts) : m_chart(chart), m_pixelFonts(pixelFonts)
{
    m_chart->setTitle(QStringLiteral("税收统计图"));
    m_chart->setTitleFont(font(12, true));
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->setBackgroundRoundness(0);
    // Below the bars, the legend leaves the whole width to the years.
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->legend()->setFont(font(9));
    // The value axis in the user's notation, with thousands separators.
    QLocale loc;
    loc.setNumberOptions(QLocale::DefaultNumberOptions);
    m_chart->setLocale(loc);
    m_chart->setLocalizeNumbers(true);
    m_relayout = QObject::connect(m_chart, &QChart::plotAreaChanged, m_chart, [this] { placeMarks(); });
}

TaxChartPlot::~TaxChartPlot()
{
    // The chart may outlive the plot (its window deletes it later); the
    // marks are the chart's children and go with it.
    QObject::disconnect(m_relayout);
}

QFont TaxChartPlot::font(double pt, bool bold) const
{
    QFont f = report::resolveFont(QStringLiteral("宋体"), pt, bold);
    if (m_pixelFonts)
        f.setPixelSize(qMax(1, int(std::lround(pt * 96.0 / 72.0))));
    return f;
}

void TaxChartPlot::build(const QList<YearEntry>& entries)
{
    for (QGraphicsItem* item : m_marks)
        delete item;
    m_marks.clear();
    m_labels.clear();
    m_chart->removeAllSeries();
    for (QAbstractAxis* axis : m_chart->axes())
        m_chart->removeAxis(axis);
    m_entries = entries;

    static const char* const titles[4] = {"注册纯地税额", "注册共管税额", "临时纯地税额", "临时共管税额"};
    static const QColor colours[4] = {QColor(0xFF, 0, 0), QColor(0, 0x80, 0), QColor(0xFF, 0xFF, 0),
                                      QColor(0, 0, 0xFF)};
    m_series = new QBarSeries;
    m_series->setBarWidth(kBarWidth);
    for (int n = 0; n < 4; ++n) {
        m_sets[n] = new QBarSet(QString::fromUtf8(titles[n]));
        m_sets[n]->setObjectName(QStringLiteral("Series%1").arg(n + 1));
        m_sets[n]->setColor(colours[n]);
        m_sets[n]->setBorderColor(Qt::black);
        for (const YearEntry& e : m_entries)
            m_sets[n]->append(e.sums[n]);
        m_series->append(m_sets[n]);
    }
    // An empty category name is dropped by the axis; a blank keeps the
    // undated payments' group visible under an empty label.
    QStringList years;
    for (const YearEntry& e : m_entries)
        years << (e.year.isEmpty() ? QStringLiteral(" ") : e.year);
    m_chart->addSeries(m_series);
    auto* axisX = new QBarCategoryAxis;
    axisX->append(years);
    axisX->setLabelsFont(font(9));
    auto* axisY = new QValueAxis;
    axisY->setLabelsFont(font(9));
    axisY->setTickType(QValueAxis::TicksFixed);
    m_chart->addAxis(axisX, Qt::AlignBottom);
    m_chart->addAxis(axisY, Qt::AlignLeft);
    m_series->attachAxis(axisX);
    m_series->attachAxis(axisY);
    // The axis reaches from the lowest value (a correction may be negative)
    // to the highest, always with its zero line.
    double lo = 0, hi = 0;
    for (const YearEntry& e : m_entries)
        for (double v : e.sums) {
            lo = qMin(lo, v);
            hi = qMax(hi, v);
        }
    const AxisScale a = niceScale(lo, hi);
    axisY->setRange(a.min, a.max);
    axisY->setTickCount(a.ticks());
    axisY->setLabelFormat(QStringLiteral("%.%1f").arg(a.decimals));
    placeMarks();
}

QRectF TaxChartPlot::barRect(int n, qsizetype i) const
{
    const double left = double(i) - kBarWidth / 2 + n * kBarWidth / 4;
    const double v = m_entries.at(i).sums[n];
    const QPointF a = m_chart->mapToPosition(QPointF(left, v), m_series);
    const QPointF b = m_chart->mapToPosition(QPointF(left + kBarWidth / 4, 0), m_series);
    return QRectF(a, b).normalized();
}

QList<QRectF> TaxChartPlot::barRects() const
{
    QList<QRectF> out;
    if (!m_series)
        return out;
    for (int n = 0; n < 4; ++n)
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            out << barRect(n, i);
    return out;
}

QList<QRectF> TaxChartPlot::markRects() const
{
    QList<QRectF> out;
    for (QGraphicsSimpleTextItem* t : m_labels)
        out << t->mapRectToParent(t->boundingRect());
    return out;
}

QStringList TaxChartPlot::markTexts() const
{
    QStringList out;
    for (QGraphicsSimpleTextItem* t : m_labels)
        out << t->text();
    return out;
}

void TaxChartPlot::placeMarks()
{
    if (m_placing)
        return;
    m_placing = true;
    for (QGraphicsItem* item : m_marks)
        delete item;
    m_marks.clear();
    m_labels.clear();
    QValueAxis* axisY = nullptr;
    for (QAbstractAxis* axis : m_series ? m_series->attachedAxes() : QList<QAbstractAxis*>())
        if (auto* v = qobject_cast<QValueAxis*>(axis))
            axisY = v;
    if (!m_series || !axisY || m_entries.isEmpty() || m_chart->plotArea().isEmpty()) {
        m_placing = false;
        return;
    }

    QStringList texts;
    double lo = 0, hi = 0;
    for (int n = 0; n < 4; ++n)
        for (const YearEntry& e : m_entries) {
            texts << markText(e.sums[n]);
            lo = qMin(lo, e.sums[n]);
            hi = qMax(hi, e.sums[n]);
        }
    // Each mark stays within its own bar's column, so it can meet neither
    // another bar nor another mark: across when it fits there, else turned
    // to read upwards, smaller only when even that is too wide.
    const double slot = barRect(0, 0).width();
    bool upright = false;
    double pt = kMarkPt;
    QFont f = font(pt);
    auto widest = [&](const QFont& font) {
        const QFontMetricsF fm(font);
        double w = 0;
        for (const QString& t : texts)
            w = qMax(w, fm.horizontalAdvance(t));
        return w;
    };
    if (widest(f) + kGapPx > slot) {
        upright = true;
        while (pt > kMinMarkPt && QFontMetricsF(f).height() > slot) {
            pt -= 0.5;
            f = font(pt);
        }
    }
    m_markPt = pt;
    const QFontMetricsF fm(f);
    // Room a mark needs beyond its bar's end.
    const double reach = kArrowPx + (upright ? widest(f) : fm.height()) + kGapPx;

    // The axis grows until every mark fits inside the plot.
    const double height = m_chart->plotArea().height();
    AxisScale a = niceScale(lo, hi);
    if (reach < height) {
        for (int round = 0; round < 20; ++round) {
            const double perValue = height / (a.max - a.min);
            double needHi = hi, needLo = lo;
            bool fits = true;
            for (int n = 0; n < 4; ++n)
                for (const YearEntry& e : m_entries) {
                    const double v = e.sums[n];
                    if (v >= 0 && (a.max - v) * perValue < reach) {
                        fits = false;
                        needHi = qMax(needHi, v + reach / perValue);
                    } else if (v < 0 && (v - a.min) * perValue < reach) {
                        fits = false;
                        needLo = qMin(needLo, v - reach / perValue);
                    }
                }
            if (fits)
                break;
            hi = needHi;
            lo = needLo;
            a = niceScale(lo, hi);
        }
    }
    if (axisY->min() != a.min || axisY->max() != a.max || axisY->tickCount() != a.ticks()) {
        axisY->setRange(a.min, a.max);
        axisY->setTickCount(a.ticks());
        axisY->setLabelFormat(QStringLiteral("%.%1f").arg(a.decimals));
    }

    qsizetype k = 0;
    for (int n = 0; n < 4; ++n) {
        for (qsizetype i = 0; i < m_entries.size(); ++i, ++k) {
            const QRectF bar = barRect(n, i);
            const bool below = m_entries.at(i).sums[n] < 0;
            const double x = bar.center().x();
            const double end = below ? bar.bottom() : bar.top();
            const double tip = below ? end + kArrowPx : end - kArrowPx;
            auto* arrow = new QGraphicsLineItem(QLineF(QPointF(x, end), QPointF(x, tip)), m_chart);
            arrow->setPen(QPen(Qt::darkGray, 1));
            auto* label = new QGraphicsSimpleTextItem(texts.at(k), m_chart);
            label->setFont(f);
            const QRectF r = label->boundingRect();
            if (upright) {
                label->setRotation(-90);
                // Turned about its top-left corner: it now reaches r.height()
                // to the right and r.width() upwards from its position.
                label->setPos(x - r.height() / 2, below ? tip + kGapPx + r.width() : tip - kGapPx);
            } else {
                label->setPos(x - r.width() / 2, below ? tip + kGapPx : tip - kGapPx - r.height());
            }
            m_marks << arrow << label;
            m_labels << label;
        }
    }
    m_placing = false;
}

} // namespace reports

TfrmTaxChart::TfrmTaxChart(QWidget* parent) : TfrmModal(parent)
{
    setObjectName(QStringLiteral("frmTaxChart"));
    setWindowTitle(QStringLiteral("税收统计图"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    // The base is a fixed-size dialog; the chart window is sizeable.
    setMinimumSize(400, 300);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(769, 520);
    btnOK->setText(QStringLiteral("打印"));
    btnOK->setDefault(false);

    Chart1 = new QChart;
    m_plot = std::make_unique<reports::TaxChartPlot>(Chart1, false);
    chartView = new QChartView(Chart1, Panel1);
    chartView->setObjectName(QStringLiteral("Chart1"));
    chartView->setAccessibleName(QStringLiteral("税收统计图"));
    chartView->setRenderHint(QPainter::Antialiasing);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(chartView);

    connect(btnOK, &QPushButton::clicked, this, guarded([this] { btnOKClick(); }));
}

void TfrmTaxChart::showEvent(QShowEvent* event)
{
    TfrmModal::showEvent(event);
    // The base centres the dialog, which a window manager takes as leaving
    // the maximised state; the chart window always opens maximised.
    if (!event->spontaneous())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TfrmTaxChart::setEntries(const QList<reports::YearEntry>& entries)
{
    m_entries = entries;
}

void TfrmTaxChart::FormShow()
{
    // Built anew each time the window is shown, from the sums read before
    // it opened.
    m_plot->build(m_entries);
    for (int n = 0; n < 4; ++n)
        Series[n] = m_plot->set(n);
}

bool TfrmTaxChart::printTo(QPagedPaintDevice& device)
{
    device.setPageOrientation(QPageLayout::Landscape);
    // The chart is laid out at the page's size in 96-dpi pixels with its
    // texts sized in those pixels, then scaled onto the device: texts print
    // at their size in points and the marks are placed for the paper.
    const QSizeF inches = device.pageLayout().paintRect(QPageLayout::Inch).size();
    QGraphicsScene scene;
    auto* chart = new QChart;
    scene.addItem(chart);
    reports::TaxChartPlot plot(chart, true);
    const QRectF page(0, 0, inches.width() * 96.0, inches.height() * 96.0);
    chart->setGeometry(page);
    plot.build(m_plot->entries());
    chart->layout()->activate();
    plot.placeMarks();
    QPainter p;
    if (!p.begin(&device))
        return false;
    p.setRenderHint(QPainter::Antialiasing);
    scene.render(&p, QRectF(p.viewport()), page, Qt::KeepAspectRatio);
    return p.end();
}

void TfrmTaxChart::btnOKClick()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("税收统计图"));
    printer.setPageOrientation(QPageLayout::Landscape);
    if (!reports::askPrinter(printer, this))
        return;
    printer.setPageOrientation(QPageLayout::Landscape);
    if (!printTo(printer))
        infoBox(QStringLiteral("打印机无法开始打印。"));
}

void showTaxChart(QWidget* parent)
{
    // The statement reads every payment of the user: on a large database it
    // runs on its own connection behind a busy dialog.  It runs before the
    // window opens, which never opens without the sums it shows.
    QList<reports::YearEntry> entries;
    QString failure;
    const QString user = UserInfo.UserCode, ini = IniFileName;
    readBusy(parent, QStringLiteral("正在统计税款……"),
             [&](Dataset& qry) { entries = reports::computeTaxChart(user, ini, &qry, &failure); });
    if (!failure.isEmpty())
        throw DbError(readFailedText(QStringLiteral("税收统计图的数据"), failure));
    DialogScope<TfrmTaxChart> form(frmTaxChart);
    if (parent && form->parentWidget() != parent)
        form->setParent(parent, form->windowFlags());
    form->setEntries(entries);
    form->exec();
}
