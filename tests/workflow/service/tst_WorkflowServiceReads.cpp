/*
 * Covers the reading calls of WorkflowService, together with the removal of a case person. Rows
 * are planted behind the service, with raw SQL, ExamRepository or ClassicDatabase, and then read
 * through it. Output arguments often go in with leftover content, because the rule under test is
 * that a read replaces them with what was found, with defaults or with nothing, so that no
 * previous result shows through. Signal packets are reached in two steps, from the exam to its
 * linked session number and from there to that session's rows.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "app/HrvRecord.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

using namespace ServiceTestSupport;

namespace {

// Goes through the repository, not the service, so the record needs no person, issue or question
// set. A failed insert only prints a warning; a caller that depends on the id has to check that it
// is positive.
int addExam(const QString &path, int legacySessionId)
{
    ExamRepository exams(path);
    ExamRecord exam;
    exam.incident_id = 1;
    exam.legacy_session_id = legacySessionId;
    exam.exam_status = QStringLiteral("draft");
    QString error;
    if (!exams.insert(exam, error))
        qWarning("%s", qPrintable(error));
    return exam.exam_id;
}

// Word n lies in bytes 2n and 2n+1, low byte first on any host: word 6 is read from bytes 12 and
// 13.
quint16 channel(const ClassicDatabase::ChartRow &row, int word)
{
    return qFromLittleEndian<quint16>(row.data() + 2 * word);
}

}

class tst_WorkflowServiceReads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Absence has two meanings here: asking for one exam by id fails when it is missing, while the
    // latest finding, stored analytics, settings and suitability review succeed even though
    // nothing is stored.
    void emptyReadsGiveDefaults()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());

        ExamRecord exam;
        const WorkflowResult missing = service.getExam(42, exam);
        QVERIFY(!missing.ok);
        QCOMPARE(missing.message, QStringLiteral("Exam record was not found."));

        FindingRecord finding;
        finding.finding_id = 9;
        const WorkflowResult latest = service.getLatestFinding(3, finding);
        QVERIFY(latest.ok);
        QVERIFY(latest.message.isEmpty() && latest.warnings.isEmpty());
        QCOMPARE(finding.finding_id, 0);

        // Sizes above 0 and a stale status show whether the load clears what it was given.
        QVector<ExamQuestionEventRecord> events(2);
        QVector<QuestionSignalFeatureRecord> features(1);
        QVector<QuestionAnalyticsRecord> questions(1);
        QVector<IssueAnalyticsRecord> issues(1);
        ExamAnalyticsRecord summary;
        summary.analytics_status = QStringLiteral("stale");
        QVERIFY(service.loadExamAnalytics(5, events, features, questions, issues, summary).ok);
        QVERIFY(events.isEmpty() && features.isEmpty() && questions.isEmpty() && issues.isEmpty());
        // Nothing stored reads as stored: no exam id filled in for the one asked.
        QCOMPARE(summary.exam_id, 0);
        QVERIFY(summary.analytics_status.isEmpty() && summary.analytics_json.isEmpty());

        QVector<RepeatGroupAnalyticsRecord> groups(1);
        QVERIFY(service.loadReviewedAnalytics(5, features, questions, groups, issues, summary).ok);
        QVERIFY(groups.isEmpty());
        QCOMPARE(summary.exam_id, 0);

        WorkflowAppSettings settings;
        settings.examiner_display_name = QStringLiteral("stale");
        QVERIFY(service.loadAppSettings(settings).ok);
        QCOMPARE(settings.settings_id, 0);
        QVERIFY(settings.examiner_display_name.isEmpty());

        SuitabilityReviewRecord review;
        QVERIFY(service.getLatestSuitabilityReview(1, 1, review).ok);
    }

    void lookupCategoryOrder()
    {
        WorkflowTestDatabase db;
        // With draft switched off the full list is one longer than the active one, and the
        // inactive entry stands at its end.
        QCOMPARE(exec(db.path(), "UPDATE workflow_lookup_values SET active_flag=0 "
                                 "WHERE category_key='exam_status' AND value_code='draft'"),
                 QString());
        WorkflowService service(db.path());
        QVector<LookupValue> active, all;
        QVERIFY(service.listLookupCategory(QStringLiteral("exam_status"), true, active).ok);
        QVERIFY(service.listLookupCategory(QStringLiteral("exam_status"), false, all).ok);
        QCOMPARE(all.size(), active.size() + 1);
        QCOMPARE(all.last().value_code, QStringLiteral("draft"));
        for (const LookupValue &v : qAsConst(active))
            QVERIFY(v.value_code != QLatin1String("draft"));
    }

    void failedReadPassesTheRepositoryText()
    {
        WorkflowTestDatabase db;
        // Only the exclusions are unreadable; that alone must fail the whole call, with SQLite's
        // own words kept in the message.
        QCOMPARE(exec(db.path(), "DROP TABLE analytics_segment_exclusions;"), QString());
        WorkflowService service(db.path());
        QVector<AnalyticsWindowCorrectionRecord> corrections;
        QVector<AnalyticsSegmentExclusionRecord> exclusions;
        const WorkflowResult result = service.loadAnalyticsCorrections(1, corrections, exclusions);
        QVERIFY(!result.ok);
        QVERIFY2(result.message.contains(QLatin1String("no such table: analytics_segment_exclusions")),
                 qPrintable(result.message));
        QVERIFY(result.warnings.isEmpty());
    }

    void removeCasePerson()
    {
        WorkflowTestDatabase db;
        QCOMPARE(exec(db.path(), "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary) VALUES (1, 'C-1', 'T', 'theft', 'S');"
                                 "INSERT INTO case_persons (case_person_id, incident_id, first_name, last_name, person_role) "
                                 "VALUES (3, 1, 'A', 'B', 'examinee');"),
                 QString());
        WorkflowService service(db.path());
        // The person is removed with the record as the service read it, not with a hand-made one
        // that holds only the id.
        IncidentWorkspaceSnapshot read;
        QVERIFY(service.loadIncidentWorkspace(1, read).ok);
        QCOMPARE(read.casePersons.size(), 1);
        QVERIFY(service.removeCasePerson(read.casePersons.first()).ok);
        QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM case_persons"), QStringLiteral("0"));
        // Removing a person leaves no audit row, unlike removing an attachment.
        QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("0"));
    }

    void signalPacketsRefusals()
    {
        WorkflowTestDatabase db;
        const int unlinked = addExam(db.path(), 0);
        QVERIFY(unlinked > 0);
        WorkflowService service(db.path());
        // The lists go in filled, since a refusal must not leave the packets of an earlier exam on
        // show.
        QVector<int> numbers{1};
        QVector<ClassicDatabase::ChartRow> raw(1);
        QVector<PulseRecord> pulse(1);
        WorkflowResult result = service.loadExamSignalPackets(unlinked, numbers, raw, pulse);
        QCOMPARE(result.message, QStringLiteral("This exam does not have a linked legacy session yet."));
        QVERIFY(numbers.isEmpty() && raw.isEmpty() && pulse.isEmpty());
        // Only one exam exists, so 100 ids further on there is none.
        result = service.loadExamSignalPackets(unlinked + 100, numbers, raw, pulse);
        QCOMPARE(result.message, QStringLiteral("Exam record was not found."));
    }

    void signalPacketsOfTheLinkedSession()
    {
        WorkflowTestDatabase db;
        {
            ClassicDatabase classic(db.path());
            // Packet i carries the words 1000*(i+1)+word in its first 14 bytes and i in byte 24,
            // so that a mixed-up order or offset is visible: word 6 of the third packet is 3006.
            for (int i = 0; i < 3; ++i) {
                ClassicDatabase::ChartRow row{};
                for (int word = 0; word < 7; ++word)
                    qToLittleEndian<quint16>(quint16(1000 * (i + 1) + word), row.data() + 2 * word);
                row[24] = quint8(i);
                QVERIFY(classic.insertRawPacket(7, 100 + i, row));
            }
            // A packet of another session, which the count of 3 below would expose.
            ClassicDatabase::ChartRow other{};
            QVERIFY(classic.insertRawPacket(8, 5, other));
            HrvRecord beat;
            beat.hr = 71;
            QVERIFY(classic.insertPulse(7, 101, 640, 0, beat));
        }
        const int examId = addExam(db.path(), 7);
        WorkflowService service(db.path());
        QVector<int> numbers;
        QVector<ClassicDatabase::ChartRow> raw;
        QVector<PulseRecord> pulse;
        const WorkflowResult result = service.loadExamSignalPackets(examId, numbers, raw, pulse);
        QVERIFY2(result.ok, qPrintable(result.message));
        // The packet numbers are the stored times in rising order and run parallel to raw. The
        // pulse list does not: its one beat is matched by its own time, 101.
        QCOMPARE(numbers, (QVector<int>{100, 101, 102}));
        QCOMPARE(raw.size(), 3);
        QCOMPARE(channel(raw.at(2), 0), quint16(3000));
        QCOMPARE(channel(raw.at(2), 6), quint16(3006));
        QCOMPARE(raw.at(1)[24], quint8(1));
        QCOMPARE(pulse.size(), 1);
        QCOMPARE(pulse.first().time, 101);
        QCOMPARE(pulse.first().hr, quint16(71));
        QCOMPARE(pulse.first().hrRaw, quint16(640));
    }

    // A session longer than the raw reader's limit is refused, never handed out cut short.
    void signalPacketsBeyondTheReaderLimit()
    {
        WorkflowTestDatabase db;
        {
            // The insert below needs the rawpacket table; opening the classic database first puts
            // it in place.
            ClassicDatabase classic(db.path());
        }
        // Counts up to the limit plus one and stores one row for each number, all under session 9,
        // which is one row too many for the reader.
        QCOMPARE(exec(db.path(),
                      QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) "
                                     "INSERT INTO rawpacket (sessionID, time) SELECT 9, i FROM n;")
                          .arg(ClassicDatabase::rawPacketLimit + 1)),
                 QString());
        const int examId = addExam(db.path(), 9);
        WorkflowService service(db.path());
        QVector<int> numbers;
        QVector<ClassicDatabase::ChartRow> raw;
        QVector<PulseRecord> pulse;
        const WorkflowResult result = service.loadExamSignalPackets(examId, numbers, raw, pulse);
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Failed to load raw signal packets for the selected exam."));
        QVERIFY(numbers.isEmpty() && raw.isEmpty() && pulse.isEmpty());

        // One row fewer is the whole recording.
        QCOMPARE(exec(db.path(), "DELETE FROM rawpacket WHERE time=1;"), QString());
        // With time 1 deleted, 2 to limit + 1 remain: exactly the limit, which is still accepted.
        QVERIFY(service.loadExamSignalPackets(examId, numbers, raw, pulse).ok);
        QCOMPARE(raw.size(), ClassicDatabase::rawPacketLimit);
        QCOMPARE(numbers.first(), 2);
        QCOMPARE(numbers.last(), ClassicDatabase::rawPacketLimit + 1);
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowServiceReads)
#include "tst_WorkflowServiceReads.moc"
