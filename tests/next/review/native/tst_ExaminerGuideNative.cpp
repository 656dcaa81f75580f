// The examiner guide of a natively recorded and reviewed session: the attributed rules of the
// guide on the real saved analysis, and the guide strip opening the named Office destination.
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"

#include "tests/next/OfficeTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/review/store/ExaminerGuideProjection.h"
#include "next/review/ui/ExaminerGuideWidget.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace PreparedFixture;
using namespace KestrilonNext;

// Recording and analysing are done once, in initTestCase(). The single test then moves that one
// exam forward step by step, so its blocks depend on their order.
class tst_ExaminerGuideNative : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    Session m_session;
    QJsonObject m_input;
    QStringList m_questions;
    QString m_analysisId;
    std::unique_ptr<Store> m_store;

    // Builds the projection straight from the store; the test compares it with what
    // NativeOwnerRead returns for the same selection.
    QJsonObject guide(const QString &selected) { return buildExaminerGuideProjection(*m_store, m_session.examId, selected); }

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        m_store = std::make_unique<Store>();
        m_store->open(m_session.prepDatabase, false);
        const auto evidence = NativeRecordingEvidence::load(
            *m_store, m_session.examId, preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId));
        m_input = ReviewedInputFixture::reviewedInput(evidence, {"bvpAmp", "gsrAmp", "co2"}, 0, 999);
        m_questions = ReviewedInputFixture::frozenQuestionIds(evidence->evidence());
        // Checked before saving, so a later wrong guide cannot stem from input whose attribution
        // does not verify.
        QVERIFY(!verifyNativeReviewedAttribution(m_input, m_session.examId).isEmpty());
        m_analysisId = m_store->saveAnalysis(m_session.examId, analyzeRecordingV1(m_input, m_questions));
        // The rules below are tested on a ready exam; in another state the guide could answer with
        // a different step.
        QCOMPARE(StoreTest::stateOf(*m_store, m_session.examId), QStringLiteral("ready"));
    }
    void cleanupTestCase()
    {
        // Closes the database before the fixture behind the recorded session is released.
        m_store.reset();
        m_exam.release();
    }

    // In order: unreviewed, accepted without an opinion, accepted with an opinion bound to it.
    void attributedRules()
    {
        // A full dump of the database, compared again after the guide has been read both ways, to
        // show that reading it writes nothing.
        const QString before = StoreTest::sqlite(m_session.prepDatabase, ".dump");

        // A ready exam without a selection keeps the workflow's own guidance.
        const QJsonObject unselected = guide(QString());
        QCOMPARE(unselected.value("action_code").toString(), QStringLiteral("workflow_next_action"));
        QCOMPARE(unselected.value("target_tab").toInt(), 4);

        QJsonObject g = guide(m_analysisId);
        // The target tab is 4 here as well as without a selection, so only the action code tells
        // the two cases apart.
        QCOMPARE(g.value("action_code").toString(), QStringLiteral("review_selected_analysis"));
        QCOMPARE(g.value("target_tab").toInt(), 4);
        QCOMPARE(g.value("saved_native_analysis"), QJsonValue(true));
        QCOMPARE(g.value("current_original_files_checked"), QJsonValue(false));
        QCOMPARE(g.value("selected_analysis_id").toString(), m_analysisId);
        QCOMPARE(g.value("selected_analysis_review_state").toString(), QStringLiteral("not_reviewed"));
        QCOMPARE(g.value("questions_missing_from_selected_analysis").toInt(), 0);
        QCOMPARE(NativeOwnerRead::readExaminerGuide(*m_store, m_session.examId, m_analysisId), g);
        QCOMPARE(StoreTest::sqlite(m_session.prepDatabase, ".dump"), before);

        // The first real change to the exam: accepting the description moves the guide from
        // reviewing the analysis to documenting an opinion on it.
        m_store->reviewAnalysis(m_analysisId, "accept_description", "Every window read", "Reviewer R");
        g = guide(m_analysisId);
        QCOMPARE(g.value("action_code").toString(), QStringLiteral("document_selected_native_opinion"));
        // With -1 there is no tab to open, and target_name says where to go instead.
        QCOMPARE(g.value("target_tab").toInt(), -1);
        QCOMPARE(g.value("target_name").toString(), QStringLiteral("office_opinion"));
        QCOMPARE(g.value("selected_analysis_review_state").toString(), QStringLiteral("accept_description"));

        // The strip opens the named destination after its fresh read agrees.
        QStringList targets;
        QList<int> tabs;
        {
            // The two callbacks record which route the strip takes, by tab number or by name. For
            // this projection only the named one may fire.
            ExaminerGuideWidget panel(m_store.get(), [&](int tab) { tabs << tab; return true; }, nullptr,
                                      [&](const QString &name) { targets << name; return true; });
            panel.setExam(m_session.examId, m_analysisId);
            // The panel reads the guide itself, and the result has to equal the projection built
            // above.
            QCOMPARE(panel.shownProjection(), g);
            auto *open = panel.findChild<QPushButton *>("openExaminerGuideAction");
            QVERIFY(open->isEnabled());
            open->click();
            QCOMPARE(targets, QStringList{"office_opinion"});
            QVERIFY(tabs.isEmpty());
            QCOMPARE(panel.findChild<QLabel *>("examinerGuideStatus")->text(), g.value("notice").toString());
            // The same projection handed over with another analysis id is refused.
            QCOMPARE(StoreTest::messageOf([&] { panel.setProjection(m_session.examId, "another", g); }),
                     QStringLiteral("Guide projection analysis differs"));
        }

        // An Office opinion bound to this exact analysis: the development report is next. The
        // assignment is made while the exam is a draft, as the Office page requires.
        StoreTest::forceState(*m_store, m_session.examId, "draft");
        const QString examiner = OfficeTest::registerExaminer(*m_store, "Avi Cohen", "ST-A");
        OfficeTest::assign(*m_store, m_session.examId, examiner);
        // Set back before the guide is read again, since the exam was a draft only for the
        // assignment.
        StoreTest::forceState(*m_store, m_session.examId, "ready");
        QJsonObject request = OfficeTest::opinionRequest(examiner);
        // Three entries tie the opinion to the analysis: its id, the digest of the record as
        // stored now, and the explicit confirmation. The digest is taken after the review, from a
        // freshly loaded record.
        request.insert("analysis_id", m_analysisId);
        request.insert("expected_analysis_digest", jsonDigest(m_store->loadRecord("analyses", m_analysisId)));
        request.insert("analysis_binding_confirmed", true);
        m_store->appendOfficeOpinion(m_session.examId, OfficeTest::latestAssignmentId(*m_store, m_session.examId), request,
                                     "Examiner E", QString());
        // Checked before the guide, so that a binding that did not match is not mistaken for a
        // wrong guide rule.
        QCOMPARE(m_store->examReviewSummary(m_session.examId, m_analysisId)
                     .value("examiner_opinion_draft").toObject().value("analysis_binding_status").toString(),
                 QStringLiteral("matched"));
        g = guide(m_analysisId);
        QCOMPARE(g.value("action_code").toString(), QStringLiteral("review_development_report"));
        // A numbered tab again, so the projection must not carry a target name left from the
        // previous step.
        QCOMPARE(g.value("target_tab").toInt(), 9);
        QVERIFY(!g.contains("target_name"));
        QCOMPARE(NativeOwnerRead::readExaminerGuide(*m_store, m_session.examId, m_analysisId), g);
    }
};

QTEST_MAIN(tst_ExaminerGuideNative)
#include "tst_ExaminerGuideNative.moc"
