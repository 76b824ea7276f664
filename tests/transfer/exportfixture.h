#pragma once
// What the export suites share: officer U1 signed in on a fresh installation
// with taxpayers of his own (T01, T02, T03 without details, K01) and one of
// U2's (Z09), the taxpayer query and the export panel over it, and the steps
// of an export as the officer takes them.
#include "app/globals.h"
#include "data/dataset.h"
#include "tests/support/testinstall.h"
#include "tests/transfer/transferkit.h"
#include "transfer/exportpanel.h"
#include "widgets/filedialog.h"

#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace exporttest {

class Fixture {
protected:
    std::unique_ptr<TestInstall> m_install;
    std::unique_ptr<Dataset> m_qryTaxer;
    std::unique_ptr<TExportPanel> m_panel;
    QList<int> m_selected;
    int m_reQueries = 0;
    QTemporaryDir m_out;

    QString package() const { return m_out.filePath(QStringLiteral("pkg.zdt")); }
    void listCodes(const QStringList& codes)
    {
        for (const QString& c : codes)
            m_panel->lbExport->addItem(c);
    }
    // Exports the listed codes into file with password (empty closes the
    // password dialog when closeDialog is set).
    void runExport(const QString& file, const QString& password, bool closeDialog = false)
    {
        tk::answerPassword(password, closeDialog);
        FileDlg::queueFileName(file);
        m_panel->show();
        QTest::mouseClick(m_panel->btnExport, Qt::LeftButton);
    }

    // Before each case.
    void setUp()
    {
        m_install = std::make_unique<TestInstall>();
        FileDlg::setTestMode(true);
        UserInfo.UserCode = QStringLiteral("U1");
        m_install->signIn(UserInfo.UserCode);
        tk::exec("BEGIN"); // one commit: the test's time goes to the export, not to syncs
        tk::addArea("A1", "东区", "U1");
        tk::addArea("A2", "西区", "U1");
        tk::addArea("B1", "北区", "U2");
        tk::addTaxer("T01", "U1", 2);
        tk::addTaxer("T02", "U1", 3);
        tk::addTaxer("T03", "U1", 0); // no detail rows
        tk::addTaxer("K01", "U1", 1);
        tk::addTaxer("Z09", "U2", 1, "B1");
        tk::exec("COMMIT");
        m_qryTaxer = std::make_unique<Dataset>();
        m_qryTaxer->setSql(QStringLiteral("SELECT * FROM taxer WHERE mCode=? ORDER BY tCode"));
        m_qryTaxer->setParams({UserInfo.UserCode});
        m_qryTaxer->setUpdateTable(QStringLiteral("taxer"));
        m_qryTaxer->open();
        m_selected.clear();
        m_reQueries = 0;
        m_panel = std::make_unique<TExportPanel>(
            *m_qryTaxer, [this] { return m_selected; },
            [this] {
                ++m_reQueries;
                reopenQuery(QStringLiteral("test"), *m_qryTaxer);
            });
        QFile::remove(package());
    }

    // After each case.
    void tearDown()
    {
        driver::stopAll();
        m_panel.reset();
        m_qryTaxer.reset();
        FileDlg::setTestMode(false);
        m_install.reset();
    }
};

} // namespace exporttest
