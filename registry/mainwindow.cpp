/*
 * Builds the program's main window and routes its menu items, popup menu and window keys to the
 * taxpayer list, search panel and detail panel. The constructor's order matters: createActions
 * makes the actions that createLayout connects, createLayout makes the panels that createMenus and
 * createKeys reach into, and the button filter is installed only once every button exists. The
 * taxpayer dataset is the state the pieces share: the count label, the export panel, the undo bar
 * and the printing actions all read it. Most commands that change or reread data first go through
 * saveAll, and stop when a typed row is refused.
 */
#include "registry/mainwindow.h"

#include "widgets/busywork.h"
#include "data/common.h"
#include "data/dataset.h"
#include "data/dberror.h"
#include "widgets/dbgrid.h"
#include "widgets/msgbox.h"
#include "app/globals.h"
#include "widgets/handler.h"
#include "widgets/layoutmemory.h"
#include "dictionaries/area.h"
#include "dictionaries/datadic.h"
#include "registry/aboutbox.h"
#include "registry/changehistory.h"
#include "registry/detailpanel.h"
#include "registry/searchpanel.h"
#include "registry/taxerpanel.h"
#include "registry/undodelete.h"
#include "reports/reports.h"
#include "transfer/exportpanel.h"
#include "transfer/importdata.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QUrl>
#include <QCloseEvent>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

// Builds the window in four fixed steps. Each step needs the members made by the steps before it,
// so reordering them would leave null pointers.
TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Corvane"));
    createActions();
    createLayout();
    createMenus();
    createKeys();
    // Only buttons that exist at this point get the Enter-key filter. A push button added to the
    // window later is not filtered unless it is installed here as well.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->installEventFilter(this);
    // Design size of the client area; the window opens maximised.
    resize(770, 503 + menuBar()->sizeHint().height());
    // Centres the design-size window on its screen. This is the normal geometry the window returns
    // to after being un-maximised, when no saved geometry replaces it.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain() = default;

// N20 and the window-key actions are not in this list. It holds the fourteen actions made by
// createActions through make.
QList<QAction*> TfrmMain::act() const
{
    return {actImport,      actExport,      actExit,     actArea,     actTaxType, actTaxStatus, actTrade,
            actPrintTaxer,  actPrintDetail, actStastics, actTaxChart, actHistory, actAbout,     actHelp};
}

