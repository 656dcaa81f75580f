// Pinned report evidence and pinned report snapshots over a migrated database holding real
// saved machine and reviewed runs; edits made with the sqlite3 shell after dropping the
// no-update triggers (as anyone holding the file can) are caught.
#include "next/store/analysis/pinned/PinnedReportAccess.h"

#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/TypedTableDumps.h"
#include "next/store/analysis/save/AtomicAnalysisSave.h"
#include "workflow/service/AnalysisRunManifest.h"
#include "workflow/service/DecodedAnalysisInput.h"
#include "workflow/service/WorkflowService.h"

#include "../../../../app/SqliteTestSupport.h"
#include "../../../../workflow/repositories/AnalyticsFixture.h"
#include "../../../../workflow/repositories/WorkflowTestDatabase.h"
#include "../../../../workflow/service/ServiceTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {

// Both seeded accounts share this password: build() stores its salted hash for them, and the tests
// sign in with the plain text.
const char kPassword[] = "correct horse 1";

// Builds one layer's run in memory without touching the database. The caller passes an empty
// machineSummary for the machine run and the saved machine text for the reviewed run, so the
// reviewed manifest is built over the machine output it depends on.
AnalyticsComputation makeRun(int examId, const QVector<ExamQuestionEventRecord> &events,
                             bool reviewed, const QString &machineSummary)
{
    AnalyticsComputation run;
    run.events = events;
    // Each event gets one feature record and one analytics record under the same event_id, so the
    // per-question rows stay in step with run.events. An empty event list would leave both lists
    // empty.
    for (int i = 0; i < events.size(); ++i) {
        QuestionSignalFeatureRecord f;
        f.exam_id = examId;
        f.event_id = events[i].event_id;
        f.feature_version = QStringLiteral("v2");
        f.feature_json = QStringLiteral("{}");
        run.signalFeatures.append(f);
        QuestionAnalyticsRecord q;
        q.exam_id = examId;
        q.event_id = events[i].event_id;
        run.questionAnalytics.append(q);
    }
    RepeatGroupAnalyticsRecord g;
    g.exam_id = examId;
    g.canonical_key = QStringLiteral("k");
    run.repeatGroups.append(g);
    // Forty rows with package numbers 100 to 139, where the row index is the package number minus
    // 100. The tests count on both facts: rowCount is 40, and package 105 is found at row 5.
    QVector<int> packages;
    QVector<ClassicDatabase::ChartRow> raw;
    for (int i = 0; i < 40; ++i) {
        packages.append(100 + i);
        // The braces zero the row before its first byte is set to the index, so the rows differ
        // from one another and the input is the same on each run.
        ClassicDatabase::ChartRow row{};
        row[0] = quint8(i);
        raw.append(row);
    }
    // The stored snapshot and the manifest below are built from the same packages, rows and flags.
    // Changing the arguments of one call alone would make the archived inputs and the manifest
    // describe different data.
    run.decodedInputs = buildDecodedInputSnapshot(packages, raw, {}, true);
    const QJsonObject manifest = buildAnalysisRunManifest(
        buildDecodedAnalysisInput(packages, raw, {}, true), examId, 0,
        reviewed ? QStringLiteral("reviewed") : QStringLiteral("machine"), events,
        run.signalFeatures, machineSummary);
    // The analytics text is an object whose only member is input_manifest, in compact form. Later
    // comparisons and digests work on this exact text, so its spacing matters as well as its
    // values.
    run.examAnalytics.exam_id = examId;
    run.examAnalytics.analytics_json =
        compactJsonText(QJsonObject{{QStringLiteral("input_manifest"), manifest}});
    return run;
}

// A database with one examination, its machine and reviewed runs, one finding revision and two
// accounts. Call build() once before using the texts; when it returns false, error names the step
// that stopped it.
struct PinnedFixture
{
    WorkflowTestDatabase db;
    // The two saved analytics texts, kept so that a test can store them again in a new finding
    // revision, unchanged or altered by recordedText().
    QString machineText;
    QString reviewedText;
    QString error;

