#pragma once
// The report layer: a report is a list of pages of boxes placed in
// millimetres from the top-left corner of the printable area (inside the
// margins).  Layout functions build reports from data; one painter routine
// draws them on a PDF writer or a printer, so preview, PDF file and paper
// show the same thing.
#include <QColor>
#include <QList>
#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

class QFont;
class QPagedPaintDevice;

namespace report {

struct Box {
    enum Kind { Text, Line, RoundRect };
    Kind kind = Text;
    // Text and RoundRect: the box.  Line: from rect.topLeft() to rect.bottomRight().
    QRectF rect;
    QString text;
    QString family;       // the layout's font name: "宋体", "Arial"
    double pointSize = 0; // text
    bool bold = false;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    double penPt = 0; // Line, RoundRect outline
    QColor color = Qt::black;
};

struct Page {
    QList<Box> boxes;
};

// One entry of the page outline a preview offers.
struct OutlineEntry {
    QString title;
    int page = 0; // 0-based
    double topMm = 0;
};

// A report's rows as a table, for saving as a workbook or CSV file: the
// printed column headings and every row's values as printed.
struct Table {
    // How a spreadsheet takes a cell: text (codes, dates, names: kept as
    // typed), a number, or money (a number shown with two decimals).
    enum class Kind { Text, Number, Money };

    QStringList headings;
    QList<double> widthsMm; // the printed column widths
    QList<QStringList> rows;
    // Per row and column; a row or column left out is text.
    QList<QList<Kind>> kinds;

    Kind kind(qsizetype row, qsizetype column) const
    {
        return row < kinds.size() && column < kinds.at(row).size() ? kinds.at(row).at(column) : Kind::Text;
    }
};

struct Report {
    QString title; // the document's title (PDF metadata, preview caption)
    QPageSize::PageSizeId pageSize = QPageSize::Letter;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    double marginMm = 6.35;
    // The preview offers a page outline and text search.
    bool outlineAndSearch = false;
    QList<OutlineEntry> outline;
    QList<Page> pages;
    // A long report lays out each page only when it is drawn, so that no
    // more than one page's boxes are held at a time: when set, layPage(n)
    // gives page n of lazyPageCount and pages stays empty.
    std::function<Page(qsizetype)> layPage;
    qsizetype lazyPageCount = 0;
    // Offered for saving as Excel workbook and CSV file when it has headings.
    Table table;

    qsizetype pageCount() const { return layPage ? lazyPageCount : pages.size(); }
    Page page(qsizetype n) const { return layPage ? layPage(n) : pages.at(n); }
    // Every page laid out and held (tests; short reports).
    QList<Page> allPages() const;
    // The same report with pages from..from+count-1 only (a printed range).
    Report pageRange(qsizetype from, qsizetype count) const;

    QPageLayout pageLayout() const;
    QSizeF printableMm() const;
};

// --- building boxes ---
Box text(const QRectF& mm, const QString& text, const QString& family, double pt, bool bold,
         Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);
Box line(double x1, double y1, double x2, double y2, double penPt, const QColor& color = Qt::black);
Box roundRect(const QRectF& mm, const QColor& color);

// The font a layout name stands for: "宋体" is AR PL UMing, "Arial" is
// Liberation Sans (Chinese text in it falls back to UMing).
QFont resolveFont(const QString& family, double pointSize, bool bold);

// Text measurement in millimetres, independent of any screen.
double textWidthMm(const QString& text, const QString& family, double pt, bool bold);
double lineHeightMm(const QString& family, double pt, bool bold);
// The longest start of text that fits in widthMm (whole characters).
QString fitText(const QString& text, const QString& family, double pt, bool bold, double widthMm);

// The smallest size a value is drawn at to make it fit its cell; below it
// the print is no longer legible.
constexpr double kMinCellPt = 6.0;

// A value as it fits widthMm: at pt when it fits; else drawn smaller, down to
// kMinCellPt, so that it stays whole; only a value too wide even at that size
// is cut, and then it ends in an ellipsis so the cut shows.
struct Fitted {
    QString text;
    double pt = 0;
    bool cut = false;
};
Fitted fitCell(const QString& text, const QString& family, double pt, bool bold, double widthMm);
// A cell's value: fitted to the cell's width and centred in its height.
Box cellText(const QRectF& cellMm, const QString& text, const QString& family, double pt, bool bold,
             Qt::Alignment align = Qt::AlignLeft);
// A value as wide as its text but never wider than maxWidthMm (fitted as a
// cell is), its line as high as a line at pt.
Box fittedLabel(double x, double y, double maxWidthMm, const QString& text, const QString& family, double pt,
                bool bold);
// An auto-sized text box: as wide and as high as its text.
Box label(double x, double y, const QString& text, const QString& family, double pt, bool bold);

// --- output ---
// Draws the pages on a device whose page layout is already set.
// Returns false when the painter cannot start (no printer, unwritable file).
bool render(const Report& report, QPagedPaintDevice& device);
// Writes the report as a PDF file (with its outline when it has one).
bool writePdf(const Report& report, const QString& path);

// The boxes as text, one line per box, positions to 0.1 mm: golden files.
QString dumpBoxes(const Report& report);

} // namespace report