void TfrmMain::createActions()
{
    // Every menu action gets an object name and a "category" property equal to the caption of the
    // menu it is placed in by createMenus.
    auto make = [this](const char* name, const char* caption, const char* category) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setProperty("category", QString::fromUtf8(category));
        return a;
    };
    actImport = make("actImport", "导入数据", "文件");
    actExport = make("actExport", "导出数据", "文件");
    actExit = make("actExit", "退出", "文件");
    actArea = make("actArea", "登记片区", "登记");
    actTaxType = make("actTaxType", "登记税户类型", "登记");
    actTaxStatus = make("actTaxStatus", "登记税务状态", "登记");
    actTrade = make("actTrade", "登记行业种类", "登记");
    actPrintTaxer = make("actPrintTaxer", "打印纳税人列表", "统计打印");
    actPrintDetail = make("actPrintDetail", "打印纳税人细目", "统计打印");
    actStastics = make("actStastics", "统计报表", "统计打印");
    actTaxChart = make("actTaxChart", "税收统计图", "统计打印");
    actHistory = make("actHistory", "修改记录…", "统计打印");
    actAbout = make("actAbout", "关于", "帮助");
    actHelp = make("actHelp", "帮助", "帮助");
    // Made directly rather than through make, so N20 has no category property and stays out of
    // act().
    N20 = new QAction(QStringLiteral("添加到打印列表"), this);
    N20->setObjectName(QStringLiteral("N20"));

    // Each action has its key, shown beside its caption in the menus.
    const std::pair<QAction*, QKeySequence> keys[] = {
        {actImport, QKeySequence(Qt::CTRL | Qt::Key_I)},
        {actExport, QKeySequence(Qt::CTRL | Qt::Key_E)},
        {actExit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {actArea, QKeySequence(Qt::CTRL | Qt::Key_1)},
        {actTaxType, QKeySequence(Qt::CTRL | Qt::Key_2)},
        {actTaxStatus, QKeySequence(Qt::CTRL | Qt::Key_3)},
        {actTrade, QKeySequence(Qt::CTRL | Qt::Key_4)},
        {actPrintTaxer, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {actPrintDetail, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
        {actStastics, QKeySequence(Qt::CTRL | Qt::Key_T)},
        {actTaxChart, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)},
        {actHistory, QKeySequence(Qt::CTRL | Qt::Key_H)},
        {actAbout, QKeySequence(Qt::CTRL | Qt::Key_F1)},
        {actHelp, QKeySequence(Qt::Key_F1)},
        {N20, QKeySequence(Qt::CTRL | Qt::Key_L)},
    };
    // Shortcuts are set on the action, so the same key works from the menu bar and shows beside
    // the caption.
    for (const auto& [action, key] : keys)
        action->setShortcut(key);

    // Each handler is wrapped by guarded before it reaches the triggered signal. actExport is not
    // bound here: createLayout connects it, because it must first read the rest of the list.
    auto bind = [this](QAction* a, void (TfrmMain::*handler)()) {
        connect(a, &QAction::triggered, this, guarded([this, handler] { (this->*handler)(); }));
    };
    bind(actImport, &TfrmMain::actImportExecute);
    bind(actExit, &TfrmMain::actExitExecute);
    bind(actArea, &TfrmMain::actAreaExecute);
    bind(actTaxType, &TfrmMain::actTaxTypeExecute);
    bind(actTaxStatus, &TfrmMain::actTaxStatusExecute);
    bind(actTrade, &TfrmMain::actTradeExecute);
    bind(actPrintTaxer, &TfrmMain::actPrintTaxerExecute);
    bind(actPrintDetail, &TfrmMain::actPrintDetailExecute);
    bind(actStastics, &TfrmMain::actStasticsExecute);
    bind(actTaxChart, &TfrmMain::actTaxChartExecute);
    bind(actHistory, &TfrmMain::actHistoryExecute);
    bind(actAbout, &TfrmMain::actAboutExecute);
    bind(actHelp, &TfrmMain::actHelpExecute);
}

void TfrmMain::createMenus()
{
    QMenuBar* mmMain = menuBar();
    mmMain->setObjectName(QStringLiteral("mmMain"));
    // A null entry in the item list becomes a separator. For example, the File menu gets Import,
    // Export, a separator and then Exit.
    auto menu = [mmMain](const char* name, const char* title, const QList<QAction*>& items) {
        QMenu* m = mmMain->addMenu(QString::fromUtf8(title));
        m->setObjectName(QString::fromLatin1(name));
        for (QAction* a : items) {
            if (a)
                m->addAction(a);
            else
                m->addSeparator();
        }
    };
    menu("mnuFile", "文件", {actImport, actExport, nullptr, actExit});
    menu("mnuRegister", "登记", {actArea, nullptr, actTaxType, actTaxStatus, actTrade});
    menu("mnuStatistics", "统计", {actPrintTaxer, actPrintDetail, nullptr, actStastics, actTaxChart, nullptr, actHistory});
    menu("mnuHelp", "帮助", {actAbout, actHelp});

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(N20);
    PopupMenu1->addAction(actPrintDetail);
    PopupMenu1->addAction(actHistory);
    // Needs the taxpayer panel, so createLayout must already have run.
    DbGrid* grid = taxers->gridTaxer;
    // Its key works while the taxpayer grid has the focus.
    N20->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    grid->addAction(N20);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The requested point is mapped through the grid's viewport to screen coordinates, so the
    // popup opens under the mouse.
    connect(grid, &QWidget::customContextMenuRequested, this,
            [this, grid](const QPoint& at) { PopupMenu1->popup(grid->viewport()->mapToGlobal(at)); });
}

void TfrmMain::createLayout()
{
    // The taxpayer panel is made first because the search and detail panels take it by reference.
    // The edit-button dispatcher is shared by the taxpayer and detail panels.
    taxers = new TaxerPanel(m_dispatch, this);
    search = new SearchPanel(*taxers, this);
    details = new DetailPanel(*taxers, m_dispatch, this);
    // Lets the taxpayer panel save the detail rows before it moves away from the current taxpayer.
    taxers->saveDetails = [this] { return details->saveEdits(); };
    // After an export the list is read again; a row still being typed is
    // saved first (a refused one keeps the list as it is, with its input).
    panelExport = new TExportPanel(
        *taxers->qryTaxer, [this] { return taxers->gridTaxer->selectedRows(); },
        [this] {
            // The undo offer is withdrawn before anything else, because a delete cannot be taken
            // back once exported rows have left.
            undoBar->withdraw(); // the exported taxpayers have left the database
            // When saveAll refuses a row, the list is not reopened, so the refused input stays on
            // screen.
            if (saveAll())
                TaxerPanel::activeQuery(*taxers->qryTaxer);
        },
        taxers->gridRow);
    // The export panel saves through the same path as the window, which includes the detail grids.
    panelExport->saveEdits = [this] { return saveAll(); };
    taxers->gridRowLayout->addWidget(panelExport);
    // The export works on the whole list: the rest of it is read first.
    connect(actExport, &QAction::triggered, this, guarded([this] {
        // Only after fetchAll does the export see every taxpayer of the search rather than the
        // part fetched so far.
        taxers->qryTaxer->fetchAll();
        panelExport->actExportExecute();
    }));
    connect(N20, &QAction::triggered, this, guarded([this] {
        taxers->qryTaxer->fetchAll();
        panelExport->N20Click();
    }));

    // The taxpayer area: search panel over the grid (resizable), the status
    // bar under both, the button column on the right edge.
    panelTaxerSplitter = new QSplitter(Qt::Vertical);
    panelTaxerSplitter->setObjectName(QStringLiteral("panelTaxerSplitter"));
    panelTaxerSplitter->setChildrenCollapsible(false);
    panelTaxerSplitter->addWidget(search);
    panelTaxerSplitter->addWidget(taxers->gridRow);
    panelTaxerSplitter->setStretchFactor(0, 0);
    panelTaxerSplitter->setStretchFactor(1, 1);
    // Design sizes only. layoutmemory::restoreParts, called after the first show, replaces them
    // with the user's saved sizes.
    panelTaxerSplitter->setSizes({78, 400});

    auto* panelTaxer = new QWidget;
    panelTaxer->setObjectName(QStringLiteral("panelTaxer"));
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(panelTaxerSplitter, 1);
    left->addWidget(taxers->sbTaxer);
    auto* row = new QHBoxLayout(panelTaxer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addLayout(left, 1);
    row->addWidget(taxers->Panel1);

    // The detail area keeps its height when the window grows.
    mainSplitter = new QSplitter(Qt::Vertical);
    mainSplitter->setObjectName(QStringLiteral("mainSplitter"));
    mainSplitter->setChildrenCollapsible(false);
    mainSplitter->addWidget(panelTaxer);
    mainSplitter->addWidget(details);
    mainSplitter->setStretchFactor(0, 1);
    mainSplitter->setStretchFactor(1, 0);
    // 300 + 203 = 503, the client height given to resize in the constructor.
    mainSplitter->setSizes({300, 203});
    setCentralWidget(mainSplitter);

    statusBar()->setObjectName(QStringLiteral("StatusBar6"));
    statusBar()->setSizeGripEnabled(true);
    // The undo bar is an ordinary status-bar widget, so status messages can hide it, which is why
    // the count label is made permanent.
    undoBar = new UndoDeleteBar(this, statusBar());
    statusBar()->addWidget(undoBar);
    // On the right, where the offer to take a delete back never covers it.
    lblCount = new QLabel(statusBar());
    lblCount->setObjectName(QStringLiteral("lblCount"));
    statusBar()->addPermanentWidget(lblCount);
    Dataset* list = taxers->qryTaxer;
    // Every change in the list's rows, state or fetching recounts the label, so the count follows
    // inserts, deletes, searches and background reads.
    connect(list, &Dataset::rowsReset, this, [this] { showCount(); });
    connect(list, &Dataset::rowInserted, this, [this] { showCount(); });
    connect(list, &Dataset::rowRemoved, this, [this] { showCount(); });
    connect(list, &Dataset::stateChanged, this, [this] { showCount(); });
    connect(list, &Dataset::rowsAppended, this, [this] { showCount(); });
    connect(list, &Dataset::fetchFinished, this, [this] { showCount(); });
    // Sets the text once before any signal arrives, while the list is still closed: "共 0 户".
    showCount();
    // The taxpayer panel records its deletes in the same bar the window withdraws.
    taxers->undoBar = undoBar;
    // A delete can be taken back until anything else changes.
    for (Dataset* ds : {taxers->qryTaxer, details->qryYingye, details->qryAudit, details->qryTax})
        connect(ds, &Dataset::stateChanged, undoBar, [this](DatasetState st) {
            // Only the start of an edit or insert in any of the four datasets withdraws the offer.
            // Browsing and saving keep it.
            if (st == DatasetState::Edit || st == DatasetState::Insert)
                undoBar->withdraw();
        });

    // Tab moves from the search panel's last button into the taxpayer grid.
    setTabOrder(search->btnClearSelected, taxers->gridTaxer);
}

// The count comes from the dataset, not the grid. A closed list shows 0.
void TfrmMain::showCount()
{
    const Dataset* list = taxers->qryTaxer;
    // A row being added is not a taxpayer until it is saved.
    const int n = list->isActive()
                      ? list->recordCount() - (list->state() == DatasetState::Insert ? 1 : 0)
                      : 0;
    // While the rest of the list is read the count is what has come so far,
    // and says so.
    if (list->isFetching())
        lblCount->setText(QStringLiteral("正在读取… 已读 %1 户").arg(std::max(0, n)));
    else
        lblCount->setText(QStringLiteral("共 %1 户").arg(std::max(0, n)));
}

// Installed on each push button by the constructor. Other events, and Enter with a modifier or on
// a disabled button, pass on to the base filter.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Enter on a push button presses it, as Space does (in a dialog the
    // default button would take it; the main window has none).
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && key->modifiers() == Qt::NoModifier &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && button->isEnabled()) {
            // animateClick shows the press and then emits clicked, so the button's own handlers
            // run. Returning true keeps Enter from reaching the button or its parents.
            button->animateClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::createKeys()
{
    // Each key becomes a hidden window action, so it has no menu entry. Its handler goes through
    // guarded like the menu actions.
    auto key = [this](const char* name, std::initializer_list<QKeySequence> sequences, auto handler) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcuts(QList<QKeySequence>(sequences));
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a); // a key of the window, not an item of a menu
        connect(a, &QAction::triggered, this, guarded(handler));
        return a;
    };
    // Activating the first menu of the bar opens menu navigation by keyboard. An empty bar is left
    // alone.
    actMenuBar = key("actMenuBar", {QKeySequence(Qt::Key_F10)}, [this] {
        QMenuBar* bar = menuBar();
        if (!bar->actions().isEmpty())
            bar->setActiveAction(bar->actions().first());
    });
    actNextArea = key("actNextArea", {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::Key_F6)},
                      [this] { moveFocusArea(true); });
    // Both Backtab and Tab are listed with Ctrl+Shift because, with Shift held, the key can arrive
    // as either one.
    actPreviousArea = key("actPreviousArea",
                          {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::SHIFT | Qt::Key_F6)},
                          [this] { moveFocusArea(false); });
    // Clicking the button runs the same guarded search as the mouse, including its save check.
    actSearch = key("actSearch", {QKeySequence(Qt::Key_F5)}, [this] { search->btnSearch->click(); });
    actFind = key("actFind", {QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] {
        search->edtTCode->setFocus(Qt::ShortcutFocusReason);
        search->edtTCode->selectAll();
    });
    // A refused save has already been reported by the save path, so the result is ignored here.
    actSave = key("actSave", {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { saveAll(); });
    search->btnSearch->setToolTip(QStringLiteral("查询（F5）"));
}