    // The steps depend on their order: parent rows first, then the machine run, the reviewed run
    // built from it, the finding revision that quotes both texts, and last the accounts. The first
    // failing step ends the build.
    bool build()
    {
        // seedAnalyticsParents() reports through its text, where empty means success. It is not
        // called on an invalid database, because the || stops at the first condition that holds.
        if (!db.isValid() || !seedAnalyticsParents(db.path()).isEmpty())
            return fail(QStringLiteral("database"));
        RawConnection raw(db.path());
        // Ties examination 3 to incident 1. The reads that are meant to succeed ask for exactly
        // this pair, while incident 2 serves as the wrong one.
        if (!raw.exec(QStringLiteral("UPDATE kestrilon_exams SET incident_id=1 WHERE exam_id=3")))
            return fail(raw.lastError());
        ExamRecord exam;
        exam.exam_id = 3;
        ExamQuestionEventRecord e;
        e.exam_id = 3;
        // One question, asked at package 105 and answered at package 107. Both numbers lie within
        // 100 to 139, so the plot source can place two markers, the first at row 5.
        e.sequence_no = 1;
        e.asked_package_no = 105;
        e.answered_package_no = 107;
        AnalyticsComputation machine = makeRun(3, {e}, false, QString());
        AuditLogRecord audit;
        audit.entity_name = QStringLiteral("kestrilon_exams");
        audit.entity_id = 3;
        audit.action_type = QStringLiteral("analysis_run");
        QJsonObject context;
        QString saveError;
        // The state of the tables is captured into context before the save that receives it. The
        // || keeps that order and skips the save when the capture fails.
        if (!snapshotExamAnalysisTables(db.path(), 3, false, context)
            || !saveAnalysisRunAtomically(db.path(), exam, machine, false, context, audit, nullptr, saveError))
            return fail(QStringLiteral("machine save"));
        machineText = machine.examAnalytics.analytics_json;
        // The reviewed run takes its events from the machine run object after that was saved, and
        // its manifest is built with the machine text. Building it from the local event e instead
        // would lose anything the save put into the event records.
        AnalyticsComputation reviewed = makeRun(3, machine.events, true, machineText);
        // context is used again here, so it has to be filled for the reviewed layer before the
        // second save; the flag true selects that layer in both calls.
        if (!snapshotExamAnalysisTables(db.path(), 3, true, context)
            || !saveAnalysisRunAtomically(db.path(), exam, reviewed, true, context, audit, nullptr, saveError))
            return fail(QStringLiteral("reviewed save"));
        reviewedText = reviewed.examAnalytics.analytics_json;
        // The finding revision and its report attribution are written behind the guards that
        // need the whole office chain; the readers under test only read these rows.
        if (!raw.exec(QStringLiteral(
                "DROP TRIGGER trg_findings_insert_not_replaced; DROP TRIGGER trg_findings_insert_revision_one;"
                "DROP TRIGGER trg_findings_insert_author; DROP TRIGGER trg_findings_history_after_insert;"
                "DROP TRIGGER trg_finding_versions_insert_guard; DROP TRIGGER trg_finding_versions_examiner_profiles;"
                "INSERT INTO findings (finding_id, exam_id, revision) VALUES (1, 3, 1);"))
            || !raw.exec(QStringLiteral("INSERT INTO finding_versions (finding_id, revision, exam_id, incident_id, "
                                        "machine_analytics_json, reviewed_analytics_json) VALUES (1, 1, 3, 1, '%1', '%2');")
                             .arg(machineText, reviewedText)))
            return fail(raw.lastError());
        // erin holds the examiner role and is the account whose reads succeed. The hash is made
        // with the same salt that is stored beside it, which the login needs to match the
        // password.
        const int user = ServiceTestSupport::addUser(
            db.path(), QStringLiteral("erin"), QStringLiteral("Erin"),
            ServiceTestSupport::legacyHash(QString::fromLatin1(kPassword), QStringLiteral("salt")),
            QStringLiteral("salt"), true, {QStringLiteral("examiner")});
        // The clerk can sign in with the same password but holds only the intake role, so a
        // refusal for this account comes from the role and not from a failed login.
        const int clerk = ServiceTestSupport::addUser(
            db.path(), QStringLiteral("clerk"), QStringLiteral("Clerk"),
            ServiceTestSupport::legacyHash(QString::fromLatin1(kPassword), QStringLiteral("salt")),
            QStringLiteral("salt"), true, {QStringLiteral("intake")});
        // addUser() hands back a user id, and anything below 1 counts as a failure.
        if (user < 1 || clerk < 1)
            return fail(QStringLiteral("users"));
        return true;
    }
    // Keeps the reason and returns false, so build() can leave with one return statement and the
    // test can print the reason through QVERIFY2.
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }
};

// Computes SHA-256 with the external sha256sum program, giving a digest that does not come from
// the program's own hashing code. The tool must be on the path; if it cannot start, the result is
// empty and a comparison with a real digest fails.
QString shaOf(const QByteArray &bytes)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), QStringList());
    p.write(bytes);
    // sha256sum reads until its input ends. Without closing the channel it would keep waiting, and
    // waitForFinished() would run into its timeout.
    p.closeWriteChannel();
    p.waitForFinished();
    // The tool prints the digest, spaces and then a dash for standard input; the field before the
    // first space is the digest alone.
    return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Writes a report with HTML carrying the binding's marker and its retained binding.
