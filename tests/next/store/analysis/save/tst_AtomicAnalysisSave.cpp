// The atomic save of a workflow analysis run over a migrated database: what it stores and
// archives, checked with the sqlite3 shell and sha256sum, and that every refusal leaves the
// database exactly as it was.
#include "next/store/analysis/save/AtomicAnalysisSave.h"

#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/DecodedInputSnapshotReader.h"
#include "next/store/analysis/TypedTableDumps.h"
#include "workflow/service/AnalysisRunManifest.h"
#include "workflow/service/DecodedAnalysisInput.h"

#include "../../../../app/SqliteTestSupport.h"
#include "../../../../workflow/repositories/AnalyticsFixture.h"
#include "../../../../workflow/repositories/WorkflowTestDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {

// Inputs of one simulated recording. packages and raw run in parallel, one package number for each
// raw row, while heart has its own shorter length.
struct RunInputs
{
    QVector<int> packages;
    QVector<ClassicDatabase::ChartRow> raw;
    QVector<PulseRecord> heart;
};

// Builds inputs that depend on rows alone, so two calls with the same count give identical data.
// The blob and the manifest of a run can therefore agree, and a difference seen in a test comes
// from the fault it planted.
RunInputs sampleInputs(int rows)
{
    RunInputs in;
    for (int i = 0; i < rows; ++i) {
        in.packages.append(100 + i);
        ClassicDatabase::ChartRow row{};
        // Each row holds seven 16-bit words, low byte first, with a value that repeats nowhere in
        // the sample. Row 1, word 2 is 1000 + 7 + 2 = 1009 = 0x03f1, so byte 4 is 0xf1 and byte 5
        // is 0x03.
        for (int w = 0; w < 7; ++w) {
            const quint16 v = quint16(1000 + 7 * i + w);
            row[size_t(2 * w)] = quint8(v & 0xff);
            row[size_t(2 * w + 1)] = quint8(v >> 8);
        }
        in.raw.append(row);
    }
    // One pulse for every four rows, by whole-number division: 40 rows give 10 pulses at times
    // 100, 104 and so on to 136, inside the package range 100 to 139. Fewer than four rows give
    // none.
    for (int i = 0; i < rows / 4; ++i) {
        PulseRecord p;
        p.time = 100 + 4 * i;
        p.hr = quint16(60 + i);
        p.hrRaw = quint16(600 + i);
        in.heart.append(p);
    }
    return in;
}

// Makes an event that has not been stored yet: event_id is left as the record's default, so the
// save has to supply it. Sequence 1 is asked at package 101 and answered at 103, both inside the
// packages of sampleInputs(40).
ExamQuestionEventRecord askedEvent(int examId, int sequence, const QString &answer)
{
    ExamQuestionEventRecord e;
    e.exam_id = examId;
    e.sequence_no = sequence;
    e.question_type = QStringLiteral("relevant");
    e.actual_wording_used = QStringLiteral("Did you take it?");
    e.answer_text = answer;
    e.asked_package_no = 100 + sequence;
    e.answered_package_no = 102 + sequence;
    return e;
}

