/*
 * Builds a fully populated workflow database for the exam tests. seed() drives the service from
 * users and incident through questions, pretest, plan and exam to the analysis runs and the
 * finding; run() adds the frozen identities, the charts and their scores by SQL. The raw recording
 * goes in through ClassicDatabase and is then linked to the exam. Later steps need ids that
 * earlier ones left in the Exam record, so the order is fixed, and the first failure ends the
 * seeding with its text. SeededCopies seeds one template and hands out file copies of it.
 */
#include "ExamFixture.h"

#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "app/HrvRecord.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QVariant>

#include <sqlite3.h>

namespace ExamFixture {

// A const at namespace scope is private to its source file unless declared extern first, so the
// header with the extern declarations has to come before these four.
const char kPassword[] = "correct horse 1";
const char kExaminer[] = "exa";
const char kReviewer[] = "rev";
const char kAdmin[] = "boss";

namespace {

// One statement with bound values on a connection of its own; empty or the engine's text.
QString run(const QString &path, const char *sql, const QVariantList &values, int *rowId = nullptr)
{
    sqlite3 *db = nullptr;
    // SQLite can hand back a handle even when opening fails, so this exit closes it too. Without
    // SQLITE_OPEN_CREATE a wrong path is an error and not a new, empty database.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("open failed");
    }
    // Another connection may hold the write lock; wait up to 5 seconds for it before failing as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *s = nullptr;
    QString error;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values.at(i);
            // Parameters count from 1, so values[0] is ?1. Whatever is not an int is bound as
            // text. Its UTF-8 bytes are a temporary, so SQLite has to copy them
            // (SQLITE_TRANSIENT).
            if (v.type() == QVariant::Int)
                sqlite3_bind_int(s, i + 1, v.toInt());
            else
                sqlite3_bind_text(s, i + 1, v.toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
        }
        // A statement that yields a row stops at SQLITE_ROW and counts as failed, so this suits an
        // INSERT but not a SELECT. The new row id belongs to this connection and must be read
        // before it closes.
        if (sqlite3_step(s) != SQLITE_DONE)
            error = QString::fromUtf8(sqlite3_errmsg(db));
        else if (rowId)
            *rowId = int(sqlite3_last_insert_rowid(db));
    }
    // The statement goes first, since sqlite3_close() refuses a connection that still has one.
    // After a failed prepare `s` is null, which sqlite3_finalize() accepts.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return error;
}

// Nine texts that fill the draft set up to ten, so the generated draft has to bring at least one
// question itself.
const char *const kQuestionTexts[] = {
    "Did you take the cash box during the night of 3 May?",
    "Did you open the cash box during the night of 3 May?",
    "Did you remove any money from the office cash box on 3 May?",
    "Did you carry the cash box out of the office on 3 May?",
    "Did you hide the cash box after the night of 3 May?",
    "Do you know where the cash box is now?",
    "Did anyone help you take the cash box on 3 May?",
    "Did you lie about where you were on the night of 3 May?",
    "Did you enter the office during the night of 3 May?",
};

// Four recorded channels that move: a pulse wave, skin conductance with a rise after every
// second ask, a breathing cycle and a cuff pressure with a slow drift.
ClassicDatabase::ChartRow packet(int row, bool rise)
{
    ClassicDatabase::ChartRow r{};
    // A ramp that restarts every 25 rows, from 500 to 788.
    const quint16 bvp = quint16(500 + (row % 25) * 12);
    // 1000 to 1006 at rest and 1080 to 1086 during a rise, so the step stands well clear of the
    // ripple.
    const quint16 gsr = quint16(1000 + (rise ? 80 : 0) + (row % 7));
    const int phase = row % 80;
    // Forty rows up and forty down: phase 0 gives 2000, phase 40 gives 2400, phase 79 gives 2010.
    const quint16 resp = quint16(2000 + (phase < 40 ? phase : 80 - phase) * 10);
    // One step up every 500 rows, from 100 to 119, and back to 100 at row 10,000.
    const quint16 pressure = quint16(100 + (row / 500) % 20);
    const quint16 words[7] = {bvp, gsr, 300, resp, resp, 0, pressure};
    // Word w takes bytes 2w and 2w + 1, low byte first whatever the host's byte order. The row was
    // zeroed above, so bytes after these 14 stay 0.
    for (int w = 0; w < 7; ++w)
        qToLittleEndian<quint16>(words[w], r.data() + 2 * w);
    return r;
}

}

