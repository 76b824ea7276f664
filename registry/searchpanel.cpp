/*
 * Builds the search panel above the taxpayer list and turns its boxes into a filtered reread of
 * that list. Edits and drop-downs become a parameterised WHERE fragment with bound values, which
 * TaxerPanel::openTaxers runs. The quick-locate box moves the current row instead of filtering:
 * each change restarts a 300 ms single-shot timer, and locate runs only when it fires. Every path
 * that rereads or moves in the list first saves the taxpayer row being typed and stops if that
 * save is refused.
 */
#include "registry/searchpanel.h"

#include "widgets/busywork.h"
#include "data/common.h"
#include "data/dberror.h"
#include "data/dataset.h"
#include "data/datamodule.h"
#include "app/globals.h"
#include "widgets/handler.h"
#include "dictionaries/datadic.h"
#include "registry/taxerpanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// "contains the text": the typed % and _ match themselves.
QString containsPattern(const QString& text)
{
    // Each backslash, percent and underscore gets a backslash in front, to suit the ESCAPE '\'
    // clause of searchCondition. For example, 10%_x becomes %10\%\_x%.
    QString escaped;
    for (QChar ch : text) {
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('%') || ch == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += ch;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

QLabel* label(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // The buddy lets the label's mnemonic move the focus to its box.
    l->setBuddy(buddy);
    return l;
}

} // namespace

SearchPanel::SearchPanel(TaxerPanel& taxers, QWidget* parent) : QWidget(parent), m_taxers(taxers)
{
    // Every box gets an accessible name equal to its label text, so a screen reader names the box
    // even though the label is a separate widget.
    setObjectName(QStringLiteral("RzSizePanel3"));
    auto edit = [this](const char* name, const QString& accessible) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setAccessibleName(accessible);
        e->setMinimumWidth(90);
        return e;
    };
    auto combo = [this](const char* name, const QString& accessible) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setAccessibleName(accessible);
        c->setEditable(false); // only its own items
        c->setMinimumContentsLength(6);
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        return c;
    };
    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };

    edtTCode = edit("edtTCode", QStringLiteral("税户代码"));
    edtRegName = edit("edtRegName", QStringLiteral("注册名称"));
    cbbTrade = combo("cbbTrade", QStringLiteral("所属行业"));
    cbbTaxType = combo("cbbTaxType", QStringLiteral("税户类型"));
    cbbSelected = combo("cbbSelected", QStringLiteral("选中否"));
    // Index 0 means no filter, and 1 and 2 map to tSelected 0 and 1 in searchCondition.
    cbbSelected->addItems({QStringLiteral("随便"), QStringLiteral("未选"), QStringLiteral("选中")});
    // Starts with no item chosen. searchCondition treats -1 the same as 0.
    cbbSelected->setCurrentIndex(-1);
    btnClearSelected = button("btnClearSelected", QStringLiteral("清选"));
    cbbTaxStatus = combo("cbbTaxStatus", QStringLiteral("纳税状态"));
    edtContacter = edit("edtContacter", QStringLiteral("联系人"));
    edtRegAddr = edit("edtRegAddr", QStringLiteral("注册地址"));

    gbQuickLocate = new QGroupBox(QStringLiteral("快速定位"), this);
    gbQuickLocate->setObjectName(QStringLiteral("gbQuickLocate"));
    edtQuicktCode = new QLineEdit(gbQuickLocate);
    edtQuicktCode->setObjectName(QStringLiteral("edtQuicktCode"));
    edtQuicktCode->setAccessibleName(QStringLiteral("快速定位税户代码"));
    edtQuicktCode->setMinimumWidth(90);
    btnClearQuickTCode = new QPushButton(QStringLiteral("清除"), gbQuickLocate);
    btnClearQuickTCode->setObjectName(QStringLiteral("btnClearQuickTCode"));
    btnClearQuickTCode->setAutoDefault(false);
    auto* ql = new QHBoxLayout(gbQuickLocate);
    ql->setContentsMargins(6, 0, 6, 2);
    ql->addWidget(label(QStringLiteral("税户代码"), edtQuicktCode, gbQuickLocate));
    ql->addWidget(edtQuicktCode, 1);
    ql->addWidget(btnClearQuickTCode);

    btnClearSearch = button("btnClearSearch", QStringLiteral("清除条件"));
    // btnSearchClick decides by this tag rather than by the pointer: 2 clears the conditions, and
    // anything else searches.
    btnClearSearch->setProperty("tag", 2);
    btnSearch = button("btnSearch", QStringLiteral("查询"));
    btnSearch->setProperty("tag", 1);

    auto* g = new QGridLayout(this);
    g->setContentsMargins(4, 2, 4, 2);
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(2);
    g->addWidget(label(QStringLiteral("税户代码"), edtTCode, this), 0, 0);
    g->addWidget(edtTCode, 0, 1);
    g->addWidget(label(QStringLiteral("注册名称"), edtRegName, this), 0, 2);
    g->addWidget(edtRegName, 0, 3);
    g->addWidget(label(QStringLiteral("所属行业"), cbbTrade, this), 0, 4);
    g->addWidget(cbbTrade, 0, 5);
    g->addWidget(label(QStringLiteral("税户类型"), cbbTaxType, this), 0, 6);
    g->addWidget(cbbTaxType, 0, 7);
    g->addWidget(label(QStringLiteral("选中否"), cbbSelected, this), 0, 8);
    g->addWidget(cbbSelected, 0, 9);
    g->addWidget(btnClearSelected, 0, 10);
    g->addWidget(label(QStringLiteral("纳税状态"), cbbTaxStatus, this), 1, 0);
    g->addWidget(cbbTaxStatus, 1, 1);
    g->addWidget(label(QStringLiteral("联系人"), edtContacter, this), 1, 2);
    g->addWidget(edtContacter, 1, 3);
    g->addWidget(label(QStringLiteral("注册地址"), edtRegAddr, this), 1, 4);
    g->addWidget(edtRegAddr, 1, 5);
    g->addWidget(gbQuickLocate, 1, 6, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnClearSearch);
    buttons->addWidget(btnSearch);
    g->addLayout(buttons, 1, 9, 1, 2);
    g->setColumnStretch(11, 1);

    // Tab follows the reading order of the conditions, then the buttons and quick locate, and ends
    // with the selection box and its clear button.
    QWidget* order[] = {edtTCode, edtRegName,    cbbTrade,           cbbTaxType,  cbbTaxStatus,    edtContacter,
                        edtRegAddr, btnSearch,   btnClearSearch,     edtQuicktCode, btnClearQuickTCode, cbbSelected,
                        btnClearSelected};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    timerLocate.setObjectName(QStringLiteral("timerLocate"));
    timerLocate.setInterval(300);
    timerLocate.setSingleShot(true);
    connect(&timerLocate, &QTimer::timeout, this, guarded([this] { timerLocateTimer(); }));
    // The box is empty when the timer fires, so timerLocateTimer returns at once.
    timerLocate.start(); // fires once with an empty box and does nothing

    connect(btnSearch, &QPushButton::clicked, this, guarded([this] { btnSearchClick(btnSearch); }));
    connect(btnClearSearch, &QPushButton::clicked, this, guarded([this] { btnSearchClick(btnClearSearch); }));
    connect(btnClearSelected, &QPushButton::clicked, this, guarded([this] { btnClearSelectedClick(); }));
    connect(edtQuicktCode, &QLineEdit::textChanged, this, guarded([this] { edtQuicktCodeChange(); }));
    // Enter in the box locates at once after the usual wait, whatever the text.
    connect(edtQuicktCode, &QLineEdit::returnPressed, this, guarded([this] { restartTimer(timerLocate); }));
    connect(btnClearQuickTCode, &QPushButton::clicked, this, guarded([this] { btnClearQuickTCodeClick(); }));
    // Enter in a condition edit searches.
    for (QLineEdit* e : {edtTCode, edtRegName, edtContacter, edtRegAddr})
        connect(e, &QLineEdit::returnPressed, this, guarded([this] { btnSearchClick(btnSearch); }));
}