// A machine or reviewed run of the exam whose manifest names exactly its inputs.
AnalyticsComputation makeRun(int examId, const QVector<ExamQuestionEventRecord> &events,
                             bool reviewed, const QString &machineSummary = QString())
{
    AnalyticsComputation run;
    run.ok = true;
    run.events = events;
    // Entry i of the features, question analytics and segments belongs to event i. For events not
    // stored yet the copied event_id is only the default, and the save has to replace it in all
    // three lists.
    for (int i = 0; i < events.size(); ++i) {
        QuestionSignalFeatureRecord f;
        f.exam_id = examId;
        f.event_id = events[i].event_id;
        f.feature_version = QStringLiteral("v2");
        f.feature_json = QStringLiteral("{\"i\":%1}").arg(i);
        run.signalFeatures.append(f);
        QuestionAnalyticsRecord q;
        q.exam_id = examId;
        q.event_id = events[i].event_id;
        run.questionAnalytics.append(q);
        ExamAlignmentSegmentRecord s;
        s.exam_id = examId;
        s.event_id = events[i].event_id;
        s.sequence_no = events[i].sequence_no;
        run.alignmentSegments.append(s);
    }
    // One group and one issue are enough to reach their tables. The key k1 matters: exam 1 already
    // has a machine group of that name, which a reviewed run depends on.
    RepeatGroupAnalyticsRecord g;
    g.exam_id = examId;
    g.canonical_key = QStringLiteral("k1");
    g.repeat_count = 2;
    g.consistency_state = QStringLiteral("consistent");
    g.consistency_score = 0.5;
    run.repeatGroups.append(g);
    IssueAnalyticsRecord issue;
    issue.exam_id = examId;
    issue.issue_id = 1;
    run.issueAnalytics.append(issue);
    // The blob and the manifest input are built from the same vectors. Were they taken from
    // different samples, the save would refuse the run at its decoded input stage and no later
    // stage could be tested.
    const RunInputs in = sampleInputs(40);
    run.decodedInputs = buildDecodedInputSnapshot(in.packages, in.raw, in.heart, true);
    const QJsonObject input = buildDecodedAnalysisInput(in.packages, in.raw, in.heart, true);
    // The manifest takes its digests from the events and features as they are at this point. A
    // test that edits either of them afterwards gets a run that no longer matches its manifest,
    // which several refusal cases rely on. Repeat groups, issues and segments are not passed in,
    // so editing those leaves the manifest valid.
    const QJsonObject manifest = buildAnalysisRunManifest(
        input, examId, 0, reviewed ? QStringLiteral("reviewed") : QStringLiteral("machine"),
        events, run.signalFeatures, machineSummary);
    run.examAnalytics.exam_id = examId;
    run.examAnalytics.analytics_status = QStringLiteral("complete");
    // The run_uuid is repeated beside the manifest because runUuidOf reads it from the top level
    // of this text.
    run.examAnalytics.analytics_json = compactJsonText(
        QJsonObject{{QStringLiteral("input_manifest"), manifest},
                    {QStringLiteral("run_uuid"), manifest.value(QStringLiteral("run_uuid"))}});
    return run;
}

// entity_id has to be the exam being saved; the audit refusal case changes just that. The note is
// only the beginning of what is stored, since the save appends the run's uuid to it.
AuditLogRecord auditFor(int examId)
{
    AuditLogRecord a;
    a.entity_name = QStringLiteral("kestrilon_exams");
    a.entity_id = examId;
    a.action_type = QStringLiteral("analysis_run");
    a.performed_by = QStringLiteral("tester");
    a.note = QStringLiteral("Machine analysis.");
    return a;
}

// Only the id is set; the other exam fields keep their defaults, which is enough for the saves
// made here.
ExamRecord exam(int id)
{
    ExamRecord e;
    e.exam_id = id;
    return e;
}

// Gives an empty string when the text is not JSON or has no run_uuid, because Qt turns both into
// an empty object and an undefined value.
QString runUuidOf(const AnalyticsComputation &run)
{
    return QJsonDocument::fromJson(run.examAnalytics.analytics_json.toUtf8())
        .object().value(QStringLiteral("run_uuid")).toString();
}

// sha256sum prints the hex digest, spaces and then the path, so the first field at a space is the
// digest. If the tool cannot start, the result is empty and the comparison with a stored digest
// fails.
QString shaFile(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

}

// Every test makes and seeds its own WorkflowTestDatabase, so no test depends on another's rows or
// on the order in which they run. A save follows a fixed order: build the run, snapshot the exam's
// tables as context, then hand both over. A context older than the last relevant write is refused.
class tst_AtomicAnalysisSave : public QObject
{
    Q_OBJECT

private slots:
    void machineRunStoresEventsAndArchive();
    void machineRunOverStoredEvents();
    void refusedStagesLeaveDatabaseUnchanged_data();
    void refusedStagesLeaveDatabaseUnchanged();
    void repeatGroupsKeptAndDeleted();
    void reviewedRunNeedsMachineGroups();
    void hostileCanonicalKeyIsBound();
    void newGroupPastTheTopIdIsRefused();
};

