/*
 * Checks the read-only review summary that a store builds for one exam, and the three free
 * functions that reduce a dossier, an issue coverage and an intake to counts. The store tests
 * build a case in a temporary store, often freeze it and save an analysis, then call
 * examReviewSummary and compare each section with what the store or the snapshot itself says.
 * Several of them then change a stored row behind the summary's back, to see whether it reports
 * the state, falls back or refuses. Where a payload is changed on purpose, its digest column
 * decides between an accepted historical snapshot and an integrity error. Negative checks look for
 * case text that must not reach the output.
 */
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/OfficeTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/intake/ExamReviewSummary.h"
#include "next/intake/ExamineeIntake.h"

#include <QSet>

using namespace StoreTest;
using KestrilonNext::Store;
using KestrilonNext::caseDossierCounts;
using KestrilonNext::examineeIntakeCounts;
using KestrilonNext::issueCoverageCounts;

namespace {

// The message badInput expects when the call raises nothing. It is a visible text rather than an
// empty string, so a row that ends without an error cannot be confused with one whose error has no
// text.
const QString noErrorExamReviewSummary = QStringLiteral("<no error>");

// Gives the keys as a set, so a comparison ignores their order and one set can be subtracted from
// another, as frozenExamWithAnalysis does with the optional keys.
QSet<QString> keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// Builds the expected side for keysOf. A name given twice collapses into one entry, and the names
// must be Latin-1 because of how they are converted.
QSet<QString> keySet(std::initializer_list<const char *> names)
{
    QSet<QString> set;
    for (const char *name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

// The complete set of top-level keys. checkFixedValues compares it for equality, so a key added to
// the summary or dropped from it fails until this list is changed too, whatever state the exam is
// in.
const QSet<QString> topLevelKeys = keySet(
    {"contract", "status", "professional_ready", "opinion_status", "examiner_opinion_draft", "exam", "exam_setup",
     "person", "case", "snapshot", "questions", "selected_analysis", "analysis_history", "phase_window_status_counts",
     "case_dossier_current", "case_dossier_at_freeze", "issue_coverage_current", "issue_coverage_at_freeze",
     "examinee_intake_current", "examinee_intake_at_freeze", "questions_missing_from_selected_analysis", "rehearsal",
     "preparation_evidence", "preparation_evidence_origin", "limitations"});

// The form a section takes when it has nothing to show. Comparing a whole section with this object
// also proves that no other key stands beside the status.
QJsonObject marker(const char *status)
{
    return QJsonObject{{"status", status}};
}

// Holds what must be the same for a draft, a frozen exam and one with an opinion. A failed
// QCOMPARE returns from this helper only, so the calling test goes on with its own checks although
// it is already marked as failed.
void checkFixedValues(const QJsonObject &summary)
{
    QCOMPARE(keysOf(summary), topLevelKeys);
    QCOMPARE(summary.value("contract").toString(), QStringLiteral("exam-review-summary-1"));
    QCOMPARE(summary.value("status").toString(), QStringLiteral("development_draft_not_professional_report"));
    // Compared as a QJsonValue and not through toBool(), because toBool() would turn a missing key
    // into false and let it pass.
    QCOMPARE(summary.value("professional_ready"), QJsonValue(false));
    QCOMPARE(summary.value("opinion_status").toString(), QStringLiteral("not_assessable"));
    QCOMPARE(summary.value("examiner_opinion_draft").toObject().value("professional_ready"), QJsonValue(false));
    QVERIFY(summary.value("limitations").toString().startsWith("Synthetic development summary only."));
    QVERIFY(summary.value("limitations").toString().endsWith("contains sensitive question/measurement/reviewer data."));
}

// Replaces a row's sealed payload with another, as a tool with the user's key could.
void reseal(Store &store, const QString &table, const QString &id, const QJsonObject &payload)
{
    // Only the payload is written. A snapshot also has a digest column, so a caller who wants the
    // altered snapshot accepted must update that as well, while badInput leaves it alone to get
    // the mismatch. The table name is put into the text because SQL cannot bind an identifier, so
    // it must come from a literal in the test.
    store.execute(QStringLiteral("UPDATE %1 SET payload=? WHERE id=?").arg(table), {store.protectPayload(payload), id});
}

// Returns the payload in the form its digest is taken over. The id that loadRecord supplies has to
// go, since jsonDigest of the object with the id would not equal the value the summary checks
// against the digest column.
QJsonObject storedSnapshot(Store &store, const QString &snapshotId)
{
    QJsonObject snapshot = store.loadRecord("snapshots", snapshotId);
    snapshot.remove("id");
    return snapshot;
}

// A frozen exam of two hand-written questions with one saved analysis of a recording over them.
struct Frozen
{
    Scene scene;
    QString snapshotId;
    // The object as it was handed to saveAnalysis, not read back. Tests copy it, change the copy
    // and save that as a further analysis.
    QJsonObject analysis;
    QString analysisId;
    // In the order of the frozen set, so index i here matches entry i of the summary's question
    // list.
    QStringList questionIds;
};

// The common starting point: scene, freeze of two questions, one saved analysis. The store stays
// with the caller, and the result holds only ids and copies, so changing a member changes nothing
// in the database.
Frozen frozenWithAnalysis(Store &store, const Folders &folders, const QString &recordingName = "recording.json")
{
    Frozen f;
    f.scene = makeScene(store);
    f.snapshotId = PlanTest::freezeManual(store, f.scene, 2);
    f.questionIds = PlanTest::currentQuestionIds(store, f.scene.examId);
    f.analysis = AnalysisTest::importedAnalysis(store, f.scene.examId, folders.path(recordingName));
    f.analysisId = store.saveAnalysis(f.scene.examId, f.analysis);
    return f;
}

// The whole database as SQL text. Two equal dumps around a call show that it wrote nothing to any
// table, which a check of chosen tables could not.
QString dump(const QString &db)
{
    return sqlite(db, ".dump");
}

}

// Qt Test runs each private slot as a test, with badInput_data supplying the rows for badInput.
// The tests that need a store open one in their own Folders, so no slot relies on what an earlier
// one left behind.
class tst_ExamReviewSummary : public QObject
{
    Q_OBJECT

private slots:
    void dossierCounts()
    {
        const QJsonObject empty{{"contract", "case-dossier-projection-1"}, {"entries", QJsonArray()}};
        const QJsonObject none = caseDossierCounts(empty);
        // The default of -1 separates a real zero from a missing key, which plain toInt() would
        // also report as 0.
        QCOMPARE(none.value("entry_count").toInt(-1), 0);
        QCOMPARE(none.value("kind_counts").toObject(), QJsonObject());
        QCOMPARE(none.value("claim_status_counts").toObject(), QJsonObject());
        // The digest covers the projection as passed in, not the counts, so it still ties the
        // reduced section to the exact dossier it came from.
        QCOMPARE(none.value("projection_digest").toString(), jsonDigest(empty));
        // The four keys checked above plus one more. The fixed size makes any further key fail
        // here, which matters because extra keys are how case text could slip into the summary.
        QCOMPARE(none.size(), 5);

        // Four entries, two of them incomplete. The last has no kind and a number as status, and
        // both count under the empty name. Kinds therefore give event 2, allegation 1 and empty 1,
        // and statuses give reported 2, disputed 1 and empty 1, so each map adds up to the entry
        // count of 4.
        const QJsonObject three{{"entries", QJsonArray{QJsonObject{{"kind", "event"}, {"status", "reported"}, {"text", "Van seen at 21:40"}},
                                                       QJsonObject{{"kind", "event"}, {"status", "disputed"}},
                                                       QJsonObject{{"kind", "allegation"}, {"status", "reported"}},
                                                       QJsonObject{{"status", 7}}}}};
        const QJsonObject counts = caseDossierCounts(three);
        QCOMPARE(counts.value("entry_count").toInt(), 4);
        QCOMPARE(counts.value("kind_counts").toObject(), (QJsonObject{{"allegation", 1}, {"event", 2}, {"", 1}}));
        QCOMPARE(counts.value("claim_status_counts").toObject(), (QJsonObject{{"disputed", 1}, {"reported", 2}, {"", 1}}));
        QVERIFY(!QJsonDocument(counts).toJson().contains("Van seen"));
        // A projection with no entries list counts as empty instead of failing.
        QCOMPARE(caseDossierCounts(QJsonObject()).value("entry_count").toInt(-1), 0);
    }

    void coverageAndIntakeCounts()
    {
        // The input claims professional_ready true and carries a title. The counts must answer
        // false whatever the input says, and must reduce the two issues and three unmapped ids to
        // the numbers 2 and 3.
        const QJsonObject coverage{{"contract", "case-issue-coverage-1"},
                                   {"status", "mapped"},
                                   {"issues", QJsonArray{QJsonObject{{"title", "Secret title"}}, QJsonObject()}},
                                   {"coverage_state_counts", QJsonObject{{"covered", 2}}},
                                   {"unmapped_shared_dossier_entry_ids", QJsonArray{"a", "b", "c"}},
                                   {"professional_ready", true}};
        const QJsonObject c = issueCoverageCounts(coverage);
        QCOMPARE(keysOf(c), keySet({"status", "issue_count", "coverage_state_counts", "unmapped_shared_context_count",
                                    "professional_ready", "notice"}));
        QCOMPARE(c.value("issue_count").toInt(), 2);
        QCOMPARE(c.value("unmapped_shared_context_count").toInt(), 3);
        QCOMPARE(c.value("coverage_state_counts").toObject(), (QJsonObject{{"covered", 2}}));
        QCOMPARE(c.value("professional_ready"), QJsonValue(false));
        QVERIFY(!QJsonDocument(c).toJson().contains("Secret"));
        // An empty object shows which keys are optional: status and coverage_state_counts are left
        // out when the input lacks them, while the issue count is still given as 0 and
        // professional_ready as false.
        const QJsonObject bare = issueCoverageCounts(QJsonObject());
        QCOMPARE(bare.value("issue_count").toInt(-1), 0);
        QVERIFY(!bare.contains("status"));
        QVERIFY(!bare.contains("coverage_state_counts"));
        QCOMPARE(bare.value("professional_ready"), QJsonValue(false));

        // The version and the source id are lifted out of the nested latest object, under the
        // names version and intake_source_id. Its fields hold the examinee's own answers and are
        // dropped.
        const QJsonObject state{{"status", "recorded"},
                                {"latest", QJsonObject{{"id", "src1"}, {"version", 3}, {"fields", QJsonObject{{"x", "Haifa"}}}}},
                                {"field_state_counts", QJsonObject{{"reported", 1}}}};
        const QJsonObject i = examineeIntakeCounts(state);
        QCOMPARE(keysOf(i), keySet({"status", "version", "intake_source_id", "field_state_counts", "notice"}));
        QCOMPARE(i.value("version").toInt(), 3);
        QCOMPARE(i.value("intake_source_id").toString(), QStringLiteral("src1"));
        QVERIFY(!QJsonDocument(i).toJson().contains("Haifa"));
        // With no latest intake, both lifted keys disappear rather than turning up as zero or an
        // empty id.
        QJsonObject nothing = state;
        nothing.remove("latest");
        QCOMPARE(keysOf(examineeIntakeCounts(nothing)), keySet({"status", "field_state_counts", "notice"}));
    }

    void draftExamWithoutAnalyses()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        store->addManualQuestion(scene.examId, manualQuestion("Did you take the van?"));
        store->addManualQuestion(scene.examId, manualQuestion("Did you drive to Haifa?"));
        // One confirmed step gives the evidence section something to show, so the comparison with
        // the store's confirmations further down is not between two empty objects.
        store->confirmPreparationStep(scene.examId, "identity", "Examiner A", true);

        // An empty analysis id asks for the default choice. This exam has no analysis, so the
        // selected section is empty rather than an error.
        const QJsonObject s = store->examReviewSummary(scene.examId, QString());
        checkFixedValues(s);
        QCOMPARE(s.value("analysis_history").toArray(), QJsonArray());
        QCOMPARE(s.value("selected_analysis").toObject(), QJsonObject());
        QCOMPARE(s.value("snapshot").toObject(), QJsonObject());
        QCOMPARE(s.value("phase_window_status_counts").toObject(), QJsonObject());
        // With nothing selected, both draft questions count as missing, in agreement with the
        // coverage state checked on each one below.
        QCOMPARE(s.value("questions_missing_from_selected_analysis").toInt(), 2);
        const QJsonArray questions = s.value("questions").toArray();
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions.at(0).toObject().value("text").toString(), QStringLiteral("Did you take the van?"));
        QCOMPARE(questions.at(1).toObject().value("text").toString(), QStringLiteral("Did you drive to Haifa?"));
        // A draft question carries no approval_at_freeze, because no freeze has happened. The
        // other absent keys are checked with contains(), since reading a missing key would only
        // yield an undefined value.
        for (const QJsonValue &value : questions) {
            const QJsonObject q = value.toObject();
            QCOMPARE(q.value("scope").toString(), QStringLiteral("current_draft"));
            QVERIFY(!q.contains("approval_at_freeze"));
            QVERIFY(!q.contains("wording_scope"));
            QCOMPARE(q.value("selected_recording_presentations").toArray(), QJsonArray());
            QCOMPARE(q.value("coverage_state").toString(), QStringLiteral("not_present_in_selected_analysis"));
            QCOMPARE(q.value("current_review").toObject().value("active_question"), QJsonValue(true));
            QVERIFY(!q.value("current_review").toObject().contains("same_wording_as_recorded"));
            QCOMPARE(q.value("review_history").toArray(), QJsonArray());
        }
        // The revision is fed back from the summary itself, so this pins the other five values and
        // rules out extra keys without depending on how many edits the set-up made.
        QCOMPARE(s.value("exam").toObject(),
                 (QJsonObject{{"id", scene.examId}, {"title", "Development exam"}, {"state", "draft"},
                              {"revision", s.value("exam").toObject().value("revision")}, {"case_id", scene.caseId},
                              {"person_id", scene.personId}}));
        QCOMPARE(s.value("exam_setup").toObject(), marker("not_recorded_legacy_exam"));
        QCOMPARE(s.value("person").toObject(), (QJsonObject{{"id", scene.personId}, {"name", "Dana Levi"}, {"language", "en"}}));
        QCOMPARE(s.value("case").toObject(), (QJsonObject{{"id", scene.caseId}, {"title", "Warehouse shortfall"}}));
        // An exam that was never frozen has its own marker. It differs from the one for a snapshot
        // that exists but lacks the section, which historicalSnapshotWithoutFrozenSections covers.
        for (const char *key : {"case_dossier_at_freeze", "issue_coverage_at_freeze", "examinee_intake_at_freeze"})
            QCOMPARE(s.value(key).toObject(), marker("no_frozen_snapshot"));
        QCOMPARE(s.value("issue_coverage_current").toObject(),
                 (QJsonObject{{"status", "unavailable_no_verified_plan"}, {"professional_ready", false}}));
        // Before a freeze there is no rehearsal state to show, so the section gives the reason and
        // the number of saved events in place of progress figures.
        QCOMPARE(s.value("rehearsal").toObject(),
                 (QJsonObject{{"state", "unverified_or_not_frozen"},
                              {"reason", "Lock a reviewed rehearsal snapshot first"},
                              {"saved_event_count", 0}}));
        QCOMPARE(s.value("examiner_opinion_draft").toObject(),
                 (QJsonObject{{"status", "no_saved_opinion"}, {"professional_ready", false}}));
        QCOMPARE(s.value("preparation_evidence_origin").toString(),
                 QStringLiteral("current_draft_declarations_not_device_verification"));
        QCOMPARE(s.value("preparation_evidence").toObject(), store->preparationConfirmations(scene.examId));
        QVERIFY(s.value("preparation_evidence").toObject().contains("identity"));
        QCOMPARE(s.value("examinee_intake_current").toObject(),
                 examineeIntakeCounts(store->examineeIntakeState(scene.caseId, scene.personId)));
        QCOMPARE(s.value("case_dossier_current").toObject(),
                 caseDossierCounts(store->caseDossierProjection(scene.caseId, scene.personId, false)));
    }

