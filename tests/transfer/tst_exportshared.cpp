// An export meeting other officers' work on the same database: what another
// session saves while the package is read, checked or deleted stays here as
// it is now, the package holds what was read, and the message names what
// stayed.
#include "data/dberror.h"
#include "data/pgengine.h"
#include "data/sqlvalue.h"
#include "tests/transfer/exportfixture.h"
#include "transfer/package.h"
#include "widgets/msgbox.h"

#include <QtTest>
#include <memory>
#include <sqlite3.h>
#include <thread>

namespace {
// Another officer on the same database: another connection to the shared
// tax.mdb, or another session of the server.  Each call says whether the
// engine took it; on the file nothing waits for a lock unless waitForLocks
// says so.
class OtherOfficer {
public:
    explicit OtherOfficer(const TestInstall& install)
    {
        if (TestInstall::onServer())
            m_server = std::make_unique<pgengine::Connection>(install.serverConninfo());
        else if (sqlite3_open(QFile::encodeName(install.path(QStringLiteral("tax.mdb"))).constData(), &m_db) !=
                 SQLITE_OK)
            qFatal("cannot open the database a second time");
    }
    ~OtherOfficer()
    {
        rollback();
        if (m_db)
            sqlite3_close(m_db);
    }
    // On the file: how long a statement waits for the export's lock.
    void waitForLocks(int ms)
    {
        if (m_db)
            sqlite3_busy_timeout(m_db, ms);
    }
    bool begin() { return run(QStringLiteral("BEGIN")); }
    bool exec(const QString& sql, const QVariantList& values = {}) { return run(sql, values); }
    bool commit()
    {
        const bool ok = run(QStringLiteral("COMMIT"));
        if (!ok)
            rollback();
        return ok;
    }
    void rollback()
    {
        if (m_server)
            m_server->rollback();
        else if (m_db && !sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The statements as one save: all of them or none.
    bool save(const QList<QPair<QString, QVariantList>>& statements)
    {
        if (!begin())
            return false;
        for (const auto& st : statements)
            if (!exec(st.first, st.second)) {
                rollback();
                return false;
            }
        return commit();
    }

private:
    bool run(const QString& sql, const QVariantList& values = {})
    {
        try {
            if (!m_server) {
                sqlvalue::run(m_db, sql, values);
            } else if (sql == QLatin1String("BEGIN")) {
                m_server->begin();
            } else if (sql == QLatin1String("COMMIT")) {
                m_server->commit();
            } else {
                m_server->exec(sql, values);
            }
            return true;
        } catch (const DbError&) {
            return false;
        }
    }

    sqlite3* m_db = nullptr;
    std::unique_ptr<pgengine::Connection> m_server;
};

using Statements = QList<QPair<QString, QVariantList>>;

const QString kNewTel = QStringLiteral("13900001111");

// A statement that gives T01 a new phone number, one that adds a payment to code.
QPair<QString, QVariantList> newPhone(const QString& code = QStringLiteral("T01"))
{
    return {QStringLiteral("UPDATE taxer SET tContactTel = ? WHERE tCode = ?"), {kNewTel, code}};
}
QPair<QString, QVariantList> newPayment(const QString& code)
{
    return {QStringLiteral("INSERT INTO tax(tCode, tDate, tTax) VALUES(?, '2022-03-01', 77.5)"), {code}};
}

// The values of column in the rows of a package entry that belong to code.
QStringList packageValues(const tk::Outside& o, const char* entry, const QString& code, const QString& column)
{
    const QJsonObject set = o.recordsets.value(QLatin1String(entry));
    int codeAt = -1, at = -1, i = 0;
    for (const QJsonValue& c : set.value(QStringLiteral("columns")).toArray()) {
        const QString name = c.toObject().value(QStringLiteral("name")).toString();
        if (name == QLatin1String("tCode"))
            codeAt = i;
        if (name == column)
            at = i;
        ++i;
    }
    QStringList out;
    for (const QJsonValue& r : set.value(QStringLiteral("rows")).toArray()) {
        const QJsonArray row = r.toArray();
        if (row.at(codeAt).toString() == code)
            out << row.at(at).toVariant().toString();
    }
    return out;
}

// The closing message of an export of n taxpayers into file of which the
// kept ones stayed.
QString closingMessage(int n, const QString& file, const QStringList& kept, const QString& listed = {})
{
    if (kept.isEmpty())
        return QStringLiteral("已将%1个税户导出到文件%2，这些税户已从本机删除。").arg(n).arg(file);
    return QStringLiteral("已将%1个税户导出到文件%2，其中%3个已从本机删除。\n"
                          "以下%4户在导出期间被其他用户修改，没有从本库删除：%5。导出文件中是它们修改前的数据。")
        .arg(QString::number(n), file, QString::number(n - kept.size()), QString::number(kept.size()),
             listed.isEmpty() ? kept.join(QStringLiteral("、")) : listed);
}
} // namespace

class TestExportShared : public QObject, private exporttest::Fixture {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void changedMeanwhileStays_data();
    void changedMeanwhileStays();
    void saveUnderWayWhenDeletingStays();
    void changeBetweenReadsNotMixed();
    void manyKeptNamedShort();
};

// Another officer saves while the package is written: what was changed
// stays here whole, as it is now, and the message names it; the rest goes.
void TestExportShared::changedMeanwhileStays_data()
{
    QTest::addColumn<Statements>("change"); // saved by the other officer before the deletion
    QTest::addColumn<QStringList>("kept");
    const auto st = [](const char* sql, const QVariantList& values = {}) {
        return QPair<QString, QVariantList>{QString::fromUtf8(sql), values};
    };
    QTest::newRow("phone of one, payment of another")
        << Statements{newPhone(), newPayment("T02")} << QStringList{"T01", "T02"};
    QTest::newRow("phone") << Statements{newPhone()} << QStringList{"T01"};
    QTest::newRow("payment added to one without details") << Statements{newPayment("T03")} << QStringList{"T03"};
    QTest::newRow("period changed") << Statements{st("UPDATE yingye SET tRemark = '改过' WHERE tCode = 'T01' "
                                                     "AND tRemark = '备注1'")}
                                    << QStringList{"T01"};
    QTest::newRow("payment moved to another date")
        << Statements{st("UPDATE tax SET tDate = '2021-05-01' WHERE tCode = 'T02' AND tDate = '2021-03-01'")}
        << QStringList{"T02"};
    // Each column counts: an amount changed by a cent, as another date would.
    QTest::newRow("payment changed by a cent")
        << Statements{st("UPDATE tax SET tTax = 10.26 WHERE tCode = 'T02' AND tDate = '2021-01-01'")}
        << QStringList{"T02"};
    QTest::newRow("assessment's tax changed")
        << Statements{st("UPDATE audit SET aTax = aTax + 1 WHERE tCode = 'T01' AND aCount = 1000")}
        << QStringList{"T01"};
    QTest::newRow("assessment removed") << Statements{st("DELETE FROM audit WHERE tCode = 'T02' AND aCount = 1001")}
                                        << QStringList{"T02"};
    QTest::newRow("code in other letter case") << Statements{st("UPDATE taxer SET tCode = 't01' WHERE tCode = 'T01'")}
                                               << QStringList{"t01"};
    // The grid's selection mark is no part of the taxpayer's data.
    QTest::newRow("selection mark only") << Statements{st("UPDATE taxer SET tSelected = 0")} << QStringList();
    QTest::newRow("a taxpayer not exported") << Statements{newPhone("K01"), newPayment("K01")} << QStringList();
}

void TestExportShared::changedMeanwhileStays()
{
    QFETCH(Statements, change);
    QFETCH(QStringList, kept);
    const QStringList exported{"T01", "T02", "T03"};
    OtherOfficer other(*m_install);
    bool saved = false;
    QStringList afterChange;
    transfer::setStepHook([&](const char* step) {
        if (qstrcmp(step, "checked") != 0)
            return;
        saved = other.save(change);
        for (const QString& code : kept)
            afterChange << tk::taxerRows(code) + tk::detailRows(code);
    });
    listCodes(exported);
    runExport(package(), "pw");
    transfer::setStepHook({});
    QVERIFY(saved);

    QCOMPARE(Msg::shownTexts(), QStringList{closingMessage(3, package(), kept)});
    // The kept ones exactly as the other officer left them; the others gone
    // with every detail row.
    QStringList now;
    for (const QString& code : kept)
        now << tk::taxerRows(code) + tk::detailRows(code);
    QCOMPARE(now, afterChange);
    for (const QString& code : exported) {
        if (kept.contains(code, Qt::CaseInsensitive))
            continue;
        QCOMPARE(tk::taxerRows(code), QStringList());
        QCOMPARE(tk::detailRows(code), QStringList());
    }
    // The package holds all three as they were read.
    const tk::Outside o = tk::readOutside(package(), "pw");
    QVERIFY(o.ok);
    QCOMPARE(packageValues(o, "taxer.dat", "T01", "tContactTel"), QStringList{"0101234567"});
    QCOMPARE(packageValues(o, "tax.dat", "T02", "tTax").size(), 3);
    QCOMPARE(packageValues(o, "taxer.dat", "T03", "tCode").size(), 1);
}

// The other officer's save is still under way when the deletion starts: the
// deletion waits for it and then sees it, so nothing of it is deleted.
void TestExportShared::saveUnderWayWhenDeletingStays()
{
    OtherOfficer other(*m_install);
    other.waitForLocks(10000); // its commit waits while the export looks at the database
    std::thread committer;
    bool begun = false, committed = false;
    transfer::setStepHook([&](const char* step) {
        if (qstrcmp(step, "checked") != 0)
            return;
        begun = other.begin() && other.exec(newPhone().first, newPhone().second) &&
                other.exec(newPayment("T02").first, newPayment("T02").second);
        committer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            committed = other.commit();
        });
    });
    listCodes({"T01", "T02", "T03"});
    runExport(package(), "pw");
    if (committer.joinable())
        committer.join();
    transfer::setStepHook({});
    QVERIFY(begun);
    QVERIFY(committed);