bool addPinnedReport(const QString &path, int id, const QString &bindingText, const QString &htmlBody,
                     bool withMarker = true)
{
    // The marker holds the digest of the binding text, which ties the page to one binding. Without
    // the marker the page is still stored with a correct digest of its own, so the missing marker
    // is the only difference.
    const QString html = htmlBody
        + (withMarker ? QStringLiteral("<!-- native-pinned-analysis-report-1:") + sha256HexOfBytes(bindingText.toUtf8())
                            + QStringLiteral(" -->")
                      : QString());
    RawConnection raw(path);
    // Prints the last SQLite error when the function returns, on success and failure alike. It
    // holds a reference to raw and is declared after it, so it is destroyed first, while the
    // connection still exists. "not an error" is SQLite's text for a successful call.
    struct Report
    {
        RawConnection &r;
        ~Report()
        {
            if (!r.lastError().isEmpty() && r.lastError() != QLatin1String("not an error"))
                qInfo("%s", qPrintable(r.lastError()));
        }
    } report{raw};
    // A single quote inside an SQL text literal is written twice. The copy is needed because
    // replace() changes the string it is called on, and the marker's digest must be of the
    // unescaped text.
    const QString quotedBinding = QString(bindingText).replace(QLatin1Char('\''), QStringLiteral("''"));
    // The report row goes in first and the binding row refers to its id; if the first insert
    // fails, the second is not tried. html_sha256 is taken over the whole page, marker included,
    // before any quotes are doubled.
    return raw.exec(QStringLiteral("INSERT INTO report_snapshots (report_snapshot_id, incident_id, exam_id, finding_id, "
                                   "finding_revision, report_status, snapshot_html) VALUES (%1, 1, 3, 1, 1, 'final', '%2');")
                        .arg(id).arg(QString(html).replace(QLatin1Char('\''), QStringLiteral("''"))))
           && raw.exec(QStringLiteral("INSERT INTO report_analysis_bindings (report_snapshot_id, contract, binding_json, "
                                      "html_sha256) VALUES (%1, 'native-pinned-analysis-report-1', '%2', '%3');")
                           .arg(id).arg(quotedBinding, sha256HexOfBytes(html.toUtf8())));
}

// The binding text for the row addPinnedReport() writes: examination 3, finding 1, revision 1.
// Passing another incident, or leaving out the revision, makes a binding that disagrees with that
// row in one point only.
QString bindingFor(int incident, bool withRevision = true)
{
    QJsonObject b{{QStringLiteral("contract"), QStringLiteral("native-pinned-analysis-report-1")},
                  {QStringLiteral("incident_id"), incident},
                  {QStringLiteral("exam_id"), 3},
                  {QStringLiteral("finding_id"), 1}};
    if (withRevision)
        b.insert(QStringLiteral("finding_revision"), 1);
    return compactJsonText(b);
}

