// One synthetic examination runPostExamAnalytics end to end over a migrated database: the classic session's rows
// are stored as a recording's stop would store them, the machine pass runs, a reviewer corrects
// and excludes, the reviewed pass and the comparison follow, and a signed-in examiner's finding
// is pinned into a report. Results are checked with the sqlite3 shell, python3 and sha256sum.
#include "next/store/analysis/AnalysisRunDigests.h"
#include "app/HrvRecord.h"
#include "app/SessionRawRows.h"
#include "next/store/analysis/pinned/PinnedReportAccess.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include "ServiceTestSupport.h"
#include "SqliteTestSupport.h"
#include "StoredIdPlanting.h"
#include "platform/StoredId.h"
#include "WorkspaceFixture.h"
#include "../repositories/WorkflowTestDatabase.h"
#include "tests/SqliteShell.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>
#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

// One plain password serves the three accounts that init() creates: initTestCase() hashes it once,
// init() stores that hash for each user, and signIn() sends the plain text. Changing it here is
// enough, since no test spells the password out again.
const char kPasswordPostExamAnalytics[] = "correct horse 1";
// The classic session that init() fills and links to the exam. Several SQL strings, the embedded
// Python script and the chart path "sessions/41" carry the number as a literal, so a new value
// here has to be carried into them too.
constexpr int kSession = 41;
// Long enough to hold the last ask at 2300 with its answer at 2312, and also the extra ask at 2600
// that machineRunStoresTheWholeLayer adds later.
constexpr int kRows = 3000;
// Packet numbers of the four asks. They lie 700 packets apart, so the rise at packets 230 to 259
// comes after the first ask and long before the second one at 900. The answers follow 12 packets
// later: 212, 912, 1612 and 2312.
const int kAsks[] = {200, 900, 1600, 2300};

