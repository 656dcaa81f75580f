/*
 * Tests how the machine and the reviewed exam summary are saved and read, running most cases for
 * both layers through one "reviewed" flag. A save keeps one summary row per exam; when
 * analytics_json carries an input_manifest, it also adds a receipt for that run in the same
 * transaction. A manifest is built valid, optionally spoiled in one point, wrapped into JSON and
 * placed in a summary record. The tests then check that a refused manifest, a repeated run or a
 * failing database leaves the file as it was, also when the save is nested in a caller's
 * transaction.
 */
#include "app/SqliteConnection.h"
#include "AnalyticsFixture.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "workflow/repositories/ExamAnalyticsRepository.h"
#include "workflow/repositories/IssueAnalyticsRepository.h"
#include "workflow/repositories/ReviewedExamAnalyticsRepository.h"

#include <sqlite3.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QtTest>

namespace {

// Drops the braces because the manifest check refuses them and the receipt table wants exactly 36
// characters: 32 hex digits and 4 hyphens.
QString newRunUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Builds a manifest that is accepted as it stands, for the given exam, layer and run. The refusal
// tests depend on this: they change one field, so the refusal can have no other cause. The four
// flags have to be present as the boolean false, and the three digests are lower-case hex of 64
// characters.
QJsonObject manifest(int examId, const QString &layer, const QString &runUuid)
{
    QJsonObject m;
    m.insert(QStringLiteral("contract"), QStringLiteral("native-decoded-analysis-input-1"));
    m.insert(QStringLiteral("layer"), layer);
    m.insert(QStringLiteral("exam_id"), examId);
    m.insert(QStringLiteral("run_uuid"), runUuid);
    m.insert(QStringLiteral("algorithm_validated"), false);
    m.insert(QStringLiteral("original_wire_verified"), false);
    m.insert(QStringLiteral("full_reproduction_manifest"), false);
    m.insert(QStringLiteral("whole_run_atomic"), false);
    m.insert(QStringLiteral("source"), QStringLiteral("decoded_sqlite_rows_in_consumed_order"));
    m.insert(QStringLiteral("raw_sha256"), hexDigest('a'));
    m.insert(QStringLiteral("heart_sha256"), hexDigest('b'));
    m.insert(QStringLiteral("resolved_events_sha256"), hexDigest('c'));
    m.insert(QStringLiteral("legacy_session_id"), 12);
    return m;
}

// Takes a JSON value and not an object, so that a manifest of the wrong type can be wrapped too.
// The "questions" entry shows that other keys beside the manifest do no harm.
QString withManifest(const QJsonValue &inputManifest)
{
    QJsonObject top;
    top.insert(QStringLiteral("input_manifest"), inputManifest);
    top.insert(QStringLiteral("questions"), 3);
    return QString::fromUtf8(QJsonDocument(top).toJson(QJsonDocument::Compact));
}

// Gives the text fields distinct values, so that a save or read which mixes up two columns fails a
// comparison. With the default empty JSON there is no manifest, and the save writes no receipt.
ExamAnalyticsRecord summary(int examId, const QString &analyticsJson = QString(),
                            const QString &status = QStringLiteral("complete"))
{
    ExamAnalyticsRecord r;
    r.exam_id = examId;
    r.analytics_status = status;
    r.physiological_summary = QStringLiteral("physio");
    r.data_quality_summary = QStringLiteral("quality");
    r.procedural_quality_summary = QStringLiteral("procedure");
    r.machine_interpretation = QStringLiteral("interpretation");
    r.confidence_level = QStringLiteral("moderate");
    r.limitations_text = QStringLiteral("limits");
    r.governance_snapshot = QStringLiteral("{\"g\":1}");
    r.analytics_json = analyticsJson;
    return r;
}

QString layerName(bool reviewed)
{
    return reviewed ? QStringLiteral("reviewed") : QStringLiteral("machine");
}

QString summaryTable(bool reviewed)
{
    return reviewed ? QStringLiteral("reviewed_exam_analytics") : QStringLiteral("exam_analytics");
}

// Chooses the repository for the layer and creates it on the borrowed connection for this one
// call. An open transaction belongs to the connection, so it carries on after the repository is
// gone.
bool saveSummary(bool reviewed, SqliteConnection &connection, const ExamAnalyticsRecord &record,
                 QString &error)
{
    if (reviewed) {
        ReviewedExamAnalyticsRepository repo(connection);
        return repo.saveSummary(record, error);
    }
    ExamAnalyticsRepository repo(connection);
    return repo.saveSummary(record, error);
}

// Counterpart of saveSummary for reading. True means that the lookup worked, not that a row was
// found: an exam without a summary also gives true, with exam_analytics_id 0.
bool getSummary(bool reviewed, SqliteConnection &connection, int examId,
                ExamAnalyticsRecord &record, QString &error)
{
    if (reviewed) {
        ReviewedExamAnalyticsRepository repo(connection);
        return repo.get(examId, record, error);
    }
    ExamAnalyticsRepository repo(connection);
    return repo.get(examId, record, error);
}

// The same text covers a bad manifest and a run that already has its receipt; just the layer name
// differs.
QString receiptFailure(bool reviewed)
{
    return QStringLiteral("Failed to retain %1 analysis input receipt; summary save rolled back.")
        .arg(layerName(reviewed));
}

// The manifest of a run of the exam with one thing wrong.
QJsonValue changedManifest(int examId, bool reviewed, const QString &change)
{
    // A fresh run id rules out that the save is refused merely because the run already has a
    // receipt.
    const QString run = newRunUuid();
    // Examples of the finer cases: "whole_run_atomic true" is cut at the space and sets that flag
    // to true. The digest with a newline has 65 characters, yet a regular expression ending in $
    // would let it through. The other exam is 2, which differs from the exams 1 and 3 that the
    // tests save.
    QJsonObject m = manifest(examId, layerName(reviewed), run);
    // The names must match those listed in refusedManifestRollsTheSaveBack_data. A name without a
    // branch leaves the manifest valid, and the test then fails because the save succeeds.
    if (change == QLatin1String("contract"))
        m.insert(QStringLiteral("contract"), QStringLiteral("native-decoded-analysis-input-2"));
    else if (change == QLatin1String("contract missing"))
        m.remove(QStringLiteral("contract"));
    else if (change == QLatin1String("other layer"))
        m.insert(QStringLiteral("layer"), layerName(!reviewed));
    else if (change == QLatin1String("other exam"))
        m.insert(QStringLiteral("exam_id"), 2);
    else if (change == QLatin1String("exam as text"))
        m.insert(QStringLiteral("exam_id"), QStringLiteral("1"));
    else if (change == QLatin1String("run not a uuid"))
        m.insert(QStringLiteral("run_uuid"), QStringLiteral("run-0001"));
    else if (change == QLatin1String("null run"))
        m.insert(QStringLiteral("run_uuid"), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    else if (change == QLatin1String("run in braces"))
        m.insert(QStringLiteral("run_uuid"), QLatin1Char('{') + run + QLatin1Char('}'));
    else if (change.endsWith(QLatin1String(" true")))
        m.insert(change.section(QLatin1Char(' '), 0, 0), true);
    else if (change == QLatin1String("whole_run_atomic missing"))
        m.remove(QStringLiteral("whole_run_atomic"));
    else if (change == QLatin1String("algorithm_validated as text"))
        m.insert(QStringLiteral("algorithm_validated"), QStringLiteral("false"));
    else if (change == QLatin1String("original_wire_verified as zero"))
        m.insert(QStringLiteral("original_wire_verified"), 0);
    else if (change == QLatin1String("source"))
        m.insert(QStringLiteral("source"), QStringLiteral("decoded_sqlite_rows"));
    else if (change == QLatin1String("raw upper case"))
        m.insert(QStringLiteral("raw_sha256"), QString(64, QLatin1Char('A')));
    else if (change == QLatin1String("heart short"))
        m.insert(QStringLiteral("heart_sha256"), QString(63, QLatin1Char('b')));
    else if (change == QLatin1String("resolved with newline"))
        m.insert(QStringLiteral("resolved_events_sha256"), hexDigest('c') + QLatin1Char('\n'));
    else if (change == QLatin1String("raw as number"))
        m.insert(QStringLiteral("raw_sha256"), 12345);
    // For this one name the run id string takes the place of the whole object. The input_manifest
    // key is present all the same, so the save must refuse it and not treat it as a summary
    // without a manifest.
    return change == QLatin1String("manifest not an object") ? QJsonValue(run) : QJsonValue(m);
}

// Has to be called before other columns are added, because the rows stream the layer flag first.
// The column name must stay the one that QFETCH reads.
void addLayerColumn()
{
    QTest::addColumn<bool>("reviewed");
}

// SQLite calls this hook just before a commit, and a non-zero result turns the commit into a
// rollback.
int commitRefused(void *)
{
    return 1;
}

}

// The tests leave nothing behind for one another: those that use a database create their own, so
// one can be run alone.
class tst_ExamAnalyticsRepositories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void getWithoutSummary_data()
    {
        addLayerColumn();
        QTest::newRow("machine") << false;
        QTest::newRow("reviewed") << true;
    }