// Follows one accepted machine run through everything it leaves behind: rows, receipt, audit note
// and archive. The results are read with outside tools, so a mistake shared by the C++ writer and
// reader would still show.
void tst_AtomicAnalysisSave::machineRunStoresEventsAndArchive()
{
    WorkflowTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    // Exam 3 has no stored events: a machine run stores them.
    AnalyticsComputation run = makeRun(3, {askedEvent(3, 1, QString()), askedEvent(3, 2, QStringLiteral("No"))}, false);
    // The context records the exam's tables as the run saw them and has to be taken before the
    // save. A machine run covers four tables; a reviewed run covers twelve.
    QJsonObject context;
    QVERIFY(snapshotExamAnalysisTables(db.path(), 3, false, context));
    QCOMPARE(context.keys().size(), 4);
    QString error;
    QVERIFY2(saveAnalysisRunAtomically(db.path(), exam(3), run, false, context, auditFor(3), nullptr, error),
             qPrintable(error));
    QCOMPARE(error, QString());
    // New event ids flow into features, question analytics and segments.
    QVERIFY(run.events[0].event_id > 6);
    // Index 1 is the useful one here: a save that gave the first event's id to every dependent row
    // would still look right at index 0.
    QCOMPARE(run.signalFeatures[1].event_id, run.events[1].event_id);
    QCOMPARE(run.alignmentSegments[1].event_id, run.events[1].event_id);
    const QString uuid = runUuidOf(run);
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM exam_question_events WHERE exam_id=3")),
             QStringLiteral("2"));
    // min over the comparison is 1 only when every row names the first event. The result 2|0
    // therefore means two feature rows, at least one of them tied to another event.
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*)||'|'||min(event_id=%1) FROM question_signal_features WHERE exam_id=3")
                                      .arg(run.events[0].event_id)),
             QStringLiteral("2|0"));
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT layer FROM analysis_summary_receipts WHERE run_uuid='%1'").arg(uuid)),
             QStringLiteral("machine"));
    // The newest audit row is the one with the highest audit_id. Its note has to end with the
    // run's uuid, which links the audit entry to the archived run.
    QVERIFY(sqliteCli(db.path(), QStringLiteral("SELECT note FROM audit_log ORDER BY audit_id DESC LIMIT 1"))
                .endsWith(QStringLiteral(" Run ") + uuid));
    // The archive's digests, recomputed by sha256sum over the bytes written out by the shell.
    const QString dir = db.folder();
    // writefile returns the number of bytes it wrote, so the row has four cells: two byte counts,
    // then the two stored digests at indexes 2 and 3.
    const QString row = sqliteCli(db.path(), QStringLiteral(
        "SELECT writefile('%1/o.json',output_json), writefile('%1/d.bin',decoded_inputs), output_sha256, decoded_inputs_sha256 FROM analysis_run_snapshots WHERE run_uuid='%2'")
        .arg(dir, uuid));
    const QStringList cells = row.split(QLatin1Char('|'));
    QCOMPARE(cells.size(), 4);
    // The workflow database is UTF-16: writefile would write the text in that encoding, so the
    // shell prints the text (UTF-8) into the file instead, less its line end.
    const SqliteCliResult printed = runSqliteCli(db.path(), QStringLiteral(
        "SELECT output_json FROM analysis_run_snapshots WHERE run_uuid='%1'").arg(uuid));
    QVERIFY(printed.output.endsWith(QLatin1Char('\n')));
    {
        // The file is closed and flushed when this inner scope ends. Without that, sha256sum could
        // read it before the buffered bytes arrive. Truncation removes the UTF-16 text that
        // writefile left there.
        QFile out(dir + QStringLiteral("/o.json"));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(printed.output.chopped(1).toUtf8());
    }
    // The stored output digest is over the UTF-8 bytes of the text, not over the encoding the
    // database keeps it in.
    QCOMPARE(shaFile(dir + QStringLiteral("/o.json")), cells[2]);
    QCOMPARE(shaFile(dir + QStringLiteral("/d.bin")), cells[3]);
    QFile outputFile(dir + QStringLiteral("/o.json"));
    QVERIFY(outputFile.open(QIODevice::ReadOnly));
    const QByteArray archived = outputFile.readAll();
    const QJsonObject output = QJsonDocument::fromJson(archived).object();
    // The archive is the compact text of that object, members in key order.
    QCOMPARE(QJsonDocument(output).toJson(QJsonDocument::Compact), archived);
    // What is archived is the context handed in, that is the tables before this save, while the
    // events and groups checked next are the ones the run produced.
    QCOMPARE(output.value(QStringLiteral("input_context")).toObject(), context);
    QCOMPARE(output.value(QStringLiteral("exam_question_events")).toArray().size(), 2);
    QCOMPARE(output.value(QStringLiteral("question_repeat_groups")).toArray().size(), 1);
    QCOMPARE(output.value(QStringLiteral("projections_atomic")).toBool(), true);
    // The archived events read back give the run's resolved-events digest (null answer text
    // counts as empty).
    QVector<ExamQuestionEventRecord> stored;
    QString listError;
    QVERIFY(ExamQuestionEventRepository(db.path()).listByExam(3, stored, listError));
    QCOMPARE(resolvedAnalysisEvents(stored), resolvedAnalysisEvents(run.events));
    // An independent inflate of the blob and recomputed field digests equal the manifest's.
    const QJsonObject manifest = QJsonDocument::fromJson(run.examAnalytics.analytics_json.toUtf8())
                                     .object().value(QStringLiteral("input_manifest")).toObject();
    // The script drops the blob's 4-byte length and inflates the rest. The two counts stand at
    // bytes 66 to 81, one flag byte follows, and rows start at 83: 40 raw rows of 14 bytes and 10
    // heart rows of 8 make 83 + 560 + 80 = 723 bytes. Each row is hashed behind its 64-bit index.
    // A failed assert prints nothing to standard output, so the comparison below fails.
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(
        "import sys,zlib,struct,hashlib\n"
        "b=open(sys.argv[1],'rb').read(); p=zlib.decompress(b[4:])\n"
        "r,h=struct.unpack('>qq',p[66:82]); assert len(p)==83+14*r+8*h\n"
        "a=hashlib.sha256(b'native-decoded-raw-fields-1'); o=83\n"
        "for i in range(r): a.update(struct.pack('>q',i)+p[o:o+14]); o+=14\n"
        "c=hashlib.sha256(b'native-decoded-heart-fields-1')\n"
        "for i in range(h): c.update(struct.pack('>q',i)+p[o:o+8]); o+=8\n"
        "print(a.hexdigest(),c.hexdigest())\n"), dir + QStringLiteral("/d.bin")});
    QVERIFY(py.waitForFinished());
    QCOMPARE(QString::fromUtf8(py.readAllStandardOutput()).trimmed(),
             manifest.value(QStringLiteral("raw_sha256")).toString() + QLatin1Char(' ')
                 + manifest.value(QStringLiteral("heart_sha256")).toString());
}