bool signIn(WorkflowService &service, const char *login)
{
    // Whoever was signed in goes; the sign-in that follows is what is checked.
    (void)service.signOut();
    return service.login(QString::fromLatin1(login), QString::fromLatin1(kPassword)).ok;
}

// Fills `out` as it goes, so after a failure it holds the ids reached so far. Pass a fresh Exam:
// the id lists are appended to and not cleared first.
QString seed(WorkflowService &service, Exam &out, const Options &options)
{
    using namespace WorkspaceFixture;
    const QString path = service.databasePath();
    // Tests sign in once per function: the hash's cost is not what they are about.
    const QString hash = ServiceTestSupport::quickHash(QString::fromLatin1(kPassword));
    out.examinerUserId = ServiceTestSupport::addUser(path, kExaminer, "Erin Examiner", hash, "s", true,
                                                     {"examiner"});
    out.reviewerUserId = ServiceTestSupport::addUser(path, kReviewer, "Rick Reviewer", hash, "s", true,
                                                     {"reviewer"});
    out.adminUserId = ServiceTestSupport::addUser(path, kAdmin, "Bea Boss", hash, "s", true,
                                                  {"admin", "supervisor", "reviewer"});
    if (!out.examinerUserId || !out.reviewerUserId || !out.adminUserId)
        return QStringLiteral("users not created");
    // The reviewer does everything up to and including the analysis runs; the examiner signs in
    // only after them.
    if (!signIn(service, kReviewer))
        return QStringLiteral("reviewer sign-in refused");

    IncidentWorkspaceSnapshot s;
    s.incident = incident(QStringLiteral("C-2026-014"));
    s.casePersons << person(QStringLiteral("Ann"), QStringLiteral("Archer"), true);
    s.facts << fact(QStringLiteral("The cash box was last seen at 18:00."));
    s.issues << issue();
    WorkflowResult r = service.saveIncidentWorkspace(s, {}, {}, {});
    if (!r.ok)
        return QStringLiteral("workspace: ") + r.message;
    // The ids are taken from the snapshot after the save, because the later steps refer to the
    // stored rows.
    out.incidentId = s.incident.incident_id;
    out.examineeId = s.casePersons.first().case_person_id;
    out.issueId = s.issues.first().issue_id;

    QuestionSetRecord set;
    set.incident_id = out.incidentId;
    set.case_person_id = out.examineeId;
    set.issue_id = out.issueId;
    QVector<QuestionRecord> questions;
    r = service.generateDraftQuestionSet(set, questions);
    if (!r.ok)
        return QStringLiteral("draft: ") + r.message;
    // Tops up whatever the generator made: a draft of 4 questions takes the first six texts. An
    // empty draft would reach only nine and fail the check below.
    for (const char *text : kQuestionTexts) {
        if (questions.size() >= 10)
            break;
        questions << question(QString::fromUtf8(text));
    }
    if (questions.size() != 10)
        return QStringLiteral("the draft set did not leave room for ten questions");
    set.operator_status = QStringLiteral("approved");
    r = service.saveQuestionSet(set, questions, {}, QStringLiteral("Wording reviewed with counsel."));
    if (!r.ok)
        return QStringLiteral("question set: ") + r.message;
    out.questionSetId = set.question_set_id;

    QVector<QuestionRecord> listed;
    r = WorkspaceFixture::completePretestSuitabilityAndConsent(service, out.incidentId, out.examineeId,
                                                               out.questionSetId, &listed);
    if (!r.ok)
        return r.message;
    if (listed.size() != 10)
        return QStringLiteral("the set holds %1 questions").arg(listed.size());
    // questionIds keeps the same index as `listed`; the capture loop further down uses one index
    // for both.
    for (const QuestionRecord &q : qAsConst(listed))
        out.questionIds << q.question_id;

    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
    r = service.generateExamPlan(out.incidentId, out.examineeId, out.issueId, out.questionSetId, plan,
                                 steps);
    if (!r.ok)
        return QStringLiteral("plan: ") + r.message;
    for (const ExamPlanStepRecord &step : qAsConst(steps)) {
        r = service.confirmPlanStep(plan.exam_plan_id, step.exam_plan_step_id, true, QString(), QString());
        if (!r.ok)
            return QStringLiteral("plan step: ") + r.message;
    }

    ExamRecord exam;
    exam.incident_id = out.incidentId;
    exam.case_person_id = out.examineeId;
    exam.issue_id = out.issueId;
    exam.question_set_id = out.questionSetId;
    exam.exam_status = QStringLiteral("prepared");
    exam.exam_mode = QStringLiteral("workflow_guided");
    r = service.saveExamRecord(exam);
    if (!r.ok)
        return QStringLiteral("exam: ") + r.message;
    out.examId = exam.exam_id;

    // The examiner and the examinee's person revision frozen for the exam, as the preparation
    // tab's binding leaves them.
    const char *account = "(SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=?1)";
    // ?1 stands both for the user and inside the subselect put in for %1. A numbered parameter is
    // bound once, so a single value serves both places. The built text is a temporary that lives
    // until run() has returned.
    QString error = run(path, QStringLiteral(
        "INSERT INTO office_person_versions(person_uuid, revision, protected_profile, saved_by_user_id, "
        "saved_by_account_uuid) VALUES('5b0c7a3e-2f41-4d6a-9f3b-0e8c1d2a4b6f', 1, x'00', ?1, %1);")
        .arg(QString::fromLatin1(account)).toUtf8().constData(), {out.examinerUserId});
    // The same person uuid with revision 1 ties three rows together: the person, the link to the
    // case person and the exam's identity. Each insert runs only if the one before it succeeded.
    if (error.isEmpty())
        error = run(path, QStringLiteral(
            "INSERT INTO office_person_case_links(case_person_id, incident_id, person_uuid, person_revision, "
            "linked_by_user_id, linked_by_account_uuid) VALUES(?2, ?3, "
            "'5b0c7a3e-2f41-4d6a-9f3b-0e8c1d2a4b6f', 1, ?1, %1);")
            .arg(QString::fromLatin1(account)).toUtf8().constData(),
            {out.examinerUserId, out.examineeId, out.incidentId});
    if (error.isEmpty())
        error = run(path, QStringLiteral(
            "INSERT INTO office_exam_identities(exam_id, incident_id, case_person_id, person_uuid, "
            "person_revision, examiner_user_id, examiner_account_uuid, examiner_display_name, "
            "saved_by_user_id, saved_by_account_uuid) VALUES(?2, ?3, ?4, "
            "'5b0c7a3e-2f41-4d6a-9f3b-0e8c1d2a4b6f', 1, ?1, %1, 'Erin Examiner', ?1, %1);")
            .arg(QString::fromLatin1(account)).toUtf8().constData(),
            {out.examinerUserId, out.examId, out.incidentId, out.examineeId});
    if (!error.isEmpty())
        return QStringLiteral("identity: ") + error;

    // The recording: three charts one after the other in one classic session.
    const int perChart = qMax(options.rowsPerChart, 220);
    {
        // The classic database object lives only in this block and is gone before the service
        // links the session.
        ClassicDatabase classic(path);
        if (!classic.insertCustomer(QStringLiteral("Ann Archer"), QString()))
            return QStringLiteral("classic customer not stored");
        const int customerId = classic.findCustomerByName(QStringLiteral("Ann Archer"));
        out.sessionId = customerId > 0 ? classic.insertSession(customerId) : 0;
        if (out.sessionId <= 0)
            return QStringLiteral("classic session not stored");
        // One transaction for all rows; committing thousands of inserts one by one would make each
        // of them wait for the disk.
        if (!classic.execute(QStringLiteral("BEGIN;")))
            return QStringLiteral("classic transaction refused");
        // Ten asks on eleven spacings leave room at the end of a chart. With 1200 rows the spacing
        // is 109, so the asks of the first chart lie at 81, 190 and so on to 1062, and the second
        // chart's begin at 1281.
        const int spacing = perChart / 11;
        for (int chart = 0; chart < 3; ++chart) {
            const int start = chart * perChart;
            out.chartStarts << start;
            for (int q = 0; q < 10; ++q)
                out.askedPackages << start + spacing / 2 + q * spacing + spacing / 4;
        }
        HrvRecord beat;
        beat.hr = 72;
        int ask = 0;
        for (int row = 0; row < 3 * perChart; ++row) {
            // `ask` is the latest ask at or before this row. Ahead of the first one it is 0 and
            // `since` is negative, which gives no rise.
            while (ask + 1 < out.askedPackages.size() && out.askedPackages.at(ask + 1) <= row)
                ++ask;
            const int since = row - out.askedPackages.at(ask);
            // Asks 0, 2, 4 and so on get a rise that starts 8 rows later and lasts a third of the
            // spacing, 36 rows at 1200 rows per chart. With ten asks to a chart, the same five
            // positions rise on each.
            const bool rise = ask % 2 == 0 && since >= 8 && since < 8 + spacing / 3;
            if (!classic.insertRawPacket(out.sessionId, row, packet(row, rise)))
                return QStringLiteral("raw packet %1 not stored").arg(row);
            // Rows 25, 75, 125 and so on: 72 pulse rows in 3600.
            if (row % 50 == 25 && !classic.insertPulse(out.sessionId, row, 0, 0, beat))
                return QStringLiteral("pulse row not stored");
        }
        // These marks use the same rows and the same k % 3 rule for the answer as the events
        // captured through the service below. Change both together, or the two accounts of the
        // exam disagree.
        for (int k = 0; k < out.askedPackages.size(); ++k) {
            const int at = out.askedPackages.at(k);
            if (!classic.insertSessionQuestion(out.sessionId, at, 0, 0, 0)
                || !classic.insertSessionAnswer(out.sessionId, at + 12, 0, k % 3 != 0, 12))
                return QStringLiteral("classic marks not stored");
        }
        if (!classic.execute(QStringLiteral("COMMIT;")))
            return QStringLiteral("classic rows not committed");
        // Counted from perChart, since the requested size may have been raised to 220.
        out.rawRows = 3 * perChart;
    }
    r = service.linkLegacySession(out.examId, out.sessionId,
                                  WorkspaceFixture::examState(service, out.examId));
    if (!r.ok)
        return QStringLiteral("link: ") + r.message;

    for (int chart = 1; chart <= 3; ++chart) {
        int chartId = 0;
        error = run(path, "INSERT INTO exam_charts(exam_id, chart_number) VALUES(?1, ?2);",
                    {out.examId, chart}, &chartId);
        if (!error.isEmpty())
            return QStringLiteral("chart: ") + error;
        out.chartIds << chartId;
        // The score rows differ on purpose of the data: chart 2's outcome ends in a blank and
        // chart 3 has another quality text.
        error = run(path, "INSERT INTO chart_scores(exam_id, chart_id, scoring_method, physiological_outcome, "
                          "data_quality_outcome, procedural_quality_outcome, score_summary) "
                          "VALUES(?1, ?2, 'seven_position', ?3, ?4, 'standard', ?5);",
                    {out.examId, chartId,
                     chart == 2 ? QStringLiteral("NSR ") : QStringLiteral("NSR"),
                     chart == 3 ? QStringLiteral("movement noted") : QStringLiteral("adequate"),
                     QStringLiteral("Chart %1 scored.").arg(chart)});
        if (!error.isEmpty())
            return QStringLiteral("chart score: ") + error;
    }

    // The asks as the live window captures them: ten questions on each chart.
    for (int k = 0; k < out.askedPackages.size(); ++k) {
        // k = 23 is the fourth question on the third chart, with sequence number 24: the sequence
        // runs on across charts and does not restart.
        const int chart = k / 10;
        const int q = k % 10;
        ExamQuestionEventRecord event;
        event.exam_id = out.examId;
        event.legacy_session_id = out.sessionId;
        event.chart_id = out.chartIds.at(chart);
        event.question_id = out.questionIds.at(q);
        event.sequence_no = k + 1;
        event.issue_id = out.issueId;
        event.question_type = listed.at(q).question_type;
        event.actual_wording_used = listed.at(q).question_text;
        event.asked_package_no = out.askedPackages.at(k);
        r = service.captureQuestionAsked(event);
        if (!r.ok)
            return QStringLiteral("ask %1: ").arg(k + 1) + r.message;
        r = service.captureQuestionAnswered(out.examId, event.question_id, event.sequence_no,
                                            k % 3 != 0 ? QStringLiteral("yes") : QStringLiteral("no"),
                                            out.askedPackages.at(k) + 12);
        if (!r.ok)
            return QStringLiteral("answer %1: ").arg(k + 1) + r.message;
    }

    if (options.withRuns) {
        // The correction and the exclusion are stored between the two runs, so they are in place
        // for the reviewed run and came too late for the machine run.
        r = service.runMachineAnalytics(out.examId);
        if (!r.ok)
            return QStringLiteral("machine run: ") + r.message;
        const int firstEvent = ServiceTestSupport::scalar(
            path, QStringLiteral("SELECT event_id FROM exam_question_events WHERE exam_id=?1 AND sequence_no=1"),
            {out.examId}).toInt();
        const int secondEvent = ServiceTestSupport::scalar(
            path, QStringLiteral("SELECT event_id FROM exam_question_events WHERE exam_id=?1 AND sequence_no=2"),
            {out.examId}).toInt();
        const int ask = out.askedPackages.first();
        AnalyticsWindowCorrectionRecord correction;
        correction.exam_id = out.examId;
        correction.event_id = firstEvent;
        correction.correction_reason = QStringLiteral("Answer came late.");
        // The windows touch without a gap: the baseline ends at the ask, the response takes the
        // next 60 rows and the recovery the 30 after that.
        correction.reviewed_baseline_start = ask - 40;
        correction.reviewed_baseline_end = ask;
        correction.reviewed_response_start = ask;
        correction.reviewed_response_end = ask + 60;
        correction.reviewed_recovery_start = ask + 60;
        correction.reviewed_recovery_end = ask + 90;
        r = service.saveWindowCorrection(correction);
        if (!r.ok)
            return QStringLiteral("correction: ") + r.message;
        AnalyticsSegmentExclusionRecord exclusion;
        exclusion.exam_id = out.examId;
        exclusion.event_id = secondEvent;
        exclusion.exclusion_type = QStringLiteral("movement");
        exclusion.exclusion_start = out.askedPackages.at(1) + 20;
        exclusion.exclusion_end = out.askedPackages.at(1) + 30;
        exclusion.note = QStringLiteral("Examinee shifted in the chair.");
        r = service.addSegmentExclusion(exclusion);
        if (!r.ok)
            return QStringLiteral("exclusion: ") + r.message;
        r = service.runReviewedAnalytics(out.examId);
        if (!r.ok)
            return QStringLiteral("reviewed run: ") + r.message;
    }

    // Done whether or not a finding is wanted, so callers get the same signed-in user either way.
    if (!signIn(service, kExaminer))
        return QStringLiteral("examiner sign-in refused");
    if (options.withFinding) {
        FindingRecord finding;
        finding.exam_id = out.examId;
        finding.final_result = QStringLiteral("no_significant_response_pattern");
        finding.confidence_level = QStringLiteral("moderate");
        finding.limitation_summary = QStringLiteral("Movement on chart 3.");
        r = service.saveFinding(finding);
        if (!r.ok)
            return QStringLiteral("draft finding: ") + r.message;
        // The same record is saved a second time, now with a recommendation and a finalizing time,
        // so the finding passes through a draft first.
        finding.recommendation_summary = QStringLiteral("No further testing.");
        finding.finalized_at = QStringLiteral("2026-12-14 11:00:00");
        r = service.saveFinding(finding);
        if (!r.ok)
            return QStringLiteral("finalized finding: ") + r.message;
        out.findingId = finding.finding_id;
    }
    return QString();
}

SeededCopies::SeededCopies(const Options &options)
{
    if (!m_template.isValid()) {
        m_error = WorkflowTestDatabase::setupError();
        return;
    }
    // The service is a local, so it is destroyed before copy() can be called on this object.
    WorkflowService service(m_template.path());
    m_error = seed(service, m_exam, options);
}

// Returns the new file's path, or an empty string if the seeding failed, the folder is invalid or
// the copy failed. QFile::copy() does not overwrite, so a folder takes one copy. The ids from the
// seeding hold in each copy.
QString SeededCopies::copy(const QTemporaryDir &folder) const
{
    if (!m_error.isEmpty() || !folder.isValid())
        return QString();
    const QString target = QDir(folder.path()).filePath(QStringLiteral("Kestrilon.db"));
    return QFile::copy(m_template.path(), target) ? target : QString();
}

}
