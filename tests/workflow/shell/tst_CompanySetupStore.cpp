#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/CompanySetupStore.h"

#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;

namespace {
const QString kPassword = QStringLiteral("correct horse 7");
const QString kRefused = QStringLiteral("Sign in with an active administrator account.");
}

class tst_CompanySetupStore : public QObject
{
    Q_OBJECT

    QString m_hash;

    // admin (admin), exam (examiner), rev (reviewer, supervisor), both (admin, examiner).
    std::unique_ptr<WorkflowTestDatabase> seeded()
    {
        auto db = std::make_unique<WorkflowTestDatabase>();
        addUser(db->path(), "admin", "Ada Admin", m_hash, "s1", true, {"admin"});
        addUser(db->path(), "exam", "Eli Examiner", m_hash, "s2", true, {"examiner"});
        addUser(db->path(), "rev", "Rae Reviewer", m_hash, "s3", true, {"reviewer", "supervisor"});
        addUser(db->path(), "both", "Bo Both", m_hash, "s4", true, {"admin", "examiner"});
        return db;
    }

    static QString userId(const QString &path, const QString &login)
    {
        return scalar(path, "SELECT workflow_user_id FROM workflow_users WHERE login_name=?1", {login});
    }

    static QString addRevision(const QString &path, int revision, const QString &name, const QString &login)
    {
        const QString id = userId(path, login);
        const QString account =
            scalar(path, "SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=?1", {id});
        return exec(path, QStringLiteral("INSERT INTO office_company_versions(revision,company_name,"
                                         "registration_reference,email,phone,address,timezone,"
                                         "interface_language,manager_user_id,manager_account_uuid,"
                                         "saved_by_user_id,saved_by_account_uuid,saved_at) VALUES(%1,'%2',"
                                         "'REG-%1','office@office.test','+972 3 555','1 Main St','Asia/Jerusalem',"
                                         "'he',%3,'%4',%3,'%4','2026-12-1%1 10:00:00');")
                              .arg(revision)
                              .arg(name)
                              .arg(id, account));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        m_hash = WorkflowPasswordHash::hash(kPassword);
        QVERIFY(!m_hash.isEmpty());
    }

