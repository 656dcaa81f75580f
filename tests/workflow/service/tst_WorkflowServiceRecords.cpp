/*
 * Covers the writing calls of WorkflowService: attachments, consents, suitability reviews, exam
 * records, and the link from an exam to a runtime session with its question events. For each test
 * and data row, init builds a new database with one saved incident, its person and its issue,
 * whose ids the helpers put into records that would be accepted. The tests then spoil or leave out
 * one field at a time and compare the refusal text, the number of stored rows and the newest audit
 * row. Many refusal texts are also looked up in the interface translations.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/service/WorkflowService.h"

#include "tests/next/InterfaceRowsTranslator.h"

#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

// The text is appended after FROM, so a caller can add a WHERE clause to the table name.
QString countWorkflowServiceRecords(const QString &path, const QString &sql)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + sql);
}

}

class tst_WorkflowServiceRecords : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // Declared after m_db, so it is destroyed first and does not outlive the database it works on.
    std::unique_ptr<WorkflowService> m_service;
    int m_incident = 0;
    int m_person = 0;
    int m_issue = 0;

    QString path() const { return m_db->path(); }

    // Joins the newest audit row of one table into a single text, such as
    // "create|7||scan.png|Attachment reference added.". The old and new values need COALESCE,
    // because joining NULL in SQL makes the whole text NULL. The highest audit_id decides, so call
    // it right after the step under test.
    QString lastAudit(const QString &entity) const
    {
        return scalar(path(), "SELECT action_type||'|'||entity_id||'|'||COALESCE(old_value,'')||'|'||COALESCE(new_value,'')||'|'||note "
                              "FROM audit_log WHERE entity_name=?1 ORDER BY audit_id DESC LIMIT 1",
                      {entity});
    }

    // A review that passes as it stands, so that a row of the suitability test can break one field
    // and be sure that this field caused the refusal.
    SuitabilityReviewRecord goodSuitability() const
    {
        SuitabilityReviewRecord r;
        r.incident_id = m_incident;
        r.case_person_id = m_person;
        // Pointers to the fields let one loop set all six statuses in r itself, not in copies.
        for (QString *f : {&r.language_comprehension_status, &r.orientation_status, &r.intoxication_status,
                           &r.medical_concern_status, &r.distress_status, &r.voluntariness_status})
            *f = QStringLiteral("ok");
        r.final_suitability_status = QStringLiteral("suitable");
        return r;
    }

    // Incident, person and issue come from init, while question set 5 is a fixed number; the save
    // refuses 0 there, as examRecord shows.
    ExamRecord exam() const
    {
        ExamRecord e;
        e.incident_id = m_incident;
        e.case_person_id = m_person;
        e.issue_id = m_issue;
        e.question_set_id = 5;
        e.exam_status = QStringLiteral("prepared");
        return e;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        // The old service goes before the database it was opened on is replaced. QtTest calls init
        // before each data row too, so no row sees what another stored.
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        m_service = std::make_unique<WorkflowService>(path());
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        // The save has written the new ids back into the snapshot, from where they are taken.
        m_incident = s.incident.incident_id;
        m_person = s.casePersons.first().case_person_id;
        m_issue = s.issues.first().issue_id;
    }

    void attachments()
    {
        IncidentAttachmentRecord a;
        // One missing field is filled in after each refusal, which fixes the order of the checks:
        // incident, file name, reference, type.
        a.incident_id = 0;
        QCOMPARE(m_service->addIncidentAttachment(a).message, QStringLiteral("Attachment requires a saved incident."));
        a.incident_id = m_incident;
        QCOMPARE(m_service->addIncidentAttachment(a).message, QStringLiteral("Attachment file name is required."));
        a.file_name = QStringLiteral("scan.png");
        QCOMPARE(m_service->addIncidentAttachment(a).message, QStringLiteral("Attachment path/reference is required."));
        a.storage_reference = QStringLiteral("/cases/scan.png");
        QCOMPARE(m_service->addIncidentAttachment(a).message, QStringLiteral("Attachment type is required."));
        a.attachment_type = QStringLiteral("image");
        const WorkflowResult added = m_service->addIncidentAttachment(a);
        QVERIFY(added.ok);
        QCOMPARE(added.message, QStringLiteral("Attachment added."));
        QVERIFY(a.attachment_id > 0);
        // Creating puts the file name in the new value and leaves the old one empty; removing does
        // the reverse.
        QCOMPARE(lastAudit("incident_attachments"),
                 QString("create|%1||scan.png|Attachment reference added.").arg(a.attachment_id));
        const WorkflowResult removed = m_service->removeIncidentAttachment(a);
        QCOMPARE(removed.message, QStringLiteral("Attachment removed."));
        QCOMPARE(lastAudit("incident_attachments"),
                 QString("delete|%1|scan.png||Attachment reference removed.").arg(a.attachment_id));
        QCOMPARE(countWorkflowServiceRecords(path(), "incident_attachments"), QStringLiteral("0"));
    }

    // The attachments tab shows these refusals through the interface texts.
    void attachmentRefusalsReadInEveryLanguage()
    {
        IncidentAttachmentRecord a;
        // Collects the four refusals of a record that is completed step by step, so that the
        // looked-up texts are those the service really returns.
        QVector<WorkflowResult> refused;
        refused << m_service->addIncidentAttachment(a);
        a.incident_id = m_incident;
        refused << m_service->addIncidentAttachment(a);
        a.file_name = QStringLiteral("scan.png");
        refused << m_service->addIncidentAttachment(a);
        a.storage_reference = QStringLiteral("/cases/scan.png");
        refused << m_service->addIncidentAttachment(a);
        for (const WorkflowResult &r : refused) {
            QVERIFY(!r.ok);
            // Each of columns 1 to 5 must know the message, so a new wording in the service needs
            // its entries there too.
            for (int column = 1; column <= 5; ++column)
                QVERIFY2(RowsTranslator(column).has(r.message), qPrintable(r.message));
        }
        QCOMPARE(countWorkflowServiceRecords(path(), "incident_attachments"), QStringLiteral("0"));
    }

    // The record and its audit row stand together.
    void refusedAuditUndoesAttachment()
    {
        // The trigger makes each audit insert fail while the record tables stay writable, so the
        // record can only be absent if both share one fate.
        QCOMPARE(exec(path(), "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN "
                              "SELECT RAISE(ABORT, 'audit refused'); END;"), QString());
        IncidentAttachmentRecord a;
        a.incident_id = m_incident;
        a.file_name = QStringLiteral("scan.png");
        a.storage_reference = QStringLiteral("/cases/scan.png");
        a.attachment_type = QStringLiteral("image");
        const WorkflowResult r = m_service->addIncidentAttachment(a);
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QLatin1String("audit refused")), qPrintable(r.message));
        // The caller's record must not carry an id after the failure, or it would pass for a
        // stored one.
        QCOMPARE(a.attachment_id, 0);
        QCOMPARE(countWorkflowServiceRecords(path(), "incident_attachments"), QStringLiteral("0"));

        // The same holds for exams, where an id above 0 would turn the next save into an update.
        ExamRecord e = exam();
        QVERIFY(!m_service->saveExamRecord(e).ok);
        QCOMPARE(e.exam_id, 0);
        QCOMPARE(countWorkflowServiceRecords(path(), "kestrilon_exams"), QStringLiteral("0"));
    }

    // The incident and person columns are switches, not ids: 1 stands for the id saved by init, 0
    // for none. Each refused row breaks one thing only.
    void consent_data()
    {
        QTest::addColumn<int>("incident");
        QTest::addColumn<int>("person");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::newRow("incident") << 0 << 1 << "privacy_notice" << "Consent requires a saved incident.";
        QTest::newRow("person") << 1 << 0 << "privacy_notice" << "Consent requires a selected linked person.";
        QTest::newRow("type") << 1 << 1 << "" << "Consent type is required.";
        QTest::newRow("vocabulary") << 1 << 1 << "verbal" << "Consent type must use a controlled value.";
        // Outer blanks and capitals are accepted: " Privacy_Notice " passes as privacy_notice.
        QTest::newRow("saved") << 1 << 1 << " Privacy_Notice " << "Consent record saved.";
    }

    void consent()
    {
        QFETCH(int, incident);
        QFETCH(int, person);
        QFETCH(QString, type);
        QFETCH(QString, message);
        ConsentRecord c;
        c.incident_id = incident ? m_incident : 0;
        c.case_person_id = person ? m_person : 0;
        c.consent_type = type;
        c.accepted_flag = true;
        const WorkflowResult r = m_service->saveConsent(c);
        QCOMPARE(r.message, message);
        if (!r.ok) {
            for (int column = 1; column <= 5; ++column)
                QVERIFY2(RowsTranslator(column).has(r.message), qPrintable(r.message));
        }
        QCOMPARE(countWorkflowServiceRecords(path(), "consents"), QString::number(r.ok ? 1 : 0));
        // Consents are saved without an audit row; the pattern also covers other entity names that
        // begin with consent.
        QCOMPARE(countWorkflowServiceRecords(path(), "audit_log WHERE entity_name LIKE 'consent%'"), QStringLiteral("0"));
    }

    // The field column names what the test spoils, and an empty one leaves the review as it is. An
    // empty final status has a text of its own, while an empty language status counts as invalid
    // like an unknown word.
    void suitability_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("incident") << "incident" << "Suitability review requires a saved incident.";
        QTest::newRow("person") << "person" << "Suitability review requires a selected linked person.";
        QTest::newRow("final empty") << "final_empty" << "Final suitability status is required.";
        QTest::newRow("language empty") << "language" << "Language comprehension status is invalid.";
        QTest::newRow("orientation") << "orientation" << "Orientation status is invalid.";
        QTest::newRow("intoxication") << "intoxication" << "Intoxication status is invalid.";
        QTest::newRow("medical") << "medical" << "Medical concern status is invalid.";
        QTest::newRow("distress") << "distress" << "Distress status is invalid.";
        QTest::newRow("voluntariness") << "voluntariness" << "Voluntariness status is invalid.";
        QTest::newRow("final vocabulary") << "final" << "Final suitability status is invalid.";
        QTest::newRow("saved") << "" << "Suitability review saved.";
    }

    void suitability()
    {
        QFETCH(QString, field);
        QFETCH(QString, message);
        SuitabilityReviewRecord r = goodSuitability();
        if (field == "incident") r.incident_id = 0;
        if (field == "person") r.case_person_id = 0;
        if (field == "final_empty") r.final_suitability_status.clear();
        if (field == "language") r.language_comprehension_status.clear();
        if (field == "orientation") r.orientation_status = "fine";
        if (field == "intoxication") r.intoxication_status = "fine";
        if (field == "medical") r.medical_concern_status = "fine";
        if (field == "distress") r.distress_status = "fine";
        if (field == "voluntariness") r.voluntariness_status = "fine";
        if (field == "final") r.final_suitability_status = "maybe";
        const WorkflowResult result = m_service->saveSuitabilityReview(r);
        QCOMPARE(result.message, message);
        if (!result.ok) {
            for (int column = 1; column <= 5; ++column)
                QVERIFY2(RowsTranslator(column).has(result.message), qPrintable(result.message));
        }
        QCOMPARE(countWorkflowServiceRecords(path(), "suitability_reviews"), QString::number(result.ok ? 1 : 0));
    }

    // Mode differs from status: an empty status is refused, while a mode of nothing but blanks is
    // accepted.
    void examRecord_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("incident") << "incident" << "Exam record requires a saved incident.";
        QTest::newRow("person") << "person" << "Exam record requires a selected examinee.";
        QTest::newRow("issue") << "issue" << "Exam record requires a selected issue.";
        QTest::newRow("set") << "set" << "Exam record requires a selected question set.";
        QTest::newRow("status empty") << "status_empty" << "Exam status is required.";
        QTest::newRow("status vocabulary") << "status" << "Exam status must use a controlled value.";
        QTest::newRow("mode vocabulary") << "mode" << "Exam mode must use a controlled value.";
        QTest::newRow("mode of blanks") << "blank_mode" << "Exam record saved.";
    }

    void examRecord()
    {
        QFETCH(QString, field);
        QFETCH(QString, message);
        ExamRecord e = exam();
        if (field == "incident") e.incident_id = 0;
        if (field == "person") e.case_person_id = 0;
        if (field == "issue") e.issue_id = 0;
        if (field == "set") e.question_set_id = 0;
        if (field == "status_empty") e.exam_status.clear();
        if (field == "status") e.exam_status = "paused";
        if (field == "mode") e.exam_mode = "remote";
        if (field == "blank_mode") e.exam_mode = "  ";
        const WorkflowResult result = m_service->saveExamRecord(e);
        QCOMPARE(result.message, message);
        if (!result.ok) {
            for (int column = 1; column <= 5; ++column)
                QVERIFY2(RowsTranslator(column).has(result.message), qPrintable(result.message));
        }
        // The expected count hangs on the row's field name, so a record stored in spite of a
        // refusal, or a refusal of the blank mode, is caught either way.
        QCOMPARE(countWorkflowServiceRecords(path(), "kestrilon_exams"), QString::number(field == "blank_mode" ? 1 : 0));
    }

    // The first save fills in exam_id, and that id makes the second save an update of the same row
    // instead of a second exam.
    void examRecordCreateThenUpdate()
    {
        ExamRecord e = exam();
        QVERIFY(m_service->saveExamRecord(e).ok);
        QVERIFY(e.exam_id > 0);
        QCOMPARE(lastAudit("kestrilon_exams"), QString("create|%1||prepared|Workflow exam record saved.").arg(e.exam_id));
        e.exam_status = QStringLiteral("in_progress");
        QVERIFY(m_service->saveExamRecord(e).ok);
        QCOMPARE(lastAudit("kestrilon_exams"), QString("update|%1||in_progress|Workflow exam record saved.").arg(e.exam_id));
        QCOMPARE(countWorkflowServiceRecords(path(), "kestrilon_exams"), QStringLiteral("1"));
    }

    void linkAndCapture()
    {
        // Exam id 0 is refused whatever the row state is, so an empty one will do here.
        QCOMPARE(m_service->linkLegacySession(0, 3, QString()).message, QStringLiteral("Exam record must be created before launch."));
        ExamRecord e = exam();
        QVERIFY(m_service->saveExamRecord(e).ok);
        // The row state comes from the save; the refused call leaves it usable, for the next link
        // passes with the same value.
        QCOMPARE(m_service->linkLegacySession(e.exam_id, 0, e.row_state).message, QStringLiteral("Legacy session identifier is invalid."));
        const WorkflowResult linked = m_service->linkLegacySession(e.exam_id, 31, e.row_state);
        QVERIFY(linked.ok);
        QCOMPARE(linked.message, QString());
        // Linking also moves the exam from prepared to in_progress.
        QCOMPARE(scalar(path(), "SELECT legacy_session_id||'|'||exam_status FROM kestrilon_exams"), QStringLiteral("31|in_progress"));
        QCOMPARE(lastAudit("kestrilon_exams"), QString("link_legacy_session|%1||31|Linked protected runtime session to workflow exam.").arg(e.exam_id));

        ExamQuestionEventRecord ask;
        ask.exam_id = e.exam_id;
        ask.legacy_session_id = 31;
        ask.question_id = 8;
        ask.sequence_no = 3;
        ask.actual_wording_used = QStringLiteral("Did you take the cash box?");
        ask.asked_at = QStringLiteral("2026-12-14 10:00:00");
        const WorkflowResult asked = m_service->captureQuestionAsked(ask);
        QCOMPARE(asked.message, QStringLiteral("Exam question ask event captured."));
        QVERIFY(ask.event_id > 0);
        QCOMPARE(lastAudit("exam_question_events"),
                 QString("create|%1||Did you take the cash box?|Workflow question ask event captured from the protected runtime.").arg(ask.event_id));
        // An answer carries no event id: it finds the open question by exam, question 8 and
        // sequence number 3. The package number 0 is stored as NULL rather than as a number.
        const WorkflowResult answered = m_service->captureQuestionAnswered(e.exam_id, 8, 3, QStringLiteral("No"), 0);
        QCOMPARE(answered.message, QStringLiteral("Exam question answer captured."));
        QCOMPARE(scalar(path(), "SELECT answer_text||'|'||COALESCE(answered_package_no,'null') FROM exam_question_events"),
                 QStringLiteral("No|null"));
        // Nothing open any more: the answer is reported as not stored.
        const WorkflowResult unmatched = m_service->captureQuestionAnswered(e.exam_id, 8, 3, QStringLiteral("Yes"), 5);
        QVERIFY(!unmatched.ok);
        QCOMPARE(unmatched.message, QStringLiteral("No open question ask event matched this answer."));
        // The first answer is kept, since an event that has been answered is no longer open.
        QCOMPARE(scalar(path(), "SELECT answer_text FROM exam_question_events"), QStringLiteral("No"));
    }

    // A recording linked to an exam that is gone (deleted, or another database's id) is refused,
    // not reported as linked; nothing is written, no audit row.
    void linkToMissingExamIsRefused()
    {
        ExamRecord e = exam();
        QVERIFY(m_service->saveExamRecord(e).ok);
        // The save above has written an audit row of its own, so the count is compared with this
        // earlier one and not with 0.
        const QString audits = scalar(path(), "SELECT count(*) FROM audit_log");
        // No other exam exists, so the id 7 further on is free; the session number is the one
        // linkAndCapture links with, which leaves the missing exam as the ground for refusal.
        const WorkflowResult linked = m_service->linkLegacySession(e.exam_id + 7, 31, e.row_state);
        QVERIFY(!linked.ok);
        QCOMPARE(linked.message, QStringLiteral("Exam record was not found."));
        QCOMPARE(scalar(path(), "SELECT count(*) FROM kestrilon_exams WHERE legacy_session_id > 0"),
                 QStringLiteral("0"));
        QCOMPARE(scalar(path(), "SELECT count(*) FROM audit_log"), audits);
    }
};

// Runs on a QCoreApplication, so no display is needed; the moc include must follow because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_WorkflowServiceRecords)
#include "tst_WorkflowServiceRecords.moc"
