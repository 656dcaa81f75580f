/*
 * Loads, saves, completes, locks and unlocks the pretest review of a question set, and changes
 * question wording while that review is open. Save, complete and lock all pass through
 * savePretestReviewWhole into storePretestReview, with a PretestStep telling them apart; unlocking
 * writes the set's review on its own path. Before writing, the caller's copy is compared with the
 * stored row by id and row_state, and after writing the row is read back. Callers must therefore
 * keep the returned review and pass it to the next save, or that save is refused as stale.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/service/PretestLockTime.h"

#include <QDateTime>

namespace {

// Local time to the second, used for the reviewed and unlocked stamps. The lock time comes from
// PretestLockTime instead, in UTC, so the two kinds of stamp must not be compared directly.
QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

WorkflowResult refused(const char *message)
{
    return WorkflowResult::failure(QString::fromLatin1(message));
}

// Returns the first review for the question, or null if there is none. The pointer refers into the
// given vector and is valid while that vector is left unmodified.
const QuestionPretestReviewRecord *reviewOf(const QVector<QuestionPretestReviewRecord> &reviews,
                                            int questionId)
{
    for (const QuestionPretestReviewRecord &review : reviews) {
        if (review.question_id == questionId)
            return &review;
    }
    return nullptr;
}

const char kStale[] = "Pretest review changed or is unavailable. Reload before saving.";
const char kLockedWording[] =
    "Pretest review is locked. Unlock it before changing the question set's wording or state.";

// The stored row, read inside the save's transaction. A record read before that row last changed
// (or before it was first stored) is refused: its lock fields and notes may be out of date.
WorkflowResult readStoredBasis(QuestionSetPretestReviewRepository &repository,
                               const QuestionSetPretestReviewRecord &review,
                               QuestionSetPretestReviewRecord &stored)
{
    QString error;
    if (!repository.getByQuestionSet(review.question_set_id, stored, error))
        return WorkflowResult::failure(error);
    // A set without a stored review shows an id of zero or less. If two users load such a set and
    // the first save creates row 7, the second user still holds the old id, which differs from 7,
    // and is refused instead of overwriting the first.
    if (stored.question_set_review_id != review.question_set_review_id
        || stored.row_state != review.row_state)
        return refused(kStale);
    return WorkflowResult::success();
}

// Only lock and unlock change these; every other save keeps what is stored.
void keepStoredLock(QuestionSetPretestReviewRecord &review,
                    const QuestionSetPretestReviewRecord &stored)
{
    // Whatever the caller put in the lock fields is discarded, so an ordinary save cannot lock or
    // unlock a review by carrying altered values. The notes and the other fields stay as the
    // caller set them.
    review.is_locked = stored.is_locked;
    review.locked_by = stored.locked_by;
    review.locked_at = stored.locked_at;
    review.lock_reason = stored.lock_reason;
    review.unlocked_by = stored.unlocked_by;
    review.unlocked_at = stored.unlocked_at;
    review.unlock_reason = stored.unlock_reason;
}

// Hands the caller the row as stored, with the state the next save is checked against.
WorkflowResult rereadStored(QuestionSetPretestReviewRepository &repository,
                            QuestionSetPretestReviewRecord &review)
{
    // Read into a local first, so a failed read leaves the caller's review as it was.
    QuestionSetPretestReviewRecord stored;
    QString error;
    if (!repository.getByQuestionSet(review.question_set_id, stored, error))
        return WorkflowResult::failure(error);
    review = stored;
    return WorkflowResult::success();
}

// An empty or unknown status is not unsettled by this test. Completing and locking therefore also
// call validateQuestionPretestReview, which refuses such a status.
bool isUnsettled(const QString &status)
{
    const QString lowered = WorkflowService::lowerCasedText(status);
    return lowered == QLatin1String("pending") || lowered == QLatin1String("not_understood");
}

}

// Everything is gathered in locals and handed over at the end, so a failed read leaves all three
// outputs alone.
WorkflowResult WorkflowService::loadPretestReview(int questionSetId,
                                                  QVector<QuestionRecord> &questions,
                                                  QuestionSetPretestReviewRecord &review,
                                                  QVector<QuestionPretestReviewRecord> &questionReviews)
{
    QVector<QuestionRecord> listed;
    QuestionSetPretestReviewRecord setReview;
    QVector<QuestionPretestReviewRecord> reviews;
    QString error;
    if (!m_questions.listBySet(questionSetId, listed, error)
        || !m_questionSetPretestReviews.getByQuestionSet(questionSetId, setReview, error)
        || !m_questionPretestReviews.listByQuestionSet(questionSetId, reviews, error))
        return WorkflowResult::failure(error);
    // A read that succeeds with no positive id means the set has no stored review yet. The caller
    // then gets a blank "pending" record tied to the set; nothing is written until a save.
    if (setReview.question_set_review_id <= 0) {
        setReview = QuestionSetPretestReviewRecord();
        setReview.question_set_id = questionSetId;
        setReview.review_status = QStringLiteral("pending");
    }
    completeQuestionReviews(questionSetId, listed, reviews);
    questions = listed;
    review = setReview;
    questionReviews = reviews;
    return WorkflowResult::success();
}

// Makes sure each listed question has a review entry. Missing ones are appended after the existing
// reviews in question order, so with questions 1, 2, 3 and a review for 2 the result is 2, 1, 3.
// Callers should look reviews up by question id, not by position.
void WorkflowService::completeQuestionReviews(int questionSetId, const QVector<QuestionRecord> &questions,
                                              QVector<QuestionPretestReviewRecord> &reviews)
{
    for (const QuestionRecord &question : questions) {
        bool found = false;
        for (QuestionPretestReviewRecord &r : reviews) {
            if (r.question_id != question.question_id)
                continue;
            // Filled in just when empty, so an original text that was recorded earlier survives a
            // later rewording of the question.
            if (r.original_question_text.isEmpty())
                r.original_question_text = question.question_text;
            found = true;
            break;
        }
        if (!found) {
            QuestionPretestReviewRecord placeholder;
            placeholder.question_set_id = questionSetId;
            placeholder.question_id = question.question_id;
            // "pending" is a valid status for saving, but it counts as unsettled, so this
            // placeholder holds up locking until someone reviews the question.
            placeholder.review_status = QStringLiteral("pending");
            placeholder.original_question_text = question.question_text;
            reviews.append(placeholder);
        }
    }
}

// Checks one review without touching storage. Status is compared without regard to case, and some
// statuses demand their own note: "clarified" needs paraphrase notes, "not_understood" needs
// clarification notes. A wording change needs its note whatever the status is.
WorkflowResult WorkflowService::validateQuestionPretestReview(
    const QuestionPretestReviewRecord &review)
{
    if (review.question_id <= 0)
        return refused("Pretest review requires a valid question.");
    if (review.review_status.isEmpty())
        return refused("Pretest review status is required.");
    const QString status = lowerCasedText(review.review_status);
    if (status != QLatin1String("pending") && status != QLatin1String("understood")
        && status != QLatin1String("not_understood") && status != QLatin1String("clarified"))
        return refused("Pretest review status is invalid.");
    if (status == QLatin1String("clarified") && review.paraphrase_notes.isEmpty())
        return refused("Clarified questions require paraphrase notes.");
    if (status == QLatin1String("not_understood") && review.clarification_notes.isEmpty())
        return refused("Questions marked not understood require clarification notes.");
    if (review.wording_changed_flag && review.wording_change_note.isEmpty())
        return refused("Wording changes require a wording change note.");
    return WorkflowResult::success();
}

// Must run inside saveWhole: question reviews are written one after another, and a later invalid
// one returns a failure that relies on the transaction to undo the earlier writes. The caller's
// records are modified along the way, which is why completing and locking pass copies.
WorkflowResult WorkflowService::storePretestReview(
    QuestionSetPretestReviewRecord &review, QVector<QuestionPretestReviewRecord> &questionReviews,
    PretestStep step)
{
    QuestionSetPretestReviewRecord stored;
    const WorkflowResult basis = readStoredBasis(m_questionSetPretestReviews, review, stored);
    if (!basis.ok)
        return basis;
    const bool wasLocked = stored.is_locked;
    // A lock brings its own lock fields and takes just the history of the last unlock from
    // storage. The other steps take all the lock fields from storage, so review.is_locked equals
    // wasLocked after this branch.
    if (step == PretestStep::Lock) {
        review.unlocked_by = stored.unlocked_by;
        review.unlocked_at = stored.unlocked_at;
        review.unlock_reason = stored.unlock_reason;
    } else {
        keepStoredLock(review, stored);
    }
    if (review.review_status.isEmpty())
        review.review_status = QStringLiteral("in_progress");
    // One name and one time for the whole save, so the set's review and its question reviews carry
    // identical stamps.
    const QString actor = actorDisplayName();
    const QString stamp = now();
    review.reviewed_by = actor;
    review.reviewed_at = stamp;
    QString error;
    for (QuestionPretestReviewRecord &questionReview : questionReviews) {
        const WorkflowResult valid = validateQuestionPretestReview(questionReview);
        if (!valid.ok)
            return valid;
        // The set id is imposed from the set's review, so the question reviews are stored under
        // the same set whatever id they arrived with.
        questionReview.question_set_id = review.question_set_id;
        questionReview.reviewed_by = actor;
        questionReview.reviewed_at = stamp;
        if (!m_questionPretestReviews.save(questionReview, error))
            return WorkflowResult::failure(error);
    }
    // The step decides the status, not the caller. On an unlocked review, Save gives "in_progress"
    // and Complete gives "completed", so saving a completed review again reopens it. A plain save
    // on a locked review keeps the stored status, for example "locked".
    if (step == PretestStep::Lock)
        review.review_status = QStringLiteral("locked");
    else if (!review.is_locked)
        review.review_status = step == PretestStep::Complete ? QStringLiteral("completed")
                                                             : QStringLiteral("in_progress");
    else if (step == PretestStep::Save && wasLocked)
        review.review_status = stored.review_status;
    if (!m_questionSetPretestReviews.save(review, error))
        return WorkflowResult::failure(error);
    // Uses the review's own id when it is positive and falls back to the question set's id
    // otherwise: a review id of 0 with set 12 is audited under 12.
    const int auditId =
        review.question_set_review_id > 0 ? review.question_set_review_id : review.question_set_id;
    if (!writeAudit(QStringLiteral("question_set_pretest_reviews_v2"), auditId,
                    QStringLiteral("save_review"), QString(), review.review_status,
                    QStringLiteral("Pretest review state saved."), &error))
        return WorkflowResult::failure(error);
    // Needed for the next save: it gives the caller the current id and row_state, which
    // readStoredBasis will compare.
    return rereadStored(m_questionSetPretestReviews, review);
}

// Shared path for save, complete and lock: the review is stored in one transaction, then a
// checkpoint is written. Conditions particular to completing or locking must be checked by the
// caller beforehand.
WorkflowResult WorkflowService::savePretestReviewWhole(
    QuestionSetPretestReviewRecord &review, QVector<QuestionPretestReviewRecord> &questionReviews,
    PretestStep step)
{
    if (review.question_set_id <= 0)
        return refused("Pretest review requires a selected question set.");
    const WorkflowResult stored = saveWhole([&]() {
        return storePretestReview(review, questionReviews, step);
    }, review, questionReviews);
    if (!stored.ok)
        return stored;
    // The set is read just to find the incident for the checkpoint. If that read fails the
    // checkpoint is skipped and success is still returned, because the review is already stored.
    QuestionSetRecord set;
    QString ignored;
    if (m_questionSets.get(review.question_set_id, set, ignored)) {
        WorkflowAutosaveRecord checkpoint;
        checkpoint.incident_id = set.incident_id;
        checkpoint.entity_name = QStringLiteral("pretest_review");
        checkpoint.entity_id = review.question_set_id;
        checkpoint.autosave_text = QStringLiteral("Pretest review checkpoint saved.");
        saveCheckpoint(checkpoint);
    }
    return WorkflowResult::success(QStringLiteral("Pretest review saved."));
}

WorkflowResult WorkflowService::savePretestReview(
    QuestionSetPretestReviewRecord &review, QVector<QuestionPretestReviewRecord> &questionReviews)
{
    return savePretestReviewWhole(review, questionReviews, PretestStep::Save);
}

// Judges the questions passed in, looking each one up among the reviews, so a question without a
// review is noticed.
WorkflowResult WorkflowService::completePretestReview(
    QuestionSetPretestReviewRecord &review, const QVector<QuestionRecord> &questions,
    QVector<QuestionPretestReviewRecord> &questionReviews)
{
    if (review.question_set_id <= 0)
        return refused("Pretest review requires a selected question set.");
    for (const QuestionRecord &question : questions) {
        // Unscored or inactive questions do not hold up completion. Their reviews may still be
        // "pending", which passes validation when all the reviews are saved.
        if (!question.is_scored || !question.is_active)
            continue;
        const QuestionPretestReviewRecord *r = reviewOf(questionReviews, question.question_id);
        if (!r)
            return refused("All active scored questions must be reviewed before completing "
                           "pretest review.");
        if (isUnsettled(r->review_status))
            return refused("All active scored questions must be understood or clarified before "
                           "completing pretest review.");
        const WorkflowResult valid = validateQuestionPretestReview(*r);
        if (!valid.ok)
            return valid;
    }
    // Worked on copies: a refused save hands back the review as it came.
    QuestionSetPretestReviewRecord candidate = review;
    QVector<QuestionPretestReviewRecord> reviews = questionReviews;
    candidate.review_status = QStringLiteral("completed");
    const WorkflowResult saved = savePretestReviewWhole(candidate, reviews, PretestStep::Complete);
    if (saved.ok) {
        review = candidate;
        questionReviews = reviews;
    }
    return saved;
}

// Stricter than completing: each review in the list must be settled, whether or not its question
// is scored or active. The placeholders from loadPretestReview are "pending", so questions nobody
// has reviewed block the lock as long as they are in the list.
WorkflowResult WorkflowService::lockPretestReview(QuestionSetPretestReviewRecord &review,
                                                  QVector<QuestionPretestReviewRecord> &questionReviews,
                                                  const QString &lockReason)
{
    if (trimmedText(lockReason).isEmpty())
        return refused("Lock reason is required.");
    for (const QuestionPretestReviewRecord &r : qAsConst(questionReviews)) {
        if (isUnsettled(r.review_status))
            return refused("All questions must be understood or clarified before locking "
                           "pretest review.");
        const WorkflowResult valid = validateQuestionPretestReview(r);
        if (!valid.ok)
            return valid;
    }
    QuestionSetPretestReviewRecord candidate = review;
    QVector<QuestionPretestReviewRecord> reviews = questionReviews;
    candidate.review_status = QStringLiteral("locked");
    // The lock fields set here reach storage because PretestStep::Lock tells storePretestReview
    // not to replace them with the stored ones.
    candidate.is_locked = true;
    // Kept in UTC, as the questions' updated_at it is compared with.
    candidate.locked_at = PretestLockTime::stored(PretestLockTime::now());
    candidate.locked_by = actorDisplayName();
    candidate.lock_reason = lockReason;
    const WorkflowResult saved = savePretestReviewWhole(candidate, reviews, PretestStep::Lock);
    if (saved.ok) {
        review = candidate;
        questionReviews = reviews;
    }
    return saved;
}

// Limited to the three roles listed, checked before anything else. Question reviews are not
// touched; the set's review alone changes, together with the override that explains it.
WorkflowResult WorkflowService::unlockPretestReview(QuestionSetPretestReviewRecord &review,
                                                    const QString &unlockReason)
{
    const WorkflowResult allowed = authorizeCurrentUser(
        QStringLiteral("pretest unlock"),
        {QStringLiteral("reviewer"), QStringLiteral("supervisor"), QStringLiteral("admin")});
    if (!allowed.ok)
        return allowed;
    if (review.question_set_id <= 0)
        return refused("Pretest review requires a selected question set.");
    if (unlockReason.isEmpty())
        return refused("Unlock reason is required.");

    // The lambda works on this copy, so the caller's review stays unchanged if the unlock is
    // refused or fails.
    QuestionSetPretestReviewRecord candidate = review;
    const QString actor = actorDisplayName();

    // The unlock stands only with its recorded override.
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QuestionSetPretestReviewRecord stored;
        const WorkflowResult basis = readStoredBasis(m_questionSetPretestReviews, candidate, stored);
        if (!basis.ok)
            return basis;
        // Start from the stored lock fields, then change those that unlocking affects. The order
        // matters, since this call would otherwise set is_locked back to true. locked_by and
        // lock_reason keep telling who locked the review and why.
        keepStoredLock(candidate, stored);
        candidate.is_locked = false;
        candidate.review_status = QStringLiteral("in_progress");
        candidate.locked_at.clear();
        candidate.unlocked_by = actor;
        candidate.unlocked_at = now();
        candidate.unlock_reason = unlockReason;
        // Appends rather than replaces, with a line break just when there are earlier notes. Notes
        // "Checked" and reason "Typo" become "Checked", then "Unlock reason: Typo" on the next
        // line.
        if (!candidate.notes.isEmpty())
            candidate.notes += QLatin1Char('\n');
        candidate.notes += QStringLiteral("Unlock reason: ") + unlockReason;
        QString error;
        if (!m_questionSetPretestReviews.save(candidate, error))
            return WorkflowResult::failure(error);
        QuestionSetRecord set;
        if (m_questionSets.get(candidate.question_set_id, set, error) && set.incident_id > 0) {
            WorkflowOverrideRecord override;
            override.incident_id = set.incident_id;
            override.entity_name = QStringLiteral("question_set_pretest_reviews_v2");
            // The override points at the review's own id when there is one, otherwise at the
            // question set, the same choice as for the audit row in storePretestReview.
            override.entity_id = candidate.question_set_review_id >= 1
                ? candidate.question_set_review_id
                : candidate.question_set_id;
            override.override_type = QStringLiteral("pretest_unlock");
            override.override_reason = unlockReason;
            override.performed_by = actor;
            override.notes = QStringLiteral("Reviewed material was unlocked.");
            const WorkflowResult recorded = recordWorkflowOverride(override);
            if (!recorded.ok)
                return recorded;
        }
        return rereadStored(m_questionSetPretestReviews, candidate);
    }, candidate);
    if (!saved.ok)
        return saved;
    review = candidate;
    // Warnings raised by the authorization are passed on, so the caller sees them even though the
    // unlock succeeded.
    return WorkflowResult::success(QStringLiteral("Pretest review unlocked."), allowed.warnings);
}

// Does the wording change without opening a transaction, so that it can be used alone or together
// with a review save. Callers wrap it in saveWhole.
WorkflowResult WorkflowService::storeQuestionFinalWording(const QuestionRecord &question)
{
    QuestionRecord stored;
    QString error;
    if (!m_questions.get(question.question_id, stored, error))
        return WorkflowResult::failure(error);
    // The set is taken from the stored question, not from the caller's record, so a wrong set id
    // there cannot steer the lock check to another review.
    QuestionSetPretestReviewRecord review;
    if (!m_questionSetPretestReviews.getByQuestionSet(stored.question_set_id, review, error))
        return WorkflowResult::failure(error);
    // Tested before the stale check, so a user with an outdated question in a locked set is told
    // about the lock first.
    if (review.is_locked)
        return refused(kLockedWording);
    if (stored.row_state != question.row_state)
        return WorkflowResult::failure(QString::fromLatin1(StaleSaveText::question));
    // The question stays in its set and at its place; only its wording is this save's.
    QuestionRecord updated = stored;
    updated.question_text = question.question_text;
    if (!m_questions.update(updated, error))
        return WorkflowResult::failure(error);
    // Old and new wording both go into the audit row, so the previous text can still be found
    // after the update.
    if (!writeAudit(QStringLiteral("questions_v2"), question.question_id,
                    QStringLiteral("update_final_wording"), stored.question_text, updated.question_text,
                    QStringLiteral("Question final wording updated during pretest review."), &error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

// Changes the wording without saving a review alongside it. The lock still applies, but the
// review's status and stamps are left alone.
WorkflowResult WorkflowService::updateQuestionFinalWording(const QuestionRecord &question)
{
    const WorkflowResult saved = saveWhole([&]() { return storeQuestionFinalWording(question); });
    if (!saved.ok)
        return saved;
    return WorkflowResult::success(QStringLiteral("Question wording updated."));
}

// Saves a new wording together with the review that goes with it. The question is const, so its
// row_state is not refreshed here; reload it before editing it again.
WorkflowResult WorkflowService::saveQuestionFinalWording(
    const QuestionRecord &question, QuestionSetPretestReviewRecord &review,
    QVector<QuestionPretestReviewRecord> &questionReviews)
{
    if (review.question_set_id <= 0)
        return refused("Pretest review requires a selected question set.");
    // One transaction, the review's check before anything is written: a stale review leaves
    // the question as it was.
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QuestionSetPretestReviewRecord stored;
        WorkflowResult step = readStoredBasis(m_questionSetPretestReviews, review, stored);
        if (!step.ok)
            return step;
        // Refuses a locked review, so the review save below runs on an unlocked one.
        step = storeQuestionFinalWording(question);
        if (!step.ok)
            return step;
        // Saved as a plain Save, so a review that was "completed" returns to "in_progress" once a
        // question's wording is changed this way.
        return storePretestReview(review, questionReviews, PretestStep::Save);
    }, review, questionReviews);
    if (!saved.ok)
        return saved;
    return WorkflowResult::success(QStringLiteral("Question wording updated."));
}
