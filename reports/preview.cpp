/*
 * Renders a report to a PDF file in a temporary directory and shows that file in a QtPdf view
 * inside a maximised modal dialog. The toolbar drives page navigation, zoom, printing, saving and,
 * for reports with a table, Excel and CSV export. An outline and search side panel is added only
 * when the report asks for it. The page spin box follows the navigator's current page, and the
 * whole-page zoom is worked out again whenever the view is resized. Saving copies the already
 * rendered PDF, while printing renders the report again straight to the printer.
 */
#include "reports/preview.h"

#include "data/common.h"
#include "widgets/msgbox.h"
#include "widgets/filedialog.h"
#include "widgets/handler.h"
#include "reports/printing.h"
#include "reports/tableexport.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfSearchModel>
#include <QPdfView>
#include <QPrinter>
#include <QSaveFile>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace reports {

namespace {
// Empty unless setPreviewHook stores a function, so by default showPreview builds the dialog.
std::function<void(const report::Report&)> previewHook;
} // namespace

void setPreviewHook(std::function<void(const report::Report&)> hook)
{
    previewHook = std::move(hook);
}

void showPreview(const report::Report& report, QWidget* parent)
{
    if (previewHook) {
        previewHook(report);
        return;
    }
    // The dialog renders the PDF in its constructor, so isLoaded can be checked before it is
    // shown.
    TfrmPreview preview(report, parent);
    // An empty window would pass for an empty report.
    if (!preview.isLoaded()) {
        infoBox(QStringLiteral("报表无法生成预览。"));
        return;
    }
    preview.setWindowState(Qt::WindowMaximized);
    // Blocks until the dialog closes; the temporary directory and its PDF go with the dialog when
    // it leaves scope.
    preview.exec();
}

} // namespace reports