QList<QWidget*> TfrmMain::focusAreas() const
{
    return {search, taxers->gridTaxer, details->gridYingye, details->gridAudit, details->gridTax};
}

// Finds the area holding the focus, then steps cyclically through the five areas.
void TfrmMain::moveFocusArea(bool forward)
{
    const QList<QWidget*> areas = focusAreas();
    const QWidget* focus = QApplication::focusWidget();
    int at = -1;
    // If the focus is in no area, at stays -1 and the walk starts at an end.
    for (int i = 0; i < areas.size(); ++i)
        if (focus && (focus == areas[i] || areas[i]->isAncestorOf(focus)))
            at = i;
    const int n = int(areas.size());
    // With n = 5: from the last grid (at 4) forward gives (4+1)%5 = 0, the search panel; from the
    // search panel (at 0) backward gives (0+4)%5 = 4. With no area focused, forward picks 0 and
    // backward picks 4.
    const int next = at < 0 ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
    QWidget* target = areas[next];
    if (target == search) {
        // The search panel is entered at its first box.
        search->edtTCode->setFocus(Qt::TabFocusReason);
        search->edtTCode->selectAll();
    } else {
        target->setFocus(Qt::TabFocusReason);
    }
}

void TfrmMain::showAsLeft()
{
    // A restored geometry includes its own maximised state, so the window is only forced to
    // maximise when none was saved.
    if (layoutmemory::restoreGeometry(this))
        show();
    else
        showMaximized();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Runs only once, because the window can be shown again after being hidden or minimised.
    if (!m_shown) {
        m_shown = true;
        // FormShow can throw DbError. It is run through runHandler, so a failed first read does
        // not stop the splitters from being restored.
        runHandler([this] { FormShow(); });
        // The splitters and grids as this user left them (FormShow has set
        // the design sizes for a first start).
        layoutmemory::restoreParts(this);
    }
}