    QCOMPARE(tk::rows("SELECT tContactTel FROM taxer WHERE tCode = 'T01'"), QStringList{kNewTel});
    QCOMPARE(tk::detailRows("T01").size(), 6);
    QCOMPARE(tk::taxerRows("T02").size(), 1);
    QCOMPARE(tk::rows("SELECT tTax FROM tax WHERE tCode = 'T02'").size(), 4);
    // On the file a save that holds the database longer than the export
    // waits makes the deletion give up instead, deleting nothing.
    const QStringList shown = Msg::shownTexts();
    QVERIFY(!shown.isEmpty());
    if (shown.first().contains(QStringLiteral("删除时出错")))
        QCOMPARE(tk::taxerRows("T03").size(), 1);
    else
        QCOMPARE(shown, QStringList{closingMessage(3, package(), {"T01", "T02"})});
}

// A save between two of the package's reads never gives a package whose
// payments belong to another state of the taxpayer than its own row.
void TestExportShared::changeBetweenReadsNotMixed()
{
    OtherOfficer other(*m_install);
    bool saved = false, reached = false;
    transfer::setStepHook([&](const char* step) {
        if (qstrcmp(step, "reading") != 0)
            return;
        reached = true;
        saved = other.save({newPhone(), newPayment("T01")});
    });
    listCodes({"T01", "T02"});
    runExport(package(), "pw");
    transfer::setStepHook({});
    QVERIFY(reached);

    // The package: T01 and its payments as before the save.
    const tk::Outside o = tk::readOutside(package(), "pw");
    QVERIFY(o.ok);
    QCOMPARE(packageValues(o, "taxer.dat", "T01", "tContactTel"), QStringList{"0101234567"});
    QCOMPARE(packageValues(o, "tax.dat", "T01", "tTax"), (QStringList{"10.25", "11.25"}));
    // The file lets nobody write while the package is read (the other
    // officer is told and saves again later); the server lets the save in,
    // and then the saved taxpayer stays.
    if (saved) {
        QCOMPARE(Msg::shownTexts(), QStringList{closingMessage(2, package(), {"T01"})});
        QCOMPARE(tk::rows("SELECT tContactTel FROM taxer WHERE tCode = 'T01'"), QStringList{kNewTel});
        QCOMPARE(tk::rows("SELECT tTax FROM tax WHERE tCode = 'T01'").size(), 3);
    } else {
        QCOMPARE(Msg::shownTexts(), QStringList{closingMessage(2, package(), {})});
        QCOMPARE(tk::taxerRows("T01"), QStringList());
        QCOMPARE(tk::detailRows("T01"), QStringList());
    }
    QCOMPARE(tk::taxerRows("T02"), QStringList());
}

// Many kept taxpayers: the message names the first twenty and says there are more.
void TestExportShared::manyKeptNamedShort()
{
    QStringList codes;
    tk::exec("BEGIN");
    for (int i = 1; i <= 25; ++i) {
        codes << QStringLiteral("M%1").arg(i, 2, 10, QLatin1Char('0'));
        tk::addTaxer(codes.last(), "U1", 0);
    }
    tk::exec("COMMIT");
    OtherOfficer other(*m_install);
    transfer::setStepHook([&](const char* step) {
        if (qstrcmp(step, "checked") == 0)
            QVERIFY(other.save({{QStringLiteral("UPDATE taxer SET tName = 'x' WHERE tCode LIKE 'M%'"), {}}}));
    });
    listCodes(codes + QStringList{"T01"});
    runExport(package(), "pw");
    transfer::setStepHook({});
    QCOMPARE(Msg::shownTexts(),
             QStringList{closingMessage(26, package(), codes, codes.mid(0, 20).join(QStringLiteral("、")) + "等")});
    QCOMPARE(tk::count("taxer"), 4 + 25); // T02, T03, K01, Z09 and the kept ones
}

QTEST_MAIN(TestExportShared)
#include "tst_exportshared.moc"