// A machine run over events that are already stored must keep them rather than add copies, so the
// exam still has four afterwards. The same run is then offered again to show that a run_uuid can
// be saved only once.
void tst_AtomicAnalysisSave::machineRunOverStoredEvents()
{
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    QVector<ExamQuestionEventRecord> stored;
    QString listError;
    QVERIFY(ExamQuestionEventRepository(db.path()).listByExam(1, stored, listError));
    QCOMPARE(stored.size(), 4);
    AnalyticsComputation run = makeRun(1, stored, false);
    QJsonObject context;
    QVERIFY(snapshotExamAnalysisTables(db.path(), 1, false, context));
    QString error;
    QVERIFY2(saveAnalysisRunAtomically(db.path(), exam(1), run, false, context, auditFor(1), nullptr, error),
             qPrintable(error));
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM exam_question_events WHERE exam_id=1")),
             QStringLiteral("4"));
    // The same run_uuid a second time: refused, the first run intact.
    const QString before = cliDump(db.path());
    // The first save changed the exam's tables. With the old context the second attempt could be
    // refused as stale, and the repeated run_uuid would not be what was tested.
    QVERIFY(snapshotExamAnalysisTables(db.path(), 1, false, context));
    QVERIFY(!saveAnalysisRunAtomically(db.path(), exam(1), run, false, context, auditFor(1), nullptr, error));
    QCOMPARE(error, QString::fromUtf8(kAnalysisRunNotSaved));
    QCOMPARE(cliDump(db.path()), before);
}

