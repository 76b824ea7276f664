// Working the other windows from the keyboard: the preview's keys, Ctrl+S
// in the area and dictionary editors, Tab out of the user list, and a name
// for every input a screen reader meets in each window.
#include "dictionaries/area.h"
#include "dictionaries/datadic.h"
#include "registry/aboutbox.h"
#include "reports/preview.h"
#include "reports/statistics.h"
#include "reports/taxerlist.h"
#include "tests/registry/keyboardfixture.h"
#include "transfer/transferpassword.h"
#include "users/createuser.h"
#include "users/login.h"
#include "users/selectuser.h"
#include "widgets/selectdate.h"

#include <QAccessible>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

using regtest::count;
using regtest::Window;
using namespace keytest;

namespace {

// A dialog over the window, active with the keyboard in it.
void activateDialog(QWidget* dialog)
{
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
}

// Inputs and buttons of the window that a screen reader would announce with
// no name; the rows inside a table or list are its own.
void unnamedInputs(QAccessibleInterface* node, const QString& path, QStringList& out)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child || child->state().invisible)
            continue;
        const QAccessible::Role role = child->role();
        static const QList<QAccessible::Role> named = {
            QAccessible::EditableText, QAccessible::ComboBox, QAccessible::SpinBox,      QAccessible::CheckBox,
            QAccessible::RadioButton,  QAccessible::PushButton, QAccessible::ButtonMenu, QAccessible::ButtonDropDown,
            QAccessible::Table,        QAccessible::List,       QAccessible::Tree,       QAccessible::Slider};
        const QString where = path + QLatin1Char('/') +
                              (child->object() ? child->object()->objectName() : QString()) +
                              QStringLiteral("(role %1)").arg(int(role));
        if (named.contains(role) && child->text(QAccessible::Name).trimmed().isEmpty())
            out << where;
        if (role != QAccessible::Table && role != QAccessible::List && role != QAccessible::Tree)
            unnamedInputs(child, where, out);
    }
}

} // namespace

class TestDialogKeys : public QObject {
    Q_OBJECT

private slots:
    void previewKeys();
    void ctrlSInEditors();
    void userListLeftWithOneTab();
    void everyInputNamed_data();
    void everyInputNamed();
};

// Every action of the preview's bar has a key, shown in its hint, and Tab
// reaches its button; the list, statistics and detail sheets alike offer
// both spreadsheet exports.
void TestDialogKeys::previewKeys()
{
    Window w(fillDetails);
    const QList<report::Report> sheets = {reports::layoutTaxerList({{"T1"}}, QDate(2004, 3, 31)),
                                          reports::layoutStatistics(QStringList(24, QStringLiteral("1")),
                                                                    QDate(2004, 3, 31))};
    for (const report::Report& rep : sheets) {
        TfrmPreview preview(rep);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        auto* bar = preview.findChild<QToolBar*>(QStringLiteral("barPreview"));
        QSet<QKeySequence> keys;
        for (QAction* a : bar->actions()) {
            if (a->isSeparator() || qobject_cast<QWidgetAction*>(a))
                continue;
            QVERIFY2(!a->shortcut().isEmpty(), qPrintable(a->text()));
            QVERIFY2(!keys.contains(a->shortcut()), qPrintable(a->text()));
            keys.insert(a->shortcut());
            QVERIFY2(a->toolTip().contains(a->shortcut().toString(QKeySequence::NativeText)), qPrintable(a->text()));
            QWidget* button = bar->widgetForAction(a);
            QVERIFY2(button && (button->focusPolicy() & Qt::TabFocus), qPrintable(a->text()));
        }
        for (const char* name : {"actExportXlsx", "actExportCsv"})
            QVERIFY2(preview.findChild<QAction*>(QLatin1String(name)), name);
        // Tab from the page box walks on to the export buttons
        QSet<QString> visited;
        preview.findChild<QSpinBox*>(QStringLiteral("spinPage"))->setFocus();
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (auto* b = qobject_cast<QToolButton*>(QApplication::focusWidget()))
                if (b->defaultAction())
                    visited << b->defaultAction()->objectName();
        }
        QVERIFY(visited.contains(QStringLiteral("actExportXlsx")));
        QVERIFY(visited.contains(QStringLiteral("actExportCsv")));
    }
}

