/*
 * Lays reports out as pages of boxes in millimetres (text, lines and filled rounded rectangles)
 * and renders them to any paged device, including a PDF file with an optional outline. Text is
 * measured with one face per family and weight at a fixed 64-pixel size and scaled by point size,
 * so layout widths do not depend on the screen or the device. The fitting helpers shrink or cut
 * text to a cell width, and render uses the same measure again to place centred and right-aligned
 * text where the layout expects it. A report either holds its pages or lays each out on demand
 * through layPage, and every caller reaches pages through page(n) and pageCount(). dumpBoxes
 * writes the laid-out boxes as text.
 */
#include "reports/reportpage.h"

#include "reports/pdfoutline.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>
#include <map>
#include <memory>

namespace report {

namespace {

// Layout measures every font at one pixel size and scales: widths do not
// depend on the screen, and the font engine keeps its glyph caches at this
// size (it drops them for very large ones).
constexpr int kMeasurePx = 64;

// Maps two requested family names to the faces actually used; any other name passes through
// unchanged.
QString realFamily(const QString& family)
{
    if (family == QStringLiteral("宋体"))
        return QStringLiteral("AR PL UMing CN");
    if (family == QStringLiteral("Arial"))
        return QStringLiteral("Liberation Sans");
    return family;
}

// Key of render's device-font cache; for example, family "Arial", 9.5 pt and bold gives
// "Arial|9.5|1".
QString fontKey(const QString& family, double pt, bool bold)
{
    return QStringLiteral("%1|%2|%3").arg(family).arg(pt).arg(bold ? 1 : 0);
}

// Metrics of a face at the measuring size, cached per family and weight.
const QFontMetricsF& measureMetrics(const QString& family, bool bold)
{
    // Entries are never removed, so the reference returned stays valid for the life of the
    // program.
    static std::map<std::pair<QString, bool>, std::unique_ptr<QFontMetricsF>> cache;
    auto& slot = cache[{family, bold}];
    if (!slot) {
        QFont f = resolveFont(family, 10, bold);
        // The pixel size replaces the 10 pt given to resolveFont, so only the family, weight and
        // other settings come from it.
        f.setPixelSize(kMeasurePx);
        slot = std::make_unique<QFontMetricsF>(f);
    }
    return *slot;
}

// The measured advance of a text, remembered: a list repeats its types,
// trades and areas on every page, and each is measured when laid out and
// again when centred.  Bounded, so a list of unique texts does not keep them.
qreal advancePx(const QString& family, bool bold, const QString& text)
{
    struct Widths {
        QHash<QString, qreal> byText;
    };
    static std::map<std::pair<QString, bool>, Widths> cache;
    // One table per family and weight, so equal texts in different faces are measured apart.
    Widths& w = cache[{family, bold}];
    const auto it = w.byText.constFind(text);
    if (it != w.byText.cend())
        return it.value();
    const qreal advance = measureMetrics(family, bold).horizontalAdvance(text);
    // When the table reaches 8192 texts it is emptied entirely rather than pruned one entry at a
    // time.
    if (w.byText.size() >= 8192)
        w.byText.clear();
    w.byText.insert(text, advance);
    return advance;
}

// Millimetres per measured pixel for a point size.
constexpr double mmPerPx(double pt)
{
    // For 10 pt this gives 10 x 25.4 / 72 / 64 = 0.0551 mm per pixel, so a 640-pixel advance is
    // 35.3 mm.
    return pt * 25.4 / 72.0 / kMeasurePx;
}

} // namespace

QPageLayout Report::pageLayout() const
{
    // The same margin is applied to all four sides.
    return QPageLayout(QPageSize(pageSize), orientation, QMarginsF(marginMm, marginMm, marginMm, marginMm),
                       QPageLayout::Millimeter);
}

QList<Page> Report::allPages() const
{
    // A report laid out on demand builds every page here; a report that holds its pages just
    // returns them.
    if (!layPage)
        return pages;
    QList<Page> all;
    all.reserve(lazyPageCount);
    for (qsizetype n = 0; n < lazyPageCount; ++n)
        all.append(layPage(n));
    return all;
}

Report Report::pageRange(qsizetype from, qsizetype count) const
{
    Report part = *this;
    // Both values are clamped; for 10 pages, from 8 with count 5 gives pages 8 and 9 only.
    from = qBound<qsizetype>(0, from, pageCount());
    count = qBound<qsizetype>(0, count, pageCount() - from);
    if (layPage) {
        // For a lazy report, the part shifts each index by from, so its page 0 is the whole
        // report's page from.
        part.layPage = [lay = layPage, from](qsizetype n) { return lay(from + n); };
        part.lazyPageCount = count;
    } else {
        part.pages = pages.mid(from, count);
    }
    return part;
}

QSizeF Report::printableMm() const
{
    return pageLayout().paintRect(QPageLayout::Millimeter).size();
}

Box text(const QRectF& mm, const QString& text, const QString& family, double pt, bool bold,
         Qt::Alignment align)
{
    Box b;
    b.kind = Box::Text;
    b.rect = mm;
    b.text = text;
    b.family = family;
    b.pointSize = pt;
    b.bold = bold;
    b.align = align;
    return b;
}

Box line(double x1, double y1, double x2, double y2, double penPt, const QColor& color)
{
    Box b;
    b.kind = Box::Line;
    // The rectangle keeps the two end points in the order given, without normalising; render draws
    // from its top-left to its bottom-right, which is (x1,y1) to (x2,y2).
    b.rect = QRectF(QPointF(x1, y1), QPointF(x2, y2));
    b.penPt = penPt;
    b.color = color;
    return b;
}

Box roundRect(const QRectF& mm, const QColor& color)
{
    Box b;
    b.kind = Box::RoundRect;
    b.rect = mm;
    // Every rounded rectangle gets a 0.75 pt outline in the same colour as its fill.
    b.penPt = 0.75;
    b.color = color;
    return b;
}

QFont resolveFont(const QString& family, double pointSize, bool bold)
{
    QFont f(realFamily(family));
    // Chinese text in a Latin face falls back to the Song face, never to a
    // face whose PDF text maps characters to look-alike radicals.
    f.setFamilies({realFamily(family), QStringLiteral("AR PL UMing CN")});
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    // With hinting and kerning off, advances scale in proportion to the size, so the measure taken
    // at 64 px holds at any point size.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

double textWidthMm(const QString& text, const QString& family, double pt, bool bold)
{
    return advancePx(family, bold, text) * mmPerPx(pt);
}

double lineHeightMm(const QString& family, double pt, bool bold)
{
    return measureMetrics(family, bold).height() * mmPerPx(pt);
}

QString fitText(const QString& text, const QString& family, double pt, bool bold, double widthMm)
{
    const QFontMetricsF& fm = measureMetrics(family, bold);
    // The width limit converted to measuring pixels for this point size.
    const double limit = widthMm / mmPerPx(pt);
    if (advancePx(family, bold, text) <= limit)
        return text;
    // Longest prefix that fits: advances grow with the prefix, so bisect.
    qsizetype lo = 0, hi = text.size();
    // Invariant: the first lo characters fit and none past hi do; rounding mid up makes each pass
    // shrink the range.
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (fm.horizontalAdvance(text.left(mid)) <= limit)
            lo = mid;
        else
            hi = mid - 1;
    }
    // Never cut a surrogate pair in two.
    if (lo > 0 && text.at(lo - 1).isHighSurrogate())
        --lo;
    return text.left(lo);
}

Fitted fitCell(const QString& text, const QString& family, double pt, bool bold, double widthMm)
{
    const double full = textWidthMm(text, family, pt, bold);
    // Fits as it is, or is empty and needs no fitting.
    if (full <= widthMm || text.isEmpty())
        return {text, pt, false};
    // Widths grow in proportion to the size: the largest tenth of a point that fits.
    const int minTenths = int(std::lround(kMinCellPt * 10));
    // The search starts at the size that would fit exactly in proportion; for example, 50 mm at 10
    // pt in a 40 mm cell starts at 8.0 pt and steps down by tenths until the text fits or the
    // minimum size is reached.
    for (int tenths = int(std::floor(pt * widthMm / full * 10.0)); tenths >= minTenths; --tenths) {
        if (textWidthMm(text, family, tenths / 10.0, bold) <= widthMm)
            return {text, tenths / 10.0, false};
    }
    const QString ellipsis(QChar(0x2026));
    // Below the minimum size the text is cut and an ellipsis added; a cell narrower than the
    // ellipsis itself gets no room and shows only the ellipsis.
    const double room = widthMm - textWidthMm(ellipsis, family, kMinCellPt, bold);
    return {fitText(text, family, kMinCellPt, bold, qMax(0.0, room)) + ellipsis, kMinCellPt, true};
}

Box cellText(const QRectF& cellMm, const QString& t, const QString& family, double pt, bool bold,
             Qt::Alignment align)
{
    const Fitted f = fitCell(t, family, pt, bold, cellMm.width());
    // The text box is one line high at the fitted size, centred in the cell; vertical alignment is
    // then top, because the box already sits where the line goes.
    const double h = lineHeightMm(family, f.pt, bold);
    return text(QRectF(cellMm.left(), cellMm.top() + (cellMm.height() - h) / 2, cellMm.width(), h), f.text, family,
                f.pt, bold, (align & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
}

Box fittedLabel(double x, double y, double maxWidthMm, const QString& t, const QString& family, double pt,
                bool bold)
{
    const Fitted f = fitCell(t, family, pt, bold, maxWidthMm);
    // The box is centred within a line of the requested size, so a shrunken label keeps the same
    // vertical middle as its neighbours.
    const double lineH = lineHeightMm(family, pt, bold);
    const double h = lineHeightMm(family, f.pt, bold);
    return text(QRectF(x, y + (lineH - h) / 2, textWidthMm(f.text, family, f.pt, bold), h), f.text, family, f.pt,
                bold);
}

Box label(double x, double y, const QString& t, const QString& family, double pt, bool bold)
{
    return text(QRectF(x, y, textWidthMm(t, family, pt, bold), lineHeightMm(family, pt, bold)), t, family, pt,
                bold);
}

bool render(const Report& report, QPagedPaintDevice& device)
{
    QPainter p;
    if (!p.begin(&device))
        return false;
    // Millimetres and points are converted with the device's logical dpi, so the same report draws
    // at the same size on screen, printer and PDF.
    const double pxPerMm = device.logicalDpiX() / 25.4;
    const double pxPerPt = device.logicalDpiX() / 72.0;
    auto px = [pxPerMm](const QRectF& r) {
        return QRectF(r.x() * pxPerMm, r.y() * pxPerMm, r.width() * pxPerMm, r.height() * pxPerMm);
    };
    // Text is placed at its baseline: much cheaper than laying it out in a
    // rectangle, and the same on every device.
    struct DeviceFont {
        QFont font;
        QFontMetricsF metrics;
    };
    std::map<QString, std::unique_ptr<DeviceFont>> fonts;
    QString currentFamily;
    double currentPt = 0;
    bool currentBold = false;
    DeviceFont* df = nullptr;
    QColor penColour = Qt::black;
    double penWidth = 0;
    // A width of 0 gives a cosmetic pen; pen and font changes are tracked so they are set only
    // when a box needs something different.
    p.setPen(QPen(penColour, penWidth, Qt::SolidLine, Qt::SquareCap));
    for (qsizetype n = 0; n < report.pageCount(); ++n) {
        // Every page after the first starts with newPage; if that fails the painter is ended and
        // the render reports failure.
        if (n > 0 && !device.newPage()) {
            p.end();
            return false;
        }
        // page(n) may lay the page out now, so each page is built once and only while it is drawn.
        const Page page = report.page(n);
        for (const Box& b : page.boxes) {
            switch (b.kind) {
            case Box::Text: {
                if (!df || b.pointSize != currentPt || b.bold != currentBold || b.family != currentFamily) {
                    // Device fonts are kept by family, size and weight, so returning to a font
                    // used earlier does not resolve it again.
                    auto& slot = fonts[fontKey(b.family, b.pointSize, b.bold)];
                    if (!slot) {
                        const QFont f = resolveFont(b.family, b.pointSize, b.bold);
                        slot = std::make_unique<DeviceFont>(DeviceFont{f, QFontMetricsF(f, &device)});
                    }
                    df = slot.get();
                    p.setFont(df->font);
                    currentFamily = b.family;
                    currentPt = b.pointSize;
                    currentBold = b.bold;
                }
                // Text takes the pen's colour only; its width stays for the rules.
                if (penColour != b.color) {
                    penColour = b.color;
                    p.setPen(QPen(penColour, penWidth, Qt::SolidLine, Qt::SquareCap));
                }
                const QRectF r = px(b.rect);
                double x = r.left();
                // Left-aligned text starts at the box's left edge; centred and right-aligned text
                // is placed using the layout's millimetre width rather than the device's own
                // metrics.
                if (b.align & (Qt::AlignHCenter | Qt::AlignRight)) {
                    // The layout's own measure, so text sits where the layout placed it.
                    const double w = textWidthMm(b.text, b.family, b.pointSize, b.bold) * pxPerMm;
                    x = (b.align & Qt::AlignRight) ? r.right() - w : r.left() + (r.width() - w) / 2;
                }
                // The baseline is the box top plus the ascent by default, centred on the line
                // height for AlignVCenter, and one descent above the bottom for AlignBottom.
                double y = r.top() + df->metrics.ascent();
                if (b.align & Qt::AlignVCenter)
                    y = r.top() + (r.height() - df->metrics.height()) / 2 + df->metrics.ascent();
                else if (b.align & Qt::AlignBottom)
                    y = r.bottom() - df->metrics.descent();
                p.drawText(QPointF(x, y), b.text);
                break;
            }
            case Box::Line: {
                // Pen width is given in points and scaled to device pixels; a 0.75 pt rule at 1200
                // dpi is 12.5 px.
                if (penColour != b.color || penWidth != b.penPt * pxPerPt) {
                    penColour = b.color;
                    penWidth = b.penPt * pxPerPt;
                    p.setPen(QPen(penColour, penWidth, Qt::SolidLine, Qt::SquareCap));
                }
                const QRectF r = px(b.rect);
                p.drawLine(r.topLeft(), r.bottomRight());
                break;
            }
            case Box::RoundRect: {
                penColour = b.color;
                penWidth = b.penPt * pxPerPt;
                // The rounded rectangle always sets the pen and updates the tracked colour and
                // width, so later boxes compare against what is actually set.
                p.setPen(QPen(penColour, penWidth, Qt::SolidLine, Qt::SquareCap));
                p.setBrush(b.color);
                p.drawRoundedRect(px(b.rect), 1.5 * pxPerMm, 1.5 * pxPerMm);
                // The fill applies to this shape only, and the brush is cleared again straight
                // after drawing it.
                p.setBrush(Qt::NoBrush);
                break;
            }
            }
        }
    }
    return p.end();
}

bool writePdf(const Report& report, const QString& path)
{
    {
        // The writer lives in its own scope, so the PDF is finished and closed before the outline
        // is added to the same file.
        QPdfWriter writer(path);
        // At 1200 dpi, render's millimetre-to-pixel factor is about 47.2, fine enough that
        // positions are not visibly rounded.
        writer.setResolution(1200);
        writer.setTitle(report.title);
        writer.setCreator(QStringLiteral("Corvane"));
        writer.setPageLayout(report.pageLayout());
        if (!render(report, writer))
            return false;
    }
    if (report.outline.isEmpty())
        return true;
    const QSizeF pagePt = report.pageLayout().fullRect(QPageLayout::Point).size();
    QList<pdfoutline::Entry> entries;
    for (const OutlineEntry& e : report.outline) {
        // PDF page coordinates run up from the bottom; for an 841.9 pt high page, a 15 mm margin
        // and an entry 20 mm down, the top is 841.9 - 35 x 72 / 25.4 = 742.7 pt.
        const double topPt = pagePt.height() - (report.marginMm + e.topMm) * 72.0 / 25.4;
        entries.append({e.title, e.page, topPt});
    }
    return pdfoutline::addOutline(path, entries);
}

QString dumpBoxes(const Report& report)
{
    // Millimetres are written with one decimal, and page numbers are 1-based, so two layouts can
    // be compared as text.
    auto mm = [](double v) { return QString::number(v, 'f', 1); };
    QString out;
    out += QStringLiteral("report %1 %2 %3 pages %4\n")
               .arg(report.title, QPageSize::name(report.pageSize),
                    report.orientation == QPageLayout::Landscape ? QStringLiteral("landscape")
                                                                 : QStringLiteral("portrait"))
               .arg(report.pageCount());
    for (const OutlineEntry& e : report.outline)
        out += QStringLiteral("outline %1 page %2 at %3\n").arg(e.title).arg(e.page + 1).arg(mm(e.topMm));
    for (qsizetype n = 0; n < report.pageCount(); ++n) {
        out += QStringLiteral("page %1\n").arg(n + 1);
        const Page page = report.page(n);
        for (const Box& b : page.boxes) {
            const QRectF& r = b.rect;
            switch (b.kind) {
            case Box::Text: {
                // Centre wins over right when both flags are set, matching the check order used in
                // render.
                QString align = (b.align & Qt::AlignHCenter) ? QStringLiteral("centre")
                                : (b.align & Qt::AlignRight) ? QStringLiteral("right")
                                                             : QStringLiteral("left");
                out += QStringLiteral("text %1 %2 %3 %4 %5 %6%7 %8 |%9|\n")
                           .arg(mm(r.x()), mm(r.y()), mm(r.width()), mm(r.height()), b.family)
                           .arg(b.pointSize)
                           .arg(b.bold ? QStringLiteral(" bold") : QString(), align, b.text);
                break;
            }
            case Box::Line:
                out += QStringLiteral("line %1 %2 %3 %4 %5pt %6\n")
                           .arg(mm(r.left()), mm(r.top()), mm(r.right()), mm(r.bottom()))
                           .arg(b.penPt)
                           .arg(b.color.name());
                break;
            case Box::RoundRect:
                out += QStringLiteral("roundrect %1 %2 %3 %4 %5\n")
                           .arg(mm(r.x()), mm(r.y()), mm(r.width()), mm(r.height()), b.color.name());
                break;
            }
        }
    }
    return out;
}

} // namespace report