TfrmPreview::TfrmPreview(const report::Report& report, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_report(report)
{
    setObjectName(QStringLiteral("frmPreview"));
    setWindowTitle(QStringLiteral("打印预览 - %1").arg(report.title));
    resize(900, 650);

    m_doc = new QPdfDocument(this);
    m_view = new QPdfView(this);
    m_view->setObjectName(QStringLiteral("viewPdf"));
    m_view->setAccessibleName(QStringLiteral("报表页面"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setDocument(m_doc);
    m_view->installEventFilter(this);

    // The PDF lives in the dialog's own temporary directory; if that cannot be created, m_loaded
    // stays false and m_pdfPath stays empty, which the log line then shows.
    if (m_dir.isValid()) {
        m_pdfPath = m_dir.filePath(QStringLiteral("report.pdf"));
        // Both steps must succeed: a report written to disk that QtPdf cannot load still counts as
        // not loaded.
        m_loaded =
            report::writePdf(m_report, m_pdfPath) && m_doc->load(m_pdfPath) == QPdfDocument::Error::None;
    }
    if (!m_loaded)
        writeErrorLog(QStringLiteral("frmPreview.create"),
                      QStringLiteral("报表无法生成预览：%1").arg(m_pdfPath));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The document has to be loaded before the bar is built, because the spin box range and the
    // page total read pageCount() there.
    buildBar();
    // buildBar does not return the bar, so it is found again by the object name it was given.
    auto* bar = findChild<QToolBar*>(QStringLiteral("barPreview"));
    layout->addWidget(bar);
    // The side panel and its bookmark and search models exist only in this branch; otherwise
    // m_side, m_bookmarks and m_search stay null.
    if (m_report.outlineAndSearch) {
        auto* split = new QSplitter(Qt::Horizontal, this);
        buildSidePanel();
        split->addWidget(m_side);
        split->addWidget(m_view);
        split->setStretchFactor(1, 1);
        split->setSizes({220, 800});
        layout->addWidget(split, 1);
    } else {
        layout->addWidget(m_view, 1);
    }
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
            [this](int page) { pageChanged(page); });
    // Sets the spin box to page 1 before any navigation signal has arrived.
    pageChanged(0);
    // m_wholePage starts true, so the first zoom is the worked-out whole-page fit rather than the
    // view's default.
    fitWholePage();
}

void TfrmPreview::buildBar()
{
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("barPreview"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Each action is parented to the dialog, so its shortcut works wherever focus is in the
    // window, not only on the bar.
    auto add = [this, bar](const char* name, const QString& text, const QKeySequence& key, auto handler) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        // The tooltip shows the shortcut in the platform's own notation, for example "Print
        // (Ctrl+P)"; an action without a key shows its text only.
        a->setToolTip(key.isEmpty()
                          ? text
                          : QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText)));
        connect(a, &QAction::triggered, this, guarded(handler));
        bar->addAction(a);
        // Tab reaches every button of the bar, which tells its key.
        if (QWidget* button = bar->widgetForAction(a)) {
            button->setFocusPolicy(Qt::TabFocus);
            button->setAccessibleName(text);
            button->setAccessibleDescription(a->toolTip());
        }
        return a;
    };
    add("actPrint", QStringLiteral("打印"), QKeySequence::Print, [this] { btnPrintClick(); });
    add("actSave", QStringLiteral("保存为PDF"), QKeySequence::Save, [this] { btnSaveClick(); });
    // Export is offered only when the report has table headings; reports that are only drawn pages
    // have no rows to export.
    if (!m_report.table.headings.isEmpty()) {
        add("actExportXlsx", QStringLiteral("导出Excel"), QKeySequence(Qt::CTRL | Qt::Key_E),
            [this] { btnExportXlsxClick(); });
        add("actExportCsv", QStringLiteral("导出CSV"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
            [this] { btnExportCsvClick(); });
    }
    bar->addSeparator();
    add("actFirst", QStringLiteral("首页"), QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { goToPage(0); });
    add("actPrior", QStringLiteral("上一页"), QKeySequence(Qt::Key_PageUp),
        [this] { goToPage(currentPage() - 1); });
    m_page = new QSpinBox(bar);
    m_page->setObjectName(QStringLiteral("spinPage"));
    m_page->setAccessibleName(QStringLiteral("页码"));
    m_page->setToolTip(QStringLiteral("页码"));
    // At least 1, so an empty or unloaded document still gives the spin box a valid range.
    m_page->setRange(1, qMax(1, pageCount()));
    // Without keyboard tracking, typing "12" does not jump to page 1 on the first digit; the value
    // is applied on Enter or when focus leaves.
    m_page->setKeyboardTracking(false);
    connect(m_page, &QSpinBox::valueChanged, this, [this](int v) {
        // Skips the jump when the value was set to match the page already shown.
        if (v - 1 != currentPage())
            goToPage(v - 1);
    });
    bar->addWidget(m_page);
    m_pageTotal = new QLabel(QStringLiteral(" / %1 页 ").arg(pageCount()), bar);
    bar->addWidget(m_pageTotal);
    add("actNext", QStringLiteral("下一页"), QKeySequence(Qt::Key_PageDown),
        [this] { goToPage(currentPage() + 1); });
    add("actLast", QStringLiteral("末页"), QKeySequence(Qt::CTRL | Qt::Key_End),
        [this] { goToPage(pageCount() - 1); });
    bar->addSeparator();
    add("actZoomOut", QStringLiteral("缩小"), QKeySequence::ZoomOut, [this] { zoomBy(1 / 1.25); });
    add("actZoomIn", QStringLiteral("放大"), QKeySequence::ZoomIn, [this] { zoomBy(1.25); });
    m_zoom = new QComboBox(bar);
    m_zoom->setObjectName(QStringLiteral("cbbZoom"));
    m_zoom->setAccessibleName(QStringLiteral("显示比例"));
    m_zoom->setToolTip(QStringLiteral("显示比例"));
    // The item data encodes the zoom: 0 means whole page, -1 means page width, and any other value
    // is the zoom factor itself (0.5 for "50%").
    m_zoom->addItem(QStringLiteral("整页"), 0.0);
    m_zoom->addItem(QStringLiteral("页宽"), -1.0);
    for (int pc : {50, 75, 100, 150, 200})
        m_zoom->addItem(QStringLiteral("%1%").arg(pc), pc / 100.0);
    connect(m_zoom, &QComboBox::activated, this, [this](int i) { zoomChosen(i); });
    bar->addWidget(m_zoom);
    bar->addSeparator();
    add("actClose", QStringLiteral("关闭"), QKeySequence(Qt::Key_Escape), [this] { reject(); });
}

void TfrmPreview::buildSidePanel()
{
    m_side = new QTabWidget(this);
    m_side->setObjectName(QStringLiteral("tabSide"));

    m_bookmarks = new QPdfBookmarkModel(this);
    m_bookmarks->setDocument(m_doc);
    m_outlineView = new QTreeView(m_side);
    m_outlineView->setObjectName(QStringLiteral("treeOutline"));
    m_outlineView->setAccessibleName(QStringLiteral("大纲"));
    m_outlineView->setModel(m_bookmarks);
    m_outlineView->setHeaderHidden(true);
    connect(m_outlineView, &QTreeView::activated, this, [this](const QModelIndex& i) { bookmarkChosen(i); });
    connect(m_outlineView, &QTreeView::clicked, this, [this](const QModelIndex& i) { bookmarkChosen(i); });
    m_side->addTab(m_outlineView, QStringLiteral("大纲"));

    auto* find = new QWidget(m_side);
    auto* fl = new QVBoxLayout(find);
    auto* caption = new QLabel(QStringLiteral("查找内容(&F):"), find);
    m_searchEdit = new QLineEdit(find);
    m_searchEdit->setObjectName(QStringLiteral("edtSearch"));
    m_searchEdit->setAccessibleName(QStringLiteral("查找内容"));
    m_searchEdit->setClearButtonEnabled(true);
    caption->setBuddy(m_searchEdit);
    m_search = new QPdfSearchModel(this);
    m_search->setDocument(m_doc);
    connect(m_searchEdit, &QLineEdit::textChanged, m_search, &QPdfSearchModel::setSearchString);
    m_results = new QListView(find);
    m_results->setObjectName(QStringLiteral("lstResults"));
    m_results->setAccessibleName(QStringLiteral("查找结果"));
    m_results->setModel(m_search);
    connect(m_results, &QListView::activated, this, [this](const QModelIndex& i) { searchResultChosen(i); });
    connect(m_results, &QListView::clicked, this, [this](const QModelIndex& i) { searchResultChosen(i); });
    fl->addWidget(caption);
    fl->addWidget(m_searchEdit);
    fl->addWidget(m_results, 1);
    m_side->addTab(find, QStringLiteral("查找"));
}

int TfrmPreview::pageCount() const
{
    // m_doc is created in the constructor before the bar is built, so the null test only matters
    // if this is called earlier.
    return m_doc ? m_doc->pageCount() : 0;
}

int TfrmPreview::currentPage() const
{
    return m_view->pageNavigator()->currentPage();
}

void TfrmPreview::goToPage(int page)
{
    if (pageCount() == 0)
        return;
    // Clamped, so Prior on the first page and Next on the last stay where they are; for 5 pages,
    // goToPage(7) shows page index 4.
    page = qBound(0, page, pageCount() - 1);
    // Passing the navigator's current zoom keeps the zoom the user chose while changing page.
    m_view->pageNavigator()->jump(page, QPointF(), m_view->pageNavigator()->currentZoom());
    // Called directly as well, because the spin box must follow even when the navigator does not
    // report a change.
    pageChanged(page);
}

void TfrmPreview::pageChanged(int page)
{
    // The spin box is 1-based and the pages are 0-based; signals are blocked so setting the value
    // does not call goToPage again.
    if (m_page && m_page->value() != page + 1) {
        const QSignalBlocker block(m_page);
        m_page->setValue(page + 1);
    }
}

void TfrmPreview::zoomChosen(int index)
{
    const double z = m_zoom->itemData(index).toDouble();
    // Only the whole-page choice keeps refitting on resize; page width is left to the view's own
    // mode.
    m_wholePage = z == 0.0;
    if (m_wholePage) {
        fitWholePage();
    } else if (z < 0) {
        m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    } else {
        m_view->setZoomMode(QPdfView::ZoomMode::Custom);
        m_view->setZoomFactor(z);
    }
}

// The view's own fit-in-view mode counts the margins around the page as
// room, so a portrait page came out too tall for the window.  The zoom is
// worked out here instead: the whole page and its margins inside the
// viewport, beside the scroll bar that a report of several pages needs.
void TfrmPreview::fitWholePage()
{
    // The whole-page fit applies only while the whole-page item is chosen; manual zooming turns it
    // off.
    if (!m_wholePage || pageCount() == 0)
        return;
    // Uses the size of the current page, so a report with pages of different sizes fits the page
    // being viewed.
    const QSizeF pagePt = m_doc->pagePointSize(qBound(0, currentPage(), pageCount() - 1));
    if (pagePt.isEmpty())
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // PDF points are 1/72 inch, so at 96 logical dpi a point is 1.333 pixels.
    const double pxPerPt = (screen ? screen->logicalDotsPerInch() : 96.0) / 72.0;
    const QMargins m = m_view->documentMargins();
    QSize room = m_view->maximumViewportSize();
    // A single page never needs the vertical scroll bar, so its width is left in the room.
    if (pageCount() > 1)
        room.rwidth() -= m_view->verticalScrollBar()->sizeHint().width();
    // A few pixels for the view's rounding of the page size.
    const double w = room.width() - m.left() - m.right() - 4;
    const double h = room.height() - m.top() - m.bottom() - 4;
    // A viewport smaller than its margins keeps the previous zoom rather than setting a zero or
    // negative one.
    if (w <= 0 || h <= 0)
        return;
    // For example, an A4 page of 595 x 842 pt at 96 dpi is 793 x 1123 px; with room of 780 x 560
    // px the zoom is min(0.98, 0.50) = 0.50, set by the height.
    const double zoom = qMin(w / (pagePt.width() * pxPerPt), h / (pagePt.height() * pxPerPt));
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(zoom);
}

bool TfrmPreview::eventFilter(QObject* watched, QEvent* event)
{
    // The filter is installed on the view in the constructor, so each resize of the view refits
    // the whole page.
    if (watched == m_view && event->type() == QEvent::Resize)
        fitWholePage();
    return QDialog::eventFilter(watched, event);
}

void TfrmPreview::zoomBy(double factor)
{
    m_wholePage = false;
    // Each step multiplies the zoom by 1.25 or divides it by 1.25, kept between 10% and 800%.
    const double z = qBound(0.1, m_view->zoomFactor() * factor, 8.0);
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(z);
}

void TfrmPreview::bookmarkChosen(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // The bookmark model gives the target page and the position on it, and the jump scrolls to
    // that position.
    const int page = index.data(int(QPdfBookmarkModel::Role::Page)).toInt();
    const QPointF at = index.data(int(QPdfBookmarkModel::Role::Location)).toPointF();
    m_view->pageNavigator()->jump(page, at, m_view->pageNavigator()->currentZoom());
    pageChanged(page);
}

void TfrmPreview::searchResultChosen(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // A search hit is jumped to in the same way as a bookmark, using the hit's page and position.
    const int page = index.data(int(QPdfSearchModel::Role::Page)).toInt();
    const QPointF at = index.data(int(QPdfSearchModel::Role::Location)).toPointF();
    m_view->pageNavigator()->jump(page, at, m_view->pageNavigator()->currentZoom());
    pageChanged(page);
}

void TfrmPreview::btnPrintClick()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_report.title);
    printer.setPageLayout(m_report.pageLayout());
    // Starting with from and to at 0 means "all pages"; after the dialog, a fromPage above 0 means
    // the user picked a range.
    printer.setFromTo(0, 0);
    if (!reports::askPrinter(printer, this))
        return;
    // A page range chosen in the dialog prints those pages only.
    report::Report toPrint = m_report;
    if (printer.fromPage() > 0) {
        // The dialog's pages are 1-based; for pages 2 to 4, from = 1, to = 4 and count = 3, which
        // are page indexes 1, 2 and 3.
        const int from = printer.fromPage() - 1;
        const int to = qMin(int(m_report.pageCount()), printer.toPage());
        // qMax keeps the count at 0 when the chosen start is past the last page.
        toPrint = m_report.pageRange(from, qMax(0, to - from));
    }
    // Applied again after the dialog, so the pages are drawn on the report's own page layout
    // whatever the dialog left set.
    printer.setPageLayout(m_report.pageLayout());
    // Printing renders the report again for the printer's resolution, rather than reusing the
    // screen PDF.
    if (!report::render(toPrint, printer))
        infoBox(QStringLiteral("打印机无法开始打印。"));
}

