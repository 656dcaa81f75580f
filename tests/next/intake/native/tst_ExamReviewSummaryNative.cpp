// The exam review summary of an analysis made from a natively recorded and reviewed session: the
// bound snapshot, its identity, the recorded questions and the attributed sections.
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/intake/ExamSummaryHtml.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"

#include <QJsonArray>
#include <QTest>

using namespace PreparedFixture;
using namespace KestrilonNext;

namespace {

// Stands for "nothing was thrown". The data table uses it as an expected message, so passing and
// failing rows go through the same comparison.
const QString ok = QStringLiteral("<no error>");

// Turns the store's own error into its text for comparison. Exceptions of other types are not
// caught and fail the test run.
template <typename Call>
QString summaryFailure(Call &&call)
{
    try {
        call();
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return ok;
}

// The reviewed input with its binding (and the evidence summary it names) moved to another
// snapshot digest, every digest of the chain made consistent again.
QJsonObject reboundInput(QJsonObject input, const QString &snapshotDigest)
{
    // The input is a copy, and toObject() copies again, so each edited part must be put back into
    // its parent. The work runs from the inside out: summary, binding, draft, review, recording
    // id. A digest taken before its object is final would break the chain.
    QJsonObject summary = input.value("native_evidence_summary").toObject();
    summary.insert("snapshot_digest", snapshotDigest);
    input.insert("native_evidence_summary", summary);
    const QString e = jsonDigest(summary);
    QJsonObject binding = input.value("native_source_binding").toObject();
    binding.insert("snapshot_digest", snapshotDigest);
    // The binding names the evidence summary by its digest, so it needs the value computed after
    // the snapshot digest was changed.
    binding.insert("source_evidence_summary_digest", e);
    input.insert("native_source_binding", binding);
    QJsonObject draft = input.value("native_source_draft").toObject();
    // The draft holds a full copy of the binding, not a reference, so both copies must be replaced
    // or they would differ.
    draft.insert("binding", binding);
    input.insert("native_source_draft", draft);
    const QString d = jsonDigest(draft);
    QJsonObject review = input.value("native_explicit_review").toObject();
    // The review points to the draft and to the summary, so it can be updated only once both
    // digests are known; its own digest comes after that.
    review.insert("source_draft_digest", d);
    review.insert("source_evidence_summary_digest", e);
    input.insert("native_explicit_review", review);
    const QString r = jsonDigest(review);
    input.insert("native_source_draft_digest", d);
    input.insert("native_review_digest", r);
    // The recording id is derived from the draft and review digests, so it changes with any edit
    // further up the chain.
    input.insert("recording_id",
                 "native-reviewed-" + jsonDigest(QJsonObject{{"source_draft_digest", d}, {"explicit_review_digest", r}}));
    return input;
}

// The reviewed input with its first recorded question worded differently everywhere it is
// carried: consistent in itself, not the frozen wording.
QJsonObject rewordedInput(QJsonObject input)
{
    const QString text = QStringLiteral("Did you take the money from the safe on Friday?");
    // The wording is carried in four places: the summary's frozen questions and presentations, the
    // input's own frozen questions, and the operator presentation inside the input's
    // presentations. Missing one would make the input contradict itself and fail for another
    // reason than the one under test. Index 0 must mean the same question in all four lists.
    QJsonObject summary = input.value("native_evidence_summary").toObject();
    QJsonArray questions = summary.value("frozen_questions").toArray();
    QJsonObject q = questions.at(0).toObject();
    q.insert("text", text);
    questions.replace(0, q);
    summary.insert("frozen_questions", questions);
    QJsonArray actual = summary.value("presentations").toArray();
    QJsonObject a = actual.at(0).toObject();
    a.insert("text", text);
    actual.replace(0, a);
    summary.insert("presentations", actual);
    input.insert("native_evidence_summary", summary);
    QJsonArray native = input.value("native_frozen_questions").toArray();
    QJsonObject n = native.at(0).toObject();
    n.insert("text", text);
    native.replace(0, n);
    input.insert("native_frozen_questions", native);
    QJsonArray presentations = input.value("presentations").toArray();
    QJsonObject p = presentations.at(0).toObject();
    // Stores the whole edited presentation, so this copy stays identical to the one in the
    // summary.
    p.insert("native_operator_presentation", a);
    presentations.replace(0, p);
    input.insert("presentations", presentations);
    // Passes the snapshot digest it already has. The binding target stays the same; the call
    // serves only to recompute the digests that depend on the changed summary.
    return reboundInput(input, summary.value("snapshot_digest").toString());
}

}

// One recorded session is made in initTestCase and shared by all tests here. A test that edits the
// store must therefore put it back, or the tests and data rows after it start from a changed exam.
class tst_ExamReviewSummaryNative : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    Session m_session;
    // The unedited reviewed input. The altered versions are made from copies of it.
    QJsonObject m_input;
    QStringList m_questions;
    // The snapshot named by the recording's binding, which need not be the newest one of the exam.
    QString m_snapshotId;
    QString m_analysisId;
    std::unique_ptr<Store> m_store;