// The recorded analytics text a finding revision holds for one layer: the saved run's own text,
// no text, a text of an analysis older than input manifests, or the saved text with one member
// of its input manifest changed ("manifest:<member>").
QString recordedText(const PinnedFixture &f, const QString &layer, const QString &variant)
{
    // Any layer name other than "machine" selects the reviewed text.
    const QString saved = layer == QLatin1String("machine") ? f.machineText : f.reviewedText;
    if (variant == QLatin1String("saved"))
        return saved;
    // quoted() turns this into an empty SQL text, not NULL, so the column holds a text of length
    // zero.
    if (variant == QLatin1String("empty"))
        return QString();
    if (variant == QLatin1String("blank"))
        return QStringLiteral(" \n\t ");
    // Valid JSON but without an input_manifest member, which is what separates this case from the
    // cut-off text of the next variant.
    if (variant == QLatin1String("legacy"))
        return QStringLiteral("{\"analytics_status\":\"computed\",\"event_count\":1}");
    if (variant == QLatin1String("unparsable"))
        return QStringLiteral("{\"input_manifest\":");
    // What remains are the "manifest:" variants. They start from the saved text, so all members
    // except the changed one keep the values of the real run.
    QJsonObject recorded = QJsonDocument::fromJson(saved.toUtf8()).object();
    QJsonObject manifest = recorded.value(QStringLiteral("input_manifest")).toObject();
    // Takes everything after the first colon, spaces included: "manifest:exam_id text" gives
    // "exam_id text", which stores the number 3 as a string, while "exam_id" alone stores the
    // number 4.
    const QString member = variant.section(QLatin1Char(':'), 1);
    // Adds a member and leaves the known ones alone; the data rows expect such a manifest to be
    // accepted. A name that matches none of the branches leaves the manifest as it was saved.
    if (member == QLatin1String("note"))
        manifest.insert(QStringLiteral("note"), QStringLiteral("not read"));
    else if (member == QLatin1String("contract"))
        manifest.insert(QStringLiteral("contract"), QStringLiteral("native-decoded-analysis-input-2"));
    else if (member == QLatin1String("exam_id"))
        manifest.insert(QStringLiteral("exam_id"), 4);
    else if (member == QLatin1String("exam_id text"))
        manifest.insert(QStringLiteral("exam_id"), QStringLiteral("3"));
    else if (member == QLatin1String("exam_id absent"))
        manifest.remove(QStringLiteral("exam_id"));
    else if (member == QLatin1String("legacy_session_id"))
        manifest.insert(QStringLiteral("legacy_session_id"), 1);
    else if (member == QLatin1String("layer"))
        manifest.insert(QStringLiteral("layer"), QStringLiteral("reviewed"));
    else if (member == QLatin1String("algorithm_validated"))
        manifest.insert(QStringLiteral("algorithm_validated"), true);
    else if (member == QLatin1String("original_wire_verified"))
        manifest.remove(QStringLiteral("original_wire_verified"));
    else if (member == QLatin1String("other run"))
        manifest.insert(QStringLiteral("run_uuid"), QStringLiteral("6f1c2a34-5b6d-4e7f-8091-a2b3c4d5e6f7"));
    else if (member == QLatin1String("null run"))
        manifest.insert(QStringLiteral("run_uuid"), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    // manifest is a copy, since QJsonObject is a value type. It must be put back into recorded, or
    // the change would be lost.
    recorded.insert(QStringLiteral("input_manifest"), manifest);
    return compactJsonText(recorded);
}

// Makes an SQL text literal, outer quotes included: it's becomes 'it''s'. Statements that use it
// must not put their own quotes around the placeholder.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Removes the triggers of one table so that its rows can be edited. Returns the first error, or an
// empty string when all are dropped; a table without triggers gives an empty name list and also
// counts as success.
QString dropTriggersOn(const QString &path, const char *table)
{
    const QString names = sqliteCli(path, QStringLiteral("SELECT group_concat(name) FROM sqlite_master WHERE "
                                                         "type='trigger' AND tbl_name='%1'").arg(QLatin1String(table)));
    for (const QString &t : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString error = ServiceTestSupport::exec(path, QStringLiteral("DROP TRIGGER %1;").arg(t));
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

}

// Each test builds its own PinnedFixture, so edits and dropped triggers in one test do not reach
// another. Qt Test calls the private slots by itself and runs layerStates and snapshotRefusals
// once for each row of the matching _data slot.
class tst_PinnedReportAccess : public QObject
{
    Q_OBJECT

private slots:
    void evidenceOfSavedRuns();
    void evidenceRefusals();
    void accessIsCheckedFirst();
    void setupBypassIsRefused();
    void layerStates_data();
    void layerStates();
    void pinnedSnapshot();
    void snapshotRefusals_data();
    void snapshotRefusals();
};

// The successful read that the refusal tests are measured against: an examiner asks for incident
// 1, examination 3, finding 1, revision 1, and both layers come back from the archive.
void tst_PinnedReportAccess::evidenceOfSavedRuns()
{
    PinnedFixture f;
    QVERIFY2(f.build(), qPrintable(f.error));
    WorkflowService service(f.db.path());
    QVERIFY(service.login(QStringLiteral("erin"), QString::fromLatin1(kPassword)).ok);
    QVERIFY(hasPinnedReportEvidenceAccess(service));
    PinnedReportEvidence evidence;
    QVERIFY(loadPinnedReportEvidence(service, 1, 3, 1, 1, evidence));
    QCOMPARE(evidence.machine.state, QStringLiteral("archived"));
    QCOMPARE(evidence.reviewed.state, QStringLiteral("archived"));
    QCOMPARE(evidence.binding.value(QStringLiteral("reviewed_dependency")).toString(), QStringLiteral("matched"));
    QVERIFY(!evidence.dependency_mismatch);
    // These numbers come from makeRun() and the fixture's event: 40 rows, one marker each for the
    // asked and the answered package, and 105 - 100 = 5 for the first one.
    QCOMPARE(evidence.machine.plot_source.rowCount, qint64(40));
    QCOMPARE(evidence.machine.plot_source.markers.size(), 2);
    QCOMPARE(evidence.machine.plot_source.markers[0].locatedRow, 5);
    const QJsonObject machineBinding = evidence.binding.value(QStringLiteral("machine")).toObject();
    QCOMPARE(machineBinding.value(QStringLiteral("signal_plot_contract")).toString(), QStringLiteral("native-decoded-minmax-plot-1"));
    // The binding must repeat the digest stored with the archived run, read here through the
    // sqlite3 shell and not through the code under test.
    QCOMPARE(machineBinding.value(QStringLiteral("output_sha256")).toString(),
             sqliteCli(f.db.path(), QStringLiteral("SELECT output_sha256 FROM analysis_run_snapshots WHERE layer='machine'")));
    // Recomputed with sha256sum over the compact JSON of the returned finding, so the digest is
    // tied to both the content and its compact form.
    QCOMPARE(evidence.binding.value(QStringLiteral("finding_sha256")).toString(),
             shaOf(compactJsonText(evidence.finding).toUtf8()));
    // Another incident, or a revision that does not exist, fails the read.
    QVERIFY(!loadPinnedReportEvidence(service, 2, 3, 1, 1, evidence));
    QVERIFY(!loadPinnedReportEvidence(service, 1, 3, 1, 2, evidence));
    // evidence was filled by the successful read above, so an empty binding here shows that a
    // failed read clears the caller's object.
    QVERIFY(evidence.binding.isEmpty());
}

// The steps build on one another in one database: edit, refusal, repair, next edit. Moving a step
// changes which fault the following read meets.
void tst_PinnedReportAccess::evidenceRefusals()
{
    PinnedFixture f;
    QVERIFY2(f.build(), qPrintable(f.error));
    WorkflowService service(f.db.path());
    QVERIFY(service.login(QStringLiteral("erin"), QString::fromLatin1(kPassword)).ok);
    PinnedReportEvidence evidence;
    // The archived output edited in place after dropping its trigger: the output digest fails.
    const QString triggers = sqliteCli(f.db.path(), QStringLiteral("SELECT group_concat(name) FROM sqlite_master WHERE type='trigger' AND tbl_name='analysis_run_snapshots'"));
    for (const QString &t : triggers.split(QLatin1Char(','), Qt::SkipEmptyParts))
        QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral("DROP TRIGGER %1;").arg(t)), QString());
    const QString before = sqliteCli(f.db.path(), QStringLiteral("SELECT output_json FROM analysis_run_snapshots WHERE layer='reviewed'"));
    QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral(
        "UPDATE analysis_run_snapshots SET output_json=replace(output_json,'\"algorithm_validated\":false','\"algorithm_validated\":true') WHERE layer='reviewed';")), QString());
    // SQL replace() succeeds even when it finds nothing to change. This check proves that the
    // stored text did change, without which the refusal below would prove nothing.
    QVERIFY(sqliteCli(f.db.path(), QStringLiteral("SELECT output_json FROM analysis_run_snapshots WHERE layer='reviewed'")) != before);
    QVERIFY(!loadPinnedReportEvidence(service, 1, 3, 1, 1, evidence));
    // Restored output, altered blob: the decoded-inputs digest fails.
    QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral(
        "UPDATE analysis_run_snapshots SET output_json=replace(output_json,'\"algorithm_validated\":true','\"algorithm_validated\":false') WHERE layer='reviewed';")), QString());
    // A good read after the repair shows that the refusal came from the edited output alone, and
    // that the next one will come from the blob.
    QVERIFY(loadPinnedReportEvidence(service, 1, 3, 1, 1, evidence));
    // The zeroed blob keeps its length, so a comparison of sizes would not notice the change; only
    // the content differs.
    QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral(
        "UPDATE analysis_run_snapshots SET decoded_inputs=zeroblob(length(decoded_inputs)) WHERE layer='machine';")), QString());
    QVERIFY(!loadPinnedReportEvidence(service, 1, 3, 1, 1, evidence));
    // Without the archive rows the layers are summary only, without a plot contract.
    QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral("DELETE FROM analysis_run_snapshots;")), QString());
    // Deleting the archive rows also removes the zeroed blob. The finding and the receipts still
    // agree, so the read succeeds again with less to show.
    QVERIFY(loadPinnedReportEvidence(service, 1, 3, 1, 1, evidence));
    QCOMPARE(evidence.machine.state, QStringLiteral("summary_only"));
    QCOMPARE(evidence.binding.value(QStringLiteral("machine")).toObject().value(QStringLiteral("signal_plot_contract")).toString(), QString());
    // A receipt whose analytics text differs by one character fails the whole read.
    const QString receiptTriggers = sqliteCli(f.db.path(), QStringLiteral("SELECT group_concat(name) FROM sqlite_master WHERE type='trigger' AND tbl_name='analysis_summary_receipts'"));
    for (const QString &t : receiptTriggers.split(QLatin1Char(','), Qt::SkipEmptyParts))
        QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral("DROP TRIGGER %1;").arg(t)), QString());
    // The added space leaves the JSON valid and its values equal, so the receipt is compared as
    // text and not by its parsed content.
    QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral("UPDATE analysis_summary_receipts SET analytics_json=analytics_json||' ' WHERE layer='machine';")), QString());
    QVERIFY(!loadPinnedReportEvidence(service, 1, 3, 1, 1, evidence));
}