// Ctrl+S in the area editor saves the area being typed, and in the
// dictionary editor writes the list, as 确定 does, leaving the editor open.
void TestDialogKeys::ctrlSInEditors()
{
    Window w(fill);
    {
        activate(w);
        TfrmArea area(w.main.get());
        activateDialog(&area);
        area.btnAdd->click();
        area.edtCode->setText(QStringLiteral("A9"));
        area.edtName->setText(QStringLiteral("城西"));
        QTest::keyClick(area.edtName, Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(count("SELECT COUNT(*) FROM area WHERE aCode = 'A9'") == 1, qPrintable(Msg::shownTexts().join(QLatin1Char('|'))));
        QVERIFY(area.isVisible());
    }
    {
        TfrmDataDic dic(w.main.get());
        dic.dicIdent = dic::Trade;
        activateDialog(&dic);
        dic.edtItem->setText(QStringLiteral("修理业"));
        QTest::keyClick(dic.edtItem, Qt::Key_Return);
        QVERIFY(dic.items().contains(QStringLiteral("修理业")));
        QTest::keyClick(dic.lbItem, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(dic.saved());
        QVERIFY(dic.isVisible());
        QVERIFY(dictionaryItems(dic::Trade).contains(QStringLiteral("修理业")));
    }
}

// Tab leaves the user list for its buttons in one step, however many users.
void TestDialogKeys::userListLeftWithOneTab()
{
    Window w([] {
        fill();
        for (int i = 0; i < 5; ++i)
            QVERIFY(execSql("t", "INSERT INTO manager(mCode, mName) VALUES(?, ?)",
                            {QStringLiteral("V%1").arg(i), QStringLiteral("用户%1").arg(i)}));
    });
    activate(w);
    TfrmSelectUser pick(w.main.get());
    activateDialog(&pick);
    pick.gridManager->setFocus();
    const QModelIndex before = pick.gridManager->currentIndex();
    QTest::keyClick(pick.gridManager, Qt::Key_Down);
    QVERIFY(pick.gridManager->currentIndex().row() == before.row() + 1);
    QTest::keyClick(pick.gridManager, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), pick.btnCreateUser);
}

void TestDialogKeys::everyInputNamed_data()
{
    QTest::addColumn<QString>("window");
    for (const char* name : {"main", "login", "selectuser", "createuser", "area", "datadic", "selectdate",
                             "transferpassword", "about", "preview"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Each window's accessible tree, as a screen reader walks it, holds no input
// and no button without a name.
void TestDialogKeys::everyInputNamed()
{
    QFETCH(QString, window);
    Window w(fillDetails);
    std::unique_ptr<QWidget> own;
    QWidget* win = w.main.get();
    if (window == QLatin1String("login"))
        own = std::make_unique<TfrmLogin>();
    else if (window == QLatin1String("selectuser"))
        own = std::make_unique<TfrmSelectUser>();
    else if (window == QLatin1String("createuser"))
        own = std::make_unique<TfrmCreateUser>();
    else if (window == QLatin1String("area"))
        own = std::make_unique<TfrmArea>();
    else if (window == QLatin1String("datadic")) {
        auto d = std::make_unique<TfrmDataDic>();
        d->dicIdent = dic::Trade;
        own = std::move(d);
    } else if (window == QLatin1String("selectdate"))
        own = std::make_unique<TfrmSelectDate>();
    else if (window == QLatin1String("transferpassword"))
        own = std::make_unique<TfrmExpImpPassword>();
    else if (window == QLatin1String("about"))
        own = std::make_unique<TfrmAbout>();
    else if (window == QLatin1String("preview"))
        own = std::make_unique<TfrmPreview>(reports::layoutTaxerList({{"T1"}}, QDate(2004, 3, 31)));
    if (own) {
        win = own.get();
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win));
    }
    // a cell editor open, as the officer has it while typing
    if (window == QLatin1String("main")) {
        w.grid().setFocus();
        w.grid().edit(w.grid().model()->index(0, w.grid().datasetModel()->modelColumnOf(QStringLiteral("tRegistDate"))));
    }
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(win);
    QVERIFY(root);
    QStringList unnamed;
    unnamedInputs(root, window, unnamed);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral("\n"))));
    if (window == QLatin1String("main"))
        w.grid().revertPendingEdit();
}

QTEST_MAIN(TestDialogKeys)
#include "tst_dialogkeys.moc"