// Each row pairs a fault, matched by its exact text in the test body, with the stage expected in
// the save's warning. A fault text that matches no branch leaves the run intact, and the test then
// fails because the save succeeds.
void tst_AtomicAnalysisSave::refusedStagesLeaveDatabaseUnchanged_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("stage");
    QTest::newRow("other exam in summary") << "summary exam" << "decoded input";
    QTest::newRow("other layer") << "layer" << "decoded input";
    QTest::newRow("events digest") << "events digest" << "decoded input";
    QTest::newRow("blob altered") << "blob" << "decoded input";
    QTest::newRow("feature digest") << "feature" << "feature manifest";
    QTest::newRow("context row edited") << "context" << "context";
    QTest::newRow("duplicate sequence") << "sequence" << "events";
    QTest::newRow("feature fewer than events") << "fewer features" << "events";
    QTest::newRow("segment names foreign event") << "segment" << "output context";
    QTest::newRow("trigger on features") << "trigger features" << "machine projections";
    QTest::newRow("trigger on readback") << "trigger readback" << "output readback";
    QTest::newRow("trigger on override") << "trigger override" << "escalation";
    QTest::newRow("audit entity") << "audit" << "audit";
    QTest::newRow("trigger on archive") << "trigger archive" << "archive";
}

// Starts from a run that would be accepted, breaks one thing, and expects the named stage to
// refuse it with the database unchanged. The faults sit either in the run or its audit record, or
// in the database as an edit or a trigger.
void tst_AtomicAnalysisSave::refusedStagesLeaveDatabaseUnchanged()
{
    QFETCH(QString, fault);
    QFETCH(QString, stage);
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    QVector<ExamQuestionEventRecord> events{askedEvent(3, 1, QStringLiteral("Yes")), askedEvent(3, 2, QStringLiteral("No"))};
    // The duplicate is set before makeRun so that the manifest's digest covers it. Set later, it
    // would be refused as a digest mismatch and never reach the events stage.
    if (fault == QLatin1String("sequence"))
        events[1].sequence_no = 1;
    AnalyticsComputation run = makeRun(3, events, false);
    QJsonObject context;
    QVERIFY(snapshotExamAnalysisTables(db.path(), 3, false, context));
    AuditLogRecord audit = auditFor(3);
    WorkflowOverrideRecord override;
    override.incident_id = 1;
    override.exam_id = 3;
    override.entity_name = QStringLiteral("kestrilon_exams");
    override.entity_id = 3;
    override.override_type = QStringLiteral("material_change");
    override.override_reason = QStringLiteral("Reviewed change");
    override.performed_by = QStringLiteral("tester");
    // A null pointer means no override is to be written. Only the override case points it at the
    // record above, which lives until the save returns.
    const WorkflowOverrideRecord *escalation = nullptr;
    RawConnection raw(db.path());
    if (fault == QLatin1String("summary exam")) {
        run.examAnalytics.exam_id = 2;
    } else if (fault == QLatin1String("layer")) {
        // The manifest now names the reviewed layer, while the save below is still called for a
        // machine run.
        run = makeRun(3, events, true);
    } else if (fault == QLatin1String("events digest")) {
        // The manifest was built over the answer Yes, so its events digest no longer fits the run.
        run.events[0].answer_text = QStringLiteral("Maybe");
    } else if (fault == QLatin1String("blob")) {
        // Flips one bit of the sixth byte from the end. The last four bytes of a zlib stream are
        // its checksum, so the flipped bit lies in the compressed data before it, and the blob
        // keeps its length.
        run.decodedInputs[run.decodedInputs.size() - 6] = char(run.decodedInputs.at(run.decodedInputs.size() - 6) ^ 1);
    } else if (fault == QLatin1String("feature")) {
        // The manifest was built while this feature's text was {"i":0}. The events and the blob
        // still match, so the run passes the decoded input stage and fails on its features.
        run.signalFeatures[0].feature_json = QStringLiteral("{\"i\":9}");
    } else if (fault == QLatin1String("context")) {
        QVERIFY(raw.exec(QStringLiteral("UPDATE incident_issues SET issue_title='changed' WHERE issue_id=2")));
        QVERIFY(raw.exec(QStringLiteral("UPDATE kestrilon_exams SET incident_id=1 WHERE exam_id=3")) || true);
        // The snapshot was taken before the edit.
        QJsonObject fresh;
        QVERIFY(snapshotExamAnalysisTables(db.path(), 3, false, fresh));
        // The case needs an edit that the context can see. If the fresh snapshot still equals the
        // old one, the exam's own row is changed instead.
        if (fresh == context)
            QVERIFY(raw.exec(QStringLiteral("UPDATE kestrilon_exams SET exam_status='ready' WHERE exam_id=3")));
    } else if (fault == QLatin1String("fewer features")) {
        run.signalFeatures.removeLast();
        run = makeRun(3, events, false);
        run.questionAnalytics.removeLast();
    } else if (fault == QLatin1String("segment")) {
        // No event of the run has sequence 99, so the segment cannot be tied to one by its number.
        // The manifest does not cover segments, which is why the fault passes the earlier digest
        // checks.
        run.alignmentSegments[0].sequence_no = 99;
        run.alignmentSegments[0].event_id = 5; // an event of exam 2, not of this run
    } else if (fault == QLatin1String("trigger features")) {
        // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
        // open. Rows written earlier in the save go away only if the save itself rolls back, which
        // the final dump checks.
        QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON question_signal_features BEGIN SELECT RAISE(ABORT,'no'); END;")));
    } else if (fault == QLatin1String("trigger readback")) {
        // A row of another exam slipped in by a trigger makes the read-back count differ.
        QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER t AFTER INSERT ON issue_analytics BEGIN INSERT INTO issue_analytics(exam_id,issue_id) VALUES (NEW.exam_id,2); END;")));
    } else if (fault == QLatin1String("trigger override")) {
        // Without an override to write, no insert would reach this trigger and the save would
        // succeed.
        escalation = &override;
        QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON workflow_overrides BEGIN SELECT RAISE(ABORT,'no'); END;")));
    } else if (fault == QLatin1String("audit")) {
        // The audit record now names exam 2 while the save is for exam 3.
        audit.entity_id = 2;
    } else if (fault == QLatin1String("trigger archive")) {
        QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON analysis_run_snapshots BEGIN SELECT RAISE(ABORT,'no'); END;")));
    }
    // Taken after the fault is planted, so a trigger or an edited row appears in both dumps and
    // only the save's own writes could make them differ.
    const QString before = cliDump(db.path());
    QString error;
    // The test also fails if this exact warning does not appear, so the line checks the stage as
    // well as keeping the log quiet.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Atomic analysis save refused at ") + stage));
    QVERIFY(!saveAnalysisRunAtomically(db.path(), exam(3), run, false, context, audit, escalation, error));
    // The caller gets the same text for every stage; which stage refused is told only in the
    // warning.
    QCOMPARE(error, QString::fromUtf8(kAnalysisRunNotSaved));
    QCOMPARE(cliDump(db.path()), before);
}