    // Goes to the database file directly instead of through m_store, so it sees only what the
    // store has committed, and it also accepts shell commands such as .dump. Trimming lets a
    // result be compared with "1" or with an empty string.
    QString sqlite(const QString &sql) { return StoreTest::sqlite(m_session.prepDatabase, sql).trimmed(); }

    // Each call adds a new analysis to the shared store, so a test that saves an altered input has
    // to delete the row again.
    QString save(const QJsonObject &input)
    {
        return m_store->saveAnalysis(m_session.examId, analyzeRecordingV1(input, m_questions));
    }

    QJsonObject snapshotPayload()
    {
        // The loaded record carries its id, which is not part of the stored payload. Left in, it
        // would change the digest and be written back as content.
        QJsonObject snapshot = m_store->loadRecord("snapshots", m_snapshotId);
        snapshot.remove("id");
        return snapshot;
    }

    // Replaces the bound snapshot's payload and digest column together (integrity holds).
    void replaceSnapshot(const QJsonObject &snapshot)
    {
        // The digest is taken over the plain object, while the column receives the protected form
        // of the same object.
        m_store->execute("UPDATE snapshots SET payload=?, digest=? WHERE id=?",
                         {m_store->protectPayload(snapshot), jsonDigest(snapshot), m_snapshotId});
    }

private slots:
    void initTestCase()
    {
        // The order matters: the exam and its folders come first, the recording is made from them,
        // and only then is the session's database opened and its evidence loaded.
        m_exam.make(3);
        m_exam.useFolders();
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        m_store = std::make_unique<Store>();
        m_store->open(m_session.prepDatabase, false);
        const auto evidence = NativeRecordingEvidence::load(*m_store, m_session.examId,
                                                            preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId));
        m_input = ReviewedInputFixture::reviewedInput(evidence, {"bvpAmp", "gsrAmp", "co2"}, 0, 999);
        m_questions = ReviewedInputFixture::frozenQuestionIds(evidence->evidence());
        const QJsonObject attribution = verifyNativeReviewedAttribution(m_input, m_session.examId);
        // The snapshot id is read from this attribution, so an empty one stops the set-up here,
        // and Qt Test then skips the tests.
        QVERIFY(!attribution.isEmpty());
        m_snapshotId = attribution.value("source_binding").toObject().value("snapshot_id").toString();
        QVERIFY(!m_snapshotId.isEmpty());
        m_analysisId = save(m_input);
    }
    void cleanupTestCase()
    {
        // Closes the database before the exam fixture is released, so no connection is open at
        // that point.
        m_store.reset();
        m_exam.release();
    }

    void attributedSummary()
    {
        const QJsonObject analysis = m_store->loadRecord("analyses", m_analysisId);
        const QJsonObject recording = analysis.value("source_recording").toObject();
        // Worked out from the stored analysis, not from m_input, so the comparison below also
        // shows that the recording came through saving intact.
        const QJsonObject attribution = verifyNativeReviewedAttribution(recording, m_session.examId);
        const QString before = sqlite(".dump");
        const QJsonObject s = m_store->examReviewSummary(m_session.examId, m_analysisId);
        // Equal dumps before and after show that building a summary writes nothing to the
        // database.
        QCOMPARE(sqlite(".dump"), before);

        const QJsonObject selected = s.value("selected_analysis").toObject();
        QCOMPARE(selected.value("native_recording_attribution").toObject(), attribution);
        QVERIFY(selected.value("capture_clock_evidence").toObject().value("notice").toString().startsWith(
            "Host-admission seconds from the frozen session origin"));
        QCOMPARE(s.value("snapshot").toObject().value("id").toString(), m_snapshotId);
        QCOMPARE(s.value("snapshot").toObject().value("digest"),
                 attribution.value("source_binding").toObject().value("snapshot_digest"));

        // The current rehearsal is not what the native recording was presented from, so its
        // progress must be left out and the scope must say so.
        const QJsonObject rehearsal = s.value("rehearsal").toObject();
        QVERIFY(!rehearsal.contains("progress"));
        QCOMPARE(rehearsal.value("scope").toString(),
                 QStringLiteral("current_rehearsal_aggregate_not_source_bound_native_presentations"));

        const QJsonArray questions = s.value("questions").toArray();
        // Without this check an empty list would skip the loop and pass.
        QVERIFY(!questions.isEmpty());
        for (const QJsonValue &value : questions) {
            const QJsonObject q = value.toObject();
            QCOMPARE(q.value("scope").toString(), QStringLiteral("frozen_set"));
            QCOMPARE(q.value("wording_scope").toString(),
                     QStringLiteral("exact_native_source_frozen_snapshot_not_current_question_text"));
            QCOMPARE(q.value("current_review").toObject().value("same_wording_as_recorded"), QJsonValue(true));
        }

        const QString html = renderExamSummaryHtml(s);
        QVERIFY(html.contains("<h2>Native frozen questions and recorded operator selections</h2>"));
        QVERIFY(html.contains("header metadata are current Store metadata"));
        QCOMPARE(html.count("<script"), 0);
    }

    // A later snapshot of the exam does not replace the one the recording was made from.
    void boundSnapshotWinsOverALaterOne()
    {
        // The changed actor gives this snapshot its own digest, and its creation time lies far
        // ahead so that it counts as the latest. The summary must still pick the bound one.
        QJsonObject later = snapshotPayload();
        later.insert("actor", "Later freeze");
        const QString laterId = m_store->insertRecord("snapshots", later, {"exam_id", "digest", "created_at"},
                                                      {m_session.examId, jsonDigest(later), "2030-01-01T00:00:00.000Z"});
        QCOMPARE(m_store->examReviewSummary(m_session.examId, m_analysisId).value("snapshot").toObject().value("id").toString(),
                 m_snapshotId);
        // A recording without native claims reports the latest snapshot.
        QJsonObject plain = m_store->loadRecord("analyses", m_analysisId);
        // The rest of the analysis is reused, but its source recording is replaced by one that
        // holds only an id, and so makes no native claim.
        plain.remove("id");
        QJsonObject recording;
        recording.insert("recording_id", "rec-plain");
        plain.insert("source_recording", recording);
        const QString plainId = m_store->saveAnalysis(m_session.examId, plain);
        const QJsonObject s = m_store->examReviewSummary(m_session.examId, plainId);
        QCOMPARE(s.value("snapshot").toObject().value("id").toString(), laterId);
        QVERIFY(!s.value("selected_analysis").toObject().contains("native_recording_attribution"));
        // Either key will do, as long as the rehearsal section is filled in and not held back as
        // it is for a bound recording.
        QVERIFY(s.value("rehearsal").toObject().contains("progress") || s.value("rehearsal").toObject().contains("reason"));
        // Both rows go again; otherwise this snapshot would remain the latest one in the shared
        // store.
        m_store->execute("DELETE FROM snapshots WHERE id=?", {laterId});
        m_store->execute("DELETE FROM analyses WHERE id=?", {plainId});
    }

    // The first column selects the edit made in attributedFailures, and the second is the full
    // expected message. An empty change edits nothing and shows that the unedited exam passes.
    // Some messages appear twice because the same mismatch can be reached from the snapshot's side
    // or from the input's side, as with "dropped" and "reworded".
    void attributedFailures_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("as recorded") << "" << ok;
        QTest::newRow("bound snapshot missing from this exam") << "missing" << "Native source frozen snapshot is missing from this exam";
        QTest::newRow("snapshot digest column edited") << "digest column" << "Snapshot integrity mismatch; summary unavailable";
        QTest::newRow("frozen examinee differs") << "identity" << "Native source frozen snapshot identity/digest differs";
        QTest::newRow("binding names another digest") << "rebound" << "Native source frozen snapshot identity/digest differs";
        QTest::newRow("frozen question repeated") << "duplicate" << "Duplicate frozen native question";
        QTest::newRow("recorded question reworded") << "reworded" << "Native recorded question differs from its exact frozen snapshot";
        QTest::newRow("frozen question dropped") << "dropped" << "Native recorded question differs from its exact frozen snapshot";
        QTest::newRow("recording block altered") << "altered" << "Native reviewed attribution is inconsistent; retain the preserved source";
    }

    void attributedFailures()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const QJsonObject original = snapshotPayload();
        // The column is read as it stands, not recomputed, so the clean-up can write back exactly
        // what was there.
        const QString originalDigest = sqlite(QStringLiteral("SELECT digest FROM snapshots WHERE id='%1'").arg(m_snapshotId));
        QString analysisId = m_analysisId;
        QString undoSql;

        if (change == "missing") {
            // changes() must answer 1; a 0 would mean that the update hit no row and the case
            // tested nothing.
            QCOMPARE(sqlite(QStringLiteral("UPDATE snapshots SET exam_id='elsewhere' WHERE id='%1'; SELECT changes();").arg(m_snapshotId)), "1");
            // Needs its own undo, because the common clean-up restores only the payload and the
            // digest, not the exam id.
            undoSql = QStringLiteral("UPDATE snapshots SET exam_id='%1' WHERE id='%2'").arg(m_session.examId, m_snapshotId);
        }
        if (change == "digest column") {
            // Only the column is edited. The payload stays as it was, so the two no longer agree.
            QCOMPARE(sqlite(QStringLiteral("UPDATE snapshots SET digest='%1' WHERE id='%2'; SELECT changes();").arg(QString(64, '0'), m_snapshotId)), "1");
        }
        // These three edit the snapshot's content but keep its digest correct and bind the input
        // to the new digest. The integrity and binding checks then pass, and the refusal has to
        // come from comparing the content.
        if (change == "identity" || change == "duplicate" || change == "dropped") {
            QJsonObject snapshot = original;
            if (change == "identity") {
                QJsonObject person = snapshot.value("person").toObject();
                person.insert("id", "someone-else");
                snapshot.insert("person", person);
            }
            QJsonArray questions = snapshot.value("questions").toArray();
            if (change == "duplicate")
                questions.append(questions.at(0));
            if (change == "dropped")
                questions.removeAt(0);
            snapshot.insert("questions", questions);
            replaceSnapshot(snapshot);
            const QJsonObject input = reboundInput(m_input, jsonDigest(snapshot));
            // This check sees only the input and the exam id, not the store. That it passes shows
            // that the input is consistent in itself and that the mismatch lies with the snapshot.
            QVERIFY(!verifyNativeReviewedAttribution(input, m_session.examId).isEmpty());
            analysisId = save(input);
        }
        if (change == "rebound") {
            // Here the snapshot is left alone and the input moves: its chain is consistent, but it
            // names a digest that the stored snapshot does not have.
            const QJsonObject input = reboundInput(m_input, QString(64, 'e'));
            QVERIFY(!verifyNativeReviewedAttribution(input, m_session.examId).isEmpty());
            analysisId = save(input);
        }
        if (change == "reworded") {
            const QJsonObject input = rewordedInput(m_input);
            QVERIFY(!verifyNativeReviewedAttribution(input, m_session.examId).isEmpty());
            analysisId = save(input);
        }
        if (change == "altered") {
            // The reviewer is changed without recomputing any digest, so the chain breaks on
            // purpose and the attribution is not checked here. Saving still accepts the input; it
            // is the summary that must refuse it.
            QJsonObject input = m_input;
            QJsonObject review = input.value("native_explicit_review").toObject();
            review.insert("reviewer", "Somebody else");
            input.insert("native_explicit_review", review);
            analysisId = save(input);
        }

        // Taken after the edits above, so the comparison covers the summary call alone: a refused
        // summary must not write either.
        const QString before = sqlite(".dump");
        QCOMPARE(summaryFailure([&] { m_store->examReviewSummary(m_session.examId, analysisId); }), message);
        QCOMPARE(sqlite(".dump"), before);

        // Put the exam back as it was recorded.
        if (!undoSql.isEmpty())
            QCOMPARE(sqlite(undoSql), QString());
        // Runs for every row, edited or not, which spares each case its own undo of payload and
        // digest.
        m_store->execute("UPDATE snapshots SET payload=?, digest=? WHERE id=?",
                         {m_store->protectPayload(original), originalDigest, m_snapshotId});
        // The shared analysis is kept for the following rows; only one saved for this row is
        // deleted.
        if (analysisId != m_analysisId)
            m_store->execute("DELETE FROM analyses WHERE id=?", {analysisId});
        // Confirms that the exam is whole again before the next row uses it.
        QCOMPARE(summaryFailure([&] { m_store->examReviewSummary(m_session.examId, m_analysisId); }), ok);
    }

    void editedCurrentWordingIsNotApproved()
    {
        const QString questionId = m_questions.at(0);
        const QJsonObject kept = m_store->loadRecord("questions", questionId);
        // Keeps the stored bytes themselves, so the question can be put back exactly instead of
        // being protected a second time.
        const QByteArray sealed = m_store->queryRow("SELECT payload FROM questions WHERE id=?", {questionId}).value(0).toByteArray();
        QJsonObject edited = m_store->unprotectPayload(sealed);
        edited.insert("text", "Did you take the van on Friday night?");
        m_store->execute("UPDATE questions SET payload=? WHERE id=?", {m_store->protectPayload(edited), questionId});
        const QJsonObject s = m_store->examReviewSummary(m_session.examId, m_analysisId);
        // Restored before any comparison, because a failing QCOMPARE returns at once and would
        // leave the edited question in the shared store.
        m_store->execute("UPDATE questions SET payload=? WHERE id=?", {sealed, questionId});
        const QJsonObject first = s.value("questions").toArray().at(0).toObject();
        QCOMPARE(first.value("id").toString(), questionId);
        // The summary must show the wording that was recorded, even though the question read
        // differently when the summary was built.
        QCOMPARE(first.value("text"), kept.value("text"));
        // Comparing with QJsonValue(false) also fails when the key is absent; toBool() would have
        // turned a missing key into false.
        QCOMPARE(first.value("current_review").toObject().value("same_wording_as_recorded"), QJsonValue(false));
        QCOMPARE(first.value("current_review").toObject().value("approved"), QJsonValue(false));
        QCOMPARE(m_store->loadRecord("questions", questionId), kept);
    }
};

// No widgets are used, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(tst_ExamReviewSummaryNative)
#include "tst_ExamReviewSummaryNative.moc"