// Goes through three callers without access: one who never signed in, one signed in with the wrong
// role, and one whose database path does not exist.
void tst_PinnedReportAccess::accessIsCheckedFirst()
{
    PinnedFixture f;
    QVERIFY2(f.build(), qPrintable(f.error));
    WorkflowService nobody(f.db.path());
    PinnedReportEvidence evidence;
    ReportSnapshotRecord record;
    QVERIFY(!hasPinnedReportEvidenceAccess(nobody));
    QVERIFY(!loadPinnedReportEvidence(nobody, 1, 3, 1, 1, evidence));
    WorkflowService clerk(f.db.path());
    QVERIFY(clerk.login(QStringLiteral("clerk"), QString::fromLatin1(kPassword)).ok);
    QVERIFY(!hasPinnedReportEvidenceAccess(clerk));
    // The report itself is valid, and the same kind of row loads for erin in pinnedSnapshot(), so
    // the clerk's refusal is about the account.
    QVERIFY(addPinnedReport(f.db.path(), 1, bindingFor(1), QStringLiteral("<p>r</p>")));
    QVERIFY(!loadPinnedReportSnapshot(clerk, 1, 1, record));
    // A path that cannot be opened is never reached without access.
    WorkflowService missing(f.db.folder() + QStringLiteral("/missing/none.db"));
    QVERIFY(!loadPinnedReportSnapshot(missing, 1, 1, record));
    // Opening a database can create files. The folder still being absent shows that the refused
    // call left nothing on disk.
    QVERIFY(!QFileInfo::exists(f.db.folder() + QStringLiteral("/missing")));
}