// Fills the dictionary lists and search boxes before reading the areas and taxpayers, so the
// grid's lookups have their items when rows arrive.
void TfrmMain::FormShow()
{
    const QString context = QStringLiteral("frmMain.FormShow");
    taxers->fillTaxTypeList();
    taxers->fillTaxStatusList();
    taxers->fillTradeList();
    search->fillSearchBoxes();
    // The first read that fails ends the reading (a server that is gone is
    // not waited for twice) and is said once, after the window is laid out.
    QString failure;
    const bool read = taxers->openAreasAndTaxers(context, &failure);
    // The taxpayer area takes what the detail area's 203 pixels leave, but never less than 100. A
    // 503-pixel splitter gives 300 and 203; a 250-pixel one gives 100 and 203.
    mainSplitter->setSizes({std::max(100, mainSplitter->height() - 203), 203});
    taxers->gridTaxer->setFocus();
    if (!read) {
        // Closing leaves an empty list and a count of 0 rather than rows from an incomplete read.
        taxers->qryTaxer->close(); // no list that was not read
        throw DbError(readFailedText(QStringLiteral("纳税人列表"), failure));
    }
}

void TfrmMain::commitEditors()
{
    // An open cell editor's text is not yet in its dataset. Without this step, a save or a print
    // would miss the last typed value.
    taxers->gridTaxer->commitPendingEdit();
    for (DbGrid* g : {details->gridYingye, details->gridAudit, details->gridTax})
        g->commitPendingEdit();
}

