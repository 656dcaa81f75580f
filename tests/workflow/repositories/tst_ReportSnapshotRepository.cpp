/*
 * Runs ReportSnapshotRepository against a fresh workflow database in each data test. Records built
 * by working() go in through savePinnedSnapshot and come back through listByIncident, findVersion
 * and latestFinalized. The stored columns are checked by scalar(), which opens its own connection
 * and so sees only committed rows. Rows that need a chosen version or status are planted with a
 * RawConnection, past the repository. The parent rows are seeded before the first snapshot call.
 */
#include "AnalyticsFixture.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/ReportSnapshotRepository.h"

#include <QtTest>

namespace {

// An unpinned draft: the ids, the binding and the digest keep their defaults, so a test sets only
// the field it is about.
ReportSnapshotRecord working(int incidentId, const QString &html = QStringLiteral("<p>report</p>"))
{
    ReportSnapshotRecord r;
    r.incident_id = incidentId;
    r.report_status = QStringLiteral("draft");
    r.snapshot_html = html;
    // If a save left this number alone, the version checks would meet 42 where they expect 1, 2 or
    // 3.
    r.report_version = 42; // always reassigned
    return r;
}

// A failed query and an empty result both give a null string, so a comparison with "0" fails on
// broken SQL instead of passing.
QString scalar(const QString &path, const QString &sql)
{
    SqliteConnection c(path);
    SqliteRowSet rows;
    if (!c.fetchRows(c.prepare(sql), rows, 1) || rows.isEmpty())
        return QString();
    return rows.first().value(0);
}

}