void TfrmPreview::btnSaveClick()
{
    // An empty path means the user cancelled, and nothing is reported.
    const QString path = reports::askSavePdfName(this, m_report.title + QStringLiteral(".pdf"));
    if (path.isEmpty())
        return;
    if (!saveTo(path))
        infoBox(QStringLiteral("无法保存文件 %1。").arg(path));
}

void TfrmPreview::btnExportXlsxClick()
{
    const QString path = FileDlg::getSaveFileName(this, QStringLiteral("导出Excel"), QStringLiteral("Excel工作簿|*.xlsx"),
                                                  QStringLiteral("xlsx"));
    if (path.isEmpty())
        return;
    QString error;
    // The writer's error text goes to the log only; the user is told just the path.
    if (!reports::writeXlsx(m_report.table, path, m_report.title, &error)) {
        writeErrorLog(QStringLiteral("frmPreview.btnExportXlsxClick"),
                      QStringLiteral("无法保存文件 %1：%2").arg(path, error));
        infoBox(QStringLiteral("无法保存文件 %1。").arg(path));
    }
}

void TfrmPreview::btnExportCsvClick()
{
    const QString path = FileDlg::getSaveFileName(this, QStringLiteral("导出CSV"), QStringLiteral("CSV文件|*.csv"),
                                                  QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    QString error;
    if (!reports::writeCsv(m_report.table, path, &error)) {
        writeErrorLog(QStringLiteral("frmPreview.btnExportCsvClick"),
                      QStringLiteral("无法保存文件 %1：%2").arg(path, error));
        infoBox(QStringLiteral("无法保存文件 %1。").arg(path));
    }
}

bool TfrmPreview::saveTo(const QString& path)
{
    // Written through a save file: a failed save leaves an existing file as it was.
    QFile in(m_pdfPath);
    QSaveFile out(path);
    // Nothing is saved if the preview never loaded; the whole file must be written, meaning the
    // byte count matches the source size, before commit replaces the target.
    if (m_loaded && in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) &&
        out.write(in.readAll()) == in.size() && out.commit())
        return true;
    writeErrorLog(QStringLiteral("frmPreview.btnSaveClick"), QStringLiteral("无法保存文件 %1").arg(path));
    return false;
}
