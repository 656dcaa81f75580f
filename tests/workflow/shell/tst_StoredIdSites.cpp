/*
 * Runs five kinds of save against a fresh database per test and checks how they behave when a
 * table has run out of ids. Everything goes through runSite(), which picks a save by its site name
 * and numbers each run so that its data differs from the last. The tests dump the database after
 * planting a high id, attempt the save, and compare the dump again, so even a partial write would
 * show. The planted ids are then undone before the next step.
 */
#include "CompanySetupTestSupport.h"
#include "ServiceTestSupport.h"
#include "SqliteTestSupport.h"
#include "StoredIdPlanting.h"
#include "WorkflowTestDatabase.h"

#include "platform/StoredId.h"
#include "workflow/repositories/ExamPlanRepository.h"
#include "workflow/repositories/IncidentRepository.h"
#include "workflow/repositories/WorkflowAutosaveRepository.h"
#include "workflow/repositories/WorkflowUserRepository.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/CompanySetupStore.h"

#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>

using namespace ServiceTestSupport;

namespace {
// Hashed once in initTestCase() and typed in again by the login in init(), so both must use the
// same text.
const QString kStoredIdSitesPassword = QStringLiteral("correct horse 7");
}

// The office's own insert sites, each with the next id of every table it writes past the last
// id the program stores: the save is refused, says why, leaves the file as it was, and the file
// still passes the backup check; nothing planted, the same save goes through.
class tst_StoredIdSites : public QObject
{
    Q_OBJECT

    QString m_hash;
    // Declared before the service so that it is destroyed after it: members go in reverse order,
    // and the service works on this database's path.
    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    int m_adminId = 0;
    int m_planId = 0;
    // Counts saves within one test, refused ones included; init() sets it back to 0.
    int m_run = 0;

    QString path() const { return m_db->path(); }

    // One save of the site; error holds what the user would read.
    bool runSite(const QString &site, QString &error)
    {
        ++m_run;
        const QString n = QString::number(m_run);
        if (site == QLatin1String("company setup")) {
            CompanySetupStore store(m_service.get());
            const QJsonObject values =
                CompanySetupTestSupport::companyValues(m_adminId, QStringLiteral("Harbour Office ") + n);
            // Read afresh on each call, since an earlier save may have raised it. With no versions
            // stored MAX gives NULL, which COALESCE turns into 0.
            const qint64 revision = scalar(path(), "SELECT COALESCE(MAX(revision),0) FROM office_company_versions").toLongLong();
            return store.saveCompanySetup(values, revision, error);
        }
        if (site == QLatin1String("new user with roles")) {
            WorkflowUserRecord user;
            user.display_name = QStringLiteral("User ") + n;
            user.login_name = QStringLiteral("user") + n;
            return WorkflowUserRepository(path()).save(user, {QStringLiteral("examiner"), QStringLiteral("reviewer")}, error);
        }
        if (site == QLatin1String("roles of a user")) {
            WorkflowUserRepository users(path());
            WorkflowUserRecord user;
            if (!users.get(m_adminId, user, error))
                return false;
            // The second role alternates: run 1 asks for examiner, run 2 for reviewer, run 3 for
            // examiner again. Two saves in a row therefore never ask for the same set.
            return users.save(user, {QStringLiteral("admin"), m_run % 2 ? QStringLiteral("examiner") : QStringLiteral("reviewer")},
                              error);
        }
        if (site == QLatin1String("exam plan steps")) {
            QVector<ExamPlanStepRecord> steps;
            for (int sequence = 1; sequence <= 2; ++sequence)
                appendPendingPlanStep(steps, sequence, QStringLiteral("review"), QStringLiteral("Step %1").arg(sequence),
                                      QStringLiteral("Run %1").arg(n), true, false, QStringLiteral("note"));
            return ExamPlanRepository(path()).replaceSteps(m_planId, steps, error);
        }
        if (site == QLatin1String("autosave")) {
            WorkflowAutosaveRecord autosave;
            autosave.incident_id = 1;
            autosave.entity_name = QStringLiteral("incidents");
            // The run number as entity id makes each save name a different entity, so the upsert
            // is not aimed at the row of an earlier run.
            autosave.entity_id = m_run;
            autosave.autosave_text = QStringLiteral("Draft ") + n;
            return WorkflowAutosaveRepository(path()).upsert(autosave, error);
        }
        // A misspelt site name also returns false, but its text differs from
        // StoredId::doesNotFitText(), so the tests cannot take it for a refusal.
        error = QStringLiteral("no such site");
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        m_hash = quickHash(kStoredIdSitesPassword);
        QVERIFY(!m_hash.isEmpty());
    }

    void init()
    {
        // The old service goes before the database it was built on is replaced. The rest also
        // depends on order: the user must exist before the login, and the plan takes the
        // incident's id, which is read after the insert.
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        m_run = 0;
        m_adminId = addUser(path(), "admin", "Ada Admin", m_hash, "s1", true, {"admin"});
        QVERIFY(m_adminId > 0);
        m_service = std::make_unique<WorkflowService>(path());
        QVERIFY(m_service->login(QStringLiteral("admin"), kStoredIdSitesPassword).ok);
        IncidentRecord incident;
        incident.case_number = QStringLiteral("C-1");
        incident.incident_title = QStringLiteral("Harbour theft");
        incident.incident_type = QStringLiteral("theft");
        incident.allegation_summary = QStringLiteral("Summary");
        QString error;
        QVERIFY2(IncidentRepository(path()).insert(incident, error), qPrintable(error));
        ExamPlanRecord plan;
        plan.incident_id = incident.incident_id;
        plan.plan_status = QStringLiteral("draft");
        plan.strategy_type = QStringLiteral("standard");
        QVERIFY2(ExamPlanRepository(path()).insertPlan(plan, error), qPrintable(error));
        // Kept for the exam plan steps site, which replaces the steps of this one plan.
        m_planId = plan.exam_plan_id;
    }