    void getWithoutSummary()
    {
        QFETCH(bool, reviewed);
        WorkflowTestDatabase db;
        ForeignKeyConnection connection(db.path(), false);
        // The record goes in filled, with exam 5 and id 8, to show that a lookup without a result
        // clears it.
        ExamAnalyticsRecord out = summary(5);
        out.exam_analytics_id = 8;
        QString error = QStringLiteral("untouched");
        // No summary is a normal answer: the call succeeds and does not touch the error string.
        QVERIFY(getSummary(reviewed, connection, 3, out, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        // Nothing of the record reads as stored: no exam id filled in for the one asked.
        QCOMPARE(out.exam_id, 0);
        QCOMPARE(out.exam_analytics_id, 0);
        QVERIFY(out.analytics_status.isEmpty());
        QVERIFY(out.physiological_summary.isEmpty());
    }

    void saveInsertsThenUpdatesInPlace_data()
    {
        addLayerColumn();
        QTest::newRow("machine") << false;
        QTest::newRow("reviewed") << true;
    }

    void saveInsertsThenUpdatesInPlace()
    {
        QFETCH(bool, reviewed);
        WorkflowTestDatabase db;
        // Adds the parent rows that the foreign keys ask for and returns an error text, empty on
        // success. Without them a save ends like the unknown exam case in saveFailures.
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        const QString table = summaryTable(reviewed);
        QString error = QStringLiteral("stale");
        {
            // The workflow service's shape: a repository on the path, with its own connection.
            const ExamAnalyticsRecord first = summary(2);
            if (reviewed) {
                ReviewedExamAnalyticsRepository repo(db.path());
                QVERIFY2(repo.saveSummary(first, error), qPrintable(error));
            } else {
                ExamAnalyticsRepository repo(db.path());
                QVERIFY2(repo.saveSummary(first, error), qPrintable(error));
            }
            // Unlike a successful get, a successful save clears the error string.
            QCOMPARE(error, QString());
            // The record is const, so the save cannot hand back the new row id. Callers who need
            // it have to read the summary again.
            QCOMPARE(first.exam_analytics_id, 0);
        }
        ForeignKeyConnection connection(db.path(), false);
        ExamAnalyticsRecord stored;
        QVERIFY(getSummary(reviewed, connection, 2, stored, error));
        QVERIFY(stored.exam_analytics_id > 0);
        QCOMPARE(stored.exam_id, 2);
        QCOMPARE(stored.analytics_status, QStringLiteral("complete"));
        QCOMPARE(stored.physiological_summary, QStringLiteral("physio"));
        QCOMPARE(stored.data_quality_summary, QStringLiteral("quality"));
        QCOMPARE(stored.procedural_quality_summary, QStringLiteral("procedure"));
        QCOMPARE(stored.machine_interpretation, QStringLiteral("interpretation"));
        QCOMPARE(stored.confidence_level, QStringLiteral("moderate"));
        QCOMPARE(stored.limitations_text, QStringLiteral("limits"));
        QCOMPARE(stored.governance_snapshot, QStringLiteral("{\"g\":1}"));
        QCOMPARE(stored.analytics_json, QString());
        QVERIFY(!stored.created_at.isEmpty());

        // Sets the time far back, so that the second save visibly changes it even when both saves
        // fall within the same second.
        QVERIFY(connection.execute(QStringLiteral("UPDATE %1 SET updated_at='2000-01-01 00:00:00';").arg(table)));
        ExamAnalyticsRecord second = summary(2, QString(), QStringLiteral("revised"));
        second.limitations_text.clear();
        QVERIFY2(saveSummary(reviewed, connection, second, error), qPrintable(error));
        ExamAnalyticsRecord again;
        QVERIFY(getSummary(reviewed, connection, 2, again, error));
        // An unchanged id shows that the row was updated in place and not deleted and inserted
        // again.
        QCOMPARE(again.exam_analytics_id, stored.exam_analytics_id);
        QCOMPARE(again.analytics_status, QStringLiteral("revised"));
        QCOMPARE(again.limitations_text, QString());
        QVERIFY(again.updated_at != QLatin1String("2000-01-01 00:00:00"));
        // One row remains after two saves, and the cleared text is stored as an empty string and
        // not as NULL.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*)||','||typeof(limitations_text) FROM %1;").arg(table)),
                 QStringLiteral("1,text"));
        // Neither save carried a manifest, so no receipt may exist.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM analysis_summary_receipts;")),
                 QStringLiteral("0"));
    }