// The setup bypass carries all four roles, yet it never reads pinned evidence: only a
// signed-in account does.
void tst_PinnedReportAccess::setupBypassIsRefused()
{
    PinnedFixture f;
    QVERIFY2(f.build(), qPrintable(f.error));
    QVERIFY(addPinnedReport(f.db.path(), 1, bindingFor(1), QStringLiteral("<p>r</p>")));
    WorkflowService erin(f.db.path());
    QVERIFY(erin.login(QStringLiteral("erin"), QString::fromLatin1(kPassword)).ok);
    ReportSnapshotRecord record;
    // Loads the report once as a real examiner, so the later refusal cannot be blamed on the row.
    QVERIFY(loadPinnedReportSnapshot(erin, 1, 1, record));
    QVERIFY(erin.signOut().ok);

    // Clears all stored password hashes before the bypass login is tried with an empty name, an
    // empty password and the flag set.
    QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral("UPDATE workflow_users SET password_hash=NULL;")),
             QString());
    WorkflowService setup(f.db.path());
    QVERIFY(setup.login(QString(), QString(), true).ok);
    WorkflowSession session;
    QVERIFY(setup.currentSession(session).ok);
    QVERIFY(session.developerBypass);
    // The ordinary role check lets the bypass session through as an examiner. The refusals that
    // follow therefore need a test of their own on how the session was opened.
    QVERIFY(setup.authorize(QStringLiteral("pinned report evidence"), {QStringLiteral("examiner")}).ok);
    QVERIFY(!hasPinnedReportEvidenceAccess(setup));
    PinnedReportEvidence evidence;
    // Set to true beforehand, so that finding it false afterwards shows the refused call reset the
    // object.
    evidence.dependency_mismatch = true;
    QVERIFY(!loadPinnedReportEvidence(setup, 1, 3, 1, 1, evidence));
    QVERIFY(!evidence.dependency_mismatch && evidence.finding.isEmpty());
    record = ReportSnapshotRecord();
    // An id that is not the default, for the same reason: the refused load must put the record
    // back to its initial state.
    record.report_snapshot_id = 99;
    QVERIFY(!loadPinnedReportSnapshot(setup, 1, 1, record));
    QCOMPARE(record.report_snapshot_id, ReportSnapshotRecord().report_snapshot_id);
}

void tst_PinnedReportAccess::layerStates_data()
{
    // machine and reviewed name variants for recordedText(). receiptOnly puts the changed machine
    // text into the receipt and removes the archive. read is the expected result, and the last
    // three columns matter only when it is true.
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("reviewed");
    QTest::addColumn<bool>("receiptOnly");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("machineState");
    QTest::addColumn<QString>("reviewedState");
    QTest::addColumn<QString>("dependency");
    const QString no = QStringLiteral("not_recorded");
    const QString legacy = QStringLiteral("unattributed");
    QTest::newRow("both saved runs") << "saved" << "saved" << false << true << "archived" << "archived" << "matched";
    QTest::newRow("no analysis recorded") << "empty" << "empty" << false << true << no << no << no;
    QTest::newRow("blank texts") << "blank" << "blank" << false << true << no << no << no;
    QTest::newRow("both older than manifests") << "legacy" << "legacy" << false << true << legacy << legacy << legacy;
    QTest::newRow("machine older than manifests") << "legacy" << "empty" << false << true << legacy << no << no;
    // A reviewed run whose machine text is absent or carries no manifest is still read. The broken
    // dependency is reported as a mismatch and does not fail the call.
    QTest::newRow("reviewed run without machine run") << "empty" << "saved" << false << true << no << "archived" << "mismatch";
    QTest::newRow("reviewed run over an unattributed machine")
        << "legacy" << "saved" << false << true << legacy << "archived" << "mismatch";
    // Text that is present but does not parse fails the read, unlike empty or blank text, which
    // counts as no analysis recorded.
    QTest::newRow("unparsable text") << "unparsable" << "empty" << false << false << "" << "" << "";
    // The receipt carries the changed text, and no archive row exists: only the manifest
    // checks stand between the text and a summary-only layer.
    const QString summary = QStringLiteral("summary_only");
    QTest::newRow("manifest with an unread member") << "manifest:note" << "empty" << true << true << summary << no << no;
    // Accepted because layerStates() writes the same run id into the receipt; the all-zero id in
    // the list below is refused even though the receipt agrees with it.
    QTest::newRow("manifest of another run id") << "manifest:other run" << "empty" << true << true << summary << no << no;
    // Each of these changes one member of the manifest and must fail the read. "layer" works
    // because the machine text is the one changed: it then claims to be the reviewed layer.
    for (const char *member : {"contract", "exam_id", "exam_id text", "exam_id absent", "legacy_session_id", "layer",
                               "algorithm_validated", "original_wire_verified", "null run"})
        QTest::newRow(qPrintable(QStringLiteral("manifest %1").arg(QLatin1String(member))))
            << QStringLiteral("manifest:") + QLatin1String(member) << "empty" << true << false << "" << "" << "";
}