bool TfrmMain::saveAll()
{
    commitEditors();
    // The && stops at the first refusal, so detail rows are not saved while the taxpayer row is
    // still refused.
    return TaxerPanel::saveEdits(*taxers->qryTaxer) && details->saveEdits();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Typed rows are saved through their checks before the program ends; a
    // row that cannot be saved keeps the window open with its input.
    bool saved = false;
    // If saveAll throws, runHandler deals with it and saved stays false, so the window stays open.
    runHandler([&] { saved = saveAll(); });
    if (!saved) {
        event->ignore();
        return;
    }
    // The layout is stored only for a close that actually happens.
    layoutmemory::save(this);
    event->accept();
}

void TfrmMain::actExitExecute()
{
    // Goes through closeEvent, so exiting also saves or refuses.
    close();
}

// Typed rows are saved first. Once the import changes the database, the undo offer is withdrawn.
void TfrmMain::actImportExecute()
{
    if (!saveAll())
        return;
    undoBar->withdraw();
    // The callback rereads the taxpayer list after the import.
    importData(this, [this] { TaxerPanel::activeQuery(*taxers->qryTaxer); });
}

void TfrmMain::actAreaExecute()
{
    undoBar->withdraw();
    // The area query is reread even when the dialog is cancelled.
    manageArea();
    // The grid's area names and drop-down follow the edited areas, whatever the result.
    TaxerPanel::activeQuery(*taxers->qryArea);
}