    void getReadsNullColumnsAsEmpty_data()
    {
        addLayerColumn();
        QTest::newRow("machine") << false;
        QTest::newRow("reviewed") << true;
    }

    void getReadsNullColumnsAsEmpty()
    {
        QFETCH(bool, reviewed);
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Columns that are not named take their table defaults, such as 'pending' for the status,
        // while the two explicit NULLs have to read as empty strings.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO %1 (exam_id, physiological_summary, analytics_json) VALUES (4, NULL, NULL);")
                             .arg(summaryTable(reviewed))));
        ForeignKeyConnection connection(db.path(), false);
        ExamAnalyticsRecord out;
        QString error;
        QVERIFY(getSummary(reviewed, connection, 4, out, error));
        QCOMPARE(out.exam_analytics_id, 1);
        QCOMPARE(out.analytics_status, QStringLiteral("pending"));
        QCOMPARE(out.physiological_summary, QString());
        // The machine column defaults to 'low'; the reviewed one is nullable.
        QCOMPARE(out.confidence_level, reviewed ? QString() : QStringLiteral("low"));
    }

    void receiptIsRetainedWithTheSummary_data()
    {
        addLayerColumn();
        QTest::newRow("machine") << false;
        QTest::newRow("reviewed") << true;
    }

    void receiptIsRetainedWithTheSummary()
    {
        QFETCH(bool, reviewed);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        const QString run = newRunUuid();
        const ExamAnalyticsRecord record =
            summary(1, withManifest(manifest(1, layerName(reviewed), run)));
        ForeignKeyConnection connection(db.path());
        QString error;
        QVERIFY2(saveSummary(reviewed, connection, record, error), qPrintable(error));
        // Reads the receipt's own copy of the summary texts, joined with bars. A single NULL would
        // empty the whole result. The saved_at length of 19 is a date of 10 characters, a space
        // and a time of 8.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT run_uuid||'|'||exam_id||'|'||layer||'|'||analytics_status||'|'||"
                     "physiological_summary||'|'||data_quality_summary||'|'||"
                     "procedural_quality_summary||'|'||machine_interpretation||'|'||confidence_level"
                     "||'|'||limitations_text||'|'||governance_snapshot||'|'||length(saved_at) "
                     "FROM analysis_summary_receipts;")),
                 QStringLiteral("%1|1|%2|complete|physio|quality|procedure|interpretation|moderate|limits|{\"g\":1}|19")
                     .arg(run, layerName(reviewed)));
        // Both tables hold one row, so the join yields one line, and 1 means the receipt kept the
        // JSON exactly as the summary has it.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT r.analytics_json = s.analytics_json FROM analysis_summary_receipts r, %1 s;")
                         .arg(summaryTable(reviewed))),
                 QStringLiteral("1"));
    }

    void summaryWithoutManifestHasNoReceipt_data()
    {
        // These cases mark where a manifest counts as absent: no text, text that is not JSON, a
        // top-level array, and an object without the key. In the array the key sits inside an
        // element, where it does not count.
        QTest::addColumn<QString>("analyticsJson");
        QTest::newRow("empty") << "";
        QTest::newRow("not json") << "analysis pending";
        QTest::newRow("array") << "[{\"input_manifest\":{}}]";
        QTest::newRow("object without manifest") << "{\"manifest\":{}}";
    }

    void summaryWithoutManifestHasNoReceipt()
    {
        QFETCH(QString, analyticsJson);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ExamAnalyticsRepository repo(db.path());
        QString error;
        QVERIFY2(repo.saveSummary(summary(1, analyticsJson), error), qPrintable(error));
        // The summary itself is kept in these cases; text that is not JSON is no reason to refuse
        // it.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM exam_analytics;")),
                 QStringLiteral("1"));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM analysis_summary_receipts;")),
                 QStringLiteral("0"));
    }

    void refusedManifestRollsTheSaveBack_data()
    {
        addLayerColumn();
        QTest::addColumn<QString>("change");
        // These 21 changes, tried for both layers, give 42 rows. The names double as the
        // instructions that changedManifest follows.
        const char *changes[] = {"contract", "contract missing", "other layer", "other exam",
                                 "exam as text", "run not a uuid", "null run", "run in braces",
                                 "algorithm_validated true", "original_wire_verified true",
                                 "full_reproduction_manifest true", "whole_run_atomic true",
                                 "whole_run_atomic missing", "algorithm_validated as text",
                                 "original_wire_verified as zero", "source", "raw upper case",
                                 "heart short", "resolved with newline", "raw as number",
                                 "manifest not an object"};
        for (bool reviewed : {false, true}) {
            for (const char *change : changes)
                QTest::addRow("%s, %s", reviewed ? "reviewed" : "machine", change)
                    << reviewed << QString::fromLatin1(change);
        }
    }

    void refusedManifestRollsTheSaveBack()
    {
        QFETCH(bool, reviewed);
        QFETCH(QString, change);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ForeignKeyConnection connection(db.path());
        QString error;
        // An earlier summary of the exam, without a manifest.
        QVERIFY2(saveSummary(reviewed, connection, summary(1, QString(), QStringLiteral("first")), error),
                 qPrintable(error));
        // The dump holds the earlier summary with the status "first", so comparing against it
        // shows that an update was undone, not just that no receipt was added.
        const QString before = cliDump(db.path());
        const ExamAnalyticsRecord changed = summary(1, withManifest(changedManifest(1, reviewed, change)));
        QVERIFY(!saveSummary(reviewed, connection, changed, error));
        QCOMPARE(error, receiptFailure(reviewed));
        QCOMPARE(cliDump(db.path()), before);
        // The connection is back in autocommit mode: nothing was left open.
        QVERIFY(sqlite3_get_autocommit(connection.handle()) != 0);
        // And a summary of a new exam with such a manifest leaves no row at all.
        const ExamAnalyticsRecord fresh = summary(3, withManifest(changedManifest(3, reviewed, change)));
        // Exam 3 has no summary yet, so this takes the insert path where the save above took the
        // update path. It runs on the same connection, which the first refusal must have left
        // usable.
        QVERIFY(!saveSummary(reviewed, connection, fresh, error));
        QCOMPARE(error, receiptFailure(reviewed));
        QCOMPARE(cliDump(db.path()), before);
    }

    void oneReceiptPerRun_data()
    {
        addLayerColumn();
        QTest::newRow("machine") << false;
        QTest::newRow("reviewed") << true;
    }

    void oneReceiptPerRun()
    {
        QFETCH(bool, reviewed);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        const QString run = newRunUuid();
        const QString json = withManifest(manifest(1, layerName(reviewed), run));
        ForeignKeyConnection connection(db.path());
        QString error;
        QVERIFY2(saveSummary(reviewed, connection, summary(1, json), error), qPrintable(error));
        const QString before = cliDump(db.path());
        // The JSON is the same and so is its run id, but the status differs. The existing receipt
        // makes the save fail, and the new status must vanish with it.
        QVERIFY(!saveSummary(reviewed, connection, summary(1, json, QStringLiteral("again")), error));
        QCOMPARE(error, receiptFailure(reviewed));
        QCOMPARE(cliDump(db.path()), before);
        // A new run of the same exam gets its own receipt.
        QVERIFY2(saveSummary(reviewed, connection,
                             summary(1, withManifest(manifest(1, layerName(reviewed), newRunUuid())),
                                     QStringLiteral("again")),
                             error),
                 qPrintable(error));
        // Saving again overwrites the summary but adds a receipt, so one summary row now stands
        // beside two receipts.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM analysis_summary_receipts;")),
                 QStringLiteral("2"));
    }

    void receiptTriggers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        // The first three texts are the table's own refusals of a repeated, changed or deleted
        // receipt. The last two quote CHECK constraints, so rewording a constraint in the schema
        // changes the expected text here.
        QTest::newRow("second insert of a run") << "insert" << "Analysis summary receipt already exists";
        QTest::newRow("update") << "update" << "Analysis summary receipt is immutable";
        QTest::newRow("delete") << "delete" << "Analysis summary receipt is retained";
        QTest::newRow("short run id") << "short" << "CHECK constraint failed: length(run_uuid) = 36";
        QTest::newRow("other layer") << "layer" << "CHECK constraint failed: layer IN ('machine', 'reviewed')";
    }

    void receiptTriggers()
    {
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        const QString run = newRunUuid();
        const ExamAnalyticsRecord record = summary(1, withManifest(manifest(1, QStringLiteral("machine"), run)));
        ForeignKeyConnection connection(db.path());
        // Writes the receipt directly, with no summary saved, so that what follows tests the
        // receipt table alone.
        QVERIFY(ExamAnalyticsRepository::insertReceipt(connection, record, QStringLiteral("machine")));
        const QString before = cliDump(db.path());
        if (operation == QLatin1String("insert")) {
            // The receipt insert reports only a flag; the refusal is the table's own.
            QVERIFY(!ExamAnalyticsRepository::insertReceipt(connection, record, QStringLiteral("machine")));
            QCOMPARE(connection.lastErrorMessage(), expected);
        } else {
            // A raw connection goes around the repository, which shows that the table protects its
            // receipts against any SQL and not just against saves.
            RawConnection raw(db.path());
            // The inserts give 13 values by position. A column added to the table would make them
            // fail with a different message. The id 'run-1' has 5 characters where 36 are
            // required, and 'draft' is neither of the two layers.
            QString sql;
            if (operation == QLatin1String("update"))
                sql = QStringLiteral("UPDATE analysis_summary_receipts SET analytics_status='x';");
            else if (operation == QLatin1String("delete"))
                sql = QStringLiteral("DELETE FROM analysis_summary_receipts;");
            else if (operation == QLatin1String("short"))
                sql = QStringLiteral("INSERT INTO analysis_summary_receipts VALUES ('run-1', 1, 'machine', "
                                     "'', '', '', '', '', '', '', '', '', CURRENT_TIMESTAMP);");
            else
                sql = QStringLiteral("INSERT INTO analysis_summary_receipts VALUES ('%1', 1, 'draft', "
                                     "'', '', '', '', '', '', '', '', '', CURRENT_TIMESTAMP);").arg(newRunUuid());
            QVERIFY(!raw.exec(sql));
            QCOMPARE(raw.lastError(), expected);
        }
        // The receipt written at the start is still there, unchanged.
        QCOMPARE(cliDump(db.path()), before);
    }

    void nestedInsideCallersTransaction_data()
    {
        addLayerColumn();
        QTest::newRow("machine") << false;
        QTest::newRow("reviewed") << true;
    }

    void nestedInsideCallersTransaction()
    {
        QFETCH(bool, reviewed);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        const QString layer = layerName(reviewed);
        // Caller, issue rows and summary all share this connection, because a transaction spans
        // one connection only.
        ForeignKeyConnection saver(db.path());
        QString error;
        IssueAnalyticsRecord issueRow;
        issueRow.issue_id = 1;
        {
            // A whole run's save: the summary nests in the caller's transaction and the
            // caller's rollback takes it with everything else.
            AnalysisSaveTransaction caller(saver);
            QVERIFY(caller.begin());
            // The caller issued the real BEGIN, so the save inside has to nest in it with a
            // savepoint.
            QVERIFY(!caller.isSavepoint());
            IssueAnalyticsRepository issues(saver);
            QVERIFY(issues.replaceForExam(1, {issueRow}, error));
            QVERIFY2(saveSummary(reviewed, saver, summary(1, withManifest(manifest(1, layer, newRunUuid()))), error),
                     qPrintable(error));
            // Autocommit is still off after the successful save: it ended its own savepoint, not
            // the caller's transaction. The caller never commits here, so the end of the block
            // discards everything.
            QVERIFY(sqlite3_get_autocommit(saver.handle()) == 0);
            QVERIFY(caller.isActive());
        }
        // Counts cannot be negative, so a sum of 0 means that all three tables are empty.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (SELECT count(*) FROM issue_analytics)+(SELECT count(*) FROM %1)+"
                     "(SELECT count(*) FROM analysis_summary_receipts);").arg(summaryTable(reviewed))),
                 QStringLiteral("0"));

        const QString run = newRunUuid();
        {
            AnalysisSaveTransaction caller(saver);
            QVERIFY(caller.begin());
            IssueAnalyticsRepository issues(saver);
            QVERIFY(issues.replaceForExam(1, {issueRow}, error));
            // A refused summary undoes only its own savepoint.
            QJsonObject wrong = manifest(1, layer, newRunUuid());
            // One flag set to true is enough to have the manifest refused.
            wrong.insert(QStringLiteral("whole_run_atomic"), true);
            QVERIFY(!saveSummary(reviewed, saver, summary(1, withManifest(wrong)), error));
            QCOMPARE(error, receiptFailure(reviewed));
            QVERIFY(caller.isActive());
            QVERIFY(sqlite3_get_autocommit(saver.handle()) == 0);
            // The issue row was written before the refused summary, in the caller's transaction
            // but outside the savepoint, so it has to survive.
            QVector<IssueAnalyticsRecord> kept;
            QVERIFY(issues.listByExam(1, kept, error));
            QCOMPARE(kept.size(), 1);
            ExamAnalyticsRecord none;
            QVERIFY(getSummary(reviewed, saver, 1, none, error));
            // The lookup succeeds without a row, and id 0 says that the refused summary is gone.
            QCOMPARE(none.exam_analytics_id, 0);
            // The caller goes on and commits the sound summary.
            QVERIFY2(saveSummary(reviewed, saver, summary(1, withManifest(manifest(1, layer, run))), error),
                     qPrintable(error));
            QVERIFY(caller.commit());
        }
        // Expects one issue row, one summary and the run id of the sound summary alone, so the
        // refused run left no receipt even after the commit.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (SELECT count(*) FROM issue_analytics)||','||(SELECT count(*) FROM %1)||','||"
                     "(SELECT group_concat(run_uuid) FROM analysis_summary_receipts);").arg(summaryTable(reviewed))),
                 QStringLiteral("1,1,") + run);
    }

    void saveFailures_data()
    {
        addLayerColumn();
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        for (bool reviewed : {false, true}) {
            const char *prefix = reviewed ? "reviewed" : "machine";
            const QString which = reviewed ? QStringLiteral("reviewed exam analytics")
                                           : QStringLiteral("exam analytics");
            // This message comes straight from the connection and does not mention the layer,
            // because the save fails before it has written anything.
            QTest::addRow("%s, begin while another writes", prefix) << reviewed << "locked"
                << QString::fromLatin1(SqliteConnection::busyWriteText());
            QTest::addRow("%s, unknown exam", prefix) << reviewed << "unknown exam"
                << QStringLiteral("Failed to save %1: FOREIGN KEY constraint failed").arg(which);
            QTest::addRow("%s, stored row without identity", prefix) << reviewed << "no identity"
                << QStringLiteral("Saved %1 identity is unavailable.").arg(which);
            QTest::addRow("%s, commit refused", prefix) << reviewed << "commit refused"
                << QStringLiteral("Failed to commit %1 save: constraint failed").arg(which);
            QTest::addRow("%s, no table", prefix) << reviewed << "no table"
                << QStringLiteral("Failed to save %1: no such table: %2").arg(which, summaryTable(reviewed));
        }
    }

    void saveFailures()
    {
        QFETCH(bool, reviewed);
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QTemporaryDir dir;
        // The missing table is reproduced with a bare file. The second connection and the dumps
        // stay on the seeded database in that case too.
        const QString path = situation == QLatin1String("no table")
            ? QDir(dir.path()).filePath(QStringLiteral("bare.db")) : db.path();
        ForeignKeyConnection connection(path);
        RawConnection other(db.path());
        ExamAnalyticsRecord record = summary(1, withManifest(manifest(1, layerName(reviewed), newRunUuid())));
        // Holds SQLite's single write lock until the ROLLBACK after the checks, so the save cannot
        // begin.
        if (situation == QLatin1String("locked")) {
            QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        } else if (situation == QLatin1String("unknown exam")) {
            // Exam 9 has no parent row. The record has no manifest either, so the failure can only
            // come from the summary itself.
            record = summary(9);
        } else if (situation == QLatin1String("no identity")) {
            // Plants a summary of exam 1 with id -4. The save updates that row in place, and a row
            // id that is not positive does not count as an identity, so the save must be undone.
            QVERIFY(other.exec(QStringLiteral("INSERT INTO %1 (%2, exam_id) VALUES (-4, 1);")
                                   .arg(summaryTable(reviewed),
                                        reviewed ? QStringLiteral("reviewed_exam_analytics_id")
                                                 : QStringLiteral("exam_analytics_id"))));
        } else if (situation == QLatin1String("commit refused")) {
            // Lets all statements of the save succeed and refuses just the final commit.
            sqlite3_commit_hook(connection.handle(), &commitRefused, nullptr);
        }
        // Taken after the setup, so the row with id -4 belongs to the expected state. An immediate
        // transaction keeps out writers, not readers, so the dump also works in the locked case.
        const QString before = cliDump(db.path());
        ExamAnalyticsRecord copy = record;
        QString error = QStringLiteral("stale");
        QVERIFY(!saveSummary(reviewed, connection, record, error));
        QCOMPARE(error, expected);
        if (situation == QLatin1String("locked"))
            QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
        // Removes the hook again so that it affects nothing beyond the save under test.
        sqlite3_commit_hook(connection.handle(), nullptr, nullptr);
        QCOMPARE(cliDump(db.path()), before);
        // A connection without a handle has nothing open; otherwise autocommit must be back on
        // after the failure.
        QVERIFY(connection.handle() == nullptr || sqlite3_get_autocommit(connection.handle()) != 0);
        QCOMPARE(record.analytics_status, copy.analytics_status);
    }

    void getFailures_data()
    {
        addLayerColumn();
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        // A missing table is noticed when the statement is prepared, a lock only when it runs,
        // which is why the two messages differ.
        QTest::newRow("machine, no table") << false << "no table"
            << "Failed to prepare exam analytics lookup: no such table: exam_analytics";
        QTest::newRow("machine, locked") << false << "locked"
            << "Failed to read exam analytics: database is locked";
        QTest::newRow("reviewed, no table") << true << "no table"
            << "Failed to prepare reviewed exam analytics lookup: no such table: reviewed_exam_analytics";
        QTest::newRow("reviewed, locked") << true << "locked"
            << "Failed to read reviewed exam analytics: database is locked";
    }

    void getFailures()
    {
        QFETCH(bool, reviewed);
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QTemporaryDir dir;
        const bool locked = situation == QLatin1String("locked");
        const QString path = locked ? db.path() : QDir(dir.path()).filePath(QStringLiteral("bare.db"));
        RawConnection other(path);
        // In write-ahead logging a writer does not block readers. The lock can stop the lookup
        // only in rollback journal mode.
        if (locked)
            QVERIFY(other.holdInRollbackJournalMode());
        ForeignKeyConnection connection(path, false);
        ExamAnalyticsRecord out = summary(6);
        QString error;
        if (locked) {
            // This first lookup loads the schema into the connection. Without it the lock would
            // already stop the prepare step, and the message would be a different one.
            QVERIFY(getSummary(reviewed, connection, 1, out, error));
            // The lookup found no row and cleared the record, so it is filled again for the check
            // below.
            out = summary(6);
            QVERIFY(other.lockAgainstReaders());
        }
        QVERIFY(!getSummary(reviewed, connection, 1, out, error));
        QCOMPARE(error, expected);
        // A failed lookup leaves the caller's record alone, in contrast to a successful one
        // without a row, which clears it.
        QCOMPARE(out.exam_id, 6);
        QCOMPARE(out.analytics_status, QStringLiteral("complete"));
        if (locked)
            QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
    }

    void readerNeedsThirteenColumns()
    {
        // Cell values equal their column positions, counted from 1, so exam_id must read 2 and
        // analytics_json 11. Twelve cells are one short and give a default record; the thirteenth,
        // updated_at, completes the row.
        SqliteRow row;
        for (int i = 0; i < 12; ++i)
            row << QString::number(i + 1);
        QCOMPARE(ExamAnalyticsRepository::readRow(row).exam_id, 0);
        row << QStringLiteral("u");
        const ExamAnalyticsRecord r = ExamAnalyticsRepository::readRow(row);
        QCOMPARE(r.exam_analytics_id, 1);
        QCOMPARE(r.exam_id, 2);
        QCOMPARE(r.analytics_status, QStringLiteral("3"));
        QCOMPARE(r.analytics_json, QStringLiteral("11"));
        QCOMPARE(r.updated_at, QStringLiteral("u"));
    }
};

// Supplies a main without a GUI. The moc file has to be included below because the Q_OBJECT class
// is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_ExamAnalyticsRepositories)
#include "tst_ExamAnalyticsRepositories.moc"