    void analysisSelection()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Frozen f = frozenWithAnalysis(*store, folders);
        // The same analysis under another recording id. Saved second, it lets the test tell the
        // default choice from the first analysis by both the record id and the recording id.
        QJsonObject second = f.analysis;
        second.insert("recording_id", "rec-0002");
        const QString secondId = store->saveAnalysis(f.scene.examId, second);

        // With an empty id the analysis saved last is chosen, while the history lists the saved
        // analyses oldest first.
        const QJsonObject latest = store->examReviewSummary(f.scene.examId, QString());
        QCOMPARE(latest.value("selected_analysis").toObject().value("id").toString(), secondId);
        QCOMPARE(latest.value("selected_analysis").toObject().value("recording_id").toString(), QStringLiteral("rec-0002"));
        const QJsonArray history = latest.value("analysis_history").toArray();
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0).toObject().value("id").toString(), f.analysisId);
        QCOMPARE(history.at(1).toObject().value("id").toString(), secondId);
        QCOMPARE(keysOf(history.at(0).toObject()), keySet({"id", "source_digest", "created_at"}));
        QCOMPARE(history.at(0).toObject().value("source_digest").toString(), f.analysis.value("source_digest").toString());
        // The expected time is read from the analyses table directly, which shows that the history
        // reports the row's own time.
        QCOMPARE(history.at(1).toObject().value("created_at").toString(),
                 sqlite(folders.path("case.ksnext"), QStringLiteral("SELECT created_at FROM analyses WHERE id='%1'").arg(secondId)));

        // Naming the first analysis changes only which one is selected. The history must stay the
        // same, so it does not depend on the choice.
        const QJsonObject first = store->examReviewSummary(f.scene.examId, f.analysisId);
        QCOMPARE(first.value("selected_analysis").toObject().value("id").toString(), f.analysisId);
        QCOMPARE(first.value("analysis_history").toArray(), history);
    }

    void frozenExamWithAnalysis()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Frozen f = frozenWithAnalysis(*store, folders);
        // Adds one review after saving, so the selected analysis has a review history of exactly
        // one entry to compare below.
        store->reviewAnalysis(f.analysisId, "accept_description", "Channels read cleanly", "Reviewer R");

        const QJsonObject s = store->examReviewSummary(f.scene.examId, QString());
        checkFixedValues(s);
        // Read from the column by SQL, so the digest in the summary is checked against the
        // database and not against another result of the same store code.
        const QString digestColumn =
            sqlite(folders.path("case.ksnext"), QStringLiteral("SELECT digest FROM snapshots WHERE id='%1'").arg(f.snapshotId));
        QCOMPARE(s.value("snapshot").toObject(),
                 (QJsonObject{{"id", f.snapshotId}, {"digest", digestColumn}, {"question_count", 2},
                              {"mode", "rehearsal_only_no_professional_package"}}));
        const QJsonObject snapshot = storedSnapshot(*store, f.snapshotId);

        const QJsonArray questions = s.value("questions").toArray();
        QCOMPARE(questions.size(), 2);
        int presented = 0;
        // Checks each frozen question against three sources: text from the snapshot, reviews and
        // approval from the live store, presentations from the analysis. Mixing them up, such as
        // showing live wording for a frozen question, would fail here.
        for (int i = 0; i < 2; ++i) {
            const QJsonObject q = questions.at(i).toObject();
            QCOMPARE(q.value("id").toString(), f.questionIds.at(i));
            QCOMPARE(q.value("scope").toString(), QStringLiteral("frozen_set"));
            QCOMPARE(q.value("approval_at_freeze"), QJsonValue(true));
            QCOMPARE(q.value("text"), snapshot.value("questions").toArray().at(i).toObject().value("text"));
            QCOMPARE(q.value("review_history").toArray(), store->listRecords("question_reviews", f.questionIds.at(i)));
            QCOMPARE(q.value("review_history").toArray().size(), 2);
            // The current review is the store's approval state with active_question added.
            // Building the expected object the same way makes the comparison cover every key the
            // store returns.
            QJsonObject expectedState = store->questionApprovalState(f.questionIds.at(i));
            expectedState.insert("active_question", true);
            QCOMPARE(q.value("current_review").toObject(), expectedState);
            // Collects the ids of this question's presentations in the order the analysis holds
            // them, because the summary's list is compared as an ordered array.
            QJsonArray expectedPresentations;
            for (const QJsonValue &p : f.analysis.value("presentations").toArray())
                if (p.toObject().value("question_id").toString() == f.questionIds.at(i))
                    expectedPresentations.append(p.toObject().value("presentation_id"));
            QCOMPARE(q.value("selected_recording_presentations").toArray(), expectedPresentations);
            QCOMPARE(q.value("coverage_state").toString(),
                     expectedPresentations.isEmpty() ? QStringLiteral("not_present_in_selected_analysis")
                                                     : QStringLiteral("present_in_selected_analysis"));
            presented += expectedPresentations.size();
        }
        // The ids found per question must add up to the number of presentations. That proves none
        // was left out and that the recording has none for a question outside the frozen set.
        QCOMPARE(presented, f.analysis.value("presentations").toArray().size());
        QCOMPARE(s.value("questions_missing_from_selected_analysis").toInt(), 0);

        // Every window of every measure counted once, by its status.
        int windows = 0;
        // A measure has five windows, each with a status. A presentation with 3 measures therefore
        // adds 15, whatever the single statuses are.
        for (const QJsonValue &p : f.analysis.value("presentations").toArray())
            windows += 5 * p.toObject().value("measures").toArray().size();
        // Without this an analysis with no measures would make the comparison of totals pass as 0
        // against 0.
        QVERIFY(windows > 0);
        int counted = 0;
        const QJsonObject counts = s.value("phase_window_status_counts").toObject();
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
            counted += it.value().toInt();
        QCOMPARE(counted, windows);

        const QJsonObject selected = s.value("selected_analysis").toObject();
        // The six subtracted keys may be there or not. What remains must be exactly these seven,
        // so an unexpected key still fails, the raw source_recording among them.
        QCOMPARE(keysOf(selected) - keySet({"engine", "opinion_status", "coverage", "presentations", "limitations",
                                            "provenance_verification"}),
                 keySet({"id", "recording_id", "source_kind", "source_digest", "preserved_recording_digest",
                         "capture_clock_evidence", "review_history"}));
        QCOMPARE(selected.value("presentations"), f.analysis.value("presentations"));
        // The recording is represented by its digest only. The check further down confirms that
        // the recording itself is not copied into the summary.
        QCOMPARE(selected.value("preserved_recording_digest").toString(),
                 jsonDigest(f.analysis.value("source_recording").toObject()));
        QCOMPARE(selected.value("capture_clock_evidence").toObject(),
                 (QJsonObject{{"sample_time_source", "declared_source_times"},
                              {"device_clock_verified", false},
                              {"speech_detection", false},
                              {"notice", "Host receipt times and manual boundaries do not verify device sampling or "
                                         "spoken content."}}));
        QCOMPARE(selected.value("review_history").toArray(), store->listRecords("reviews", f.analysisId));
        QCOMPARE(selected.value("review_history").toArray().size(), 1);
        QVERIFY(!selected.contains("source_recording"));

        // After a freeze the evidence comes from the snapshot, and the origin text changes with
        // it. A draft reports the live declarations under another origin.
        QCOMPARE(s.value("preparation_evidence_origin").toString(),
                 QStringLiteral("frozen_operator_declarations_not_device_verification"));
        QCOMPARE(s.value("preparation_evidence").toObject(), snapshot.value("preparation_evidence").toObject());
        QCOMPARE(s.value("case_dossier_at_freeze").toObject(), caseDossierCounts(snapshot.value("case_dossier").toObject()));
        QCOMPARE(s.value("examinee_intake_at_freeze").toObject(),
                 examineeIntakeCounts(snapshot.value("examinee_intake").toObject()));
        // No plan in this case: coverage was not frozen, and the current one falls back.
        QCOMPARE(s.value("issue_coverage_at_freeze").toObject(), marker("not_captured_in_this_historical_snapshot"));
        QCOMPARE(s.value("issue_coverage_current").toObject().value("status").toString(),
                 QStringLiteral("unavailable_no_verified_plan"));
        // The exam is frozen but nothing has been marked yet, so the state is ready with zero
        // events out of two questions. Progress and notice are taken from the store's own
        // rehearsal state, since the summary has to repeat them unchanged.
        QCOMPARE(s.value("rehearsal").toObject(),
                 (QJsonObject{{"state", "ready"}, {"event_count", 0}, {"question_count", 2}, {"completed_questions", 0},
                              {"all_events_complete", false},
                              {"progress", store->guidedRehearsalState(f.scene.examId).value("progress")},
                              {"timing_source", "rehearsal_operator_mark"},
                              {"notice", store->guidedRehearsalState(f.scene.examId).value("notice")}}));
    }

    void recordingSampleSourceIsCopiedWhenText()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        Frozen f = frozenWithAnalysis(*store, folders);
        QJsonObject recording = f.analysis.value("source_recording").toObject();
        // A text value in the recording is passed on as it stands. The nested object has to be put
        // back into the analysis after the change, because QJsonObject hands out copies and
        // editing the copy alone would save the old value.
        recording.insert("sample_time_source", "host_receipt_monotonic");
        QJsonObject analysis = f.analysis;
        analysis.insert("source_recording", recording);
        const QString id = store->saveAnalysis(f.scene.examId, analysis);
        QCOMPARE(store->examReviewSummary(f.scene.examId, id)
                     .value("selected_analysis").toObject().value("capture_clock_evidence").toObject()
                     .value("sample_time_source").toString(),
                 QStringLiteral("host_receipt_monotonic"));
        // A number is not accepted as a source name, so the summary falls back to
        // declared_source_times instead of converting it to the text 5 or leaving it empty.
        recording.insert("sample_time_source", 5);
        analysis.insert("source_recording", recording);
        const QString numeric = store->saveAnalysis(f.scene.examId, analysis);
        QCOMPARE(store->examReviewSummary(f.scene.examId, numeric)
                     .value("selected_analysis").toObject().value("capture_clock_evidence").toObject()
                     .value("sample_time_source").toString(),
                 QStringLiteral("declared_source_times"));
    }

    void historicalQuestionsAndWindows()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        Frozen f = frozenWithAnalysis(*store, folders);
        // A question of this exam outside the frozen set, as an earlier draft left it.
        const QString outside = store->insertRecord(
            "questions", manualQuestion("Were you at the dock?"), {"exam_id", "position", "superseded"},
            {f.scene.examId, 99, 1});
        // The new analysis keeps the original presentations and gets two more for the outside
        // question. The difference in window counts between the two analyses then comes from the
        // added copies alone.
        QJsonObject analysis = f.analysis;
        QJsonArray presentations = analysis.value("presentations").toArray();
        QJsonObject extra = presentations.at(0).toObject();
        extra.insert("question_id", outside);
        extra.insert("presentation_id", "p-outside-1");
        // One measure loses its answer window and another gets an empty status.
        QJsonArray measures = extra.value("measures").toArray();
        // Two different ways for a window to have no usable status: the answer object is gone
        // altogether, and the recovery object exists with an empty status. Both must count as
        // unavailable.
        QJsonObject m0 = measures.at(0).toObject();
        m0.remove("answer");
        measures.replace(0, m0);
        QJsonObject m1 = measures.at(1).toObject();
        QJsonObject recovery = m1.value("recovery").toObject();
        recovery.insert("status", "");
        m1.insert("recovery", recovery);
        measures.replace(1, m1);
        extra.insert("measures", measures);
        presentations.append(extra);
        // A second presentation of the same outside question. It must join the question's one
        // entry, giving two presentation ids there and not a fourth question in the list.
        QJsonObject again = extra;
        again.insert("presentation_id", "p-outside-2");
        presentations.append(again);
        analysis.insert("presentations", presentations);
        const QString id = store->saveAnalysis(f.scene.examId, analysis);

        const QJsonObject s = store->examReviewSummary(f.scene.examId, id);
        const QJsonArray questions = s.value("questions").toArray();
        QCOMPARE(questions.size(), 3);
        // Questions known only through the analysis follow the frozen ones, so this is index 2. It
        // has no approval_at_freeze because it was not in the frozen set, and it is inactive
        // because its row is marked superseded.
        const QJsonObject historical = questions.at(2).toObject();
        QCOMPARE(historical.value("id").toString(), outside);
        QCOMPARE(historical.value("scope").toString(), QStringLiteral("historical_not_in_selected_set"));
        QVERIFY(!historical.contains("approval_at_freeze"));
        QCOMPARE(historical.value("selected_recording_presentations").toArray(), (QJsonArray{"p-outside-1", "p-outside-2"}));
        QCOMPARE(historical.value("current_review").toObject().value("active_question"), QJsonValue(false));
        QCOMPARE(historical.value("current_review").toObject().value("approved"), QJsonValue(false));
        QCOMPARE(historical.value("position").toInt(), 99);

        const QJsonObject before = store->examReviewSummary(f.scene.examId, f.analysisId).value("phase_window_status_counts").toObject();
        const QJsonObject after = s.value("phase_window_status_counts").toObject();
        int beforeTotal = 0;
        int afterTotal = 0;
        for (const QJsonValue &v : before) beforeTotal += v.toInt();
        for (const QJsonValue &v : after) afterTotal += v.toInt();
        // Two copies, five windows each per measure: with 3 measures the total grows by 30. The
        // factor stays five although one window was removed, which shows that a missing window is
        // counted and not skipped.
        QCOMPARE(afterTotal - beforeTotal, 2 * 5 * measures.size());
        // Both copies of the changed measures add two "unavailable" windows each at least.
        QVERIFY(after.value("unavailable").toInt() >= before.value("unavailable").toInt() + 4);
    }

    void supersededAndEditedFrozenQuestions()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        Frozen f = frozenWithAnalysis(*store, folders);
        // Changes only the live row. The snapshot still holds the approval given at the time, so
        // the summary must show the question approved at freeze and, in the same entry, no longer
        // active or approved now.
        store->execute("UPDATE questions SET superseded=1 WHERE id=?", {f.questionIds.at(0)});
        const QJsonObject s = store->examReviewSummary(f.scene.examId, QString());
        const QJsonObject review = s.value("questions").toArray().at(0).toObject().value("current_review").toObject();
        QCOMPARE(review.value("active_question"), QJsonValue(false));
        QCOMPARE(review.value("approved"), QJsonValue(false));
        QCOMPARE(s.value("questions").toArray().at(0).toObject().value("approval_at_freeze"), QJsonValue(true));
    }

    void frozenSetRepeatingAnIdListsItOnce()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        Frozen f = frozenWithAnalysis(*store, folders);
        QJsonObject snapshot = storedSnapshot(*store, f.snapshotId);
        QJsonArray frozen = snapshot.value("questions").toArray();
        // A third frozen entry with the id of the first but different text. Any use of the later
        // entry would show in the wording compared at the end.
        QJsonObject copy = frozen.at(0).toObject();
        copy.insert("text", "Second wording of the same id");
        frozen.append(copy);
        snapshot.insert("questions", frozen);
        reseal(*store, "snapshots", f.snapshotId, snapshot);
        // The digest is brought in line with the altered payload. Otherwise the summary would stop
        // with the integrity error and the handling of repeated ids would not be reached.
        store->execute("UPDATE snapshots SET digest=? WHERE id=?", {jsonDigest(snapshot), f.snapshotId});

        const QJsonObject s = store->examReviewSummary(f.scene.examId, QString());
        // The two numbers differ on purpose: question_count is the raw length of the frozen list,
        // 3, while the question list holds each id once, 2. The first wording of a repeated id is
        // kept.
        QCOMPARE(s.value("snapshot").toObject().value("question_count").toInt(), 3);
        QCOMPARE(s.value("questions").toArray().size(), 2);
        QCOMPARE(s.value("questions").toArray().at(0).toObject().value("text"), frozen.at(0).toObject().value("text"));
    }

    void historicalSnapshotWithoutFrozenSections()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        Frozen f = frozenWithAnalysis(*store, folders);
        QJsonObject snapshot = storedSnapshot(*store, f.snapshotId);
        // Takes out sections so that the snapshot looks like one stored without them.
        // issue_coverage is not listed because a case without a plan never froze it, yet its
        // marker is checked below with the others.
        for (const char *key : {"preparation_evidence", "case_dossier", "examinee_intake", "mode"})
            snapshot.remove(key);
        reseal(*store, "snapshots", f.snapshotId, snapshot);
        store->execute("UPDATE snapshots SET digest=? WHERE id=?", {jsonDigest(snapshot), f.snapshotId});
        // The live store does have confirmations. So the empty evidence expected below shows that
        // the summary does not fill a gap in the snapshot with current declarations.
        QVERIFY(!store->preparationConfirmations(f.scene.examId).isEmpty());

        const QJsonObject s = store->examReviewSummary(f.scene.examId, QString());
        QCOMPARE(s.value("preparation_evidence").toObject(), QJsonObject());
        QCOMPARE(s.value("preparation_evidence_origin").toString(), QStringLiteral("not_captured_in_this_historical_snapshot"));
        for (const char *key : {"case_dossier_at_freeze", "issue_coverage_at_freeze", "examinee_intake_at_freeze"})
            QCOMPARE(s.value(key).toObject(), marker("not_captured_in_this_historical_snapshot"));
        QVERIFY(!s.value("snapshot").toObject().contains("mode"));
    }

    void preparationReviewsKeepSevenKeys()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        // A legacy declaration first: once guided evidence exists, checkboxes are refused.
        store->confirmPreparationStep(scene.examId, "identity", "Examiner A", true);
        // The decision carries a free-text note with a place name. The dependencies are read from
        // the store in the same call, so the decision is saved against the state as it is at that
        // moment.
        store->savePreparationDecision(scene.examId, "scope", "deferred", "Examiner A", "Procedure 12",
                                       "Scope not yet agreed; examinee lives in Haifa",
                                       store->preparationDependencies(scene.examId));
        const QJsonObject stored = store->preparationConfirmations(scene.examId);
        // Makes sure the note was really stored. Without this its absence from the summary would
        // prove nothing.
        QVERIFY(stored.value("scope").toObject().contains("note"));

        const QJsonObject evidence = store->examReviewSummary(scene.examId, QString()).value("preparation_evidence").toObject();
        const QJsonObject scope = evidence.value("scope").toObject();
        // Exactly these keys of a decision may pass. The reference and the note stay in the store,
        // and the loop below confirms that the seven kept values are unchanged.
        QCOMPARE(keysOf(scope), keySet({"contract", "actor", "confirmed", "decision", "time", "review_source_id",
                                        "dependency_digest"}));
        for (const QString &key : scope.keys())
            QCOMPARE(scope.value(key), stored.value("scope").toObject().value(key));
        // The older checkbox declaration comes through whole, so the reduction to seven keys takes
        // nothing away from it.
        QCOMPARE(evidence.value("identity").toObject(), stored.value("identity").toObject());
    }

    void examSetupDeclaration()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString examId = store->createExam(
            scene.caseId, scene.personId,
            QJsonObject{{"title", "Set up"}, {"mode", "development_rehearsal"}, {"setup", examSetup()}});
        // A recorded setup is returned unchanged. The exam from makeScene has none, and
        // draftExamWithoutAnalyses expects a marker for it instead.
        QCOMPARE(store->examReviewSummary(examId, QString()).value("exam_setup").toObject(), examSetup());
    }

    void rehearsalProgress()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        Frozen f = frozenWithAnalysis(*store, folders);
        PlanTest::start(*store, f.scene.examId);
        // Five marks on a started rehearsal, which is the event count expected below, both while
        // the ledger is in order and after it is disturbed.
        PlanTest::markAll(*store, f.scene.examId, 5);
        const QJsonObject state = store->guidedRehearsalState(f.scene.examId);
        const QJsonObject rehearsal = store->examReviewSummary(f.scene.examId, QString()).value("rehearsal").toObject();
        QCOMPARE(keysOf(rehearsal), keySet({"state", "event_count", "question_count", "completed_questions",
                                            "all_events_complete", "progress", "timing_source", "notice"}));
        // Each value must equal the one in the store's rehearsal state. The key set above is fixed
        // as well, so the summary may leave out parts of that state but may not add or recompute
        // any.
        for (const QString &key : rehearsal.keys())
            QCOMPARE(rehearsal.value(key), state.value(key));
        QCOMPARE(rehearsal.value("event_count").toInt(), 5);

        // An event ledger out of order cannot be verified: the section says so and counts events.
        store->execute("UPDATE events SET sequence=sequence+100 WHERE rowid=(SELECT MIN(rowid) FROM events)");
        // Moving the first event's sequence up by 100 puts it behind the others. The summary still
        // returns, with the failure inside this one section, so the rest of the review stays
        // readable.
        const QJsonObject broken = store->examReviewSummary(f.scene.examId, QString()).value("rehearsal").toObject();
        QCOMPARE(broken.value("state").toString(), QStringLiteral("unverified_or_not_frozen"));
        QCOMPARE(broken.value("saved_event_count").toInt(), 5);
        // The reason is the message the store itself raises for the same ledger. Calling it here
        // avoids a second copy of that wording.
        QCOMPARE(broken.value("reason").toString(),
                 messageOf([&] { store->guidedRehearsalState(f.scene.examId); }));
        QCOMPARE(broken.size(), 3);
    }

    void opinionOfASchemaTwoDatabase()
    {
        Folders folders;
        const QString db = folders.path("old.ksnext");
        // A database of this edition has no office schema, hence no place for opinions. The
        // summary must give the same answer as for an exam without an opinion and must not fail on
        // the lookup.
        OfficeTest::createEdition(db, "2");
        auto store = OfficeTest::openEdition(db);
        const Scene scene = makeScene(*store);
        QVERIFY(!store->hasOfficeSchema());
        QCOMPARE(store->examReviewSummary(scene.examId, QString()).value("examiner_opinion_draft").toObject(),
                 (QJsonObject{{"status", "no_saved_opinion"}, {"professional_ready", false}}));
    }

    void opinionDrafts()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        // The examiner is registered and assigned to the exam first, and the opinions below are
        // written in that examiner's name.
        const QString a = OfficeTest::registerExaminer(*store, "Avi Cohen", "ST-A");
        OfficeTest::assign(*store, scene.examId, a);
        PlanTest::freezeManual(*store, scene, 2);
        const QJsonObject analysis = AnalysisTest::importedAnalysis(*store, scene.examId, folders.path("rec.json"));
        const QString analysisA = store->saveAnalysis(scene.examId, analysis);
        QJsonObject otherRecording = analysis;
        // Differs from the first analysis in its recording id only. It serves later as the
        // analysis the opinion is not bound to.
        otherRecording.insert("recording_id", "rec-B");
        const QString analysisB = store->saveAnalysis(scene.examId, otherRecording);

        OfficeTest::writeOpinion(*store, scene.examId, a, "First draft");
        // Each further draft names the latest opinion it follows, so the id is looked up again
        // before each write. The summary must then show the end of that chain, the third draft.
        OfficeTest::writeOpinion(*store, scene.examId, a, "Second draft", OfficeTest::latestOpinionId(*store, scene.examId));
        const QString third = OfficeTest::writeOpinion(*store, scene.examId, a, "Third draft",
                                                       OfficeTest::latestOpinionId(*store, scene.examId));
        const QJsonObject unbound = store->examReviewSummary(scene.examId, analysisA).value("examiner_opinion_draft").toObject();
        const QJsonObject record = store->inspectOfficeHistory(scene.examId, "opinion", third).value("record").toObject();
        QCOMPARE(unbound.value("id").toString(), third);
        QCOMPARE(unbound.value("summary").toString(), QStringLiteral("Third draft"));
        QCOMPARE(unbound.value("status").toString(), QStringLiteral("attributed_human_draft_not_machine_conclusion"));
        QCOMPARE(unbound.value("professional_ready"), QJsonValue(false));
        // The digest is taken over the record as the office history returns it, so the summary's
        // entry can be traced back to one exact stored opinion.
        QCOMPARE(unbound.value("record_digest").toString(), jsonDigest(record));
        QCOMPARE(unbound.value("selected_analysis_binding").toString(), QStringLiteral("not_asserted_exam_level_historical_opinion"));
        // An opinion written without an analysis is reported as unbound, although an analysis was
        // selected for this summary. Selecting one must not suggest that the examiner relied on
        // it.
        QCOMPARE(unbound.value("analysis_binding_status").toString(), QStringLiteral("unbound"));
        QVERIFY(!unbound.contains("analysis_binding_evidence"));
        const QJsonObject peer = store->peerReviewStatus(scene.examId);
        QCOMPARE(unbound.value("peer_review_state"), peer.value("state"));
        QCOMPARE(unbound.value("peer_review_current"), peer.value("review_current"));

        // Bound to analysis A.
        QJsonObject request = OfficeTest::opinionRequest(a, "Bound draft", OfficeTest::latestOpinionId(*store, scene.examId));
        request.insert("analysis_id", analysisA);
        // This digest is over the record as loadRecord returns it, id included. That differs from
        // the snapshot digest, which is taken without the id.
        request.insert("expected_analysis_digest", jsonDigest(store->loadRecord("analyses", analysisA)));
        request.insert("analysis_binding_confirmed", true);
        store->appendOfficeOpinion(scene.examId, OfficeTest::latestAssignmentId(*store, scene.examId), request, "Examiner E",
                                   OfficeTest::latestOpinionId(*store, scene.examId));
        const QJsonObject matched = store->examReviewSummary(scene.examId, analysisA).value("examiner_opinion_draft").toObject();
        QCOMPARE(matched.value("analysis_binding_status").toString(), QStringLiteral("matched"));
        QCOMPARE(matched.value("selected_analysis_binding").toString(), QStringLiteral("explicit_saved_analysis_binding"));
        QVERIFY(matched.value("analysis_binding_notice").toString().startsWith("The examiner explicitly bound"));
        QCOMPARE(matched.value("analysis_binding_evidence").toObject().value("analysis_id").toString(), analysisA);
        // The same bound opinion seen with analysis B selected. The status compares the bound
        // analysis with the selected one, so only the selection turns matched into different.
        const QJsonObject different = store->examReviewSummary(scene.examId, analysisB).value("examiner_opinion_draft").toObject();
        QCOMPARE(different.value("analysis_binding_status").toString(), QStringLiteral("different"));

        // The bound analysis's preserved recording altered: the binding no longer holds.
        QJsonObject altered = store->loadRecord("analyses", analysisA);
        // The id is removed before resealing, as in storedSnapshot. What differs afterwards is one
        // value inside the preserved recording, which is enough to change the digest the opinion
        // was bound with.
        altered.remove("id");
        QJsonObject recording = altered.value("source_recording").toObject();
        recording.insert("recording_id", "rec-altered");
        altered.insert("source_recording", recording);
        reseal(*store, "analyses", analysisA, altered);
        // A binding that no longer holds is reported as stale and does not stop the summary,
        // unlike a snapshot whose digest does not match.
        const QJsonObject stale = store->examReviewSummary(scene.examId, analysisA).value("examiner_opinion_draft").toObject();
        QCOMPARE(stale.value("analysis_binding_status").toString(), QStringLiteral("stale"));
        QVERIFY(stale.value("analysis_binding_notice").toString().startsWith("The saved analysis binding is missing"));
        const QJsonObject s = store->examReviewSummary(scene.examId, analysisA);
        checkFixedValues(s);
    }

    void planCaseFreezesItsIssueCoverage()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const PlanTest::PlanScene scene = PlanTest::makePlanScene(*store);
        // Freezing a planned case stores its issue coverage in the snapshot. This is the
        // counterpart to the manual cases above, where that section shows only a marker.
        const QString snapshotId = PlanTest::freezePlanned(*store, scene);
        const QJsonObject s = store->examReviewSummary(scene.examId, QString());
        QCOMPARE(s.value("issue_coverage_at_freeze").toObject(),
                 issueCoverageCounts(storedSnapshot(*store, snapshotId).value("issue_coverage").toObject()));
        // The frozen and the current section go through the same reduction but start from
        // different sources, the snapshot and the live store.
        QCOMPARE(s.value("issue_coverage_current").toObject(), issueCoverageCounts(store->caseIssueCoverage(scene.examId)));
        QCOMPARE(s.value("issue_coverage_at_freeze").toObject().value("professional_ready"), QJsonValue(false));
    }

    // The first column names the change that badInput makes before the call, the second the exact
    // message expected. A name that matches no branch there would leave the case untouched, so the
    // two must be kept in step.
    void badInput_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // The control row: the same set-up with no change must raise nothing. It shows that the
        // errors in the other rows come from the change and not from the second exam.
        QTest::newRow("as built") << "" << noErrorExamReviewSummary;
        QTest::newRow("analysis of another exam") << "foreign analysis" << "Selected analysis does not belong to this exam";
        QTest::newRow("unknown analysis id") << "unknown analysis" << "Selected analysis does not belong to this exam";
        QTest::newRow("snapshot digest column edited") << "digest column" << "Snapshot integrity mismatch; summary unavailable";
        QTest::newRow("snapshot payload replaced") << "snapshot payload" << "Snapshot integrity mismatch; summary unavailable";
        QTest::newRow("frozen question moved to another exam") << "cross question" << "Cross-exam question evidence rejected";
        QTest::newRow("presentation of another exam's question") << "foreign presentation" << "Analysis contains a question from another exam";
        // An id with no record fails in the lookup, before its exam can be compared. That is why
        // this row has a different message from the one above it.
        QTest::newRow("presentation of an unknown question") << "unknown presentation" << "Record not found";
        QTest::newRow("unknown exam") << "unknown exam" << "Record not found";
        QTest::newRow("examinee record deleted") << "no person" << "Record not found";
    }

    void badInput()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        Frozen f = frozenWithAnalysis(*store, folders);
        // A second exam of the same case with a question and an analysis of its own.
        const QString otherExam = store->createExam(f.scene.caseId, f.scene.personId, QJsonObject{{"title", "Other"}});
        // Gives the second exam a real question and analysis. The foreign rows then fail because
        // of the owner and not because the record does not exist.
        const QString otherQuestion = store->addManualQuestion(otherExam, manualQuestion("Did you open the gate?"));
        const QJsonObject otherAnalysis = AnalysisTest::importedAnalysis(*store, otherExam, folders.path("other.json"));
        const QString otherAnalysisId = store->saveAnalysis(otherExam, otherAnalysis);

        QString examId = f.scene.examId;
        // Left empty unless a row sets it, so the other rows go through the default choice of the
        // latest analysis.
        QString analysisId;
        if (change == "foreign analysis")
            analysisId = otherAnalysisId;
        if (change == "unknown analysis")
            analysisId = QString(32, 'a');
        if (change == "digest column")
            QCOMPARE(sqlite(db, QStringLiteral("UPDATE snapshots SET digest='%1' WHERE id='%2'; SELECT changes();")
                                    .arg(QString(64, 'f'), f.snapshotId)),
                     QStringLiteral("1"));
        if (change == "snapshot payload") {
            QJsonObject snapshot = storedSnapshot(*store, f.snapshotId);
            // The new payload is properly sealed but the digest column keeps its old value. This
            // is the reverse of the row above, where the column changes and the payload stays, and
            // both must give the same message.
            snapshot.insert("actor", "Someone else");
            reseal(*store, "snapshots", f.snapshotId, snapshot);
        }
        // Moves the second frozen question to the other exam in the live table. The snapshot and
        // its digest remain valid, so the error has to come from the check of the question's
        // owner.
        if (change == "cross question")
            QCOMPARE(sqlite(db, QStringLiteral("UPDATE questions SET exam_id='%1' WHERE id='%2'; SELECT changes();")
                                    .arg(otherExam, f.questionIds.at(1))),
                     QStringLiteral("1"));
        if (change == "foreign presentation" || change == "unknown presentation") {
            // Saving this analysis succeeds even with the odd question id. The refusal under test
            // is therefore the summary's own, made when it reads the presentation.
            QJsonObject analysis = f.analysis;
            QJsonArray presentations = analysis.value("presentations").toArray();
            QJsonObject p = presentations.at(0).toObject();
            p.insert("question_id", change == "foreign presentation" ? otherQuestion : QString(32, 'b'));
            presentations.append(p);
            analysis.insert("presentations", presentations);
            analysisId = store->saveAnalysis(f.scene.examId, analysis);
        }
        if (change == "unknown exam")
            examId = QString(32, 'c');
        if (change == "no person")
            QCOMPARE(sqlite(db, QStringLiteral("DELETE FROM persons WHERE id='%1'; SELECT changes();").arg(f.scene.personId)),
                     QStringLiteral("1"));

        // Taken after the damage, so both dumps contain it and only a write by the summary could
        // make them differ.
        const QString before = dump(db);
        // Guards against two empty dumps, which would compare equal and prove nothing.
        QVERIFY(before.contains("CREATE TABLE"));
        QCOMPARE(messageOf([&] { store->examReviewSummary(examId, analysisId); }), message);
        // A summary that fails must also leave the database as it was, with no partial write and
        // no audit row.
        QCOMPARE(dump(db), before);
    }

    void readsOnlyAndRepeats()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        Frozen f = frozenWithAnalysis(*store, folders);
        QJsonObject intake{{"contract", "examinee-intake-1"},
                           {"reference", "Interview 3, room B"},
                           {"revision_reason", QString()},
                           {"fields", KestrilonNext::defaultIntakeFields()},
                           {"use_confirmed", true}};
        QJsonObject fields = intake.value("fields").toObject();
        // Puts recognisable text into the intake. The other fields keep their defaults, and the
        // searches below look for this value and its source reference in the finished JSON.
        fields.insert("preferred_name", QJsonObject{{"state", "reported"}, {"value", "Haifa"},
                                                    {"source_reference", "Interview 3"}, {"purpose", "Addressing"}});
        intake.insert("fields", fields);
        QVERIFY(!store->saveExamineeIntake(f.scene.caseId, f.scene.personId, intake, "Examiner A", QString()).isEmpty());
        store->reviewAnalysis(f.analysisId, "accept_description", "Fine", "Reviewer R");

        // Taken once the set-up writes are done, so any later difference belongs to the two
        // summary calls.
        const QString before = dump(db);
        const qlonglong audits = count(*store, "SELECT COUNT(*) FROM audit");
        const QJsonObject first = store->examReviewSummary(f.scene.examId, QString());
        // Only one analysis exists, so naming it and leaving the id empty must choose the same
        // one. Equal results also rule out anything that changes per call, such as the current
        // time.
        const QJsonObject second = store->examReviewSummary(f.scene.examId, f.analysisId);
        QCOMPARE(first, second);
        QCOMPARE(dump(db), before);
        // Asked through the store itself, as a second check beside the dump that reading a summary
        // leaves no audit entry.
        QCOMPARE(count(*store, "SELECT COUNT(*) FROM audit"), audits);
        const QByteArray json = QJsonDocument(first).toJson();
        QVERIFY(!json.contains("Haifa"));
        QVERIFY(!json.contains("Interview 3"));
        QCOMPARE(first.value("examinee_intake_current").toObject().value("status"),
                 store->examineeIntakeState(f.scene.caseId, f.scene.personId).value("status"));
        // Shows that the summary did find the saved intake. Without it the missing place name
        // could simply mean that no intake was read.
        QVERIFY(first.value("examinee_intake_current").toObject().contains("intake_source_id"));
    }
};

// Supplies main() with a QCoreApplication, so the tests need no display. The generated moc code
// has to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_ExamReviewSummary)
#include "tst_ExamReviewSummary.moc"