// Each finding revision names its own recorded texts; the layer states and the reviewed
// dependency follow from them, and a manifest that does not describe this run of this
// examination and layer fails the whole read.
void tst_PinnedReportAccess::layerStates()
{
    QFETCH(QString, machine);
    QFETCH(QString, reviewed);
    QFETCH(bool, receiptOnly);
    QFETCH(bool, read);
    QFETCH(QString, machineState);
    QFETCH(QString, reviewedState);
    QFETCH(QString, dependency);
    PinnedFixture f;
    QVERIFY2(f.build(), qPrintable(f.error));
    // Both texts are prepared before any row is touched, because the receipt and the new finding
    // revision below have to hold the same machine text.
    const QString machineText = recordedText(f, QStringLiteral("machine"), machine);
    const QString reviewedText = recordedText(f, QStringLiteral("reviewed"), reviewed);
    if (receiptOnly) {
        QCOMPARE(dropTriggersOn(f.db.path(), "analysis_summary_receipts"), QString());
        QCOMPARE(dropTriggersOn(f.db.path(), "analysis_run_snapshots"), QString());
        // The run id is read back from the changed text, so the receipt's run_uuid column follows
        // the manifest and a difference between the two cannot cause the refusal.
        const QString runUuid = QJsonDocument::fromJson(machineText.toUtf8())
                                    .object().value(QStringLiteral("input_manifest")).toObject()
                                    .value(QStringLiteral("run_uuid")).toString();
        QCOMPARE(ServiceTestSupport::exec(f.db.path(),
                     QStringLiteral("DELETE FROM analysis_run_snapshots; UPDATE analysis_summary_receipts SET "
                                    "analytics_json=%1, run_uuid=%2 WHERE layer='machine';")
                         .arg(quoted(machineText), quoted(runUuid))),
                 QString());
    }
    // Adds revision 2 beside the fixture's revision 1, and the read below asks for 2. The
    // two-argument arg() fills both placeholders in one pass, so a percent sign within the first
    // text is not taken for a placeholder.
    QCOMPARE(ServiceTestSupport::exec(f.db.path(),
                 QStringLiteral("INSERT INTO finding_versions (finding_id, revision, exam_id, incident_id, "
                                "machine_analytics_json, reviewed_analytics_json) VALUES (1, 2, 3, 1, %1, %2);")
                     .arg(quoted(machineText), quoted(reviewedText))),
             QString());
    WorkflowService service(f.db.path());
    QVERIFY(service.login(QStringLiteral("erin"), QString::fromLatin1(kPassword)).ok);
    PinnedReportEvidence evidence;
    evidence.dependency_mismatch = true;
    QCOMPARE(loadPinnedReportEvidence(service, 1, 3, 1, 2, evidence), read);
    // A refused read leaves nothing of the evidence behind: empty objects, the flag preset above
    // cleared, and the layer in the state "not_recorded".
    if (!read) {
        QVERIFY(evidence.binding.isEmpty() && evidence.finding.isEmpty() && !evidence.dependency_mismatch);
        QCOMPARE(evidence.machine.state, QStringLiteral("not_recorded"));
        return;
    }
    QCOMPARE(evidence.finding.value(QStringLiteral("revision")).toInt(), 2);
    QCOMPARE(evidence.machine.state, machineState);
    QCOMPARE(evidence.reviewed.state, reviewedState);
    QCOMPARE(evidence.binding.value(QStringLiteral("reviewed_dependency")).toString(), dependency);
    // The flag and the binding's text must say the same; only "mismatch" sets the flag, not
    // "unattributed" or "not_recorded".
    QCOMPARE(evidence.dependency_mismatch, dependency == QLatin1String("mismatch"));
    const QJsonObject binding = evidence.binding;
    QCOMPARE(binding.value(QStringLiteral("finding_revision")).toInt(), 2);
    // Compared as a JSON value, so a missing member fails too. toBool() would turn a missing
    // member into false and hide it.
    QCOMPARE(binding.value(QStringLiteral("professional_approval_verified")), QJsonValue(false));
    // Runs the same checks on both layers; comparing the pointer picks the binding member that
    // belongs to the layer.
    for (const PinnedAnalysisLayer *layer : {&evidence.machine, &evidence.reviewed}) {
        const QJsonObject plot = binding.value(layer == &evidence.machine ? QStringLiteral("machine")
                                                                          : QStringLiteral("reviewed")).toObject();
        QCOMPARE(plot.value(QStringLiteral("state")).toString(), layer->state);
        const bool archived = layer->state == QLatin1String("archived");
        // Only an archived layer names a plot; the others print no chart.
        QCOMPARE(plot.value(QStringLiteral("signal_plot_contract")).toString(),
                 archived ? QStringLiteral("native-decoded-minmax-plot-1") : QString());
        QCOMPARE(plot.value(QStringLiteral("plot_source_sha256")).toString().isEmpty(), !archived);
        QCOMPARE(layer->plot_source.rowCount, archived ? qint64(40) : qint64(0));
        // A run id appears only where the recorded text is tied to a saved run, that is for
        // archived and summary-only layers. Unattributed and unrecorded layers must leave it
        // empty.
        const bool named = layer->state == QLatin1String("archived") || layer->state == QLatin1String("summary_only");
        QCOMPARE(plot.value(QStringLiteral("run_uuid")).toString().isEmpty(), !named);
    }
}