void SearchPanel::fillSearchBoxes()
{
    fillSearchBox(*cbbTrade, dic::Trade);
    fillSearchBox(*cbbTaxType, dic::TaxType);
    fillSearchBox(*cbbTaxStatus, dic::TaxStatus);
}

// Builds one " AND field ..." piece per filled condition, with its value appended to values in the
// same order as its placeholder. When nothing is filled, both stay empty.
void SearchPanel::searchCondition(QString& where, QVariantList& values) const
{
    where.clear();
    values.clear();
    auto like = [&](QLineEdit* e, const char* field) {
        // Text is trimmed, and a blank box adds no condition.
        const QString t = e->text().trimmed();
        if (t.isEmpty())
            return;
        where += QStringLiteral(" AND %1 LIKE ? ESCAPE '\\'").arg(QLatin1String(field));
        values << containsPattern(t);
    };
    auto equals = [&](QComboBox* c, const char* field) {
        // Both -1 and 0 add nothing, so the first item of a drop-down works as "any". For a
        // filter, the item's text is what is compared.
        if (c->currentIndex() <= 0)
            return;
        where += QStringLiteral(" AND %1 = ?").arg(QLatin1String(field));
        values << c->currentText();
    };
    like(edtTCode, "tCode");
    like(edtRegName, "tName");
    equals(cbbTrade, "tTrade");
    equals(cbbTaxType, "taxType");
    equals(cbbTaxStatus, "taxStatus");
    like(edtContacter, "tContacter");
    like(edtRegAddr, "tRegistAddress");
    if (cbbSelected->currentIndex() > 0) {
        where += QStringLiteral(" AND tSelected = ?");
        // Index 1 gives tSelected = 0 and index 2 gives tSelected = 1.
        values << cbbSelected->currentIndex() - 1;
    }
}

