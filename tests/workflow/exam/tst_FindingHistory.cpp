// The finding history read and its texts over the scripted exam: the revisions the database
// preserves (checked with the sqlite3 shell), the retention triggers, the access gate and the
// binding of the exam to its incident.
#include "ExamFixture.h"
#include "ExamTestSupport.h"
#include "ServiceTestSupport.h"
#include "workflow/exam/FindingHistory.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../repositories/WorkflowTestDatabase.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

using namespace ExamTestSupport;

namespace {
// The history texts put stored names, account ids and person ids between these left-to-right
// isolate marks, so expected strings must contain them although they are invisible when printed.
const QChar kLriFindingHistory(0x2066);
const QChar kPdiFindingHistory(0x2069);
}

// Seeds the exam database once and gives each test its own copy with the examiner signed in, so a
// test may save revisions, add users or lock the file without affecting the next one.
class tst_FindingHistory : public QObject
{
    Q_OBJECT

    std::unique_ptr<ExamFixture::SeededCopies> m_seeded;
    // Declared before the service on purpose of lifetime: members are destroyed in reverse order,
    // so the service goes before the directory holding its database file.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<WorkflowService> m_service;
    ExamFixture::Exam m_exam;

    QString path() const { return m_path; }

private slots:
    // Runs once before the tests. A failure here makes Qt Test skip the test functions, so a
    // broken seed shows up as one setup error instead of many misleading ones.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        ExamFixture::Options options;
        options.rowsPerChart = 300;
        options.withRuns = false;
        m_seeded = std::make_unique<ExamFixture::SeededCopies>(options);
        QCOMPARE(m_seeded->error(), QString());
    }

    // Runs before each test function. The old service is dropped first because assigning a new
    // QTemporaryDir deletes the previous directory together with the database file the service was
    // using.
    void init()
    {
        m_service.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_seeded->copy(*m_dir);
        QVERIFY(!m_path.isEmpty());
        m_service = std::make_unique<WorkflowService>(m_path);
        m_exam = m_seeded->exam();
        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kExaminer));
    }

    // Same order as in init: the service ends before its directory is removed, since an open file
    // can block the removal on some platforms.
    void cleanup()
    {
        m_service.reset();
        m_dir.reset();
    }

    // Reopening a finalized finding means saving it with an empty finalized_at. That must add
    // revision 3 and leave revision 2 finalized, not rewrite it.
    void reopenedFindingKeepsEveryRevision()
    {
        FindingRecord finding;
        QVERIFY(m_service->getLatestFinding(m_exam.examId, finding).ok);
        QCOMPARE(finding.revision, 2);
        finding.finalized_at.clear();
        QVERIFY(m_service->saveFinding(finding).ok);

        const QString id = QString::number(m_exam.findingId);
        // Read with the shell, so the stored rows are checked independently of the service. Each
        // line is the revision and whether it is finalized: draft 1 gives 1|0, finalized 2 gives
        // 2|1, reopened 3 gives 3|0.
        QCOMPARE(sqliteShell(path(), "SELECT revision, finalized_at<>'' FROM finding_versions WHERE finding_id=" + id
                                         + " ORDER BY revision"),
                 QStringLiteral("1|0\n2|1\n3|0"));

        QJsonArray rows;
        QVERIFY(loadFindingHistory(m_service.get(), m_exam.incidentId, m_exam.examId, rows));
        QCOMPARE(rows.size(), 3);
        // The history comes newest first: index 0 holds revision 3 and the last index holds
        // revision 1.
        QCOMPARE(rows.at(0).toObject().value("revision").toInt(), 3);
        QCOMPARE(rows.at(2).toObject().value("revision").toInt(), 1);
        const QString listed = findingHistoryListText(rows.at(0).toObject());
        QVERIFY2(listed.startsWith(QStringLiteral("Finding %1 revision 3 | ").arg(m_exam.findingId) + kLriFindingHistory), qPrintable(listed));
        QVERIFY(listed.endsWith(kPdiFindingHistory));
        // Numbers stay numbers, texts stay texts.
        QVERIFY(rows.at(0).toObject().value("finding_id").isDouble());
        QVERIFY(rows.at(0).toObject().value("final_result").isString());

        // The finalized revision stays as it was issued.
        QString error;
        // These statements bypass the service, so the refusal has to come from the database
        // itself. The trigger's message arrives through the error argument.
        sqliteShell(path(), "UPDATE finding_versions SET final_result='x' WHERE finding_id=" + id, &error);
        QVERIFY2(error.contains(QStringLiteral("Finding versions are immutable")), qPrintable(error));
        sqliteShell(path(), "DELETE FROM findings", &error);
        QVERIFY2(error.contains(QStringLiteral("Finding is retained")), qPrintable(error));
        // An error message alone would not prove the row survived. The result must still be the
        // seeded one rather than 'x', and the finalization time must be unchanged.
        QCOMPARE(sqliteShell(path(), "SELECT final_result || '|' || finalized_at FROM finding_versions WHERE finding_id="
                                         + id + " AND revision=2"),
                 QStringLiteral("no_significant_response_pattern|2026-12-14 11:00:00"));
    }

    void detailsShowTheFrozenIdentity()
    {
        QJsonArray rows;
        QVERIFY(loadFindingHistory(m_service.get(), m_exam.incidentId, m_exam.examId, rows));
        QCOMPARE(rows.size(), 2);
        const QJsonObject latest = rows.at(0).toObject();
        // The account id is looked up in the copy, because the expected text has to name the
        // account that belongs to the seeded examiner.
        const QString account = sqliteShell(
            path(), QStringLiteral("SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=%1")
                        .arg(m_exam.examinerUserId));
        QVERIFY(!account.isEmpty());
        const QString expected =
            QStringLiteral("Finding %1 revision 2\n").arg(m_exam.findingId)
            + QStringLiteral("Declared profile revisions — assigned examiner: 0; save author: 0. Zero means not "
                             "preserved; credentials are not verified.\n")
            + QStringLiteral("Saved by: ") + kLriFindingHistory + "Erin Examiner" + kPdiFindingHistory + " | Account: " + kLriFindingHistory + account + kPdiFindingHistory
            + QStringLiteral("\nFrozen examiner: ") + kLriFindingHistory + "Erin Examiner" + kPdiFindingHistory + "\nAccount: " + kLriFindingHistory + account
            + kPdiFindingHistory + "\nPerson " + kLriFindingHistory + "5b0c7a3e-2f41-4d6a-9f3b-0e8c1d2a4b6f" + kPdiFindingHistory + " revision 1";
        QCOMPARE(frozenIdentityText(latest), expected);
        // The details text is the identity text, a blank line and then the finding's content, so a
        // change to the identity wording alters both functions' results.
        QCOMPARE(findingHistoryDetailsText(latest),
                 expected
                     + QStringLiteral("\n\nFinal result: no_significant_response_pattern\nConfidence: moderate\n\n"
                                      "Limitations\nMovement on chart 3.\n\nRecommendations\nNo further testing."));
    }

    void identityTextCoversOlderRows_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("expected");
        // A null assigned_profile_revision and an absent author_profile_revision both read as 0,
        // and a null account gives the unattributed wording instead of a guessed author.
        QTest::newRow("legacy save, no identity, null profiles")
            << QJsonObject{{"finding_id", 4}, {"revision", 1}, {"saved_by_account_uuid", QJsonValue::Null},
                           {"assigned_profile_revision", QJsonValue::Null}}
            << QStringLiteral("Finding 4 revision 1\nDeclared profile revisions — assigned examiner: 0; save author: 0. "
                              "Zero means not preserved; credentials are not verified.\nLegacy or unattributed save; "
                              "author not inferred.\nNo frozen exam identity was recorded for this version.");
        // A number stored as the text "7" is not converted: the finding id becomes 0. An empty
        // account id is treated like a null one.
        QTest::newRow("declared profiles, text where a number belongs")
            << QJsonObject{{"finding_id", "7"}, {"revision", 2}, {"assigned_profile_revision", 3},
                           {"author_profile_revision", 5}, {"saved_by_account_uuid", ""}}
            << QStringLiteral("Finding 0 revision 2\nDeclared profile revisions — assigned examiner: 3; save author: 5. "
                              "Zero means not preserved; credentials are not verified.\nLegacy or unattributed save; "
                              "author not inferred.\nNo frozen exam identity was recorded for this version.");
        // JSON numbers are doubles, so a value may lie outside the signed 64-bit range of about
        // ±9.22e18. 2.9e86, -1e19 and 1e300 become 0, while 9.0e18 still fits and is printed in
        // full.
        QTest::newRow("numbers no 64-bit id can hold")
            << QJsonObject{{"finding_id", 2.9e86}, {"revision", -1e19}, {"assigned_profile_revision", 9.0e18},
                           {"author_profile_revision", 1e300}}
            << QStringLiteral("Finding 0 revision 0\nDeclared profile revisions — assigned examiner: 9000000000000000000; "
                              "save author: 0. Zero means not preserved; credentials are not verified.\nLegacy or "
                              "unattributed save; author not inferred.\nNo frozen exam identity was recorded for this "
                              "version.");
    }
    void identityTextCoversOlderRows()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, expected);
        QCOMPARE(frozenIdentityText(row), expected);
    }

    void refusesWithoutAccess_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("incidentShift");
        QTest::addColumn<int>("examShift");
        QTest::newRow("signed out") << "none" << 0 << 0;
        QTest::newRow("user without a findings role") << "clerk" << 0 << 0;
        QTest::newRow("account changed behind the session") << "changed" << 0 << 0;
        QTest::newRow("incident id 0") << "exa" << -1 << 0;
        QTest::newRow("exam id 0") << "exa" << 0 << -1;
    }
    // Each row changes one condition of the otherwise working setup from init. A shift of -1
    // replaces that id with 0, and a shift of 0 keeps the real one.
    void refusesWithoutAccess()
    {
        QFETCH(QString, who);
        QFETCH(int, incidentShift);
        QFETCH(int, examShift);
        if (who == QLatin1String("none")) {
            (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        } else if (who == QLatin1String("clerk")) {
            QVERIFY(ServiceTestSupport::addUser(path(), "clerk", "Cal Clerk",
                                                WorkflowPasswordHash::hash(ExamFixture::kPassword), "s", true, {}));
            // The clerk's sign-in has to succeed, so that the refusal below is about what this
            // account may read and not about a missing session.
            QVERIFY(ExamFixture::signIn(*m_service, "clerk"));
        } else if (who == QLatin1String("changed")) {
            // The hash is changed directly in the database while the examiner's session is open.
            // The session was valid when init started it, and the read must still be refused now.
            QCOMPARE(execBound(path(), "UPDATE workflow_users SET password_hash=?1 WHERE login_name='exa'",
                               {WorkflowPasswordHash::hash(QStringLiteral("another one 2"))}),
                     QString());
        }
        const int incident = incidentShift < 0 ? 0 : m_exam.incidentId;
        const int exam = examShift < 0 ? 0 : m_exam.examId;
        // Starts with one element so that the final isEmpty check proves the refused call cleared
        // the array, not merely that it left an empty one alone.
        QJsonArray rows{QJsonValue(1)};
        QVERIFY(!loadFindingHistory(m_service.get(), incident, exam, rows));
        QVERIFY(rows.isEmpty());
    }

    void developerBypassIsRefused()
    {
        // A setup database: no credentialed user, so the bypass session starts.
        WorkflowTestDatabase setup;
        WorkflowService service(setup.path());
        QVERIFY(service.login(QString(), QString(), true).ok);
        WorkflowSession session;
        QVERIFY(service.currentSession(session).ok);
        // Confirms that a bypass session is really active; otherwise the refusal below could come
        // from having no session at all.
        QVERIFY(session.developerBypass);
        QJsonArray rows;
        QVERIFY(!loadFindingHistory(&service, 1, 1, rows));
    }

    // A mismatched incident and exam is not a refusal: the call returns true with no rows. A null
    // service returns false, so callers have to look at the return value as well as at the array.
    void anotherIncidentsExamYieldsNoRows()
    {
        QJsonArray rows;
        QVERIFY(loadFindingHistory(m_service.get(), m_exam.incidentId + 1, m_exam.examId, rows));
        QVERIFY(rows.isEmpty());
        QVERIFY(!loadFindingHistory(nullptr, m_exam.incidentId, m_exam.examId, rows));
    }

    void readsBesideAWritingProcess()
    {
        // Another program holds the write lock: the read still sees the committed versions.
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(path().toUtf8().constData(), &other), SQLITE_OK);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so
        // the lock is held when the history is read.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        QJsonArray rows;
        // The result is kept and checked after the rollback and close, because a failing QVERIFY
        // here would return with the other connection still open and holding its lock.
        const bool read = loadFindingHistory(m_service.get(), m_exam.incidentId, m_exam.examId, rows);
        sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QVERIFY(read);
        QCOMPARE(rows.size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_FindingHistory)
#include "tst_FindingHistory.moc"