void TfrmMain::actTaxTypeExecute()
{
    // Only a changed dictionary refills both the grid's drop-down list and the search box.
    if (editDataDic(dic::TaxType)) {
        taxers->fillTaxTypeList();
        fillSearchBox(*search->cbbTaxType, dic::TaxType);
    }
}

void TfrmMain::actTaxStatusExecute()
{
    if (editDataDic(dic::TaxStatus)) {
        taxers->fillTaxStatusList();
        fillSearchBox(*search->cbbTaxStatus, dic::TaxStatus);
    }
}

void TfrmMain::actTradeExecute()
{
    if (editDataDic(dic::Trade)) {
        taxers->fillTradeList();
        fillSearchBox(*search->cbbTrade, dic::Trade);
    }
}

void TfrmMain::actPrintTaxerExecute()
{
    commitEditors();
    // Reads the rest of the list first. The detail print below does not.
    taxers->qryTaxer->fetchAll(); // the list printed is the whole list
    printTaxerList(*taxers->qryTaxer, this);
}

void TfrmMain::actPrintDetailExecute()
{
    commitEditors();
    printTaxerDetail(*taxers->qryTaxer, this);
}

void TfrmMain::actStasticsExecute()
{
    printStatistics(this);
}

void TfrmMain::actTaxChartExecute()
{
    showTaxChart(this);
}

void TfrmMain::actHistoryExecute()
{
    // The row being typed is saved first, so its change is in the history.
    if (!saveAll())
        return;
    const Dataset& list = *taxers->qryTaxer;
    // No record, no current row, or a row without a code shows nothing.
    if (!list.isActive() || list.recNo() < 0 || list.isNull(QStringLiteral("tCode")))
        return;
    // The captions of all four grids are passed, so the history shows field names as the grids
    // show them.
    showChangeHistory(this, list.asString(QStringLiteral("tCode")), list.asString(QStringLiteral("tName")),
                      changehistory::captionsOf({taxers->gridTaxer->datasetModel(), details->gridYingye->datasetModel(),
                                                 details->gridAudit->datasetModel(),
                                                 details->gridTax->datasetModel()}));
}

void TfrmMain::actAboutExecute()
{
    showAbout(this);
}

QString TfrmMain::helpFile()
{
    // The guide is looked for next to the executable, not in the working directory.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/help/user-guide.html");
}

void TfrmMain::actHelpExecute()
{
    const QString path = helpFile();
    // A missing file is both logged and reported, and the desktop is never asked to open it.
    if (!QFileInfo::exists(path)) {
        writeErrorLog(QStringLiteral("frmMain.actHelpExecute"), QStringLiteral("找不到帮助文件 %1").arg(path));
        infoBox(QStringLiteral("找不到帮助文件 %1。").arg(path));
        return;
    }
    // openUrl fails when no program can open the file, so the user is told to open it by hand.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        writeErrorLog(QStringLiteral("frmMain.actHelpExecute"), QStringLiteral("无法打开帮助文件 %1").arg(path));
        infoBox(QStringLiteral("无法打开帮助文件 %1，请用浏览器打开它。").arg(path));
    }
}