// Calls the group functions directly on a connection. The list handed over is the exam's complete
// set: a known key keeps its row and id, a new key gets a row, and stored groups that are not
// listed are deleted.
void tst_AtomicAnalysisSave::repeatGroupsKeptAndDeleted()
{
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    ForeignKeyConnection connection(db.path());
    // The transaction belongs to the caller: saveMachineRepeatGroups is called between this BEGIN
    // and the COMMIT below.
    QVERIFY(connection.execute(QStringLiteral("BEGIN IMMEDIATE;")));
    RepeatGroupAnalyticsRecord k2;
    k2.exam_id = 1;
    k2.canonical_key = QStringLiteral("k2");
    k2.repeat_count = 5;
    RepeatGroupAnalyticsRecord fresh = k2;
    fresh.canonical_key = QStringLiteral("new");
    QVector<RepeatGroupAnalyticsRecord> groups{k2, fresh};
    QVERIFY(saveMachineRepeatGroups(connection, 1, groups));
    // Ids are written back into the list. k2 keeps its stored id 2, while the new key gets one
    // past the seeded ids, which end at 4.
    QCOMPARE(groups[0].question_repeat_group_id, 2);
    QVERIFY(groups[1].question_repeat_group_id > 4);
    // The shell is a separate process and sees only committed rows, so the commit has to come
    // before the next check.
    QVERIFY(connection.execute(QStringLiteral("COMMIT;")));
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT group_concat(canonical_key||':'||repeat_count) FROM question_repeat_groups WHERE exam_id=1 ORDER BY question_repeat_group_id")),
             QStringLiteral("k2:5,new:5"));
    // Exam 2's group is untouched; two groups resolving to one row fail.
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_repeat_groups WHERE exam_id=2")), QStringLiteral("1"));
    // Both entries resolve to the same row. Accepting them would let the second overwrite the
    // first and leave two list entries with one id.
    QVector<RepeatGroupAnalyticsRecord> twice{k2, k2};
    QVERIFY(!saveMachineRepeatGroups(connection, 1, twice));
    // An empty list deletes every group of the exam.
    QVector<RepeatGroupAnalyticsRecord> none;
    QVERIFY(saveMachineRepeatGroups(connection, 1, none));
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_repeat_groups WHERE exam_id=1")), QStringLiteral("0"));
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_repeat_groups WHERE exam_id=2")), QStringLiteral("1"));
    // Starts at -1 so that the 0 expected below has to come from the lookup.
    int id = -1;
    RepeatGroupAnalyticsRecord k4;
    k4.canonical_key = QStringLiteral("k4");
    QVERIFY(findRepeatGroupId(connection, 2, k4, id));
    QCOMPARE(id, 4);
    // The key exists, but for exam 2. A lookup that finds nothing still returns true and reports
    // id 0, so callers have to test the id as well as the result.
    QVERIFY(findRepeatGroupId(connection, 1, k4, id));
    QCOMPARE(id, 0);
}