void tst_PinnedReportAccess::pinnedSnapshot()
{
    PinnedFixture f;
    QVERIFY2(f.build(), qPrintable(f.error));
    WorkflowService service(f.db.path());
    QVERIFY(service.login(QStringLiteral("erin"), QString::fromLatin1(kPassword)).ok);
    const QString binding = bindingFor(1);
    // The Hebrew letter takes two bytes in UTF-8, so the digests checked below only agree when the
    // text is stored, read and hashed in that encoding.
    QVERIFY(addPinnedReport(f.db.path(), 1, binding, QStringLiteral("<html><p>Report \u05d0</p>")));
    ReportSnapshotRecord record;
    QVERIFY(loadPinnedReportSnapshot(service, 1, 1, record));
    QCOMPARE(record.binding_json, binding);
    // Read back, the performer's field carries the binding's contract.
    QCOMPARE(record.pinned_by, QStringLiteral("native-pinned-analysis-report-1"));
    QCOMPARE(record.exam_id, 3);
    QCOMPARE(record.finding_revision, 1);
    QCOMPARE(record.report_status, QStringLiteral("final"));
    // Recomputes the page digest from the returned text with sha256sum, so the record is checked
    // against its own content as well as against the stored value.
    QCOMPARE(shaOf(record.snapshot_html.toUtf8()), record.html_sha256);
    QVERIFY(record.snapshot_html.contains(QStringLiteral("<!-- native-pinned-analysis-report-1:") + shaOf(binding.toUtf8()) + QStringLiteral(" -->")));
    // The same row under another incident id is refused.
    QVERIFY(!loadPinnedReportSnapshot(service, 2, 1, record));
    // record still held report 1 from the successful load, so id 0 shows that the refusal cleared
    // it.
    QCOMPARE(record.report_snapshot_id, 0);
    // A report without a binding loads with empty binding texts.
    QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral("INSERT INTO report_snapshots (report_snapshot_id, incident_id, snapshot_html) VALUES (2, 1, '<p>plain</p>');")), QString());
    // Having no binding row is not a fault. The refusals in the next test concern reports that
    // have a binding which does not fit.
    QVERIFY(loadPinnedReportSnapshot(service, 1, 2, record));
    QCOMPARE(record.binding_json, QString());
    QCOMPARE(record.html_sha256, QString());
    QCOMPARE(record.pinned_by, QString());
}

void tst_PinnedReportAccess::snapshotRefusals_data()
{
    // The name decides where the fault enters: "marker", "incident" and "revision" change what is
    // written, while the others are edits made to a correct report afterwards.
    QTest::addColumn<QString>("fault");
    QTest::newRow("html changed by one character") << "html";
    QTest::newRow("marker missing") << "marker";
    QTest::newRow("binding incident differs") << "incident";
    QTest::newRow("binding without revision") << "revision";
    QTest::newRow("binding edited") << "binding";
    QTest::newRow("empty html") << "empty";
    QTest::newRow("html over the limit") << "big html";
    QTest::newRow("binding over the limit") << "big binding";
}

// Starts from a report that differs from a valid one by a single fault, then expects the load to
// fail, the record to be empty and the database to be unchanged.
void tst_PinnedReportAccess::snapshotRefusals()
{
    QFETCH(QString, fault);
    PinnedFixture f;
    QVERIFY2(f.build(), qPrintable(f.error));
    WorkflowService service(f.db.path());
    QVERIFY(service.login(QStringLiteral("erin"), QString::fromLatin1(kPassword)).ok);
    // The marker and the page digest are computed from this binding, so they fit it even when its
    // incident is 2 or its revision is left out. What remains wrong is the binding's disagreement
    // with the report row.
    QString binding = bindingFor(fault == QLatin1String("incident") ? 2 : 1, fault != QLatin1String("revision"));
    QVERIFY(addPinnedReport(f.db.path(), 1, binding, QStringLiteral("<p>r</p>"), fault != QLatin1String("marker")));
    // These triggers block updates of the report and binding rows, so they have to go before the
    // edits below can be applied.
    for (const char *t : {"trg_report_snapshots_pinned_no_update", "trg_report_snapshots_attributed_no_update",
                          "trg_report_analysis_bindings_no_update"})
        QCOMPARE(ServiceTestSupport::exec(f.db.path(), QStringLiteral("DROP TRIGGER %1;").arg(QLatin1String(t))), QString());
    // Stays empty for the faults already written by addPinnedReport(). The binding edit only adds
    // a space after the 3, which keeps the JSON values equal. The size edits append 67108864
    // characters (64 MiB) and 1048577 spaces (1 MiB and one) to texts that are not empty.
    QString edit;
    if (fault == QLatin1String("html"))
        edit = QStringLiteral("UPDATE report_snapshots SET snapshot_html=replace(snapshot_html,'<p>r','<p>s');");
    else if (fault == QLatin1String("binding"))
        edit = QStringLiteral("UPDATE report_analysis_bindings SET binding_json=replace(binding_json,'\"exam_id\":3','\"exam_id\":3 ');");
    else if (fault == QLatin1String("empty"))
        edit = QStringLiteral("UPDATE report_snapshots SET snapshot_html='';");
    else if (fault == QLatin1String("big html"))
        edit = QStringLiteral("UPDATE report_snapshots SET snapshot_html=snapshot_html||printf('%.*c',67108864,'x');");
    else if (fault == QLatin1String("big binding"))
        edit = QStringLiteral("UPDATE report_analysis_bindings SET binding_json=binding_json||printf('%.*c',1048577,' ');");
    if (!edit.isEmpty())
        QCOMPARE(ServiceTestSupport::exec(f.db.path(), edit), QString());
    // Taken after the edit, so the comparison at the end covers the load alone and shows that a
    // refused read writes nothing.
    const QString before = cliDump(f.db.path());
    ReportSnapshotRecord record;
    QVERIFY(!loadPinnedReportSnapshot(service, 1, 1, record));
    QCOMPARE(record.report_snapshot_id, 0);
    QCOMPARE(record.snapshot_html, QString());
    QCOMPARE(cliDump(f.db.path()), before);
}

// Runs the tests under QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_PinnedReportAccess)
#include "tst_PinnedReportAccess.moc"