class tst_ReportSnapshotRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the other slots, so a broken setup is
        // reported once and not as a failure of each test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void versionsAndListing()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ReportSnapshotRepository repo(db.path());
        // Starts with three default rows, so the empty result below proves that the call replaces
        // the list and does not append to it.
        QVector<ReportSnapshotRecord> list(3);
        QString error;
        QVERIFY(repo.listByIncident(1, list, error));
        QVERIFY(list.isEmpty());

        for (int v = 1; v <= 3; ++v) {
            // The record is made anew in each round, so the versions 1, 2, 3 must come from what
            // is stored, not from a number carried over in r.
            ReportSnapshotRecord r = working(1, QStringLiteral("<p>v%1</p>").arg(v));
            QVERIFY2(repo.savePinnedSnapshot(r, error), qPrintable(error));
            QCOMPARE(r.report_version, v);
            QVERIFY(r.report_snapshot_id > 0);
        }
        // Unpinned: no binding and no pin audit, empty texts stored as '' and ids 0 as NULL.
        QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM report_analysis_bindings"), QStringLiteral("0"));
        QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='pin'"), QStringLiteral("0"));
        // All the conditions are joined by AND, so the count is 3 only if each of the three rows
        // meets every one of them.
        QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM report_snapshots WHERE exam_id IS NULL AND finding_id IS NULL "
                                   "AND finalized_by_user_id IS NULL AND finalized_by='' AND finalized_at=''"),
                 QStringLiteral("3"));

        RawConnection raw(db.path());
        // A copied-in duplicate version: the higher id lists first. Another incident never shows.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO report_snapshots (incident_id, report_version, report_status, snapshot_html) "
            "VALUES (1, 3, 'draft', '<p>copy</p>');")));
        // The order is version descending, then id descending: copy (3), v3 (3), v2, v1. That puts
        // version 1 at index 3.
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.at(0).snapshot_html, QStringLiteral("<p>copy</p>"));
        QCOMPARE(list.at(1).snapshot_html, QStringLiteral("<p>v3</p>"));
        QCOMPARE(list.at(3).report_version, 1);
        // Ids stored as NULL come back as 0, the same value an unset record holds, so a saved and
        // reread record compares alike.
        QCOMPARE(list.at(3).exam_id, 0);
        QCOMPARE(list.at(3).finalized_by_user_id, 0);
        QVERIFY(list.at(3).binding_json.isEmpty() && list.at(3).html_sha256.isEmpty());
        QVERIFY(!list.at(3).created_at.isEmpty());
        // The list still holds four rows here. An incident without snapshots is a success that
        // empties it, not an error.
        QVERIFY(repo.listByIncident(2, list, error));
        QVERIFY(list.isEmpty());
    }

    // 501 versions: the list holds the newest 500 and says it is cut; the oldest is found by its
    // number, and the latest finalized is found though it is older than every listed version.
    void versionsPastTheListAreFound()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        RawConnection raw(db.path());
        // One finalized version 1, then the recursion counts i from 2 to 501 and adds 500 drafts:
        // 501 rows in all, one more than the list takes.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO report_snapshots (incident_id, report_version, report_status, snapshot_html, finalized_by, "
            "finalized_at) VALUES (1, 1, 'finalized', '<p>first</p>', 'Rae', '2026-01-02 10:00:00');"
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
            "INSERT INTO report_snapshots (incident_id, report_version, report_status, snapshot_html) "
            "SELECT 1, i, 'draft', '<p>v' || i || '</p>' FROM n;")));
        ReportSnapshotRepository repo(db.path());
        QVector<ReportSnapshotRecord> list;
        QString error;
        bool cut = false;
        QVERIFY(repo.listByIncident(1, list, error, &cut));
        QVERIFY(cut);
        // Versions 501 down to 2 make up the 500 rows, so the row left out is version 1, the only
        // finalized one.
        QCOMPARE(list.size(), ReportSnapshotRepository::listLimit);
        QCOMPARE(list.first().report_version, 501);
        QCOMPARE(list.last().report_version, 2);

        QVERIFY(repo.findVersion(1, 1, list, error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().snapshot_html, QStringLiteral("<p>first</p>"));
        QCOMPARE(list.first().report_status, QStringLiteral("finalized"));
        // A version that does not exist and a version asked of the wrong incident both succeed
        // with an empty list; callers must look at the list, not only at the return value.
        QVERIFY(repo.findVersion(1, 777, list, error));
        QVERIFY(list.isEmpty());
        QVERIFY(repo.findVersion(2, 1, list, error));
        QVERIFY(list.isEmpty());

        ReportSnapshotRecord latest;
        bool found = false;
        QVERIFY(repo.latestFinalized(1, latest, found, error));
        QVERIFY(found);
        QCOMPARE(latest.report_version, 1);
        QCOMPARE(latest.finalized_by, QStringLiteral("Rae"));
        // latest and found still hold the answer for incident 1. Both must be reset, or a caller
        // would show that report for incident 2.
        QVERIFY(repo.latestFinalized(2, latest, found, error));
        QVERIFY(!found);
        QCOMPARE(latest.report_snapshot_id, 0);

        // A newer finalized version is the latest; 500 versions exactly are not cut.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO report_snapshots (incident_id, report_version, report_status, snapshot_html, finalized_by) "
            "VALUES (1, 300, 'finalized', '<p>copy</p>', 'Sam');"
            "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary) "
            "VALUES (2, 'C-2', 'Title', 'theft', 'Summary');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
            "INSERT INTO report_snapshots (incident_id, report_version, report_status, snapshot_html) "
            "SELECT 2, i, 'draft', '' FROM n;")));
        // Version 300 now exists twice, as a draft and as Sam's finalized copy. The status decides
        // between them, and 300 beats the finalized version 1.
        QVERIFY(repo.latestFinalized(1, latest, found, error));
        QVERIFY(found);
        QCOMPARE(latest.finalized_by, QStringLiteral("Sam"));
        // cut is still true from the first listing, so this shows that the call writes false and
        // does not merely leave the flag alone.
        QVERIFY(repo.listByIncident(2, list, error, &cut));
        QVERIFY(!cut);
        QCOMPARE(list.size(), 500);
    }

    // A filled binding asks for a pinned save, but the record names no exam or finding, so the
    // save is refused as a whole.
    void pinnedSaveWithoutFindingWritesNothing()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ReportSnapshotRepository repo(db.path());
        ReportSnapshotRecord r = working(1);
        r.binding_json = QStringLiteral("{\"contract\":\"native-pinned-analysis-report-1\"}");
        r.html_sha256 = hexDigest('a');
        QString error;
        QVERIFY(!repo.savePinnedSnapshot(r, error));
        QCOMPARE(error, QStringLiteral("Pinned report evidence changed or is unavailable. Reload before saving."));
        // The id stays 0, so the caller cannot take the refused record for a stored one.
        QCOMPARE(r.report_snapshot_id, 0);
        QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM report_snapshots"), QStringLiteral("0"));
    }

    void nestsInTheLendersTransaction()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        SqliteConnection lender(db.path());
        ReportSnapshotRepository repo(lender);
        // SQLite refuses a BEGIN inside an open transaction, so the save can succeed below only if
        // it nests in this one.
        QVERIFY(lender.execute(QStringLiteral("BEGIN IMMEDIATE;")));
        ReportSnapshotRecord r = working(1);
        QString error;
        QVERIFY2(repo.savePinnedSnapshot(r, error), qPrintable(error));
        QCOMPARE(r.report_version, 1);
        // Still inside the lender's transaction: its rollback takes the snapshot with it.
        QVERIFY(lender.execute(QStringLiteral("ROLLBACK;")));
        QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM report_snapshots"), QStringLiteral("0"));
    }

    void saveFailures()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ReportSnapshotRepository repo(db.path());
        ReportSnapshotRecord r = working(1);
        r.exam_id = 999; // not of this incident: the finding trigger refuses the row
        QString error;
        QVERIFY(!repo.savePinnedSnapshot(r, error));
        // Only the start is compared, because the rest is the message that comes from the
        // database.
        QVERIFY2(error.startsWith(QStringLiteral("Failed to save report snapshot: ")), qPrintable(error));
        // The version was already assigned (42 became 1) when the insert failed. Only a non-zero
        // report_snapshot_id tells that a row was stored.
        QCOMPARE(r.report_version, 1);
        QCOMPARE(r.report_snapshot_id, 0);
        RawConnection raw(db.path());
        // Takes the write lock on another connection, so the repository fails at its own begin,
        // before it reaches any row.
        QVERIFY(raw.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        ReportSnapshotRecord busy = working(1);
        QVERIFY(!repo.savePinnedSnapshot(busy, error));
        QCOMPARE(error, QStringLiteral("Failed to begin report snapshot save"));
        QVERIFY(raw.exec(QStringLiteral("ROLLBACK;")));
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ReportSnapshotRepository)
#include "tst_ReportSnapshotRepository.moc"
