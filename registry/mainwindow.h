#pragma once
// The main window: the menus and the action list, the layout of its parts
// (taxpayer list, search panel, detail area) and what happens when it is
// shown and closed.  The parts own their widgets and handlers.
#include <QMainWindow>
#include <memory>

#include "registry/editbuttons.h"

class DetailPanel;
class QAction;
class QLabel;
class QMenu;
class QSplitter;
class SearchPanel;
class TaxerPanel;
class TExportPanel;
class UndoDeleteBar;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    TaxerPanel* taxers = nullptr;
    SearchPanel* search = nullptr;
    DetailPanel* details = nullptr;
    QSplitter* panelTaxerSplitter = nullptr; // search panel over the grid
    QSplitter* mainSplitter = nullptr;       // taxpayer area over the detail area
    QMenu* PopupMenu1 = nullptr;
    TExportPanel* panelExport = nullptr;
    UndoDeleteBar* undoBar = nullptr; // what the last delete removed, with 撤销
    QLabel* lblCount = nullptr;       // "共 N 户": the taxpayers the list holds ("正在读取… 已读 N 户" while read)

    QAction* actImport = nullptr;
    QAction* actExport = nullptr;
    QAction* actExit = nullptr;
    QAction* actArea = nullptr;
    QAction* actTaxType = nullptr;
    QAction* actTaxStatus = nullptr;
    QAction* actTrade = nullptr;
    QAction* actPrintTaxer = nullptr;
    QAction* actPrintDetail = nullptr;
    QAction* actStastics = nullptr;
    QAction* actTaxChart = nullptr;
    QAction* actHistory = nullptr; // 修改记录 of the current taxpayer (server only), also in the grid's popup menu
    QAction* actAbout = nullptr;
    QAction* actHelp = nullptr; // the user guide, in the desktop's browser
    QAction* N20 = nullptr; // "添加到打印列表" of the grid's popup menu

    // Keys of the window that are no menu items: F10 opens the menu bar;
    // Ctrl+Tab / F6 (with Shift: backwards) move between the search panel
    // and the four grids; F5 searches; Ctrl+F goes to the first search box;
    // Ctrl+S saves the rows being typed, as their save buttons do.
    QAction* actMenuBar = nullptr;
    QAction* actNextArea = nullptr;
    QAction* actPreviousArea = nullptr;
    QAction* actSearch = nullptr;
    QAction* actFind = nullptr;
    QAction* actSave = nullptr;

    // The search panel and the four grids, in the order Ctrl+Tab visits them.
    QList<QWidget*> focusAreas() const;
    // Moves the focus to the next (or previous) of them.
    void moveFocusArea(bool forward);

    // Shows the window as the user left it (size, state), or maximised at
    // the first start.
    void showAsLeft();

    // The action list, in the order of the table of actions.
    QList<QAction*> act() const;

    void FormShow();
    void actImportExecute();
    void actExitExecute();
    void actAreaExecute();
    void actTaxTypeExecute();
    void actTaxStatusExecute();
    void actTradeExecute();
    void actPrintTaxerExecute();
    void actPrintDetailExecute();
    void actStasticsExecute();
    void actTaxChartExecute();
    void actHistoryExecute();
    void actAboutExecute();
    void actHelpExecute();

    // The user guide made from docs/user-guide.md at build time, beside the program.
    static QString helpFile();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // Takes the text of any open cell editor into its dataset.
    void commitEditors();
    // Saves every row being typed through its checks; false when one was refused.
    bool saveAll();

private:
    void createActions();
    void createMenus();
    void createLayout();
    void createKeys();
    void showCount();
    bool eventFilter(QObject* watched, QEvent* event) override;

    EditButtonDispatch m_dispatch;
    bool m_shown = false;
};