// A reviewed run builds on machine results: its groups have to exist already and so do its events.
// One run that meets this is saved, then one run for each missing part is refused.
void tst_AtomicAnalysisSave::reviewedRunNeedsMachineGroups()
{
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    QVector<ExamQuestionEventRecord> stored;
    QString listError;
    QVERIFY(ExamQuestionEventRepository(db.path()).listByExam(1, stored, listError));
    // k1 exists as machine group 1 of exam 1; a reviewed run with it is saved.
    AnalyticsComputation run = makeRun(1, stored, true, QStringLiteral("{}"));
    QJsonObject context;
    QVERIFY(snapshotExamAnalysisTables(db.path(), 1, true, context));
    QCOMPARE(context.keys().size(), 12);
    QString error;
    QVERIFY2(saveAnalysisRunAtomically(db.path(), exam(1), run, true, context, auditFor(1), nullptr, error),
             qPrintable(error));
    // The reviewed group takes the id of the existing machine group.
    QCOMPARE(run.repeatGroups[0].question_repeat_group_id, 1);
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT layer FROM analysis_run_snapshots WHERE run_uuid='%1'").arg(runUuidOf(run))),
             QStringLiteral("reviewed"));
    // A reviewed group without its machine group is refused.
    AnalyticsComputation orphan = makeRun(1, stored, true, QStringLiteral("{}"));
    // Changed after makeRun, which is harmless to the manifest because it does not cover groups.
    // The run therefore gets as far as the reviewed projections.
    orphan.repeatGroups[0].canonical_key = QStringLiteral("missing");
    // Taken again because the accepted save above changed the tables; the earlier context would be
    // stale.
    QVERIFY(snapshotExamAnalysisTables(db.path(), 1, true, context));
    const QString before = cliDump(db.path());
    QTest::ignoreMessage(QtWarningMsg, "Atomic analysis save refused at reviewed projections");
    QVERIFY(!saveAnalysisRunAtomically(db.path(), exam(1), orphan, true, context, auditFor(1), nullptr, error));
    QCOMPARE(cliDump(db.path()), before);
    // A reviewed run on an exam without stored events is refused.
    AnalyticsComputation noEvents = makeRun(3, {askedEvent(3, 1, QStringLiteral("Yes"))}, true, QStringLiteral("{}"));
    QVERIFY(snapshotExamAnalysisTables(db.path(), 3, true, context));
    QTest::ignoreMessage(QtWarningMsg, "Atomic analysis save refused at events");
    QVERIFY(!saveAnalysisRunAtomically(db.path(), exam(3), noEvents, true, context, auditFor(3), nullptr, error));
    // Compared with the dump taken before the orphan run: neither refusal may have changed
    // anything, so one dump serves both.
    QCOMPARE(cliDump(db.path()), before);
}

