// A taxpayer another officer deleted or gave another code while this window
// still shows it: a detail row typed for it is refused with the program's
// words and stays in editing; undo of a delete brings back only the
// taxpayer's own rows (the code change carrying its detail rows is in
// tst_editing).
#include "data/detailguard.h"
#include "data/dberror.h"
#include "data/pgengine.h"
#include "tests/registry/editingfixture.h"

using regtest::count;
using regtest::Window;

using namespace edittest;

namespace {

const QString kStale = QStringLiteral("该税户已被其他用户删除或改了代码，请重新查询");

// Another officer's program: a connection of its own to the same database.
class OtherOfficer {
public:
    explicit OtherOfficer(const Window& w)
    {
        if (TestInstall::onServer())
            m_server = std::make_unique<pgengine::Connection>(w.install->serverConninfo());
        else
            QCOMPARE(sqlite3_open(w.install->path(QStringLiteral("tax.mdb")).toUtf8().constData(), &m_file),
                     SQLITE_OK);
    }
    ~OtherOfficer() { sqlite3_close(m_file); }
    // Runs statements in one transaction; the engine's words when refused.
    QString run(const QByteArray& sql)
    {
        if (m_server) {
            try {
                m_server->execScript("BEGIN; " + sql + "; COMMIT");
            } catch (const DbError& e) {
                m_server->execScript("ROLLBACK");
                return e.engineText();
            }
            return {};
        }
        char* err = nullptr;
        if (sqlite3_exec(m_file, "BEGIN; " + sql + "; COMMIT", nullptr, nullptr, &err) == SQLITE_OK)
            return {};
        const QString words = QString::fromUtf8(err);
        sqlite3_free(err);
        sqlite3_exec(m_file, "ROLLBACK", nullptr, nullptr, nullptr);
        return words;
    }

private:
    sqlite3* m_file = nullptr;
    std::unique_ptr<pgengine::Connection> m_server;
};

} // namespace

class TestStaleTaxer : public QObject {
    Q_OBJECT
private slots:
    void detailRowForGoneTaxpayerRefused_data();
    void detailRowForGoneTaxpayerRefused();
    void undoAfterRefusalLeavesNoOrphan();
};

void TestStaleTaxer::detailRowForGoneTaxpayerRefused_data()
{
    QTest::addColumn<QByteArray>("meanwhile"); // what the other officer did to T2
    QTest::addColumn<QString>("stem");         // the grid's buttons
    QTest::addColumn<QString>("column");       // a cell typed in the new row
    QTest::addColumn<QString>("typed");
    const QByteArray deleted = "DELETE FROM yingye WHERE tCode = 'T2'; DELETE FROM audit WHERE tCode = 'T2'; "
                               "DELETE FROM tax WHERE tCode = 'T2'; DELETE FROM taxer WHERE tCode = 'T2'";
    const QByteArray renamed = "UPDATE taxer SET tCode = '370102000005A' WHERE tCode = 'T2'; "
                               "UPDATE yingye SET tCode = '370102000005A' WHERE tCode = 'T2'; "
                               "UPDATE audit SET tCode = '370102000005A' WHERE tCode = 'T2'; "
                               "UPDATE tax SET tCode = '370102000005A' WHERE tCode = 'T2'";
    QTest::newRow("deleted, payment") << deleted << "Tax" << "tTax" << "12.5";
    QTest::newRow("deleted, business period") << deleted << "Yingye" << "tRemark" << "开业";
    QTest::newRow("deleted, assessment") << deleted << "Audit" << "aCount" << "300";
    QTest::newRow("code changed, payment") << renamed << "Tax" << "tTax" << "12.5";
    QTest::newRow("code changed, assessment") << renamed << "Audit" << "aCount" << "300";
}

void TestStaleTaxer::detailRowForGoneTaxpayerRefused()
{
    QFETCH(QByteArray, meanwhile);
    QFETCH(QString, stem);
    QFETCH(QString, column);
    QFETCH(QString, typed);
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    Window::settle();
    OtherOfficer other(w);
    QCOMPARE(other.run(meanwhile), QString());
    const int before = count("SELECT COUNT(*) FROM yingye") + count("SELECT COUNT(*) FROM audit") +
                       count("SELECT COUNT(*) FROM tax");

    QTest::mouseClick(button(w, QStringLiteral("btn%1Add").arg(stem).toLatin1()), Qt::LeftButton);
    Dataset& ds = stem == QLatin1String("Tax")      ? *w.details().qryTax
                  : stem == QLatin1String("Audit") ? *w.details().qryAudit
                                                    : *w.details().qryYingye;
    ds.setValue(column, typed);
    QTest::mouseClick(button(w, QStringLiteral("btn%1Save").arg(stem).toLatin1()), Qt::LeftButton);

    QCOMPARE(Msg::shownTexts(), QStringList{kStale});
    QCOMPARE(ds.state(), DatasetState::Insert); // still being typed, with its input
    QCOMPARE(ds.asString(column), typed);
    QCOMPARE(ds.asString(QStringLiteral("tCode")), QStringLiteral("T2"));
    QCOMPARE(count("SELECT COUNT(*) FROM yingye") + count("SELECT COUNT(*) FROM audit") +
                 count("SELECT COUNT(*) FROM tax"),
             before);
    QCOMPARE(details("T2"), 0);
}

// Deleted here, a payment for it refused elsewhere, the delete taken back:
// the taxpayer comes back with exactly its own rows.
void TestStaleTaxer::undoAfterRefusalLeavesNoOrphan()
{
    Window w(fill);
    QVERIFY(w.moveTo("T2"));
    QTest::mouseClick(button(w, "btnTaxerDel"), Qt::LeftButton);
    QCOMPARE(details("T2"), 0);

    OtherOfficer other(w);
    const QString refused = other.run("INSERT INTO tax(tCode, tTax) VALUES('T2', 99)");
    QCOMPARE(refused, QString::fromLatin1(detailguard::kRaiseText));
    QCOMPARE(count("SELECT COUNT(*) FROM tax WHERE tCode = 'T2'"), 0);

    QTest::mouseClick(w.main->findChild<QPushButton*>(QStringLiteral("btnUndoDelete")), Qt::LeftButton);
    QCOMPARE(Msg::shownTexts(), QStringList());
    QCOMPARE(count("SELECT COUNT(*) FROM taxer WHERE tCode = 'T2'"), 1);
    QCOMPARE(details("T2"), 3);
    QCOMPARE(count("SELECT COUNT(*) FROM tax WHERE tCode = 'T2' AND tTax = 99"), 0);
}

QTEST_MAIN(TestStaleTaxer)
#include "tst_staletaxer.moc"