void SearchPanel::btnSearchClick(QPushButton* button)
{
    // Typed input is saved (through its checks) before the list is read again.
    if (!TaxerPanel::saveEdits(*m_taxers.qryTaxer))
        return;
    const QString context = QStringLiteral("frmMain.btnSearchClick");
    QString where;
    QVariantList values;
    // Clearing empties every box and leaves where empty, so the reread returns the whole list.
    if (button->property("tag").toInt() == 2) {
        edtTCode->clear();
        edtRegName->clear();
        edtContacter->clear();
        edtRegAddr->clear();
        cbbTrade->setCurrentIndex(-1);
        cbbTaxType->setCurrentIndex(-1);
        cbbTaxStatus->setCurrentIndex(-1);
        // The selection box goes to 0 while the dictionary boxes go to -1. Both mean no filter.
        cbbSelected->setCurrentIndex(0);
    } else {
        searchCondition(where, values);
    }
    QString failure;
    // Returns false with a reason in failure instead of throwing, so the details can still be told
    // to follow.
    const bool read = m_taxers.openTaxers(context, where, values, &failure);
    emit m_taxers.afterScroll(); // the details follow, also when the search failed
    // A failed search leaves the list closed and empty: the box says why, so
    // it is never taken for "no taxpayers found".
    if (!read)
        throw DbError(readFailedText(QStringLiteral("纳税人列表"), failure));
}

void SearchPanel::btnClearSelectedClick()
{
    if (!TaxerPanel::saveEdits(*m_taxers.qryTaxer))
        return;
    // Every user's marks: on a server that keeps each officer to his rows the
    // server's own function clears them.
    connExec(QStringLiteral("frmMain.btnClearSelectedClick"),
             frmDm && frmDm->officerSignIn() ? QStringLiteral("SELECT corvane_clear_selected()")
                                             : QStringLiteral("UPDATE taxer SET tSelected = 0"));
    // Rereads with the current conditions, so the cleared marks show.
    btnSearchClick(btnSearch);
}

void SearchPanel::edtQuicktCodeChange()
{
    if (edtQuicktCode->text().trimmed().isEmpty())
        return;
    // Each keystroke pushes the locate 300 ms further away, so typing a code runs one locate and
    // not one per character.
    restartTimer(timerLocate);
    // The codes of the list are indexed while the wait runs (once per list).
    m_taxers.qryTaxer->prepareLocate(QStringLiteral("tCode"), true);
}

void SearchPanel::timerLocateTimer()
{
    // Stopped explicitly as well, because this slot is also run by timeout and the timer is
    // single-shot.
    timerLocate.stop();
    const QString code = edtQuicktCode->text().trimmed();
    if (code.isEmpty())
        return;
    Dataset& ds = *m_taxers.qryTaxer;
    // With no open list nothing is located. A refused save keeps the current row where the user is
    // typing.
    if (!ds.isActive() || !TaxerPanel::saveEdits(ds))
        return;
    ds.locate(QStringLiteral("tCode"), code, true);
}

void SearchPanel::btnClearQuickTCodeClick()
{
    // Clearing fires textChanged, and edtQuicktCodeChange returns without starting the timer
    // because the box is empty.
    edtQuicktCode->clear(); // an empty box starts no locate
}