    void rights_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("afterSignIn");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("administrator") << "admin" << "" << true;
        QTest::newRow("administrator and examiner") << "both" << "" << true;
        QTest::newRow("nobody signed in") << "" << "" << false;
        QTest::newRow("examiner") << "exam" << "" << false;
        QTest::newRow("reviewer and supervisor") << "rev" << "" << false;
        QTest::newRow("administrator deactivated after sign-in")
            << "admin" << "UPDATE workflow_users SET active_flag=0 WHERE login_name='admin';" << false;
        QTest::newRow("administrator role withdrawn after sign-in")
            << "admin" << "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='admin';" << false;
        QTest::newRow("password changed elsewhere after sign-in")
            << "admin" << "UPDATE workflow_users SET password_hash='x' || password_hash WHERE login_name='admin';"
            << false;
    }

    void rights()
    {
        QFETCH(QString, login);
        QFETCH(QString, afterSignIn);
        QFETCH(bool, allowed);
        auto db = seeded();
        QVERIFY(db->isValid());
        QVERIFY(addRevision(db->path(), 1, "Harbour Office", "admin").isEmpty());
        WorkflowService service(db->path());
        if (!login.isEmpty())
            QVERIFY(service.login(login, kPassword).ok);
        if (!afterSignIn.isEmpty())
            QVERIFY(exec(db->path(), afterSignIn).isEmpty());

        CompanySetupStore store(&service);
        QString error;
        QCOMPARE(store.authorizeCompanyAdministration(error), allowed);
        QCOMPARE(error, allowed ? QString() : kRefused);
        QJsonObject setup{{"stale", 1}};
        error.clear();
        QCOMPARE(store.loadCompanySetup(setup, error), allowed);
        QCOMPARE(error, allowed ? QString() : kRefused);
        QCOMPARE(setup.value("company_name").toString(), allowed ? QString("Harbour Office") : QString());
        QVERIFY(!setup.contains("stale"));
    }

    // The setup session of an empty database would pass any role check; the store refuses it.
    void developerBypassIsRefused()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        QVERIFY(service.login(QString(), QString(), true).ok);
        QVERIFY(service.authorize("company administration", {"admin"}).ok);
        CompanySetupStore store(&service);
        QJsonObject setup;
        QString error;
        QVERIFY(!store.loadCompanySetup(setup, error));
        QCOMPARE(error, kRefused);
        QVERIFY(setup.isEmpty());
    }

    void emptyTableIsNoCompanyYet()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        QJsonObject setup;
        QString error;
        QVERIFY(store.loadCompanySetup(setup, error));
        QVERIFY(setup.isEmpty());
        QVERIFY(error.isEmpty());
    }

    void newestRevisionWithItsTwelveKeys()
    {
        auto db = seeded();
        for (int revision = 1; revision <= 3; ++revision)
            QVERIFY(addRevision(db->path(), revision, QStringLiteral("Office r%1 \u05de\u05e9\u05e8\u05d3").arg(revision),
                                revision == 2 ? "both" : "admin")
                        .isEmpty());
        WorkflowService service(db->path());
        QVERIFY(service.login("both", kPassword).ok);
        CompanySetupStore store(&service);
        QJsonObject setup;
        QString error;
        QVERIFY(store.loadCompanySetup(setup, error));
        const QString adminId = userId(db->path(), "admin");
        QCOMPARE(setup.keys().size(), 12);
        QCOMPARE(setup.value("revision").toInt(), 3);
        QVERIFY(setup.value("revision").isDouble());
        QCOMPARE(setup.value("company_name").toString(), QString::fromUtf8("Office r3 משרד"));
        QCOMPARE(setup.value("registration_reference").toString(), QString("REG-3"));
        QCOMPARE(setup.value("email").toString(), QString("office@office.test"));
        QCOMPARE(setup.value("phone").toString(), QString("+972 3 555"));
        QCOMPARE(setup.value("address").toString(), QString("1 Main St"));
        QCOMPARE(setup.value("timezone").toString(), QString("Asia/Jerusalem"));
        QCOMPARE(setup.value("interface_language").toString(), QString("he"));
        QCOMPARE(setup.value("manager_user_id").toInt(), adminId.toInt());
        QVERIFY(setup.value("manager_user_id").isDouble());
        QCOMPARE(setup.value("manager_account_uuid").toString().size(), 32);
        QCOMPARE(setup.value("saved_by_user_id").toInt(), adminId.toInt());
        QCOMPARE(setup.value("saved_at").toString(), QString("2026-12-13 10:00:00"));
        // Reading appends nothing and changes nothing.
        QCOMPARE(scalar(db->path(), "SELECT COUNT(*) FROM office_company_versions"), QString("3"));
    }

    // A revision another program adds between two reads is seen by the second: the store keeps
    // no copy.
    void secondWriterIsSeen()
    {
        auto db = seeded();
        QVERIFY(addRevision(db->path(), 1, "First", "admin").isEmpty());
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        QJsonObject setup;
        QString error;
        QVERIFY(store.loadCompanySetup(setup, error));
        QCOMPARE(setup.value("revision").toInt(), 1);
        QVERIFY(addRevision(db->path(), 2, "Second", "admin").isEmpty());
        QVERIFY(store.loadCompanySetup(setup, error));
        QCOMPARE(setup.value("company_name").toString(), QString("Second"));
    }

    void storageFailures_data()
    {
        QTest::addColumn<QString>("sabotage");
        QTest::addColumn<QString>("message");
        QTest::newRow("table missing") << "DROP TABLE office_company_versions;"
                                       << "Company setup storage is unavailable.";
        // A view that compiles but fails while it is read.
        QTest::newRow("read fails")
            << "DROP TABLE office_company_versions; CREATE VIEW office_company_versions AS SELECT "
               "abs(-9223372036854775808) AS revision,'' AS company_name,'' AS registration_reference,"
               "'' AS email,'' AS phone,'' AS address,'' AS timezone,'' AS interface_language,"
               "0 AS manager_user_id,'' AS manager_account_uuid,0 AS saved_by_user_id,'' AS saved_at;"
            << "Cannot load company setup.";
    }

    void storageFailures()
    {
        QFETCH(QString, sabotage);
        QFETCH(QString, message);
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        QVERIFY(exec(db->path(), sabotage).isEmpty());
        CompanySetupStore store(&service);
        QJsonObject setup{{"stale", true}};
        QString error;
        QVERIFY(!store.loadCompanySetup(setup, error));
        QCOMPARE(error, message);
        QVERIFY(setup.isEmpty());
    }

    void prepareGivesAnOwningHandleOrNull()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        CompanySetupStore store(&service);
        QVERIFY(store.prepare("SELECT COUNT(*) FROM office_company_versions;") != nullptr);
        QVERIFY(store.prepare("SELECT nonsense FROM nowhere;") == nullptr);
        QVERIFY(store.prepare(QByteArray()) == nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_CompanySetupStore)
#include "tst_CompanySetupStore.moc"
