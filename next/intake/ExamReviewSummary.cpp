// The read-only exam review summary: one "exam-review-summary-1" object per exam and selected
// saved analysis, built from saved records only. Nothing is written, audited or time-stamped.

#include "next/intake/ExamReviewSummary.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/store/OfficeRecords.h"
#include "next/store/OwnerStatement.h"
#include "next/store/Store.h"

#include <sqlite3.h>

#include <QJsonValue>
#include <QStringList>

namespace KestrilonNext {

namespace {

// These five members are looked up in each measure when the phase windows are counted, so one
// measure adds exactly five to the totals. Two presentations with three measures each give 2 x 3 x
// 5 = 30 counted windows, however many of them hold no data.
const QStringList phaseKeys = {QStringLiteral("baseline"), QStringLiteral("question"),
                               QStringLiteral("waiting_for_answer"), QStringLiteral("answer"),
                               QStringLiteral("recovery")};

// A missing key and a value that is not a string both come back as an empty string, so callers
// cannot tell them apart here. Where absence matters they test contains() or check for the empty
// result.
QString textOfExamReviewSummary(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Only the listed keys that the source holds; an absent key stays absent, never null.
QJsonObject projection(const QJsonObject &source, std::initializer_list<const char *> keys)
{
    QJsonObject result;
    for (const char *key : keys) {
        const QString name = QString::fromLatin1(key);
        const auto found = source.constFind(name);
        // Presence is tested, not content: a key that the source holds with a null value is copied
        // as null, so a reader can still tell it from an absent one.
        if (found != source.constEnd())
            result.insert(name, found.value());
    }
    return result;
}

// Same rule as projection(), for a single key that may change its name on the way. When the source
// lacks the key, whatever the target already holds under targetKey stays.
void copyIfPresent(QJsonObject &target, const QString &targetKey, const QJsonObject &source, const QString &sourceKey)
{
    const auto found = source.constFind(sourceKey);
    if (found != source.constEnd())
        target.insert(targetKey, found.value());
}

// A key not counted yet reads as 0, so its first occurrence stores 1. The empty string is a key
// like any other, which is how entries without the counted text still show up in the totals.
void countText(QJsonObject &counts, const QString &key)
{
    counts.insert(key, counts.value(key).toInt() + 1);
}

QJsonObject marker(const char *status)
{
    return QJsonObject{{QStringLiteral("status"), QString::fromLatin1(status)}};
}

// An absent section and an empty one are reported differently. Only a missing key gives the
// marker; a key whose value is not an object is reduced as an empty object and comes out with zero
// counts.
QJsonObject frozenSection(const QJsonObject &snapshot, const char *key, QJsonObject (*reduce)(const QJsonObject &))
{
    const QString name = QString::fromLatin1(key);
    if (!snapshot.contains(name))
        return marker("not_captured_in_this_historical_snapshot");
    return reduce(snapshot.value(name).toObject());
}

// Each of the four notices belongs to one status given to setBindingOutcome(): unbound, stale,
// matched and different. Status and notice are read together, so a change to one must be carried
// to the other.
const char noticeUnbound[] =
    "Unbound exam-level historical HUMAN draft; no opinion on the selected analysis is asserted.";
const char noticeStale[] = "The saved analysis binding is missing, changed or unverified. This draft must not be "
                           "treated as an opinion on the selected analysis.";
const char noticeMatched[] =
    "The examiner explicitly bound this HUMAN draft to this exact unchanged saved analysis and preserved recording. "
    "This is not proof that signals/media were reviewed, a validated conclusion, final release or authenticated "
    "signature.";
const char noticeDifferent[] = "This HUMAN draft is bound to a different saved analysis. It does not apply to the "
                               "selected analysis; no cross-recording opinion is inferred.";

// Writes all three members at once so that they cannot disagree. insert() replaces earlier values,
// and examReviewSummary() relies on that: it records the weakest outcome first and overwrites it
// only after a stronger one has been proved.
void setBindingOutcome(QJsonObject &section, const char *binding, const char *status, const char *notice)
{
    section.insert(QStringLiteral("selected_analysis_binding"), QString::fromLatin1(binding));
    section.insert(QStringLiteral("analysis_binding_status"), QString::fromLatin1(status));
    section.insert(QStringLiteral("analysis_binding_notice"), QString::fromUtf8(notice));
}

const char limitationsText[] =
    "Synthetic development summary only. Coverage refers ONLY to the selected analysis, not all imports or clinical "
    "quality. Rehearsal time is not aligned to recording time. No deception/guilt conclusion, professional method "
    "approval or final report issuance. Raw samples, private background and other examinees' sources are excluded. "
    "Export is plaintext and contains sensitive question/measurement/reviewer data.";

}

// Serves both the live coverage and the copy frozen in a snapshot, so both sections have the same
// shape. An empty object gives counts of 0 and no status, because only the two copied members may
// be absent.
QJsonObject issueCoverageCounts(const QJsonObject &coverage)
{
    QJsonObject section;
    copyIfPresent(section, QStringLiteral("status"), coverage, QStringLiteral("status"));
    section.insert(QStringLiteral("issue_count"), coverage.value(QStringLiteral("issues")).toArray().size());
    copyIfPresent(section, QStringLiteral("coverage_state_counts"), coverage, QStringLiteral("coverage_state_counts"));
    section.insert(QStringLiteral("unmapped_shared_context_count"),
                   coverage.value(QStringLiteral("unmapped_shared_dossier_entry_ids")).toArray().size());
    section.insert(QStringLiteral("professional_ready"), false);
    section.insert(QStringLiteral("notice"),
                   QStringLiteral("Linkage counts only; no claim of complete methodology or real-world coverage. "
                                  "Issue titles/rationales/source references omitted."));
    return section;
}

// Each entry adds one to the kinds and one to the statuses, so either map adds up to entry_count.
// Entries of kind a, a and b give {a: 2, b: 1} with entry_count 3; an entry without a kind is
// counted under the empty key.
QJsonObject caseDossierCounts(const QJsonObject &projectionObject)
{
    const QJsonArray entries = projectionObject.value(QStringLiteral("entries")).toArray();
    QJsonObject kinds;
    QJsonObject statuses;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        countText(kinds, textOfExamReviewSummary(entry, "kind"));
        countText(statuses, textOfExamReviewSummary(entry, "status"));
    }
    // The digest is taken over the whole incoming object, including the claims left out here. A
    // changed claim therefore shows in projection_digest even when all the counts stay the same.
    return QJsonObject{
        {QStringLiteral("entry_count"), entries.size()},
        {QStringLiteral("kind_counts"), kinds},
        {QStringLiteral("claim_status_counts"), statuses},
        {QStringLiteral("projection_digest"), jsonDigest(projectionObject)},
        {QStringLiteral("notice"),
         QStringLiteral("Scoped context counts, not established facts or resolved contradictions. Raw dossier claims "
                        "and source references omitted from summary export.")},
    };
}

// Status and field counts come from the state itself, version and source id from its "latest"
// member. Without a latest intake that member reads as an empty object, and both keys are simply
// left out.
QJsonObject examineeIntakeCounts(const QJsonObject &intakeState)
{
    QJsonObject section;
    copyIfPresent(section, QStringLiteral("status"), intakeState, QStringLiteral("status"));
    const QJsonObject latest = intakeState.value(QStringLiteral("latest")).toObject();
    copyIfPresent(section, QStringLiteral("version"), latest, QStringLiteral("version"));
    copyIfPresent(section, QStringLiteral("intake_source_id"), latest, QStringLiteral("id"));
    copyIfPresent(section, QStringLiteral("field_state_counts"), intakeState, QStringLiteral("field_state_counts"));
    section.insert(QStringLiteral("notice"),
                   QStringLiteral("Private intake values, sources and collection purposes omitted. Counts are not "
                                  "identity, suitability or credibility verification."));
    return section;
}

// Groups the presentation ids once, so that each question needs only a lookup later. Presentations
// p1 of q1, p2 of q2 and p3 of q1 give q1: [p1, p3] and q2: [p2]. An empty analysis leaves the map
// empty, and every listed question then counts as missing. The store is held by reference and must
// outlive the run.
SummaryQuestionRun::SummaryQuestionRun(Store &owner, const QString &exam, const QJsonObject &attributionObject,
                                       const QJsonObject &analysis)
    : store(owner), examId(exam), attribution(attributionObject), selectedAnalysis(analysis)
{
    for (const QJsonValue &value : analysis.value(QStringLiteral("presentations")).toArray()) {
        const QJsonObject presentation = value.toObject();
        presentationsByQuestion[textOfExamReviewSummary(presentation, "question_id")].append(
            presentation.value(QStringLiteral("presentation_id")));
    }
}

// Combines two sources: the wording comes from the question object passed in, which may be a
// frozen copy, while ownership, approval and reviews are read from the store as they are now. The
// entry is appended at the very end, so a question that fails a check leaves nothing in the list.
void appendSummaryQuestion(SummaryQuestionRun &run, const QJsonObject &question, const QString &scope)
{
    const QString id = textOfExamReviewSummary(question, "id");
    // The first caller to list an id decides its scope and wording. Later calls for the same id,
    // for instance from a repeated question in the list, change neither the entries nor the
    // missing count.
    if (run.listed.contains(id))
        return;
    run.listed.insert(id);

    // The owning exam is a row column; the payload is opened only where its wording is compared.
    const bool attributed = !run.attribution.isEmpty();
    QJsonObject current;
    QString owner;
    // With an attribution the stored text and type are needed further down for the wording
    // comparison, so the full record is loaded. Otherwise the exam_id column is enough to check
    // the owner.
    if (attributed) {
        current = run.store.loadRecord(QStringLiteral("questions"), id);
        owner = textOfExamReviewSummary(current, "exam_id");
    } else {
        const QVariantList row = run.store.queryRow(QStringLiteral("SELECT exam_id FROM questions WHERE id=?"), {id});
        if (row.isEmpty())
            throw Error(QStringLiteral("Record not found"));
        owner = row.first().toString();
    }
    // The owner is taken from the stored row and not from the question object, so a frozen copy
    // cannot vouch for itself. One foreign question ends the whole summary instead of being
    // skipped.
    if (owner != run.examId)
        throw Error(QStringLiteral("Cross-exam question evidence rejected"));

    QJsonObject entry = projection(question, {"id", "position", "text", "type", "basis", "meaning", "plan_run_id",
                                              "override_of"});
    entry.insert(QStringLiteral("scope"), scope);
    // The approval stored in the frozen copy describes the time of the freeze. It gets its own
    // name so that it is not mistaken for the "approved" member of current_review, which is worked
    // out below.
    if (scope == QLatin1String("frozen_set"))
        copyIfPresent(entry, QStringLiteral("approval_at_freeze"), question, QStringLiteral("approved"));

    QJsonObject state = run.store.questionApprovalState(id);
    // A superseded question is reported as not approved, whatever its approval state says. The
    // override must come after questionApprovalState(), because it replaces a member of the object
    // returned there.
    const qlonglong superseded =
        run.store.queryRow(QStringLiteral("SELECT superseded FROM questions WHERE id=?"), {id}).value(0).toLongLong();
    state.insert(QStringLiteral("active_question"), superseded == 0);
    if (superseded != 0)
        state.insert(QStringLiteral("approved"), false);

    if (attributed) {
        entry.insert(QStringLiteral("wording_scope"),
                     QStringLiteral("exact_native_source_frozen_snapshot_not_current_question_text"));
        // An approval in the store concerns the question as it reads there now. If its text or
        // type differs from the wording listed here, that approval does not cover this wording and
        // is turned to false. Both members must be equal, so the same text with another type also
        // counts as different.
        const bool same = current.value(QStringLiteral("text")) == question.value(QStringLiteral("text"))
                          && current.value(QStringLiteral("type")) == question.value(QStringLiteral("type"));
        state.insert(QStringLiteral("same_wording_as_recorded"), same);
        if (!same)
            state.insert(QStringLiteral("approved"), false);
    }

    entry.insert(QStringLiteral("current_review"), state);
    entry.insert(QStringLiteral("review_history"), run.store.listRecords(QStringLiteral("question_reviews"), id));

    // value() returns an empty array for an unknown id and does not add it to the map. An empty
    // array is what makes the question "not present" below.
    const QJsonArray presentations = run.presentationsByQuestion.value(id);
    entry.insert(QStringLiteral("selected_recording_presentations"), presentations);
    entry.insert(QStringLiteral("coverage_state"), presentations.isEmpty()
                                                       ? QStringLiteral("not_present_in_selected_analysis")
                                                       : QStringLiteral("present_in_selected_analysis"));
    // Counts questions, not presentations: with three listed questions of which only one was
    // presented, twice, the result is 2. Questions added because the analysis refers to them have
    // a presentation by definition and do not raise it.
    if (presentations.isEmpty())
        ++run.missing;
    run.questions.append(entry);
}

// An empty analysisId means the latest saved analysis. Failed identity, ownership and digest
// checks throw, so the caller gets no partial summary. Three reads are exceptions and turn an
// Error into data: the current issue coverage, the rehearsal state and the rebuilding of the
// opinion's analysis binding. Nearly every later step depends on whether the recording is
// attributed and whether a snapshot exists, so both are settled early.
QJsonObject Store::examReviewSummary(const QString &examId, const QString &analysisId)
{
    // 1. Identities.
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString caseId = textOfExamReviewSummary(exam, "case_id");
    const QString personId = textOfExamReviewSummary(exam, "person_id");
    const QJsonObject person = loadRecord(QStringLiteral("persons"), personId);
    const QJsonObject caseRecord = loadRecord(QStringLiteral("cases"), caseId);

    // 2. Every saved analysis of the exam; the last one wins an empty selection.
    QJsonArray analysisHistory;
    QString selectedId;
    {
        // The query below runs directly on the owner's connection, so access is checked here
        // first. The enclosing braces end the statement's lifetime before the next reads begin.
        checkAccess();
        const QString failure = QStringLiteral("Cannot read analysis history");
        OwnerStatement history(ownerConnection(),
                               "SELECT id,source_digest,created_at FROM analyses WHERE exam_id=? ORDER BY rowid");
        if (!history.prepared() || !history.bind({examId}))
            throw Error(failure);
        for (;;) {
            const int rc = history.step();
            // Only SQLITE_DONE ends the list normally. Any other code that is not a row throws,
            // since stopping quietly would present a shortened history as complete and could
            // select an older analysis as the latest.
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                throw Error(failure);
            const QString id = history.column(0).toString();
            analysisHistory.append(QJsonObject{{QStringLiteral("id"), id},
                                               {QStringLiteral("source_digest"), history.column(1).toString()},
                                               {QStringLiteral("created_at"), history.column(2).toString()}});
            // With an empty request each row overwrites the last, so a1, a2, a3 select a3. A
            // request for a2 matches only that row. A requested id that matches nothing leaves
            // selectedId empty and is refused below, whereas an exam without analyses and without
            // a request goes on with none.
            if (analysisId.isEmpty() || id == analysisId)
                selectedId = id;
        }
    }

    // 3. The selected analysis.
    if (!analysisId.isEmpty() && selectedId.isEmpty())
        throw Error(QStringLiteral("Selected analysis does not belong to this exam"));
    // Stays empty when the exam has no saved analysis. The steps below accept that: the recording
    // reads as empty, the selected section stays empty and no presentation is counted.
    QJsonObject analysis;
    if (!selectedId.isEmpty())
        analysis = loadRecord(QStringLiteral("analyses"), selectedId);

    // 4. Native reviewed attribution of its preserved recording.
    const QJsonObject recording = analysis.value(QStringLiteral("source_recording")).toObject();
    // An empty result means "not attributed" and selects the plain path throughout. An error
    // raised by the verification is not caught here, so a recording that fails it is not
    // downgraded to an unattributed one.
    const QJsonObject attribution = verifyNativeReviewedAttribution(recording, examId);
    const bool attributed = !attribution.isEmpty();
    const QJsonObject sourceBinding = attribution.value(QStringLiteral("source_binding")).toObject();

    // 5. The frozen snapshot: the latest one, or exactly the one an attributed recording was made from.
    QString snapshotId;
    // The query asks for the exam as well as the id, so a binding that names another exam's
    // snapshot finds no row. There is no fallback to the latest snapshot, because its questions
    // need not be the ones that were recorded.
    if (attributed) {
        const QVariantList row = queryRow(QStringLiteral("SELECT id FROM snapshots WHERE exam_id=? AND id=?"),
                                          {examId, textOfExamReviewSummary(sourceBinding, "snapshot_id")});
        if (row.isEmpty())
            throw Error(QStringLiteral("Native source frozen snapshot is missing from this exam"));
        snapshotId = row.value(0).toString();
    } else {
        // The highest rowid is the newest snapshot. Without any row the chained value(0) calls end
        // in an empty string, which is how "no snapshot" reaches the next line.
        snapshotId = queryRow(QStringLiteral("SELECT id FROM snapshots WHERE exam_id=? ORDER BY rowid DESC LIMIT 1"),
                              {examId})
                         .value(0)
                         .toString();
    }
    // False only on the unattributed path, since the attributed one has already thrown when its
    // snapshot is missing.
    const bool hasSnapshot = !snapshotId.isEmpty();

    QJsonArray questionList;
    QString questionScope;
    QJsonObject snapshotSummary;
    QJsonObject preparationEvidence;
    QString preparationOrigin;
    // These markers stay when there is no snapshot at all. A snapshot that merely lacks a section
    // gets a different marker from frozenSection(), so a reader can tell the two cases apart.
    QJsonObject dossierAtFreeze = marker("no_frozen_snapshot");
    QJsonObject coverageAtFreeze = marker("no_frozen_snapshot");
    QJsonObject intakeAtFreeze = marker("no_frozen_snapshot");
    if (!hasSnapshot) {
        // Without a snapshot the live questions and preparation declarations take its place, and
        // their scope and origin texts say so. Step 7 sets the same variables on the other path.
        questionList = listRecords(QStringLiteral("questions"), examId);
        questionScope = QStringLiteral("current_draft");
        preparationEvidence = preparationConfirmations(examId);
        preparationOrigin = QStringLiteral("current_draft_declarations_not_device_verification");
    }

    // 6. Intake and issue coverage as they are now; only the coverage has a fallback.
    const QJsonObject intakeCurrent = examineeIntakeCounts(examineeIntakeState(caseId, personId));
    QJsonObject coverageCurrent;
    // The fallback carries a status but no counts, so unavailable coverage cannot be read as
    // coverage with zero issues.
    try {
        coverageCurrent = issueCoverageCounts(caseIssueCoverage(examId));
    } catch (const Error &) {
        coverageCurrent = QJsonObject{{QStringLiteral("status"), QStringLiteral("unavailable_no_verified_plan")},
                                      {QStringLiteral("professional_ready"), false}};
    }

    // 7. Verify the snapshot and take over its question list and what it froze.
    if (hasSnapshot) {
        QJsonObject snapshot = loadRecord(QStringLiteral("snapshots"), snapshotId);
        // The digest is compared over the snapshot without its id. Leaving the id in would change
        // the computed digest and make the comparison below fail.
        snapshot.remove(QStringLiteral("id"));
        const QString storedDigest =
            queryRow(QStringLiteral("SELECT digest FROM snapshots WHERE id=?"), {snapshotId}).value(0).toString();
        // This must come before anything is taken from the snapshot: the question list, the
        // preparation evidence and the frozen counts below all rely on the content matching its
        // stored digest.
        if (jsonDigest(snapshot) != storedDigest)
            throw Error(QStringLiteral("Snapshot integrity mismatch; summary unavailable"));

        const QJsonArray frozen = snapshot.value(QStringLiteral("questions")).toArray();
        if (attributed) {
            const QJsonObject frozenExam = snapshot.value(QStringLiteral("exam")).toObject();
            const QJsonValue examPerson = exam.value(QStringLiteral("person_id"));
            const QJsonValue examCase = exam.value(QStringLiteral("case_id"));
            // Ties three things together: the digest named by the recording's binding, the
            // snapshot as stored, and the exam as it is now. Person and case are compared with the
            // live exam, so an exam that has since been given another person or case is refused as
            // well.
            const bool same = sourceBinding.value(QStringLiteral("snapshot_digest")) == QJsonValue(storedDigest)
                              && frozenExam.value(QStringLiteral("id")) == QJsonValue(examId)
                              && frozenExam.value(QStringLiteral("person_id")) == examPerson
                              && frozenExam.value(QStringLiteral("case_id")) == examCase
                              && snapshot.value(QStringLiteral("person")).toObject().value(QStringLiteral("id"))
                                     == examPerson
                              && snapshot.value(QStringLiteral("case")).toObject().value(QStringLiteral("id"))
                                     == examCase;
            if (!same)
                throw Error(QStringLiteral("Native source frozen snapshot identity/digest differs"));

            // Inserting a duplicate id would silently replace the earlier question, and the
            // comparison below would then depend on array order. Duplicates are therefore refused
            // first.
            QHash<QString, QJsonObject> byId;
            for (const QJsonValue &value : frozen) {
                const QJsonObject question = value.toObject();
                const QString id = textOfExamReviewSummary(question, "id");
                if (byId.contains(id))
                    throw Error(QStringLiteral("Duplicate frozen native question"));
                byId.insert(id, question);
            }
            // Each recorded question must exist in the snapshot with equal text and type, but not
            // the other way round. With q1, q2 and q3 frozen, a recording of q1 and q3 passes,
            // while one that names q4 or a reworded q1 throws.
            for (const QJsonValue &value : recording.value(QStringLiteral("native_frozen_questions")).toArray()) {
                const QJsonObject recorded = value.toObject();
                const auto found = byId.constFind(textOfExamReviewSummary(recorded, "id"));
                if (found == byId.constEnd()
                    || found->value(QStringLiteral("text")) != recorded.value(QStringLiteral("text"))
                    || found->value(QStringLiteral("type")) != recorded.value(QStringLiteral("type")))
                    throw Error(QStringLiteral("Native recorded question differs from its exact frozen snapshot"));
            }
        }

        questionList = frozen;
        questionScope = QStringLiteral("frozen_set");
        // question_count is the length of the frozen array. The list in step 10 can differ from
        // it, since that step drops repeated ids and adds questions that only the analysis refers
        // to.
        snapshotSummary = QJsonObject{{QStringLiteral("id"), snapshotId},
                                      {QStringLiteral("digest"), storedDigest},
                                      {QStringLiteral("question_count"), frozen.size()}};
        copyIfPresent(snapshotSummary, QStringLiteral("mode"), snapshot, QStringLiteral("mode"));

        // Missing evidence and empty evidence both read as an empty object on the next line. The
        // presence test keeps them apart through the origin text.
        const bool captured = snapshot.contains(QStringLiteral("preparation_evidence"));
        preparationEvidence = snapshot.value(QStringLiteral("preparation_evidence")).toObject();
        preparationOrigin = captured ? QStringLiteral("frozen_operator_declarations_not_device_verification")
                                     : QStringLiteral("not_captured_in_this_historical_snapshot");
        // The frozen sections go through the same reducers as the current ones, so no raw claims,
        // issue titles or intake values leave by way of the snapshot.
        dossierAtFreeze = frozenSection(snapshot, "case_dossier", caseDossierCounts);
        coverageAtFreeze = frozenSection(snapshot, "issue_coverage", issueCoverageCounts);
        intakeAtFreeze = frozenSection(snapshot, "examinee_intake", examineeIntakeCounts);
    }

    // 8. Preparation reviews keep seven keys; other members stay whole.
    for (auto it = preparationEvidence.begin(); it != preparationEvidence.end(); ++it) {
        const QJsonObject member = it.value().toObject();
        // Only the value is replaced and no key is added or removed, so the loop's iterator stays
        // valid. A member that is not an object reads as having no contract and is left as it is.
        if (textOfExamReviewSummary(member, "contract") == QLatin1String("preparation-review-1"))
            it.value() = projection(member, {"contract", "actor", "confirmed", "decision", "time",
                                             "review_source_id", "dependency_digest"});
    }

    // 9. The selected analysis section.
    QJsonObject selected = projection(analysis, {"id", "recording_id", "source_kind", "source_digest", "engine",
                                                 "opinion_status", "coverage", "presentations", "limitations",
                                                 "provenance_verification"});
    // Without an analysis the section stays an empty object, with no digest or clock statement
    // about a recording that does not exist. The digest stands in for the recording itself, which
    // projection() did not copy.
    if (!analysis.isEmpty()) {
        selected.insert(QStringLiteral("preserved_recording_digest"), jsonDigest(recording));
        const QJsonValue sampleSource = recording.value(QStringLiteral("sample_time_source"));
        // The two false values are constants and do not depend on what the recording declares.
        // Only the time source is taken from it, and a missing or non-string one is reported as
        // declared_source_times.
        selected.insert(
            QStringLiteral("capture_clock_evidence"),
            QJsonObject{
                {QStringLiteral("sample_time_source"),
                 sampleSource.isString() ? sampleSource.toString() : QStringLiteral("declared_source_times")},
                {QStringLiteral("device_clock_verified"), false},
                {QStringLiteral("speech_detection"), false},
                {QStringLiteral("notice"),
                 attributed ? QStringLiteral("Host-admission seconds from the frozen session origin and explicit "
                                             "reviewed record windows do not verify device sampling, speech "
                                             "boundaries or synchronized media.")
                            : QStringLiteral("Host receipt times and manual boundaries do not verify device sampling "
                                             "or spoken content.")}});
        selected.insert(QStringLiteral("review_history"), listRecords(QStringLiteral("reviews"), selectedId));
        if (attributed)
            selected.insert(QStringLiteral("native_recording_attribution"), attribution);
    }

    // 10. Question entries, then the questions only the analysis refers to, and the window counts.
    SummaryQuestionRun run(*this, examId, attribution, analysis);
    // The question list must go first. Because the first listing of an id wins, starting with the
    // presentations would label questions of the set as historical.
    for (const QJsonValue &value : questionList)
        appendSummaryQuestion(run, value.toObject(), questionScope);
    QJsonObject windowCounts;
    for (const QJsonValue &value : analysis.value(QStringLiteral("presentations")).toArray()) {
        const QJsonObject presentation = value.toObject();
        const QString questionId = textOfExamReviewSummary(presentation, "question_id");
        // A listed question was loaded and proved to be this exam's a moment ago on this same read.
        if (!run.listed.contains(questionId)) {
            // Reached when the analysis presents a question outside the list. With q1 and q2
            // listed and q2 and q7 presented, q7 is loaded and added as historical, and only q1
            // counts as missing.
            const QJsonObject question = loadRecord(QStringLiteral("questions"), questionId);
            if (textOfExamReviewSummary(question, "exam_id") != examId)
                throw Error(QStringLiteral("Analysis contains a question from another exam"));
            appendSummaryQuestion(run, question, QStringLiteral("historical_not_in_selected_set"));
        }
        for (const QJsonValue &measureValue : presentation.value(QStringLiteral("measures")).toArray()) {
            const QJsonObject measure = measureValue.toObject();
            for (const QString &phase : phaseKeys) {
                QString status = textOfExamReviewSummary(measure.value(phase).toObject(), "status");
                // A phase that is absent or has no status is counted as unavailable and not
                // skipped, so gaps in the measurements stay visible and the total still matches
                // five windows per measure.
                if (status.isEmpty())
                    status = QStringLiteral("unavailable");
                countText(windowCounts, status);
            }
        }
    }

    // 11. Rehearsal progress; its verification failure becomes data.
    QJsonObject rehearsal;
    QString rehearsalFailure;
    bool rehearsalVerified = true;
    // Only guidedRehearsalState() and its projection are covered. If verification fails, the
    // message is kept as the reason and the number of saved events is still given, so that
    // existing events do not disappear from the summary.
    try {
        rehearsal = projection(guidedRehearsalState(examId), {"state", "event_count", "question_count",
                                                               "completed_questions", "all_events_complete",
                                                               "progress", "timing_source", "notice"});
    } catch (const Error &error) {
        rehearsalVerified = false;
        rehearsalFailure = QString::fromUtf8(error.what());
    }
    if (!rehearsalVerified) {
        rehearsal = QJsonObject{{QStringLiteral("state"), QStringLiteral("unverified_or_not_frozen")},
                                {QStringLiteral("reason"), rehearsalFailure},
                                {QStringLiteral("saved_event_count"), listRecords(QStringLiteral("events"), examId).size()}};
    }
    // The rehearsal state belongs to the exam, not to the attributed recording. Its per-question
    // progress is therefore dropped, and the scope text says what the remaining figures describe.
    // This applies to the fallback object too, where removing the absent key does nothing.
    if (attributed) {
        rehearsal.remove(QStringLiteral("progress"));
        rehearsal.insert(QStringLiteral("scope"),
                         QStringLiteral("current_rehearsal_aggregate_not_source_bound_native_presentations"));
    }

    // The latest examiner opinion draft and whether it speaks about the selected analysis.
    QJsonObject opinion{{QStringLiteral("status"), QStringLiteral("no_saved_opinion")},
                        {QStringLiteral("professional_ready"), false}};
    // Without the office schema the section keeps its "no_saved_opinion" default. The peer review
    // members are added only when an opinion exists.
    if (hasOfficeSchema()) {
        const QJsonArray opinions = listRecords(QStringLiteral("office_opinions"), examId);
        if (!opinions.isEmpty()) {
            // The last listed opinion is taken as the latest, but the list supplies only its id.
            // The content shown comes from the record returned by inspectOfficeHistory(), and an
            // error raised there ends the summary.
            const QString opinionId = textOfExamReviewSummary(opinions.last().toObject(), "id");
            const QJsonObject record = inspectOfficeHistory(examId, QStringLiteral("opinion"), opinionId)
                                           .value(QStringLiteral("record"))
                                           .toObject();
            opinion = projection(record, {"id", "exam_id", "version", "examiner_id", "examiner_name", "created_at",
                                          "summary", "basis", "limitations", "release_status", "identity_status"});
            opinion.insert(QStringLiteral("status"), QStringLiteral("attributed_human_draft_not_machine_conclusion"));
            opinion.insert(QStringLiteral("professional_ready"), false);
            // Taken over the full record, so it also covers members that the projection above
            // leaves out.
            opinion.insert(QStringLiteral("record_digest"), jsonDigest(record));
            setBindingOutcome(opinion, "not_asserted_exam_level_historical_opinion", "unbound", noticeUnbound);
            // The presence of the key decides between unbound and stale. A draft with a malformed
            // binding thus stays stale and is not presented as one that claimed no binding.
            if (record.contains(QStringLiteral("analysis_binding"))) {
                const QJsonObject binding = record.value(QStringLiteral("analysis_binding")).toObject();
                opinion.insert(QStringLiteral("analysis_binding_evidence"), binding);
                setBindingOutcome(opinion, "explicit_saved_analysis_binding", "stale", noticeStale);
                // A draft bound to a2 is "matched" when a2 is selected and "different" when a3 is.
                // If a2 no longer yields the same binding, the status set above remains "stale"
                // for either selection.
                try {
                    const QString boundId = textOfExamReviewSummary(binding, "analysis_id");
                    // The contract and exam are checked first, and the binding is rebuilt from the
                    // store only if both fit. The rebuilt object must equal the saved one as a
                    // whole, so a single differing member is enough to leave the draft stale.
                    const bool valid =
                        textOfExamReviewSummary(binding, "contract") == QLatin1String("office-opinion-analysis-binding-1")
                        && binding.value(QStringLiteral("exam_id")) == QJsonValue(examId)
                        && buildOpinionAnalysisBinding(*this, examId, boundId) == binding;
                    if (valid) {
                        // The test for an empty analysis is needed because two absent ids would
                        // compare as equal. With no analysis selected, a valid binding counts as
                        // different.
                        if (!analysis.isEmpty() && analysis.value(QStringLiteral("id")) == binding.value(QStringLiteral("analysis_id")))
                            setBindingOutcome(opinion, "explicit_saved_analysis_binding", "matched", noticeMatched);
                        else
                            setBindingOutcome(opinion, "explicit_saved_analysis_binding", "different",
                                              noticeDifferent);
                    }
                } catch (const Error &) {
                    // An analysis that no longer reproduces leaves the draft "stale".
                }
            }
            const QJsonObject peer = peerReviewStatus(examId);
            opinion.insert(QStringLiteral("peer_review_state"), peer.value(QStringLiteral("state")));
            copyIfPresent(opinion, QStringLiteral("peer_review_current"), peer, QStringLiteral("review_current"));
        }
    }

    // 12. The dossier as it is now, last.
    const QJsonObject dossierCurrent = caseDossierCounts(caseDossierProjection(caseId, personId, false));

    // 13. Assembly.
    QJsonObject examSetup;
    // A recorded but empty setup is passed on as an empty object. Only an exam without the key
    // gets the marker.
    if (exam.contains(QStringLiteral("setup")))
        examSetup = exam.value(QStringLiteral("setup")).toObject();
    else
        examSetup = marker("not_recorded_legacy_exam");

    // The contract, status, professional_ready and opinion_status at the top level are fixed texts
    // and values, so no opinion, approval or rehearsal result can raise them. Exam, person and
    // case are cut down to the named keys, so a field added to those records later stays out until
    // it is listed here.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("exam-review-summary-1")},
        {QStringLiteral("status"), QStringLiteral("development_draft_not_professional_report")},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("opinion_status"), QStringLiteral("not_assessable")},
        {QStringLiteral("examiner_opinion_draft"), opinion},
        {QStringLiteral("exam"), projection(exam, {"id", "title", "state", "revision", "case_id", "person_id"})},
        {QStringLiteral("exam_setup"), examSetup},
        {QStringLiteral("person"), projection(person, {"id", "name", "language"})},
        {QStringLiteral("case"), projection(caseRecord, {"id", "title"})},
        {QStringLiteral("snapshot"), snapshotSummary},
        {QStringLiteral("questions"), run.questions},
        {QStringLiteral("selected_analysis"), selected},
        {QStringLiteral("analysis_history"), analysisHistory},
        {QStringLiteral("phase_window_status_counts"), windowCounts},
        {QStringLiteral("case_dossier_current"), dossierCurrent},
        {QStringLiteral("case_dossier_at_freeze"), dossierAtFreeze},
        {QStringLiteral("issue_coverage_current"), coverageCurrent},
        {QStringLiteral("issue_coverage_at_freeze"), coverageAtFreeze},
        {QStringLiteral("examinee_intake_current"), intakeCurrent},
        {QStringLiteral("examinee_intake_at_freeze"), intakeAtFreeze},
        {QStringLiteral("questions_missing_from_selected_analysis"), run.missing},
        {QStringLiteral("rehearsal"), rehearsal},
        {QStringLiteral("preparation_evidence"), preparationEvidence},
        {QStringLiteral("preparation_evidence_origin"), preparationOrigin},
        {QStringLiteral("limitations"), QString::fromUtf8(limitationsText)},
    };
}

}