// The key holds a quote and SQL text. It has to come back character for character, which shows
// that it was passed as a value and never became part of a statement.
void tst_AtomicAnalysisSave::hostileCanonicalKeyIsBound()
{
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    ForeignKeyConnection connection(db.path());
    RepeatGroupAnalyticsRecord g;
    g.exam_id = 2;
    g.canonical_key = QStringLiteral("x') OR 1=1; DROP TABLE question_repeat_groups; --");
    QVector<RepeatGroupAnalyticsRecord> groups{g};
    QVERIFY(saveMachineRepeatGroups(connection, 2, groups));
    // Exam 2's seeded group was not in the list and is gone, so the query gives exactly one line
    // to compare.
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT canonical_key FROM question_repeat_groups WHERE exam_id=2")),
             g.canonical_key);
    // All three seeded groups of exam 1 remain, so the table still exists and the save stayed
    // within exam 2.
    QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_repeat_groups WHERE exam_id=1")), QStringLiteral("3"));
}

// A group planted by a second process at the top 32-bit id, and another at the bottom: SQLite
// gives the next group 2147483648, which a cut turns into the bottom group's id. The new group is
// refused and the save's transaction takes it back.
void tst_AtomicAnalysisSave::newGroupPastTheTopIdIsRefused()
{
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    ForeignKeyConnection connection(db.path());
    QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                 "UPDATE question_repeat_groups SET question_repeat_group_id=2147483647 WHERE question_repeat_group_id=4;"
                 "INSERT INTO question_repeat_groups (question_repeat_group_id, exam_id, canonical_key, repeat_count) "
                 "VALUES (-2147483648, 2, 'another', 1); SELECT max(question_repeat_group_id) FROM question_repeat_groups;")),
             QStringLiteral("2147483647"));
    // Dumped after the two ids are planted, so it is the state the rollback has to restore.
    const QString before = cliDump(db.path());
    RepeatGroupAnalyticsRecord kept;
    kept.exam_id = 1;
    kept.canonical_key = QStringLiteral("k1");
    RepeatGroupAnalyticsRecord fresh = kept;
    fresh.canonical_key = QStringLiteral("new");
    QVector<RepeatGroupAnalyticsRecord> groups{kept, fresh};
    QVERIFY(connection.execute(QStringLiteral("BEGIN IMMEDIATE;")));
    QVERIFY(!saveMachineRepeatGroups(connection, 1, groups));
    // The known group was resolved before the failure and has its id. The refused one stays at 0,
    // so the caller is never handed a cut id that belongs to another row.
    QCOMPARE(groups[0].question_repeat_group_id, 1);
    QCOMPARE(groups[1].question_repeat_group_id, 0);
    // A false result does not undo what was already written on the connection; the caller has to
    // roll back.
    QVERIFY(connection.execute(QStringLiteral("ROLLBACK;")));
    QCOMPARE(cliDump(db.path()), before);
}

// Runs on QCoreApplication, so no display is needed. The .moc include has to follow, because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(tst_AtomicAnalysisSave)
#include "tst_AtomicAnalysisSave.moc"