    void cleanup() { m_service.reset(); }

    // The office as a user found it: the audit counter one below the last id, which the backup
    // check accepts. A Company Setup save used to store audit id 2147483647, after which every
    // backup was refused.
    void companySetupOneBelowTheTopKeepsTheBackupGood()
    {
        // sqlite_sequence has no unique key on name, so deleting first leaves exactly one row
        // whether or not the table had a counter. SQLite hands out the counter plus one, so the
        // next audit row would get 2147483647.
        QCOMPARE(exec(path(), "DELETE FROM sqlite_sequence WHERE name='audit_log'; "
                              "INSERT INTO sqlite_sequence(name, seq) VALUES ('audit_log', 2147483646);"),
                 QString());
        QCOMPARE(StoredIdPlanting::backupCheck(path()), QString());
        // Taken after the counter is changed, so the comparison below covers what the save did and
        // not the setup.
        const QString dump = cliDump(path());
        QString error;
        QVERIFY(!runSite(QStringLiteral("company setup"), error));
        QCOMPARE(error, StoredId::doesNotFitText());
        QCOMPARE(cliDump(path()), dump);
        QCOMPARE(StoredIdPlanting::backupCheck(path()), QString());
    }

    // The second column names tables that must turn up among those planted. The test finds the
    // tables by measuring, so it may cover more than are listed here.
    void everyInsertStopsAtTheTop_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("company setup") << "company setup" << QStringList{"audit_log"};
        QTest::newRow("new user with roles")
            << "new user with roles" << QStringList{"workflow_user_roles", "workflow_users"};
        QTest::newRow("roles of a user") << "roles of a user" << QStringList{"workflow_user_roles"};
        QTest::newRow("exam plan steps") << "exam plan steps" << QStringList{"exam_plan_steps"};
        QTest::newRow("autosave") << "autosave" << QStringList{"workflow_autosaves"};
    }

    void everyInsertStopsAtTheTop()
    {
        QFETCH(QString, site);
        QFETCH(QStringList, written);
        // Twice as it is, to learn what each save inserts (a first save may insert what later
        // ones update).
        QString error;
        QVERIFY2(runSite(site, error), qPrintable(error));
        // The snapshot sits between the two saves, so the comparison after the second shows which
        // tables a repeated save adds to.
        const QMap<QString, QString> before = StoredIdPlanting::tops(path());
        QVERIFY2(runSite(site, error), qPrintable(error));
        const QStringList tables = StoredIdPlanting::touched(before, StoredIdPlanting::tops(path()));
        QStringList planted;
        for (const QString &table : tables) {
            QString undo;
            // A false return with no error text skips the table; one with text fails the test.
            if (!StoredIdPlanting::plant(path(), table, undo, error)) {
                QVERIFY2(error.isEmpty(), qPrintable(table + QStringLiteral(": ") + error));
                continue;
            }
            planted << table;
            const QString dump = cliDump(path());
            // Cleared so that the message checked below has to come from this save.
            error.clear();
            QVERIFY2(!runSite(site, error), qPrintable(table));
            // Compared by its ending, which leaves room for a site to put its own words in front.
            QVERIFY2(error.endsWith(StoredId::doesNotFitText()), qPrintable(table + QStringLiteral(": ") + error));
            QCOMPARE(cliDump(path()), dump);
            QCOMPARE(StoredIdPlanting::backupCheck(path()), QString());
            // Undone before the next table is planted, so a refusal in this loop is down to one
            // table alone.
            QCOMPARE(StoredIdPlanting::unplant(path(), undo), QString());
        }
        // Keeps the loop above from passing with nothing tested. For "new user with roles", both
        // workflow_users and workflow_user_roles must have been planted.
        for (const QString &table : qAsConst(written))
            QVERIFY2(planted.contains(table), qPrintable(table + QStringLiteral(" not planted: ") + planted.join(',')));
        // Every table at once, then none.
        QStringList undos;
        for (const QString &table : qAsConst(planted)) {
            QString undo;
            QVERIFY(StoredIdPlanting::plant(path(), table, undo, error));
            // Prepending reverses the order: tables planted as A then B are undone as B then A, so
            // each undo meets the state its own planting left.
            undos.prepend(undo);
        }
        const QString dump = cliDump(path());
        QVERIFY(!runSite(site, error));
        QVERIFY2(error.endsWith(StoredId::doesNotFitText()), qPrintable(error));
        QCOMPARE(cliDump(path()), dump);
        for (const QString &undo : qAsConst(undos))
            QCOMPARE(StoredIdPlanting::unplant(path(), undo), QString());
        // Success here shows that the planted ids caused the refusals and that the refused saves
        // left nothing behind to block a later one.
        QVERIFY2(runSite(site, error), qPrintable(error));
    }
};

// These tests use no fonts or windows, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(tst_StoredIdSites)
#include "tst_StoredIdSites.moc"