// Runs an outside program with `input` on its standard input and returns its trimmed standard
// output. The exit code and standard error are not looked at, so callers compare the text itself
// or first check its length: a Python script that fails gives empty text, which the test for 64
// characters catches.
QString runPostExamAnalytics(const QString &program, const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return QStringLiteral("<not started>");
    // Closing the write channel gives the child its end of input. sha256sum reads until then, and
    // since the wait below has no time limit, leaving the channel open would hang the test.
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Reads the database file through the sqlite3 shell and not through the service under test, so a
// stored value is checked by a second reader.
QString sqlite(const QString &path, const QString &sql)
{
    return sqliteshell::query(path, sql);
}

// One text value exactly as the shell prints it, without the shell's line end.
QByteArray rawSqlite(const QString &path, const QString &sql)
{
    const sqliteshell::Result result = sqliteshell::run(path, sql);
    // On failure the shell's own text is returned, so that the caller's comparison fails with the
    // reason in view.
    if (!result.ok())
        return result.text().toUtf8();
    QByteArray out = result.output;
    // One line end is taken off and no more. The callers hash these bytes, so trimming would
    // change the digest of a value that itself ends in blanks or a line break.
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

// Packs one packet as seven little-endian 16-bit words, word w at byte 2 * w. For example gsr =
// 1080 (0x0438) becomes the bytes 38 04 at offsets 2 and 3. `resp` fills two words, so both
// respiration values of a row are equal. The same bytes serve as a stored raw row in
// storeSession() and as a chart record in cutRawFillIsNeverReadAsTheRecording().
ClassicDatabase::ChartRow chartRowPostExamAnalytics(quint16 bvp, quint16 gsr, quint16 resp, quint16 pressure)
{
    ClassicDatabase::ChartRow row{};
    const quint16 words[7] = {bvp, gsr, 300, resp, resp, 0, pressure};
    for (int w = 0; w < 7; ++w)
        qToLittleEndian<quint16>(words[w], row.data() + 2 * w);
    return row;
}

// Flat channels with a strong electrodermal rise after the first ask only.
bool storeSession(const QString &path, int sessionId, int rows, bool withAsks)
{
    ClassicDatabase classic(path);
    // One transaction spans all inserts, so SQLite commits once and not for each of several
    // thousand rows. The early returns below leave before COMMIT, and the caller's QVERIFY then
    // ends the test.
    if (!classic.execute(QStringLiteral("BEGIN;")))
        return false;
    for (int i = 0; i < rows; ++i) {
        // The rise covers 30 packets, 230 to 259, where gsr goes from 1000 to 1080. The expected
        // states of the first event rest on it, and cutRawFillIsNeverReadAsTheRecording() repeats
        // the same condition for its chart, so the two must stay equal.
        const bool rise = i >= 230 && i < 260;
        if (!classic.insertRawPacket(sessionId, i, chartRowPostExamAnalytics(500, rise ? 1080 : 1000, 2000, 100)))
            return false;
    }
    // Without asks just the raw rows are stored. The "no events" refusal needs this: the recording
    // has signal, but nothing to build question events from.
    if (withAsks) {
        for (int k = 0; k < 4; ++k) {
            // Even k answers yes and odd k answers no, which gives yes, no, yes, no. The
            // backfilled events are later compared with exactly this sequence.
            if (!classic.insertSessionQuestion(sessionId, kAsks[k], 0, 0, 0)
                || !classic.insertSessionAnswer(sessionId, kAsks[k] + 12, 0, k % 2 == 0, 12))
                return false;
        }
        HrvRecord beat;
        beat.hr = 72;
        // One beat for each 100 packets, starting at 100. With 3000 rows that makes 29 beats, the
        // last at 2900, so no pulse lies past the recorded rows.
        for (int t = 100; t < rows; t += 100)
            if (!classic.insertPulse(sessionId, t, 0, 0, beat))
                return false;
    }
    return classic.execute(QStringLiteral("COMMIT;"));
}

}

namespace {

// Turns the rows into text, one line for each diff with its fields joined by '|', so a single
// QCOMPARE checks values, order and row count and prints the difference when it fails. A field
// added to the record is not compared until it is added here.
QString dump(const QVector<QuestionAnalyticsDiff> &diffs)
{
    QStringList lines;
    for (const QuestionAnalyticsDiff &d : diffs)
        lines << QStringList{QString::number(d.event_id), QString::number(d.question_id), QString::number(d.issue_id),
                             d.machine_interpretation_state, d.reviewed_interpretation_state,
                             d.machine_confidence_level, d.reviewed_confidence_level, d.machine_quality_state,
                             d.reviewed_quality_state, d.machine_window_summary, d.reviewed_window_summary,
                             d.exclusion_summary, d.change_level, d.explanation_text,
                             QString::number(d.material_change)}
                     .join(QLatin1Char('|'));
    return lines.join(QLatin1Char('\n'));
}

// The same flattening for issue rows. The two question counts are included, so a question counted
// on the wrong side shows up even where the texts agree.
QString dump(const QVector<IssueAnalyticsDiff> &diffs)
{
    QStringList lines;
    for (const IssueAnalyticsDiff &d : diffs)
        lines << QStringList{QString::number(d.issue_id), d.machine_interpretation_state,
                             d.reviewed_interpretation_state, d.machine_confidence_level, d.reviewed_confidence_level,
                             QString::number(d.unchanged_question_count), QString::number(d.changed_question_count),
                             d.reviewed_availability_text, d.change_level, d.explanation_text,
                             QString::number(d.material_change)}
                     .join(QLatin1Char('|'));
    return lines.join(QLatin1Char('\n'));
}

// There is one exam diff for a comparison, so this gives a single line without a loop.
QString dump(const ExamAnalyticsDiff &d)
{
    return QStringList{QString::number(d.exam_id), d.machine_interpretation, d.reviewed_interpretation,
                       d.machine_confidence_level, d.reviewed_confidence_level, d.physiological_change_text,
                       d.data_quality_change_text, d.procedural_quality_change_text, d.change_level,
                       d.explanation_text, QString::number(d.material_change)}
        .join(QLatin1Char('|'));
}

}

// Each test, and each data row of a test, starts from its own migrated database, because init()
// rebuilds the members below. Tests can therefore drop rows, add triggers or repoint the exam
// without undoing it for the next one. After init() the user "rev" is signed in and no analysis
// has run yet.
class tst_PostExamAnalytics : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // Declared after m_db, so it is destroyed before it: members go in reverse order, and the
    // service works on the file that m_db provides. init() keeps the same order by hand.
    std::unique_ptr<WorkflowService> m_service;
    // Ids of the seeded incident, exam and question set. They belong to the current database, so
    // init() clears them before seeding again.
    FullIncident m_full;
    // Made once in initTestCase() and reused for each account in each new database, so the
    // password is not hashed again for each test.
    QString m_hash;
    int m_examinerId = 0;

    // Valid from init() on, since it dereferences m_db.
    QString path() const { return m_db->path(); }

    // Switches the shared service to another account and leaves it there. Later calls in the same
    // test run under the new user's roles, so a test that needs the reviewer again has to sign in
    // again.
    bool signIn(const char *login)
    {
        // Whoever was signed in goes; the sign-in that follows is what is checked.
        (void)m_service->signOut();
        return m_service->login(QString::fromLatin1(login), QString::fromLatin1(kPasswordPostExamAnalytics)).ok;
    }

    // Besides COUNT(*) queries it reads single integer columns, such as reviewed_response_end.
    // QString::toInt gives 0 for text that is not a number.
    int count(const QString &sql) { return scalar(path(), sql).toInt(); }

    // An exclusion over the first ask's rise and a window correction of the second ask whose
    // response lasts nine packets.
    bool excludeFirstRiseAndCorrectSecondWindow()
    {
        AnalyticsSegmentExclusionRecord x;
        x.exam_id = m_full.examId;
        x.event_id = eventId(1);
        x.exclusion_type = QStringLiteral("movement");
        // The interval 225 to 265 encloses the rise at 230 to 259 with a few packets to spare on
        // both sides, so no raised sample is left in the first ask's window to count as a
        // response.
        x.exclusion_start = 225;
        x.exclusion_end = 265;
        AnalyticsWindowCorrectionRecord c;
        c.exam_id = m_full.examId;
        c.event_id = eventId(2);
        c.correction_reason = QStringLiteral("Answer came late.");
        c.reviewed_baseline_start = 860;
        // The three reviewed windows touch: 860-900, 900-909, 909-1000. The machine's response
        // window for this ask is 900-1072, so the correction cuts it from 172 packets to nine, and
        // reviewedRunAndComparison() expects "poor_data_quality" for it.
        c.reviewed_baseline_end = 900;
        c.reviewed_response_start = 900;
        c.reviewed_response_end = 909;
        c.reviewed_recovery_start = 909;
        c.reviewed_recovery_end = 1000;
        // Both saves need a signed-in reviewer and an earlier machine run, since eventId() finds
        // no event before that. If the exclusion is refused, the correction is not tried.
        return m_service->addSegmentExclusion(x).ok && m_service->saveWindowCorrection(c).ok;
    }

    // The usual first step of the tests that need stored events. It logs the service's message on
    // refusal, because the caller's QVERIFY would report just "false".
    bool machineRun()
    {
        const WorkflowResult r = m_service->runMachineAnalytics(m_full.examId);
        if (!r.ok)
            qWarning() << r.message;
        return r.ok;
    }

    // The time stamps (columns ending in "_at") of every row of `table`, as SQL literals.
    QStringList analystStamps(const QString &table) const
    {
        // The underscore is a wildcard in LIKE, so it is escaped: the pattern then matches names
        // that really end in "_at" and not, say, "format".
        const QString columns = scalar(path(), "SELECT group_concat(name, ',') FROM pragma_table_info(?1) "
                                               "WHERE name LIKE '%\\_at' ESCAPE '\\'", {table});
        QStringList statements;
        // A table without such columns gives an empty list. The caller checks for that, because
        // restoring nothing would make its test meaningless.
        if (columns.isEmpty())
            return statements;
        QStringList sets;
        // Each column becomes an SQL expression that prints its own assignment. quote() renders
        // text with its quotation marks and NULL as the word NULL, so both can be pasted back as
        // literals.
        for (const QString &c : columns.split(QLatin1Char(',')))
            sets << QStringLiteral("'%1='||quote(%1)").arg(c);
        // SQLite writes the restoring statements itself. For a row with rowid 1 and two stamp
        // columns a_at and b_at the result reads: UPDATE t SET a_at='...',b_at='...' WHERE
        // rowid=1. Rows are joined with ';', which is also where the list is split, so the stamps
        // must not contain one.
        const QString rows = scalar(path(), QStringLiteral("SELECT group_concat('UPDATE %1 SET '||%2||' WHERE rowid='||rowid, ';') "
                                                           "FROM %1")
                                                .arg(table, sets.join(QStringLiteral("||','||"))));
        return rows.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }

    // Sequence numbers start at 1 in the order of the asks, so 1 is the ask at packet 200 and 2
    // the one at 900. Events are written by the machine run; before it there is no row and the
    // result is 0.
    int eventId(int sequence)
    {
        return scalar(path(), QStringLiteral("SELECT event_id FROM exam_question_events WHERE exam_id=%1 "
                                             "AND sequence_no=%2").arg(m_full.examId).arg(sequence)).toInt();
    }

    // A finding revision saved by the examiner after the runs, as the report tab pins it.
    FindingRecord examinerFinding()
    {
        // Loads the seeded finding, changes one text and saves it, which gives a revision of 2 or
        // more. The sign-in stays with "exa" afterwards. When the sign-in or the load fails, an
        // empty record comes back, and its revision fails the callers' check for at least 2.
        FindingRecord finding;
        if (!signIn("exa"))
            return finding;
        if (!m_service->getLatestFinding(m_full.examId, finding).ok)
            return FindingRecord();
        finding.limitation_summary = QStringLiteral("Analytics reviewed.");
        const WorkflowResult r = m_service->saveFinding(finding);
        if (!r.ok)
            qWarning() << r.message;
        return finding;
    }

    // Builds a report whose parts vouch for one another, and the order of the steps matters: first
    // the binding text, then HTML that names the digest of that text, then the digest of the
    // finished HTML. Changing an earlier part without redoing the later ones gives a report that
    // the save refuses, which is how pinnedSaveRefusals() makes its faults.
    ReportSnapshotRecord pinnedReport(const FindingRecord &finding, const QString &status,
                                      PinnedReportEvidence *out = nullptr)
    {
        // The evidence is read for one exact finding revision, under the account signed in at that
        // moment. If it cannot be loaded there is a warning and the report is still built, so the
        // failure surfaces where the caller saves it.
        PinnedReportEvidence evidence;
        if (!loadPinnedReportEvidence(*m_service, m_full.incidentId, m_full.examId,
                                      finding.finding_id, finding.revision, evidence))
            qWarning("pinned evidence could not be loaded");
        // pinnedSaveRefusals() asks for the evidence itself, to confirm that its mismatch case
        // really has one.
        if (out)
            *out = evidence;
        ReportSnapshotRecord r;
        r.incident_id = m_full.incidentId;
        r.exam_id = m_full.examId;
        r.finding_id = finding.finding_id;
        r.finding_revision = finding.revision;
        r.report_status = status;
        // The digest below is taken over these exact bytes. The same JSON with different spacing
        // would hash differently and no longer fit the marker.
        r.binding_json = compactJsonText(evidence.binding);
        r.snapshot_html = QStringLiteral("<html><body><h1>Report</h1><!-- native-pinned-analysis-report-1:")
            + sha256HexOfBytes(r.binding_json.toUtf8()) + QStringLiteral(" --></body></html>");
        // Taken last, because the marker inside the HTML is part of what is hashed.
        r.html_sha256 = sha256HexOfBytes(r.snapshot_html.toUtf8());
        r.governance_summary_snapshot = QStringLiteral("State=ready");
        return r;
    }

private slots:
    // Runs once before the tests. Qt Test runs none of them when a check fails here, so a database
    // template that could not be made is reported once and not by each test.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        m_hash = quickHash(kPasswordPostExamAnalytics);
        QVERIFY(!m_hash.isEmpty());
    }

    void init()
    {
        // The old service goes before its database is replaced, so it never outlives the file it
        // was opened on.
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addUser(path(), "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}));
        // The examiner can save findings and working reports but holds no reviewer role, which is
        // what the refusal tests need.
        m_examinerId = addUser(path(), "exa", "Erin Examiner", m_hash, "s", true, {"examiner"});
        QVERIFY(m_examinerId > 0);
        // "boss" acts as the second reviewer in the tests about stale copies and finalizes
        // reports. With two roles on one account, the pinned-report test can also see which of
        // them is recorded: it expects "admin".
        QVERIFY(addUser(path(), "boss", "Bea Boss", m_hash, "s", true, {"reviewer", "admin"}));
        m_service = std::make_unique<WorkflowService>(path());
        QVERIFY(m_service->login("rev", kPasswordPostExamAnalytics).ok);
        m_full = FullIncident();
        // seedFullIncident() returns an empty string on success. Comparing with QString() and not
        // testing for emptiness makes a failure print its text.
        QCOMPARE(seedFullIncident(*m_service, m_full), QString());
        // The recording is stored before the exam is linked to it, and the link is made with the
        // exam state read at that moment.
        QVERIFY(storeSession(path(), kSession, kRows, true));
        QVERIFY(m_service->linkLegacySession(m_full.examId, kSession, WorkspaceFixture::examState(*m_service, m_full.examId)).ok);
    }

    // Follows one successful run through all it stores: manifest, audit entry, backfilled events,
    // question rows, segments and snapshot. A second run then shows which of these grow and which
    // stay as they are.
    void machineRunStoresTheWholeLayer()
    {
        const int questions = count(QStringLiteral("SELECT COUNT(*) FROM questions_v2 WHERE question_set_id=%1")
                                        .arg(m_full.questionSetId));
        QVERIFY(questions >= 1 && questions < 4); // the fourth ask is left unmapped
        const WorkflowResult r = m_service->runMachineAnalytics(m_full.examId);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Post-exam analytics were generated."));
        // One warning for each ask without a workflow question. With three questions in the set
        // and four asks that is 4 - 3 = 1. The bounds checked above guarantee at least one
        // warning, so first() below has something to read.
        QCOMPARE(r.warnings.size(), 4 - questions);
        QCOMPARE(r.warnings.first(),
                 QStringLiteral("Some legacy question asks could not be mapped to workflow questions "
                                "and were analyzed as unmapped asks."));

        const QString exam = QString::number(m_full.examId);
        // In SQLite, joining with || gives NULL as soon as one part is NULL. A manifest key that
        // is missing therefore empties the whole result and fails the comparison.
        QCOMPARE(sqlite(path(), "SELECT json_extract(analytics_json,'$.input_manifest.contract')||'|'||"
                                "json_extract(analytics_json,'$.input_manifest.algorithm')||'|'||"
                                "json_extract(analytics_json,'$.input_manifest.raw_count') "
                                "FROM exam_analytics WHERE exam_id=" + exam),
                 QStringLiteral("native-decoded-analysis-input-1|native-heuristic-v2|%1")
                     .arg(sqlite(path(), "SELECT COUNT(*) FROM rawpacket WHERE sessionID=41")));
        // The comparison above would also hold if both counts were wrong in the same way, so the
        // row count is pinned to kRows separately.
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM rawpacket WHERE sessionID=41"), QString::number(kRows));

        // raw_sha256 recomputed independently from the stored rows.
        const QString script = QStringLiteral(
            "import hashlib,sqlite3,struct,sys\n"
            "c=sqlite3.connect(sys.argv[1])\n"
            "h=hashlib.sha256(b'native-decoded-raw-fields-1')\n"
            "for i,r in enumerate(c.execute('SELECT time,bvp,gsr,resp,resp2,pressure FROM rawpacket "
            "WHERE sessionID=41 ORDER BY id')):\n"
            "    h.update(struct.pack('>qi5H',i,*r))\n"
            "print(h.hexdigest())\n");
        // The script packs each row big-endian and without padding as an 8-byte index, a 4-byte
        // time and five 2-byte channels: 22 bytes a row, after a fixed prefix. The index counts
        // from 0 in id order, so a swapped, missing or repeated row changes the digest. The
        // columns temp, bheg and key are not part of it.
        const QString python = runPostExamAnalytics(QStringLiteral("python3"), {QStringLiteral("-c"), script, path()});
        // Checked before the comparison, so that a missing interpreter or a script error is
        // reported as such and not as a digest mismatch.
        QCOMPARE(python.size(), 64);
        QCOMPARE(sqlite(path(), "SELECT json_extract(analytics_json,'$.input_manifest.raw_sha256') "
                                "FROM exam_analytics WHERE exam_id=" + exam),
                 python);

        // The run's identifier ties the stored result to its audit entry: the same 36 characters
        // must appear at the end of the audit note.
        const QString uuid = sqlite(path(), "SELECT json_extract(analytics_json,'$.input_manifest.run_uuid') "
                                            "FROM exam_analytics WHERE exam_id=" + exam);
        QCOMPARE(uuid.size(), 36);
        QCOMPARE(sqlite(path(), "SELECT note FROM audit_log WHERE entity_name='exam_analytics' AND "
                                "action_type='analyze' AND entity_id=" + exam),
                 QStringLiteral("Post-exam machine-assisted analytics refreshed. Run ") + uuid);
        QCOMPARE(sqlite(path(), "SELECT performed_by FROM audit_log WHERE entity_name='exam_analytics'"),
                 QStringLiteral("Rick Reviewer"));

        // Backfilled events are stored with the runPostExamAnalytics, each with the packets of its markers.
        QCOMPARE(sqlite(path(), "SELECT group_concat(asked_package_no||':'||answered_package_no||':'||"
                                "answer_text||':'||capture_state, ',') FROM (SELECT * FROM "
                                "exam_question_events WHERE exam_id=" + exam + " ORDER BY sequence_no)"),
                 QStringLiteral("200:212:yes:backfilled,900:912:no:backfilled,1600:1612:yes:backfilled,"
                                "2300:2312:no:backfilled"));
        // Four asks give four question rows and four response windows, so the unmapped ask is
        // analysed as well and not dropped.
        QCOMPARE(count("SELECT COUNT(*) FROM question_analytics WHERE exam_id=" + exam), 4);
        QCOMPARE(count("SELECT COUNT(*) FROM exam_alignment_segments WHERE exam_id=" + exam
                       + " AND segment_type='response_window'"), 4);
        // The first ask is followed by the rise, so its state must be the significant one.
        // reviewedRunAndComparison() later shows that excluding the rise changes just the reviewed
        // layer.
        QCOMPARE(sqlite(path(), "SELECT interpretation_state FROM question_analytics q JOIN "
                                "exam_question_events e ON e.event_id=q.event_id WHERE e.sequence_no=1 "
                                "AND q.exam_id=" + exam),
                 QStringLiteral("significant_response_pattern"));
        QCOMPARE(count("SELECT COUNT(*) FROM analysis_run_snapshots WHERE layer='machine' AND exam_id=" + exam), 1);

        // Stored events are never backfilled again, even when the session gains asks.
        {
            // The extra connection lives in its own block, so it is gone before the service runs
            // again.
            ClassicDatabase classic(path());
            QVERIFY(classic.insertSessionQuestion(kSession, 2600, 0, 0, 0));
        }
        QVERIFY(machineRun());
        // The session now has five asks, but the events stay at four, because the second run uses
        // the stored ones. The machine snapshots do grow, from 1 to 2: a snapshot is added for
        // each run and none is replaced.
        QCOMPARE(count("SELECT COUNT(*) FROM exam_question_events WHERE exam_id=" + exam), 4);
        QCOMPARE(count("SELECT COUNT(*) FROM analysis_run_snapshots WHERE layer='machine' AND exam_id=" + exam), 2);
    }

    // "setup" picks the branch in the test body. A name not matched there falls into the last
    // branch, which is the one for the missing exam.
    void machineRunRefusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("no linked session") << "unlinked"
                                           << "Exam analytics require a linked protected-runtime session.";
        QTest::newRow("no raw rows") << "empty"
                                     << "No raw signal packets are stored for the linked legacy session.";
        QTest::newRow("no events") << "no asks" << "No question events are available for analytics yet.";
        QTest::newRow("missing exam") << "missing"
                                      << "Analysis run could not be saved; no partial analysis was retained.";
    }

    void machineRunRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        int examId = m_full.examId;
        if (setup == QLatin1String("unlinked")) {
            // The statement has no WHERE, so it unlinks all exams in this test's own database, the
            // seeded one among them.
            QCOMPARE(exec(path(), QStringLiteral("UPDATE kestrilon_exams SET legacy_session_id=NULL")), QString());
        } else if (setup == QLatin1String("empty")) {
            // The exam pointed at another recording, as a stored link leaves it.
            QCOMPARE(exec(path(), QStringLiteral("UPDATE kestrilon_exams SET legacy_session_id=77")), QString());
        } else if (setup == QLatin1String("no asks")) {
            // Session 78 gets 500 raw rows and no asks. The rows matter: without them the run
            // would stop at the missing signal and never reach the check for events.
            QVERIFY(storeSession(path(), 78, 500, false));
            QCOMPARE(exec(path(), QStringLiteral("UPDATE kestrilon_exams SET legacy_session_id=78")), QString());
        } else {
            // An id past the seeded exam, so no such row exists. This case expects the general
            // save failure and not the message about a missing link.
            examId += 1000;
        }
        // Seeding has already written audit rows, so the test compares with the count before the
        // call and not with zero.
        const int audits = count("SELECT COUNT(*) FROM audit_log");
        const WorkflowResult r = m_service->runMachineAnalytics(examId);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, message);
        // A refused run must leave no trace: no result, no backfilled events, no snapshot and no
        // audit row. The events matter most, since stored events would be reused by a later run
        // and hide the asks read then.
        QCOMPARE(count("SELECT COUNT(*) FROM exam_analytics"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM exam_question_events"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM analysis_run_snapshots"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log"), audits);
    }

    // The session's raw fill was cut short (a full disk) and left its chart's first records: no
    // analytics run and no signal view reads them as the recording; each says they are
    // incomplete. Once the fill has gone on to the chart's end, each reads the whole.
    void cutRawFillIsNeverReadAsTheRecording_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::newRow("machine analytics") << "machine";
        QTest::newRow("reviewed analytics") << "reviewed";
        QTest::newRow("signal packets") << "packets";
    }
    void cutRawFillIsNeverReadAsTheRecording()
    {
        QFETCH(QString, reader);
        // The reviewed pass follows a machine pass over the whole recording.
        if (reader == QLatin1String("reviewed"))
            QVERIFY(machineRun());
        // Session 41's chart, whose records the stored rows are.
        const QString chart = m_db->folder() + QStringLiteral("/sessions/41");
        QVERIFY(QDir().mkpath(m_db->folder() + QStringLiteral("/sessions")));
        {
            // NewOnly makes the open fail if a chart is already there, so the test cannot write
            // over one. The block closes the file, which flushes it before the fill reads it.
            QFile file(chart);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            for (int i = 0; i < kRows; ++i) {
                // Record i must equal the stored row with time i, so the condition is the one from
                // storeSession(). The fill continues after the rows already stored, and differing
                // values would give a recording that changes halfway.
                const bool rise = i >= 230 && i < 260;
                const ClassicDatabase::ChartRow row = chartRowPostExamAnalytics(500, rise ? 1080 : 1000, 2000, 100);
                QCOMPARE(file.write(reinterpret_cast<const char *>(row.data()), row.size()), qint64(row.size()));
            }
        }
        QCOMPARE(exec(path(), QStringLiteral("DELETE FROM rawpacket WHERE sessionID=41 AND time >= 1800")), QString());
        // In the "reviewed" case one machine result already exists, so the sum of both tables is
        // remembered here and compared later, where a plain zero would be wrong.
        const int analytics = count("SELECT COUNT(*) FROM exam_analytics") + count("SELECT COUNT(*) FROM "
                                                                                   "reviewed_exam_analytics");
        const int audits = count("SELECT COUNT(*) FROM audit_log");
        // The same call is made twice, once on the cut rows and once on the complete ones. It runs
        // under "rev", and each branch goes through the service and not through the tables.
        const auto read = [&]() -> WorkflowResult {
            if (reader == QLatin1String("machine"))
                return m_service->runMachineAnalytics(m_full.examId);
            if (reader == QLatin1String("reviewed"))
                return m_service->runReviewedAnalytics(m_full.examId);
            QVector<int> packages;
            QVector<ClassicDatabase::ChartRow> raw;
            QVector<PulseRecord> pulses;
            const WorkflowResult r = m_service->loadExamSignalPackets(m_full.examId, packages, raw, pulses);
            // Loading packets could succeed with too few rows. That is turned into a failure
            // carrying the number of rows, so a silent partial read cannot pass for success.
            return r.ok && raw.size() != kRows ? WorkflowResult::failure(QStringLiteral("%1 rows").arg(raw.size())) : r;
        };
        // The delete above leaves times 0 to 1799, a clean first part of the chart. Three of the
        // four asks still lie inside it, so the refusal comes from the incomplete rows and not
        // from a lack of data.
        const WorkflowResult cut = read();
        QVERIFY(!cut.ok);
        QCOMPARE(cut.message, QString::fromLatin1(SessionRawRows::incompleteText));
        QCOMPARE(count("SELECT COUNT(*) FROM exam_analytics") + count("SELECT COUNT(*) FROM reviewed_exam_analytics"),
                 analytics);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log"), audits);

        // The fill goes on after the stored rows, as the writer's next try or the next start does.
        {
            ClassicDatabase classic(path());
            qint64 rows = 0;
            // The fill adds the 1200 missing rows to the 1800 present, yet `rows` must come back
            // as 3000: it reports the whole recording and not what this call added.
            QCOMPARE(classic.fillRawPacketsFromChart(41, chart, &rows), ClassicDatabase::RawFill::Stored);
            QCOMPARE(rows, qint64(kRows));
        }
        const WorkflowResult whole = read();
        QVERIFY2(whole.ok, qPrintable(whole.message));
        // A machine run also records how many rows it read, which shows that the second call used
        // the completed recording.
        if (reader == QLatin1String("machine"))
            QCOMPARE(sqlite(path(), "SELECT json_extract(analytics_json,'$.input_manifest.raw_count') FROM exam_analytics "
                                    "WHERE exam_id=" + QString::number(m_full.examId)),
                     QString::number(kRows));
    }

    // The recursive query counts from 0 through 2,500,000 with both ends included, so session 79
    // gets 2,500,001 rows. The run must fail as a whole and store neither results nor events nor
    // an audit row.
    void overlongSessionIsComputedButNotSaved()
    {
        // One row past the reader's limit, written in one statement.
        QCOMPARE(exec(path(), QStringLiteral(
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2500000) "
                     "INSERT INTO rawpacket (sessionID, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key) "
                     "SELECT 79, i, 500, 1000, 0, 2000, 2000, 0, 100, 0 FROM n;")), QString());
        {
            // One ask is enough to get past the check for question events, so that the length of
            // the recording is what stops the run.
            ClassicDatabase classic(path());
            QVERIFY(classic.insertSessionQuestion(79, 100, 0, 0, 0));
        }
        QCOMPARE(exec(path(), QStringLiteral("UPDATE kestrilon_exams SET legacy_session_id=79")), QString());
        const WorkflowResult r = m_service->runMachineAnalytics(m_full.examId);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("Analysis run could not be saved; no partial analysis was retained."));
        QCOMPARE(count("SELECT COUNT(*) FROM exam_analytics"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM exam_question_events"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log WHERE entity_name='exam_analytics'"), 0);
    }

    // The machine run comes first, while "rev" is still signed in, so the events exist and the
    // later refusals can come from the role alone.
    void reviewSavesRefuseOtherRoles()
    {
        QVERIFY(machineRun());
        QVERIFY(signIn("exa"));
        AnalyticsSegmentExclusionRecord x;
        x.exam_id = m_full.examId;
        x.event_id = eventId(1);
        x.exclusion_type = QStringLiteral("movement");
        const WorkflowResult r = m_service->addSegmentExclusion(x);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("Current workflow user is not allowed to perform analytic "
                                           "segment exclusion. Required role: Reviewer, Supervisor, Admin."));
        // The save takes the record by reference and fills in the reviewer on success. After a
        // refusal the field must still be empty, or the caller would hold a record that looks
        // reviewed.
        QVERIFY(x.reviewed_by.isEmpty());
        QCOMPARE(count("SELECT COUNT(*) FROM analytics_segment_exclusions"), 0);
        const WorkflowResult reviewed = m_service->runReviewedAnalytics(m_full.examId);
        QVERIFY(!reviewed.ok);
        QVERIFY(reviewed.message.contains("reviewed analytics recalculation"));
        QCOMPARE(count("SELECT COUNT(*) FROM reviewed_exam_analytics"), 0);
    }

    // An empty message marks a case that must succeed. The "kind" selects the save under test and
    // the "variant" the one field that is changed from a valid record.
    void reviewChecks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("message");
        QTest::newRow("exclusion without event") << "exclusion" << "no event"
            << "Segment exclusion requires a saved exam and event.";
        QTest::newRow("exclusion without type") << "exclusion" << "no type"
            << "Segment exclusion requires an exclusion type.";
        QTest::newRow("exclusion end below start") << "exclusion" << "reversed"
            << "Segment exclusion end must be greater than or equal to start.";
        // Start and end are both 240. Equal limits are accepted, as the refusal asks just for an
        // end not below the start.
        QTest::newRow("exclusion of one packet") << "exclusion" << "equal" << "";
        QTest::newRow("correction without exam") << "correction" << "no exam"
            << "Window correction requires a saved exam and event.";
        QTest::newRow("correction reason of blanks") << "correction" << "blank reason"
            << "Provide a correction reason before saving reviewed window boundaries.";
        QTest::newRow("correction reversed") << "correction" << "reversed"
            << "Reviewed window boundaries must have start <= end.";
        // Just the reviewed boundaries are checked for order. Machine windows running from 500 to
        // 100 are taken as they are and do not block the correction.
        QTest::newRow("correction of reversed machine windows") << "correction" << "machine reversed" << "";
        QTest::newRow("event review without event") << "event" << "no event"
            << "Analytics event review requires a saved exam and event.";
        QTest::newRow("event review partial needs a reason") << "event" << "partial"
            << "Provide an override reason when the reviewed event state differs from the machine state.";
        QTest::newRow("event review empty quality needs a reason") << "event" << "empty quality"
            << "Provide an override reason when the reviewed event state differs from the machine state.";
        QTest::newRow("event review reason of blanks") << "event" << "blank reason"
            << "Provide an override reason when the reviewed event state differs from the machine state.";
        // The machine value "Captured" and the reviewed value "exact" count as the same timing
        // state, so no override reason is asked for.
        QTest::newRow("event review exact for captured") << "event" << "exact" << "";
        QTest::newRow("repeat review without group") << "repeat" << "no group"
            << "Repeat-group review requires a saved exam and repeat group.";
        QTest::newRow("repeat review differing") << "repeat" << "differs"
            << "Provide an override reason when the reviewed repeat-group state differs from the machine state.";
        QTest::newRow("repeat review equal") << "repeat" << "equal" << "";
    }

    void reviewChecks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, variant);
        QFETCH(QString, message);
        QVERIFY(machineRun());
        // Events and the audit count are read after the machine run, so the differences checked at
        // the end come from the one save under test.
        const int event = eventId(1);
        const int audits = count("SELECT COUNT(*) FROM audit_log");
        WorkflowResult r;
        if (kind == QLatin1String("exclusion")) {
            AnalyticsSegmentExclusionRecord x;
            x.exam_id = m_full.examId;
            x.event_id = variant == QLatin1String("no event") ? 0 : event;
            x.exclusion_type = variant == QLatin1String("no type") ? QString() : QStringLiteral("movement");
            // The reversed case is off by a single packet, 240 to 239, and so tests the exact edge
            // of the rule next to the accepted 240 to 240.
            x.exclusion_start = 240;
            x.exclusion_end = variant == QLatin1String("reversed") ? 239 : 240;
            r = m_service->addSegmentExclusion(x);
        } else if (kind == QLatin1String("correction")) {
            AnalyticsWindowCorrectionRecord c;
            c.exam_id = variant == QLatin1String("no exam") ? 0 : m_full.examId;
            c.event_id = event;
            // Blanks here include a tab and line breaks, so a check that looked just for spaces or
            // for an empty string would let this reason through.
            c.correction_reason = variant == QLatin1String("blank reason") ? QStringLiteral(" \t\r\n")
                                                                           : QStringLiteral("Late answer.");
            c.machine_response_start = 500;
            c.machine_response_end = variant == QLatin1String("machine reversed") ? 100 : 600;
            c.reviewed_baseline_start = 160;
            c.reviewed_baseline_end = 200;
            c.reviewed_response_start = 200;
            c.reviewed_response_end = variant == QLatin1String("reversed") ? 199 : 300;
            c.reviewed_recovery_start = 300;
            c.reviewed_recovery_end = 400;
            r = m_service->saveWindowCorrection(c);
        } else if (kind == QLatin1String("event")) {
            AnalyticsEventReviewRecord e;
            e.exam_id = m_full.examId;
            e.event_id = variant == QLatin1String("no event") ? 0 : event;
            e.machine_timing_confidence = QStringLiteral("Captured");
            e.machine_quality_state = QStringLiteral("fully_usable");
            e.reviewed_quality_state = variant == QLatin1String("empty quality") ? QString()
                                                                                : QStringLiteral("fully_usable");
            e.reviewed_timing_confidence = variant == QLatin1String("partial") ? QStringLiteral("partial")
                                                                              : QStringLiteral("exact");
            if (variant == QLatin1String("blank reason")) {
                e.reviewed_quality_state = QStringLiteral("partially_contaminated");
                e.override_reason = QStringLiteral("   ");
            }
            r = m_service->saveEventReview(e);
            // The stored row holds the normalised name: "Captured" went in and "exact" is read
            // back.
            if (r.ok)
                QCOMPARE(scalar(path(), "SELECT machine_timing_confidence FROM analytics_event_reviews"),
                         QStringLiteral("exact"));
        } else {
            RepeatGroupReviewRecord g;
            g.exam_id = m_full.examId;
            // Id 0 stands for an unsaved group. Otherwise the lowest id among the seeded groups is
            // used, since which group it is makes no difference here.
            g.repeat_group_id = variant == QLatin1String("no group")
                ? 0 : scalar(path(), "SELECT MIN(question_repeat_group_id) FROM question_repeat_groups").toInt();
            g.machine_consistency_state = QStringLiteral("single");
            g.reviewed_consistency_state = variant == QLatin1String("differs") ? QStringLiteral("weak_repeat_consistency")
                                                                              : QStringLiteral("single");
            r = m_service->saveRepeatGroupReview(g);
        }
        // The text of a successful save is treated as empty, so one comparison serves both
        // outcomes. The line after it checks `ok` on its own, which catches a failure that came
        // without a message.
        QCOMPARE(r.message.isEmpty() ? QString() : (r.ok ? QString() : r.message), message);
        QCOMPARE(r.ok, message.isEmpty());
        if (!r.ok) {
            QCOMPARE(count("SELECT COUNT(*) FROM audit_log"), audits);
            QVERIFY(r.warnings.isEmpty());
        } else {
            // A window correction leaves two audit rows, the other three kinds one each. Code that
            // adds or drops an audit entry in a save has to change this count.
            QCOMPARE(count("SELECT COUNT(*) FROM audit_log"), audits + (kind == QLatin1String("correction") ? 2 : 1));
        }
    }

    // Walks the three review kinds through their saves, with the number of review rows and
    // override rows checked apart: repeated saves update one review row, while each override is
    // kept as a row of its own.
    void reviewSavesWithTheirOverrides()
    {
        QVERIFY(machineRun());
        const int event = eventId(1);
        AnalyticsWindowCorrectionRecord c;
        c.exam_id = m_full.examId;
        c.event_id = event;
        c.correction_reason = QStringLiteral(" Answer came late. ");
        c.reviewed_baseline_start = 160;
        c.reviewed_baseline_end = 200;
        c.reviewed_response_start = 200;
        c.reviewed_response_end = 300;
        c.reviewed_recovery_start = 300;
        c.reviewed_recovery_end = 400;
        WorkflowResult r = m_service->saveWindowCorrection(c);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Reviewed analytic window correction saved."));
        QCOMPARE(c.reviewed_by, QStringLiteral("Rick Reviewer"));
        QCOMPARE(c.reviewed_by_role_code, QStringLiteral("reviewer"));
        // The save writes the new id into the record. Saving the same record again therefore
        // updates that row, as the unchanged id and the count of 1 show.
        const int id = c.analytics_window_correction_id;
        QVERIFY(id > 0);
        QCOMPARE(scalar(path(), "SELECT correction_reason FROM analytics_window_corrections"),
                 QStringLiteral(" Answer came late. ")); // stored as typed
        c.reviewed_response_end = 320;
        QVERIFY(m_service->saveWindowCorrection(c).ok);
        QCOMPARE(c.analytics_window_correction_id, id);
        QCOMPARE(count("SELECT COUNT(*) FROM analytics_window_corrections"), 1);
        QCOMPARE(count("SELECT reviewed_response_end FROM analytics_window_corrections"), 320);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log WHERE action_type='save_window_correction'"), 2);
        // Two saves gave one correction row but two overrides and two audit rows, so the history
        // of the change from 300 to 320 is kept beside the current value.
        QCOMPARE(count("SELECT COUNT(*) FROM workflow_overrides WHERE override_type='reviewed_window_boundary_change'"), 2);
        QCOMPARE(scalar(path(), "SELECT incident_id||'|'||entity_id||'|'||notes FROM workflow_overrides "
                                "WHERE override_type='reviewed_window_boundary_change' LIMIT 1"),
                 QStringLiteral("%1|%2|Reviewed baseline/response/recovery boundaries changed from machine windows.")
                     .arg(m_full.incidentId).arg(id));

        RepeatGroupReviewRecord g;
        g.exam_id = m_full.examId;
        g.repeat_group_id = scalar(path(), "SELECT MIN(question_repeat_group_id) FROM question_repeat_groups").toInt();
        g.machine_consistency_state = g.reviewed_consistency_state = QStringLiteral("single");
        QVERIFY(m_service->saveRepeatGroupReview(g).ok);
        // Equal states without a reason are no override. Once a reason is given, an override is
        // recorded even though the states are still equal, as the next save shows.
        QCOMPARE(count("SELECT COUNT(*) FROM workflow_overrides WHERE override_type='repeat_group_review_override'"), 0);
        g.override_reason = QStringLiteral("Second opinion.");
        QVERIFY(m_service->saveRepeatGroupReview(g).ok);
        QCOMPARE(count("SELECT COUNT(*) FROM repeat_group_reviews"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM workflow_overrides WHERE override_type='repeat_group_review_override'"), 1);

        // A refused override takes its review row and audit row with it.
        QCOMPARE(exec(path(), QStringLiteral(
                     "CREATE TRIGGER refuse_override BEFORE INSERT ON workflow_overrides "
                     "BEGIN SELECT RAISE(ABORT, 'override store offline'); END;")), QString());
        // The machine timing "manual" is stored as "reconstructed" and so agrees with the reviewed
        // value. The quality states do differ, which is why this save carries a reason and writes
        // to the table that the trigger blocks.
        AnalyticsEventReviewRecord e;
        e.exam_id = m_full.examId;
        e.event_id = event;
        e.machine_timing_confidence = QStringLiteral("manual");
        e.reviewed_timing_confidence = QStringLiteral("reconstructed");
        e.machine_quality_state = QStringLiteral("fully_usable");
        e.reviewed_quality_state = QStringLiteral("partially_contaminated");
        e.override_reason = QStringLiteral("Cough at 240.");
        const int audits = count("SELECT COUNT(*) FROM audit_log");
        r = m_service->saveEventReview(e);
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains("override store offline"), qPrintable(r.message));
        QCOMPARE(count("SELECT COUNT(*) FROM analytics_event_reviews"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log"), audits);
        // The id must still be 0 after the rollback. Otherwise the retry below, made with the same
        // record, would look like an update of a row that does not exist.
        QCOMPARE(e.analytics_event_review_id, 0);
        QCOMPARE(exec(path(), QStringLiteral("DROP TRIGGER refuse_override;")), QString());
        r = m_service->saveEventReview(e);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(scalar(path(), "SELECT machine_timing_confidence FROM analytics_event_reviews"),
                 QStringLiteral("reconstructed"));
    }

    // Two reviewers hold copies of one exam's reviews: the later save from the older copy is
    // refused for each review kind, and a first review stored meanwhile is not written over.
    void staleReviewCopiesAreRefused()
    {
        QVERIFY(machineRun());
        // A second service on the same file, with its own sign-in, plays the other reviewer. The
        // shared m_service stays signed in as "rev" throughout.
        WorkflowService other(path());
        QVERIFY(other.login("boss", kPasswordPostExamAnalytics).ok);
        const int event = eventId(1);

        AnalyticsEventReviewRecord e;
        e.exam_id = m_full.examId;
        e.event_id = event;
        e.machine_timing_confidence = QStringLiteral("manual");
        e.reviewed_timing_confidence = QStringLiteral("reconstructed");
        e.machine_quality_state = e.reviewed_quality_state = QStringLiteral("fully_usable");
        // The copy is made before either record is saved, so neither has an id. When `e` is saved
        // afterwards it looks like a first review, and the row stored in between must not be
        // replaced by it.
        AnalyticsEventReviewRecord theirs = e;
        theirs.review_note = QStringLiteral("First by the other reviewer");
        QVERIFY(other.saveEventReview(theirs).ok);
        e.review_note = QStringLiteral("Mine, from before theirs");
        QCOMPARE(m_service->saveEventReview(e).message,
                 QStringLiteral("Analytics event review was changed by someone else. Reload before saving."));
        // This copy holds the state after their first save. Their second save makes it out of
        // date, so here an existing row is being updated, unlike the case above.
        AnalyticsEventReviewRecord older = theirs;
        theirs.review_note = QStringLiteral("Second by the other reviewer");
        QVERIFY(other.saveEventReview(theirs).ok);
        older.review_note = QStringLiteral("Mine, from the first copy");
        QCOMPARE(m_service->saveEventReview(older).message,
                 QStringLiteral("Analytics event review was changed by someone else. Reload before saving."));
        QCOMPARE(scalar(path(), "SELECT review_note FROM analytics_event_reviews"),
                 QStringLiteral("Second by the other reviewer"));

        RepeatGroupReviewRecord g;
        g.exam_id = m_full.examId;
        g.repeat_group_id = scalar(path(), "SELECT MIN(question_repeat_group_id) FROM question_repeat_groups").toInt();
        g.machine_consistency_state = g.reviewed_consistency_state = QStringLiteral("single");
        // Copied before the other reviewer saves, so this is again a first review that comes too
        // late.
        RepeatGroupReviewRecord mineGroup = g;
        g.review_note = QStringLiteral("Other reviewer");
        QVERIFY(other.saveRepeatGroupReview(g).ok);
        mineGroup.review_note = QStringLiteral("Mine");
        QCOMPARE(m_service->saveRepeatGroupReview(mineGroup).message,
                 QStringLiteral("Repeat-group review was changed by someone else. Reload before saving."));
        QCOMPARE(scalar(path(), "SELECT review_note FROM repeat_group_reviews"), QStringLiteral("Other reviewer"));

        AnalyticsWindowCorrectionRecord w;
        w.exam_id = m_full.examId;
        w.event_id = event;
        w.correction_reason = QStringLiteral("Answer came late.");
        w.reviewed_baseline_start = 160;
        w.reviewed_baseline_end = 200;
        w.reviewed_response_start = 200;
        w.reviewed_response_end = 300;
        w.reviewed_recovery_start = 300;
        w.reviewed_recovery_end = 400;
        QVERIFY(m_service->saveWindowCorrection(w).ok);
        // Here the first save is ours and the other reviewer continues from that saved state.
        // Their 330 must survive our later attempt with 310 from the older copy.
        AnalyticsWindowCorrectionRecord theirWindow = w;
        theirWindow.reviewed_response_end = 330;
        QVERIFY(other.saveWindowCorrection(theirWindow).ok);
        w.reviewed_response_end = 310;
        QCOMPARE(m_service->saveWindowCorrection(w).message,
                 QStringLiteral("Window correction was changed by someone else. Reload before saving."));
        QCOMPARE(count("SELECT reviewed_response_end FROM analytics_window_corrections"), 330);
    }

    void analystReviewChangedWithinTheSecond_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("event review") << "event" << "analytics_event_reviews"
                                      << "Analytics event review was changed by someone else. Reload before saving.";
        QTest::newRow("repeat-group review") << "group" << "repeat_group_reviews"
                                             << "Repeat-group review was changed by someone else. Reload before saving.";
        QTest::newRow("window correction") << "window" << "analytics_window_corrections"
                                           << "Window correction was changed by someone else. Reload before saving.";
    }

    // Two reviewers read the same stored review; the other's change leaves every time stamp as
    // this copy read it (one second): the older copy's save is still refused, the change kept.
    void analystReviewChangedWithinTheSecond()
    {
        // The test runs in a fixed order: both sides load the review, the other side saves, the
        // old time stamps are put back, then this side saves. With the stamps equal again, a check
        // based on time alone would see no change, so the refusal has to come from something else
        // in the row.
        QFETCH(QString, kind);
        QFETCH(QString, table);
        QFETCH(QString, refusal);
        QVERIFY(machineRun());
        const int event = eventId(1);
        WorkflowService other(path());
        QVERIFY(other.login("boss", kPasswordPostExamAnalytics).ok);
        // The review both copies start from.
        if (kind == QLatin1String("event")) {
            AnalyticsEventReviewRecord e;
            e.exam_id = m_full.examId;
            e.event_id = event;
            e.machine_timing_confidence = QStringLiteral("manual");
            e.reviewed_timing_confidence = QStringLiteral("reconstructed");
            e.machine_quality_state = e.reviewed_quality_state = QStringLiteral("fully_usable");
            QVERIFY(m_service->saveEventReview(e).ok);
        } else if (kind == QLatin1String("group")) {
            RepeatGroupReviewRecord g;
            g.exam_id = m_full.examId;
            g.repeat_group_id = scalar(path(), "SELECT MIN(question_repeat_group_id) FROM question_repeat_groups").toInt();
            g.machine_consistency_state = g.reviewed_consistency_state = QStringLiteral("single");
            QVERIFY(m_service->saveRepeatGroupReview(g).ok);
        } else {
            AnalyticsWindowCorrectionRecord w;
            w.exam_id = m_full.examId;
            w.event_id = event;
            w.correction_reason = QStringLiteral("Answer came late.");
            w.reviewed_baseline_start = 160;
            w.reviewed_baseline_end = 200;
            w.reviewed_response_start = 200;
            w.reviewed_response_end = 300;
            w.reviewed_recovery_start = 300;
            w.reviewed_recovery_end = 400;
            QVERIFY(m_service->saveWindowCorrection(w).ok);
        }
        // Both sides load all kinds, though each case uses one of them. The exclusions are
        // required by the load call and are not looked at.
        QVector<AnalyticsEventReviewRecord> myEvents, theirEvents;
        QVector<RepeatGroupReviewRecord> myGroups, theirGroups;
        QVector<AnalyticsWindowCorrectionRecord> myWindows, theirWindows;
        QVector<AnalyticsSegmentExclusionRecord> exclusions;
        QVERIFY(m_service->loadAnalystReviews(m_full.examId, myEvents, myGroups).ok);
        QVERIFY(m_service->loadAnalyticsCorrections(m_full.examId, myWindows, exclusions).ok);
        // Taken before the other reviewer saves, because these are the values that this copy has
        // seen.
        const QStringList stamps = analystStamps(table);
        QVERIFY(!stamps.isEmpty());

        QVERIFY(other.loadAnalystReviews(m_full.examId, theirEvents, theirGroups).ok);
        QVERIFY(other.loadAnalyticsCorrections(m_full.examId, theirWindows, exclusions).ok);
        WorkflowResult theirs;
        if (kind == QLatin1String("event")) {
            theirEvents.first().review_note = QStringLiteral("By the other reviewer");
            theirs = other.saveEventReview(theirEvents.first());
        } else if (kind == QLatin1String("group")) {
            theirGroups.first().review_note = QStringLiteral("By the other reviewer");
            theirs = other.saveRepeatGroupReview(theirGroups.first());
        } else {
            theirWindows.first().reviewed_response_end = 330;
            theirs = other.saveWindowCorrection(theirWindows.first());
        }
        QVERIFY2(theirs.ok, qPrintable(theirs.message));
        // Puts the earlier time stamps back over the other reviewer's change, as if both saves had
        // fallen within the same second.
        for (const QString &statement : stamps)
            QCOMPARE(exec(path(), statement), QString());
        // Builds one expression over all columns of the table. quote() keeps NULL apart from empty
        // text, and the control characters 31 and 30 part columns and rows, so neighbouring values
        // cannot run together into the same text.
        const QString columns = scalar(path(), "SELECT group_concat('quote('||name||')', '||char(31)||') "
                                               "FROM pragma_table_info(?1)", {table});
        const QString contentsSql = QStringLiteral("SELECT group_concat(%1, char(30)) FROM (SELECT * FROM %2 "
                                                   "ORDER BY rowid)").arg(columns, table);
        // The full contents after the other reviewer's save. The same query is run after the
        // refusal and must give the same text, which covers columns that the test does not name.
        const QString stored = scalar(path(), contentsSql);
        QVERIFY(!stored.isEmpty());
        const int audits = count("SELECT COUNT(*) FROM audit_log");

        WorkflowResult mine;
        if (kind == QLatin1String("event")) {
            myEvents.first().review_note = QStringLiteral("Mine, from the older copy");
            mine = m_service->saveEventReview(myEvents.first());
        } else if (kind == QLatin1String("group")) {
            myGroups.first().review_note = QStringLiteral("Mine, from the older copy");
            mine = m_service->saveRepeatGroupReview(myGroups.first());
        } else {
            myWindows.first().reviewed_response_end = 310;
            mine = m_service->saveWindowCorrection(myWindows.first());
        }
        QCOMPARE(mine.message, refusal);
        QCOMPARE(scalar(path(), contentsSql), stored);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log"), audits);
    }

    // Runs the reviewed pass twice, first with nothing to apply and then with one exclusion and
    // one correction, and checks that the machine layer keeps its answer while the comparison
    // shows the difference.
    void reviewedRunAndComparison()
    {
        QVERIFY(machineRun());
        // Without corrections the reviewed pass still writes its layer.
        WorkflowResult r = m_service->runReviewedAnalytics(m_full.examId);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Reviewed post-exam analytics recalculated."));
        QCOMPARE(scalar(path(), "SELECT data_quality_summary FROM reviewed_exam_analytics"),
                 QStringLiteral("Reviewed corrections applied to 0 event(s); exclusions applied to 0 event(s)."));

        // The first ask's rise is excluded: its interpretation changes, an override records it.
        const int event = eventId(1);
        QVERIFY(excludeFirstRiseAndCorrectSecondWindow());
        // Counted after the correction is saved, because that save records an override too. What
        // is added from here on comes from the reviewed run.
        const int overrides = count("SELECT COUNT(*) FROM workflow_overrides");
        r = m_service->runReviewedAnalytics(m_full.examId);
        QVERIFY2(r.ok, qPrintable(r.message));
        const QString exam = QString::number(m_full.examId);
        // With the rise excluded the first ask has no significant response left, its quality is
        // marked as partly contaminated and its confidence falls to low_to_moderate.
        QCOMPARE(sqlite(path(), "SELECT quality_state||'|'||interpretation_state||'|'||confidence_level FROM "
                                "reviewed_question_analytics WHERE event_id=" + QString::number(event)),
                 QStringLiteral("partially_contaminated|no_significant_response_pattern|low_to_moderate"));
        QCOMPARE(sqlite(path(), "SELECT quality_state FROM reviewed_question_analytics WHERE event_id="
                                + QString::number(eventId(2))),
                 QStringLiteral("poor_data_quality"));
        // Backfilled asks are "low_confidence_alignment" in the machine layer, so every reviewed
        // runPostExamAnalytics here counts as changed and records its own override.
        QCOMPARE(count("SELECT COUNT(*) FROM workflow_overrides"), overrides + 1);
        QCOMPARE(sqlite(path(), "SELECT entity_name||'|'||override_type||'|'||performed_by FROM workflow_overrides "
                                "WHERE override_type='reviewed_analytics_interpretation_change' ORDER BY 1 DESC LIMIT 1"),
                 QStringLiteral("reviewed_exam_analytics|reviewed_analytics_interpretation_change|Rick Reviewer"));
        // The shell prints 1 when the reviewed result names the run stored in the machine layer. A
        // missing identifier gives NULL, which prints as empty text and fails.
        QCOMPARE(sqlite(path(), "SELECT json_extract(analytics_json,'$.input_manifest.machine_run_uuid') = "
                                "(SELECT json_extract(analytics_json,'$.input_manifest.run_uuid') FROM exam_analytics) "
                                "FROM reviewed_exam_analytics WHERE exam_id=" + exam),
                 QStringLiteral("1"));
        QCOMPARE(sqlite(path(), "SELECT length(json_extract(analytics_json,'$.input_manifest.review_window_inputs_sha256')) "
                                "FROM reviewed_exam_analytics"),
                 QStringLiteral("64"));
        // Both reviewed runs are in the audit log, including the first one, which had no
        // corrections to apply.
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log WHERE action_type='run_reviewed_analytics'"), 2);
        // The machine layer is untouched.
        QCOMPARE(sqlite(path(), "SELECT interpretation_state FROM question_analytics WHERE event_id="
                                + QString::number(event)),
                 QStringLiteral("significant_response_pattern"));

        QVector<QuestionAnalyticsDiff> questions;
        QVector<IssueAnalyticsDiff> issues;
        ExamAnalyticsDiff examDiff;
        QVERIFY(m_service->compareReviewedAnalytics(m_full.examId, questions, issues, examDiff).ok);
        QCOMPARE(questions.size(), 4);
        // The diffs come in the order of the asks, so index 0 is the excluded ask and index 1 the
        // one with the corrected windows.
        QCOMPARE(questions[0].change_level, QStringLiteral("interpretation_state_change"));
        QCOMPARE(questions[0].exclusion_summary, QStringLiteral("1 reviewed exclusion interval(s)"));
        QCOMPARE(questions[1].reviewed_window_summary,
                 QStringLiteral("baseline 860-900, response 900-909, recovery 909-1000"));
        // The machine summary shows the windows before the correction. The baseline 860-900 is the
        // same on both sides, and the response ends at 1072 here against 909 in the reviewed
        // summary.
        QCOMPARE(questions[1].machine_window_summary,
                 QStringLiteral("baseline 860-900, response 900-1072, recovery 1072-1172"));
        QVERIFY(questions[1].material_change);
        QCOMPARE(examDiff.exam_id, m_full.examId);
        QCOMPARE(examDiff.physiological_change_text,
                 QStringLiteral("Reviewed physiological summary differs from machine summary."));
        QCOMPARE(issues.size(), 1);
        // The first two questions changed for certain, by exclusion and by correction. The
        // backfilled asks can count as changed as well, so this is a lower bound and not an exact
        // number.
        QVERIFY(issues[0].changed_question_count >= 2);
    }

    // A removal deletes one table after the runs, so the comparison meets layers that do not fit
    // together: events without analytics, a reviewed layer without its machine questions, and
    // questions without events.
    void comparisonMatchesTheWholeLayers_data()
    {
        QTest::addColumn<bool>("reviewed");
        QTest::addColumn<QString>("removal");
        QTest::newRow("machine layer") << false << QString();
        QTest::newRow("events without question rows") << false << QStringLiteral("DELETE FROM question_analytics;");
        QTest::newRow("both layers, a window corrected and one excluded") << true << QString();
        QTest::newRow("reviewed layer alone") << true << QStringLiteral("DELETE FROM question_analytics;");
        QTest::newRow("machine questions without their events")
            << true << QStringLiteral("DELETE FROM exam_question_events;");
    }

    // The comparison reads only what it compares (an event's ids, and events only where a
    // question's analytics exist), and answers as the whole layers would.
    void comparisonMatchesTheWholeLayers()
    {
        QFETCH(bool, reviewed);
        QFETCH(QString, removal);
        QVERIFY(machineRun());
        if (reviewed) {
            QVERIFY(excludeFirstRiseAndCorrectSecondWindow());
            const WorkflowResult r = m_service->runReviewedAnalytics(m_full.examId);
            QVERIFY2(r.ok, qPrintable(r.message));
        }
        if (!removal.isEmpty()) {
            const sqliteshell::Result removed = sqliteshell::run(path(), removal);
            QVERIFY2(removed.ok(), qPrintable(removed.text()));
        }

        // The expected answer is built here from the complete layers, using the public loads and
        // the three diff builders. It is then compared with what compareReviewedAnalytics()
        // returns for the same data.
        QVector<ExamQuestionEventRecord> events;
        QVector<QuestionSignalFeatureRecord> features, reviewedFeatures;
        QVector<QuestionAnalyticsRecord> machineQuestions, reviewedQuestions;
        QVector<IssueAnalyticsRecord> machineIssues, reviewedIssues;
        QVector<RepeatGroupAnalyticsRecord> groups;
        ExamAnalyticsRecord machineExam, reviewedExam;
        QVector<ExamAlignmentSegmentRecord> segments;
        QVector<AnalyticsWindowCorrectionRecord> corrections;
        QVector<AnalyticsSegmentExclusionRecord> exclusions;
        const int exam = m_full.examId;
        QVERIFY(m_service->loadExamAnalytics(exam, events, features, machineQuestions, machineIssues, machineExam).ok);
        QVERIFY(m_service->listAlignmentSegments(exam, segments).ok);
        QVERIFY(m_service->loadAnalyticsCorrections(exam, corrections, exclusions).ok);
        QVERIFY(m_service->loadReviewedAnalytics(exam, reviewedFeatures, reviewedQuestions, groups, reviewedIssues,
                                                 reviewedExam).ok);
        // A layer that was never stored leaves its exam id below 1. The id is filled in by hand,
        // since the comparison reports the requested exam even then.
        if (machineExam.exam_id < 1)
            machineExam.exam_id = exam;
        if (reviewedExam.exam_id < 1)
            reviewedExam.exam_id = exam;
        QVector<QuestionAnalyticsDiff> expectedQuestions;
        QVector<IssueAnalyticsDiff> expectedIssues;
        ExamAnalyticsDiff expectedExam;
        // The question diffs have to be built first, because the issue and exam diffs are both
        // derived from them.
        buildQuestionAnalyticsDiffs(events, segments, machineQuestions, reviewedQuestions, corrections, exclusions,
                                    expectedQuestions);
        buildIssueAnalyticsDiffs(machineIssues, reviewedIssues, expectedQuestions, expectedIssues);
        buildExamAnalyticsDiff(machineExam, reviewedExam, expectedQuestions, expectedExam);

        QVector<QuestionAnalyticsDiff> questions;
        QVector<IssueAnalyticsDiff> issues;
        ExamAnalyticsDiff examDiff;
        QVERIFY(m_service->compareReviewedAnalytics(exam, questions, issues, examDiff).ok);
        // The texts are compared with dump(), so the order of the rows counts and not just their
        // contents.
        QCOMPARE(dump(questions), dump(expectedQuestions));
        QCOMPARE(dump(issues), dump(expectedIssues));
        QCOMPARE(dump(examDiff), dump(expectedExam));
        // Every row shapes the answer somewhere: the fixture is not one where nothing is compared.
        if (removal.isEmpty())
            QVERIFY(!questions.isEmpty());
    }

    // No machine run has taken place, so the reviewed pass has no events to work on and refuses.
    // The comparison is more lenient: with both layers empty it succeeds, returns no rows and
    // reports no meaningful change for the requested exam.
    void reviewedRunNeedsMachineEvents()
    {
        const WorkflowResult r = m_service->runReviewedAnalytics(m_full.examId);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("Reviewed analytics require saved machine question events."));
        QVector<QuestionAnalyticsDiff> questions;
        QVector<IssueAnalyticsDiff> issues;
        ExamAnalyticsDiff examDiff;
        QVERIFY(m_service->compareReviewedAnalytics(m_full.examId, questions, issues, examDiff).ok);
        QVERIFY(questions.isEmpty() && issues.isEmpty());
        QCOMPARE(examDiff.exam_id, m_full.examId);
        QCOMPARE(examDiff.change_level, QStringLiteral("no_meaningful_change"));
        QCOMPARE(examDiff.explanation_text,
                 QStringLiteral("Reviewed exam output remained aligned with the machine exam result."));
    }

    // Saves a draft, has a finalization refused for the examiner, saves two more working reports
    // and finalizes the last one as "boss". The checks then follow the stored bytes, the digests,
    // the protection of the final row, and the queue, audit and log entries.
    void pinnedReportEndToEnd()
    {
        QVERIFY(machineRun());
        QVERIFY(m_service->runReviewedAnalytics(m_full.examId).ok);
        const FindingRecord finding = examinerFinding();
        QVERIFY(finding.revision >= 2);

        // The examiner pins a working report; finalizing is not theirs.
        ReportSnapshotRecord report = pinnedReport(finding, QStringLiteral("draft"));
        WorkflowResult r = m_service->saveReportSnapshot(report);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(report.report_version, 1);
        QCOMPARE(report.pinned_by, QStringLiteral("Erin Examiner"));
        // Built while the examiner is signed in, so the content is complete and the missing role
        // is the reason for the refusal.
        ReportSnapshotRecord final = pinnedReport(finding, QStringLiteral("finalized"));
        r = m_service->saveReportSnapshot(final);
        QVERIFY(!r.ok);
        QVERIFY(r.message.contains("report finalization"));

        QVERIFY(signIn("boss"));
        // The status is spelled with a capital F and counts as a working report: just the exact
        // lower-case "finalized" finalizes. Versions 2 and 3 therefore appear below among the
        // three "snapshot_saved" entries.
        for (int v = 2; v <= 3; ++v) {
            ReportSnapshotRecord working = pinnedReport(finding, QStringLiteral("Finalized"));
            QVERIFY(m_service->saveReportSnapshot(working).ok);
            QCOMPARE(working.report_version, v);
        }
        final = pinnedReport(finding, QStringLiteral("finalized"));
        r = m_service->saveReportSnapshot(final);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Report snapshot saved."));
        // Versions run 1, 2, 3, 4. The examiner's refused attempt used up no number.
        QCOMPARE(final.report_version, 4);
        QCOMPARE(final.finalized_by, QStringLiteral("Bea Boss"));
        // "boss" is both reviewer and admin, and the report records "admin".
        QCOMPARE(final.finalized_by_role_code, QStringLiteral("admin"));
        const QString id = QString::number(final.report_snapshot_id);

        ReportSnapshotRecord readBack;
        QVERIFY(loadPinnedReportSnapshot(*m_service, m_full.incidentId, final.report_snapshot_id, readBack));
        QCOMPARE(readBack.snapshot_html, final.snapshot_html);
        QCOMPARE(readBack.binding_json, final.binding_json);

        QVector<ReportSnapshotRecord> listed;
        QVERIFY(m_service->listReportSnapshots(m_full.incidentId, listed).ok);
        QCOMPARE(listed.size(), 4);
        // The list comes back newest first, so first() is the finalized version.
        QCOMPARE(listed.first().report_version, 4);
        QCOMPARE(listed.first().html_sha256, final.html_sha256);

        // The stored HTML as the shell prints it (UTF-8; the database itself keeps UTF-16, which
        // is what writefile() would write) hashes to its retained digest and names the digest
        // of its binding.
        const QByteArray html = rawSqlite(path(), "SELECT snapshot_html FROM report_snapshots WHERE report_snapshot_id=" + id);
        const QByteArray binding = rawSqlite(path(), "SELECT binding_json FROM report_analysis_bindings WHERE report_snapshot_id=" + id);
        // sha256sum prints the digest, blanks and then a name for its input; the part before the
        // first blank is the digest. This checks the stored digest with a tool that shares no code
        // with the service.
        QCOMPARE(sqlite(path(), "SELECT html_sha256 FROM report_analysis_bindings WHERE report_snapshot_id=" + id),
                 runPostExamAnalytics("sha256sum", {}, html).section(' ', 0, 0));
        QVERIFY(html.contains("<!-- native-pinned-analysis-report-1:"
                              + runPostExamAnalytics("sha256sum", {}, binding).section(' ', 0, 0).toUtf8() + " -->"));
        // Tries to turn the finalized row back into a draft directly in SQL. The shell must not
        // report one changed row, and the status read afterwards must still be "finalized".
        QVERIFY(sqlite(path(), "UPDATE report_snapshots SET report_status='draft' WHERE report_snapshot_id=" + id + "; SELECT changes();")
                != QLatin1String("1"));
        QCOMPARE(scalar(path(), "SELECT report_status FROM report_snapshots WHERE report_snapshot_id=" + id),
                 QStringLiteral("finalized"));

        QCOMPARE(sqlite(path(), "SELECT entity_name||'|'||entity_id||'|'||operation_type||'|'||payload_text||'|'||status_code "
                                "FROM sync_queue WHERE entity_id=" + id + " AND entity_name='report_snapshots'"),
                 QStringLiteral("report_snapshots|%1|export_final_report|finalized v4|pending").arg(id));
        // Three working reports are queued as "snapshot_saved" and the final one as
        // "export_final_report". Each of the four saves pins its binding, which gives four "pin"
        // audit rows.
        QCOMPARE(count("SELECT COUNT(*) FROM sync_queue WHERE operation_type='snapshot_saved'"), 3);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log WHERE entity_name='report_snapshots' AND action_type='create'"), 3);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log WHERE entity_name='report_analysis_bindings' AND action_type='pin'"), 4);
        QFile log(m_service->logsFolder() + "WorkflowReportExport.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(" | Report snapshot saved: version=4, status=finalized\r\n"));
    }

    // Every insert a run or a pinned report makes, with the next id of each table it writes past
    // the last one the program stores: refused, said, nothing left, the backup check still good.
    void everyInsertStopsAtTheTop_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QStringList>("written");
        // Written after the save, its refusal left unsaid on purpose (a checkpoint of the page).
        QTest::addColumn<QStringList>("aside");
        QTest::newRow("machine run") << "machine" << QStringList{"analysis_run_snapshots", "audit_log", "question_analytics"}
                                     << QStringList();
        QTest::newRow("reviewed run") << "reviewed" << QStringList{"analysis_run_snapshots", "audit_log"} << QStringList();
        QTest::newRow("pinned report") << "pinned" << QStringList{"audit_log", "report_snapshots", "sync_queue"}
                                       << QStringList{"workflow_autosaves"};
    }

    // First learns which tables one save inserts into, then uses up the ids of one such table at a
    // time and repeats the save. Because the tables are found by observation, an insert added to a
    // save later is tested without a change here.
    void everyInsertStopsAtTheTop()
    {
        QFETCH(QString, site);
        QFETCH(QStringList, written);
        QFETCH(QStringList, aside);
        QVERIFY(machineRun());
        FindingRecord finding;
        if (site != QLatin1String("machine"))
            QVERIFY(m_service->runReviewedAnalytics(m_full.examId).ok);
        if (site == QLatin1String("pinned")) {
            finding = examinerFinding();
            QVERIFY(finding.revision >= 2);
        }
        // Builds a new report on each call, so no id or version from an earlier save is carried
        // into the next.
        auto runSite = [&]() {
            if (site == QLatin1String("machine"))
                return m_service->runMachineAnalytics(m_full.examId);
            if (site == QLatin1String("reviewed"))
                return m_service->runReviewedAnalytics(m_full.examId);
            ReportSnapshotRecord report = pinnedReport(finding, QStringLiteral("draft"));
            return m_service->saveReportSnapshot(report);
        };
        // Twice as it is, to learn what each save inserts (a first save may insert what later
        // ones update).
        WorkflowResult r = runSite();
        QVERIFY2(r.ok, qPrintable(r.message));
        // The highest ids are taken between the first and the second save. A table whose top moves
        // during the second one is a table that each further save inserts into.
        const QMap<QString, QString> before = StoredIdPlanting::tops(path());
        r = runSite();
        QVERIFY2(r.ok, qPrintable(r.message));
        const QStringList tables = StoredIdPlanting::touched(before, StoredIdPlanting::tops(path()));
        QStringList planted;
        QString error;
        for (const QString &table : tables) {
            QString undo;
            // A false result with an empty error means that this table cannot be planted, and it
            // is passed over. With an error text the planting itself went wrong and the test
            // fails.
            if (!StoredIdPlanting::plant(path(), table, undo, error)) {
                QVERIFY2(error.isEmpty(), qPrintable(table + QStringLiteral(": ") + error));
                continue;
            }
            planted << table;
            // Dumped after the planting, so that the comparison below shows just what the refused
            // save did.
            const QString dump = cliDump(path());
            const QString top = StoredIdPlanting::tops(path()).value(table);
            r = runSite();
            // For a table listed in "aside" the save succeeds and the table's highest id stays
            // where it was. For all others the save must be refused with the text about the id,
            // and the whole database must be unchanged.
            if (aside.contains(table)) {
                QVERIFY2(r.ok, qPrintable(r.message));
                QCOMPARE(StoredIdPlanting::tops(path()).value(table), top);
            } else {
                QVERIFY2(!r.ok, qPrintable(table));
                QVERIFY2(r.message.endsWith(StoredId::doesNotFitText()), qPrintable(table + QStringLiteral(": ") + r.message));
                QCOMPARE(cliDump(path()), dump);
            }
            QCOMPARE(StoredIdPlanting::backupCheck(path()), QString());
            // Undone before the next table is planted, so that a refusal can be traced to a single
            // table.
            QCOMPARE(StoredIdPlanting::unplant(path(), undo), QString());
        }
        for (const QString &table : qAsConst(written))
            QVERIFY2(planted.contains(table), qPrintable(table + QStringLiteral(" not planted: ") + planted.join(',')));
        // With all plantings undone the same save must work again, which shows that the refusals
        // left nothing behind.
        r = runSite();
        QVERIFY2(r.ok, qPrintable(r.message));
    }

    void pinnedSaveRefusals_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        const QString reload = QStringLiteral("Pinned report evidence changed or is unavailable. Reload before saving.");
        QTest::newRow("binding differs in one character") << "binding" << reload;
        QTest::newRow("upper-case HTML digest") << "upper digest" << reload;
        QTest::newRow("marker names another binding") << "marker" << reload;
        QTest::newRow("no finding") << "no finding" << reload;
        QTest::newRow("finalized over a reviewed mismatch") << "mismatch" << reload;
        QTest::newRow("binding insert fails") << "binding insert"
            << "Pinned report evidence could not be retained; report save rolled back.";
        QTest::newRow("pin audit insert fails") << "pin audit"
            << "Pinned report evidence could not be retained; report save rolled back.";
    }

    void pinnedSaveRefusals()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QVERIFY(machineRun());
        QVERIFY(m_service->runReviewedAnalytics(m_full.examId).ok);
        if (fault == QLatin1String("mismatch"))
            QVERIFY(machineRun()); // the reviewed layer now names an older machine runPostExamAnalytics
        const FindingRecord finding = examinerFinding();
        // "boss" does the saving in all cases. The mismatch case asks for a finalized report, and
        // with the examiner signed in it would be refused for the role and not for the evidence.
        QVERIFY(signIn("boss"));
        PinnedReportEvidence evidence;
        ReportSnapshotRecord report = pinnedReport(
            finding, fault == QLatin1String("mismatch") ? QStringLiteral("finalized") : QStringLiteral("draft"),
            &evidence);
        // Confirms the setup: the second machine run, made after the reviewed one, must really
        // have left the evidence out of step.
        if (fault == QLatin1String("mismatch"))
            QVERIFY(evidence.dependency_mismatch);
        if (fault == QLatin1String("binding")) {
            // Replaces the last character of the binding with a blank and leaves the HTML alone,
            // so the marker still names the digest of the original text.
            report.binding_json.replace(report.binding_json.size() - 1, 1, QStringLiteral(" "));
        } else if (fault == QLatin1String("upper digest")) {
            // The digest is the same number in capital letters. The save must refuse it, so
            // digests are compared as lower-case text.
            report.html_sha256 = report.html_sha256.toUpper();
        } else if (fault == QLatin1String("marker")) {
            // The marker holds a well-formed digest, but of "{}" and not of this report's binding.
            // The HTML digest is taken again below, which leaves the marker as the one thing that
            // is wrong.
            report.snapshot_html = QStringLiteral("<html><!-- native-pinned-analysis-report-1:")
                + sha256HexOfBytes("{}") + QStringLiteral(" --></html>");
            report.html_sha256 = sha256HexOfBytes(report.snapshot_html.toUtf8());
        } else if (fault == QLatin1String("no finding")) {
            report.finding_id = 0;
            report.finding_revision = 0;
        } else if (fault == QLatin1String("binding insert")) {
            QCOMPARE(exec(path(), QStringLiteral("CREATE TRIGGER refuse_binding BEFORE INSERT ON report_analysis_bindings "
                                                 "BEGIN SELECT RAISE(ABORT, 'full'); END;")), QString());
        } else if (fault == QLatin1String("pin audit")) {
            // The trigger fires just for "pin" rows, so the other audit inserts of the save go
            // through first and the rollback has to take them back too.
            QCOMPARE(exec(path(), QStringLiteral("CREATE TRIGGER refuse_pin BEFORE INSERT ON audit_log WHEN NEW.action_type='pin' "
                                                 "BEGIN SELECT RAISE(ABORT, 'full'); END;")), QString());
        }
        // Counted after the preparations, since the runs and the finding have written audit rows
        // of their own.
        const int audits = count("SELECT COUNT(*) FROM audit_log");
        const WorkflowResult r = m_service->saveReportSnapshot(report);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, message);
        QCOMPARE(count("SELECT COUNT(*) FROM report_snapshots"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM report_analysis_bindings"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM sync_queue WHERE entity_name='report_snapshots'"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM audit_log"), audits);
        // As with the reviews, a failed save must hand back the record without an id.
        QCOMPARE(report.report_snapshot_id, 0);
        // The same report with the same mismatch is accepted as a draft: evidence that is out of
        // step blocks finalizing, not working reports.
        if (fault == QLatin1String("mismatch")) {
            report.report_status = QStringLiteral("draft");
            QVERIFY(m_service->saveReportSnapshot(report).ok);
        }
    }

    void reportContentRules_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("incident");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("message");
        // This row breaks several rules at once: no incident, no content and no permission. The
        // expected text is the one about the role, so that check must come before the others.
        QTest::newRow("role before content") << "exa" << 0 << "finalized" << ""
            << "Current workflow user is not allowed to perform report finalization. Required role: Reviewer, Supervisor, Admin.";
        QTest::newRow("no incident") << "rev" << 0 << "draft" << "<p>x</p>" << "Report snapshot requires a saved incident.";
        QTest::newRow("status of blanks") << "rev" << 1 << " \t\r\n" << "<p>x</p>" << "Report status is required.";
        QTest::newRow("empty HTML") << "rev" << 1 << "draft" << "  " << "Report snapshot content is empty.";
        QTest::newRow("working report") << "exa" << 1 << "draft" << "<p>x</p>" << "";
    }

    // Covers reports without pinned evidence. "incident" is a switch and not an id: 0 leaves the
    // report without one, and other values stand for the seeded incident.
    void reportContentRules()
    {
        QFETCH(QString, user);
        QFETCH(int, incident);
        QFETCH(QString, status);
        QFETCH(QString, html);
        QFETCH(QString, message);
        QVERIFY(signIn(user.toLatin1().constData()));
        ReportSnapshotRecord r;
        r.incident_id = incident ? m_full.incidentId : 0;
        r.report_status = status;
        r.snapshot_html = html;
        // A version set by the caller is ignored: 9 goes in, and the first report of the incident
        // comes back as version 1.
        r.report_version = 9;
        const WorkflowResult result = m_service->saveReportSnapshot(r);
        QCOMPARE(result.ok, message.isEmpty());
        QCOMPARE(result.ok ? QString() : result.message, message);
        QCOMPARE(count("SELECT COUNT(*) FROM report_snapshots"), result.ok ? 1 : 0);
        if (result.ok) {
            QCOMPARE(r.report_version, 1);
            // Ids of 0 are stored as NULL, which COALESCE shows as "null". finalized_by is empty
            // text and not NULL, as a NULL would empty the whole joined result.
            QCOMPARE(scalar(path(), "SELECT COALESCE(exam_id,'null')||'|'||COALESCE(finding_id,'null')||'|'||finalized_by "
                                    "FROM report_snapshots"),
                     QStringLiteral("null|null|"));
            // A report without a binding is saved on its own, with neither a binding row nor a
            // "pin" audit entry.
            QCOMPARE(count("SELECT COUNT(*) FROM report_analysis_bindings"), 0);
            QCOMPARE(count("SELECT COUNT(*) FROM audit_log WHERE action_type='pin'"), 0);
        }
    }
};

// Provides a main() with a QCoreApplication and no GUI, so the tests run without a display. The
// include that follows is needed because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(tst_PostExamAnalytics)
#include "tst_PostExamAnalytics.moc"
