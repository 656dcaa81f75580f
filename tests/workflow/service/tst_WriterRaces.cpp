/*
 * Pits a save made from an out-of-date copy of a record against a newer change in the same
 * database, and checks that the save is refused with its exact message and stores nothing. Named
 * writers supply load, change and save closures, and one shared routine drives them: A loads, B
 * changes, time stamps are put back where the race asks for it, then A saves. The executable is
 * also its own second process: with WRITER_RACES_HELPER set, main performs a change instead of
 * running tests and answers through exit code and standard output. Further tests cover locks,
 * simultaneous first saves and a killed process.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "app/SqliteConnection.h"
#include "app/SqliteSingleAttempt.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <tuple>

#include <sqlite3.h>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

// Two copies of the program on one office database: the first holds a copy read before the
// second changed the record, and saves from it. The second's change is made by another service
// object or by another process; where the record's own row would read the same after it (a
// change within the clock's second), the test puts the row's time stamps back as the first
// copy read them, so that nothing but the changed rows tells the copies apart.
namespace {

// Both texts are compared as whole strings with what the service answers, so a rewording there has
// to be repeated here. They are spelled out in this place, while many other refusals come from
// StaleSaveText.
const char kPretestStale[] = "Pretest review changed or is unavailable. Reload before saving.";
const char kFindingStale[] = "Finding changed or is unavailable. Reload before saving.";

// ---- The second copy's changes, shared by the in-process rows and the helper process.

// Marks question `questionId` of the set "clarified" with a note, from a fresh load.
WorkflowResult clarifyQuestion(WorkflowService &service, int setId, int questionId)
{
    // Load and save sit in the same call, so this change works from the newest state. It must not
    // be handed a copy from outside, or B itself could be the one refused.
    QVector<QuestionRecord> questions;
    QuestionSetPretestReviewRecord review;
    QVector<QuestionPretestReviewRecord> reviews;
    // A failed load is returned as it is. Going on would save three empty containers and hide the
    // reason.
    const WorkflowResult loaded = service.loadPretestReview(setId, questions, review, reviews);
    if (!loaded.ok)
        return loaded;
    // The row is edited in place and the whole vector goes back to the save, so the other
    // questions' reviews are stored as just read. An id that matches no review changes nothing
    // here, and the save still runs.
    for (QuestionPretestReviewRecord &r : reviews) {
        if (r.question_id == questionId) {
            // The status and the note are asserted together, word for word, in
            // pretestQuestionChangedWithinTheSecond. Changing either text breaks that comparison.
            r.review_status = QStringLiteral("clarified");
            r.paraphrase_notes = QStringLiteral("Examinee restated it as the night of 3 May.");
        }
    }
    return service.savePretestReview(review, reviews);
}

// Confirms step `stepId`, from a fresh load of the plan.
WorkflowResult confirmStep(WorkflowService &service, int planId, int stepId)
{
    // The load fills three objects, but the confirmation uses just plan.row_state. The steps and
    // confirmations are there because loadExamPlan has to put them somewhere.
    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
    QVector<StepConfirmationRecord> confirmations;
    const WorkflowResult loaded = service.loadExamPlan(planId, plan, steps, confirmations);
    if (!loaded.ok)
        return loaded;
    // With true the step is confirmed; the callers that override a step pass false and a reason in
    // the next argument. The row_state read a moment ago ties the decision to the plan as it
    // stands now, so B's change is accepted.
    return service.confirmPlanStep(planId, stepId, true, QString(), QString(), plan.row_state);
}

// Finalizes a finding on an exam the loaded form shows without one.
WorkflowResult finalizeFinding(WorkflowService &service, int examId)
{
    // On an exam without a finding the load succeeds and leaves finding_id at 0, so the save below
    // creates the exam's first finding. On an exam that has one, the same steps work from the
    // stored record.
    FindingRecord finding;
    const WorkflowResult loaded = service.getLatestFinding(examId, finding);
    if (!loaded.ok)
        return loaded;
    // firstFindingRaced looks for this result code afterwards to prove that B's finding is still
    // the latest, so it has to differ from the "inconclusive" that A tries to save.
    finding.final_result = QStringLiteral("no_significant_response_pattern");
    finding.confidence_level = QStringLiteral("high");
    // The tests tell a finalized finding from a draft by whether finalized_at is filled. A draft
    // is made by clearing it.
    finding.finalized_at = QStringLiteral("2026-05-04 10:00:00");
    return service.saveFinding(finding);
}

// The first settings save, from a fresh load, naming the examiner.
WorkflowResult firstSettings(WorkflowService &service)
{
    // Despite the name, this also works when a settings row exists: it loads what is there,
    // changes the examiner name and saves. The races without a settings row delete it beforehand.
    WorkflowAppSettings settings;
    const WorkflowResult loaded = service.loadAppSettings(settings);
    if (!loaded.ok)
        return loaded;
    // firstSettingsRaced expects this very name in the stored row, both after B's save and after
    // A's later accepted one.
    settings.examiner_display_name = QStringLiteral("Bea Examiner");
    return service.saveAppSettings(settings);
}


// ---- Every writer that saves from a copy, as two copies of the program use it.

// The id of the first row of `table` by `idColumn`.
int firstId(const QString &path, const char *table, const char *idColumn)
{
    // Table and column names cannot be bound as SQL parameters, so they are put into the text; the
    // callers here pass literals. MIN over an empty table is NULL, which toInt turns into 0, an id
    // no caller expects to find.
    return scalar(path, QStringLiteral("SELECT MIN(%1) FROM %2").arg(QLatin1String(idColumn), QLatin1String(table)))
        .toInt();
}

// Looks the incident up by its lowest id at the moment of the call, so a closure needs nothing but
// the database path. A and B call it separately and get independent snapshots.
IncidentWorkspaceSnapshot workspaceOf(WorkflowService &service, const QString &path)
{
    IncidentWorkspaceSnapshot s;
    service.loadIncidentWorkspace(firstId(path, "incidents", "incident_id"), s);
    return s;
}

// One writer: A reads a copy (`load`), B changes the record from a fresh read of its own
// (`change`), A saves its own edit from the older copy (`save`) and must hear `refusal`.
struct Writer
{
    // The default account is the reviewer. Writers for administration entries, settings and users
    // replace both fields, because the routine signs A and B in with whatever stands here before a
    // closure runs.
    QString login = QStringLiteral("rev");
    QString password = QStringLiteral("pw 1");
    // The tables whose rows the save rewrites or decides from; the same-second race puts their
    // time stamps back as A read them.
    QStringList tables;
    // load and save of one writer capture the same shared object: load fills it, save edits it and
    // hands it to the service. load therefore has to run first, and a copied Writer still works on
    // that same object.
    std::function<void(WorkflowService &)> load;
    // Works from its own fresh read or from direct SQL and does not touch A's held copy. It can
    // also run in another process, which builds its own Writer from the name, so it must not rely
    // on load having run in the same process.
    std::function<WorkflowResult(WorkflowService &)> change;
    // The lock test calls this twice on the same held copy, so it has to give a valid save again
    // after a first attempt has failed.
    std::function<WorkflowResult(WorkflowService &)> save;
    // Compared with the whole message, not searched for within it.
    QString refusal;
    // A workspace save rewrites the incident row too: when its time stamp moved, the incident's
    // refusal is the older copy's as well.
    bool incidentRewritten = false;
    // Tables whose stamps the same-second race leaves alone: rows that a revision number, not
    // a clock, tells apart, and that the database keeps from being rewritten.
    QStringList fixedStamps;
    // SQL that changes only a row hanging off the record (empty: the writer has none).
    QString childChange;
    // SQL that leaves the writer with no record, so that A's copy holds none (empty: every save
    // of this writer makes a new record, or the writer cannot start from none).
    QString noRecord;
};

// What a copy of a question set, or of a set's pretest review, holds between its load and its save.
struct QuestionSetCopyWriterRaces
{
    // The set and its questions come from one load and are saved together, so they have to stay a
    // matching pair. The deletion passes on the set alone and the wording change a single
    // question.
    QuestionSetRecord set;
    QVector<QuestionRecord> questions;
};

// The questions are kept because loadPretestReview fills them along with the rest. The writers
// pass on the review and, where the call takes them, the question reviews.
struct PretestCopyWriterRaces
{
    QVector<QuestionRecord> questions;
    QuestionSetPretestReviewRecord review;
    QVector<QuestionPretestReviewRecord> reviews;
};

// std::function needs closures that can be copied, so the held object is shared: every copy of
// load and save then points to the same record, and it outlives the call to writer() that made it.
template <typename Held>
std::shared_ptr<Held> held()
{
    return std::make_shared<Held>();
}

// Turns the error text of a direct SQL statement into a failed WorkflowResult, so that a change
// made by SQL reports to the caller in the same form as one made through the service.
WorkflowResult refusedBy(const QString &message)
{
    return WorkflowResult::failure(message);
}

// A workspace writer: `field(snapshot, other)` is the text B (other false) or A edits.
Writer workspaceWriter(const QString &path, const QString &refusal, const QString &table,
                       const std::function<QString &(IncidentWorkspaceSnapshot &, bool)> &field)
{
    // A's snapshot, captured by load and save. The change closure leaves it alone and reads a
    // snapshot of its own, otherwise A would be holding B's edit and there would be no older copy.
    auto mine = held<IncidentWorkspaceSnapshot>();
    Writer w;
    // The workspace save rewrites the incident and every person, fact and issue.
    w.tables = QStringList{QStringLiteral("incidents"), QStringLiteral("case_persons"),
                           QStringLiteral("incident_facts"), QStringLiteral("incident_issues")};
    // Stores the snapshot exactly as read; A's edit is put in at save time. What A holds during
    // B's change is therefore the plain state from before it.
    w.load = [mine, path](WorkflowService &s) { *mine = workspaceOf(s, path); };
    w.change = [path, field](WorkflowService &s) {
        IncidentWorkspaceSnapshot theirs = workspaceOf(s, path);
        // The flag picks the text to edit: false for B, true for A. The incident, person, fact and
        // issue writers give two different fields, so the refusal is shown to come from the record
        // having changed and not from both editing the same text.
        field(theirs, false) = QStringLiteral("Saved by the second copy");
        return s.saveIncidentWorkspace(theirs, {}, {}, {});
    };
    // The edit is repeated on each call with the same words, so a second call after a failed one
    // sends the same snapshot content again.
    w.save = [mine, field](WorkflowService &s) {
        field(*mine, true) = QStringLiteral("Saved from the older copy");
        return s.saveIncidentWorkspace(*mine, {}, {}, {});
    };
    w.refusal = refusal;
    // A save of this kind reaches the incident as well as the named table. For "case_persons" this
    // is true and the incident's refusal is accepted in the older-copy races; for "incidents" it
    // is false, since that refusal is then the expected one anyway.
    w.incidentRewritten = table != QLatin1String("incidents");
    return w;
}

// An administration entry `table` already stored by A, held by A as the copy its last save
// handed back; B's change is another administrator's program writing `changeSql`.
template <typename Record>
Writer adminWriter(Record record, WorkflowResult (WorkflowService::*saveEntry)(Record &), const QString &table,
                   const QString &changeSql)
{
    // The record is moved to the heap so that load and save can share it. saveEntry takes a
    // non-const reference, so the first save can write the stored entry's state back into this
    // object.
    auto copy = std::make_shared<Record>(std::move(record));
    Writer w;
    w.login = QStringLiteral("adm");
    w.password = QStringLiteral("pw 2");
    w.tables = QStringList{table};
    // Loading here means storing: A saves a new entry and keeps the object that save filled in.
    // This write has to happen before B's SQL, which looks for the stored entry by name or code.
    w.load = [copy, saveEntry](WorkflowService &s) {
        const WorkflowResult r = (s.*saveEntry)(*copy);
        // load returns nothing, so a failed first save can only be reported as a warning in the
        // test log.
        if (!r.ok)
            qWarning("entry: %s", qPrintable(r.message));
    };
    // B's service is used for its database path alone. The row is changed by plain SQL, which does
    // not touch a time stamp unless the statement or the database does, and an empty string from
    // exec means that it worked.
    w.change = [table, changeSql](WorkflowService &s) {
        const QString failed = exec(s.databasePath(), changeSql);
        return failed.isEmpty() ? WorkflowResult::success() : refusedBy(failed);
    };
    // Saves the held entry once more without an edit. Its content was accepted when load stored
    // it, so the refusal in a race can be put down to B's change.
    w.save = [copy, saveEntry](WorkflowService &s) { return (s.*saveEntry)(*copy); };
    w.refusal = QString::fromLatin1(StaleSaveText::adminEntry);
    return w;
}

// The login name is compared exactly, including case. When no user has it, a default-constructed
// record comes back instead of an error.
WorkflowUserRecord listedUser(WorkflowService &service, const char *login)
{
    QVector<WorkflowUserRecord> users;
    service.listWorkflowUsers(users);
    // qAsConst keeps the range-for from calling the non-const begin(), which could make the shared
    // vector detach and copy itself.
    for (const WorkflowUserRecord &u : qAsConst(users))
        if (u.login_name == QLatin1String(login))
            return u;
    return WorkflowUserRecord();
}

// Builds the Writer for a name from kWriters. An unknown name does not fail: it falls through to
// the user writer at the end. Besides the running tests, writerRows calls this with an empty path
// just to see which SQL fields are filled, so building a Writer must not depend on a usable
// database; work that does belongs in the closures.
Writer writer(const QString &name, const QString &path)
{
    // Read while the Writer is being built and captured by value, so for a run the database has to
    // be seeded already. The id stays valid for the closures because no race adds a question set.
    const int setId = firstId(path, "question_sets_v2", "question_set_id");
    if (name == QLatin1String("incident"))
        return workspaceWriter(path, StaleSaveText::incident, "incidents",
                               [](IncidentWorkspaceSnapshot &s, bool other) -> QString & {
                                   // A edits the title, B the allegation summary; both belong to
                                   // the one incident row.
                                   return other ? s.incident.incident_title : s.incident.allegation_summary;
                               });
    // B's edit goes to the first person's phone and A's to the same person's email, two fields of
    // one row.
    if (name == QLatin1String("case person")) {
        Writer w = workspaceWriter(path, StaleSaveText::casePerson, "case_persons",
                                   [](IncidentWorkspaceSnapshot &s, bool other) -> QString & {
                                       return other ? s.casePersons.first().email : s.casePersons.first().phone;
                                   });
        // Changes the row with the largest id, while A edits the first person in its list, so the
        // two can be different rows. The save rewrites every person, hence it must notice a change
        // in one that A did not edit.
        w.childChange = QStringLiteral("UPDATE case_persons SET alibi_notes='At home' WHERE case_person_id="
                                       "(SELECT MAX(case_person_id) FROM case_persons)");
        return w;
    }
    if (name == QLatin1String("fact"))
        return workspaceWriter(path, StaleSaveText::fact, "incident_facts",
                               [](IncidentWorkspaceSnapshot &s, bool other) -> QString & {
                                   return other ? s.facts.first().source_reference : s.facts.first().fact_text;
                               });
    // A and B edit two text fields of the first issue. Like the other workspace writers this needs
    // a seeded workspace with at least one such row, since first() may not be called on an empty
    // vector.
    if (name == QLatin1String("issue"))
        return workspaceWriter(path, StaleSaveText::issue, "incident_issues",
                               [](IncidentWorkspaceSnapshot &s, bool other) -> QString & {
                                   return other ? s.issues.first().target_object : s.issues.first().location_anchor_text;
                               });
    if (name == QLatin1String("person removal")) {
        // A separate snapshot is needed here because the one inside workspaceWriter is captured by
        // that function's own closures and cannot be reached from outside.
        auto mine = held<IncidentWorkspaceSnapshot>();
        Writer w = workspaceWriter(path, StaleSaveText::casePerson, "case_persons",
                                   [](IncidentWorkspaceSnapshot &s, bool) -> QString & {
                                       // The flag is ignored because only B's change still uses
                                       // this accessor; the save that would have passed true is
                                       // replaced below. B edits the last person, the same one
                                       // that A then tries to remove.
                                       return s.casePersons.last().alibi_notes;
                                   });
        // Narrows both the stamps that are put back and the before-and-after comparison to the
        // persons table. B's change remains a full workspace save, and incidentRewritten stays
        // true from workspaceWriter.
        w.tables = QStringList{QStringLiteral("case_persons")};
        // load and save have to be replaced together: they share the new snapshot, and replacing
        // just one would leave the other working on an object that nobody fills or reads.
        w.load = [mine, path](WorkflowService &s) { *mine = workspaceOf(s, path); };
        w.save = [mine](WorkflowService &s) { return s.removeCasePerson(mine->casePersons.last()); };
        return w;
    }
    if (name == QLatin1String("attachment removal")) {
        // The snapshot holds the attachment as A saw it. The removal gets that whole record and
        // not just an id, which is what lets the service compare it with the stored row.
        auto mine = held<IncidentWorkspaceSnapshot>();
        Writer w;
        w.tables = QStringList{QStringLiteral("incident_attachments")};
        w.load = [mine, path](WorkflowService &s) { *mine = workspaceOf(s, path); };
        // No writer changes an attachment in place; another program's own write stands in.
        w.change = [](WorkflowService &s) {
            // There is no WHERE, so the note changes on every attachment, the one A removes
            // included. In the same-second race the stamps go back and the new note remains as the
            // difference.
            const QString failed = exec(s.databasePath(), "UPDATE incident_attachments SET note='Original in safe 2'");
            return failed.isEmpty() ? WorkflowResult::success() : refusedBy(failed);
        };
        w.save = [mine](WorkflowService &s) { return s.removeIncidentAttachment(mine->attachments.first()); };
        w.refusal = QString::fromLatin1(StaleSaveText::attachment);
        return w;
    }
    // These three writers differ in the record type, the save call, the table and the refusal.
    // saveOne hides the first two, so load, change and save can be written once.
    if (name == QLatin1String("consent") || name == QLatin1String("suitability") || name == QLatin1String("exam")) {
        auto mine = held<IncidentWorkspaceSnapshot>();
        Writer w;
        // Captures the name by value because the closures run after writer() has returned. The
        // record is edited inside the given snapshot and passed on by reference, so whatever the
        // service writes back lands in the caller's copy.
        const auto saveOne = [name](WorkflowService &s, IncidentWorkspaceSnapshot &snapshot, bool other) {
            const QString text = other ? QStringLiteral("Saved from the older copy") : QStringLiteral("Saved by the second copy");
            if (name == QLatin1String("consent")) {
                // Both branches of the conditional are fields of type QString, so the result can
                // be assigned to. In all three cases B writes the notes and A another field of the
                // same row.
                ConsentRecord &r = snapshot.consents.first();
                (other ? r.witness_name : r.notes) = text;
                return s.saveConsent(r);
            }
            if (name == QLatin1String("suitability")) {
                SuitabilityReviewRecord &r = snapshot.suitabilityReviews.first();
                (other ? r.reviewer : r.notes) = text;
                return s.saveSuitabilityReview(r);
            }
            ExamRecord &r = snapshot.exams.first();
            (other ? r.examiner_name : r.notes) = text;
            return s.saveExamRecord(r);
        };
        // The table is chosen in the same order as the refusal below. The two chains must name the
        // same three cases, or a writer would compare one table and expect another's message.
        w.tables = QStringList{name == QLatin1String("consent") ? QStringLiteral("consents")
                               : name == QLatin1String("suitability") ? QStringLiteral("suitability_reviews")
                                                                        : QStringLiteral("kestrilon_exams")};
        w.load = [mine, path](WorkflowService &s) { *mine = workspaceOf(s, path); };
        w.change = [path, saveOne](WorkflowService &s) {
            IncidentWorkspaceSnapshot theirs = workspaceOf(s, path);
            return saveOne(s, theirs, false);
        };
        // Passes the held snapshot itself, not a copy, so a save that is repeated later works on
        // the same record.
        w.save = [mine, saveOne](WorkflowService &s) { return saveOne(s, *mine, true); };
        w.refusal = QString::fromLatin1(name == QLatin1String("consent") ? StaleSaveText::consent
                                        : name == QLatin1String("suitability") ? StaleSaveText::suitability
                                                                                : StaleSaveText::exam);
        return w;
    }
    // Saving and deleting a set share the load and B's change. The flag decides which call A
    // makes, which refusal is expected and whether the child-row race applies.
    if (name == QLatin1String("question set") || name == QLatin1String("question set deletion")) {
        auto mine = held<QuestionSetCopyWriterRaces>();
        const bool deletes = name == QLatin1String("question set deletion");
        Writer w;
        // The questions belong here as well, because the set is saved together with its questions:
        // a refused save must leave both tables as they were.
        w.tables = QStringList{QStringLiteral("question_sets_v2"), QStringLiteral("questions_v2")};
        w.load = [mine, setId](WorkflowService &s) { s.loadQuestionSet(setId, mine->set, mine->questions); };
        w.change = [setId](WorkflowService &s) {
            // A fresh local copy for B on each call. It edits the summary while A edits the set
            // name, so the two do not touch the same column.
            QuestionSetCopyWriterRaces theirs;
            s.loadQuestionSet(setId, theirs.set, theirs.questions);
            theirs.set.pretest_summary = QStringLiteral("Saved by the second copy");
            return s.saveQuestionSet(theirs.set, theirs.questions, {});
        };
        w.save = [mine, deletes](WorkflowService &s) {
            // The deletion gets the set as A read it, so B's later save of the same set has to be
            // noticed before anything is removed.
            if (deletes)
                return s.deleteQuestionSet(mine->set);
            mine->set.set_name = QStringLiteral("Saved from the older copy");
            return s.saveQuestionSet(mine->set, mine->questions, {});
        };
        // The two calls answer with different texts. The one for saving is spelled out here and
        // has to follow the service's wording.
        w.refusal = deletes ? QString::fromLatin1(StaleSaveText::questionSet)
                            : QStringLiteral("Question set changed or is unavailable. Reload before saving.");
        // Set for the save alone. writerRows leaves out the child-row race where this field is
        // empty, so the deletion has no such row.
        if (!deletes)
            w.childChange = QStringLiteral("UPDATE questions_v2 SET short_label='Changed elsewhere' WHERE question_id="
                                           "(SELECT MAX(question_id) FROM questions_v2)");
        return w;
    }
    // A and B reword the same first question in different ways. Accepting A's save would replace
    // wording that A had not seen.
    if (name == QLatin1String("question wording")) {
        auto mine = held<QuestionSetCopyWriterRaces>();
        Writer w;
        // The one table whose stamps are put back and whose rows are compared, since this call
        // stores a single question.
        w.tables = QStringList{QStringLiteral("questions_v2")};
        w.load = [mine, setId](WorkflowService &s) { s.loadQuestionSet(setId, mine->set, mine->questions); };
        w.change = [setId](WorkflowService &s) {
            QuestionSetCopyWriterRaces theirs;
            s.loadQuestionSet(setId, theirs.set, theirs.questions);
            theirs.questions.first().question_text = QStringLiteral("Did you take the cash box on 3 May at night?");
            return s.updateQuestionFinalWording(theirs.questions.first());
        };
        w.save = [mine](WorkflowService &s) {
            mine->questions.first().question_text = QStringLiteral("Did you remove the cash box on 3 May?");
            return s.updateQuestionFinalWording(mine->questions.first());
        };
        w.refusal = QString::fromLatin1(StaleSaveText::question);
        return w;
    }
    if (name == QLatin1String("pretest review")) {
        // Holds the set's review and the question reviews from one load. The save takes both, so
        // they must not be mixed from two loads.
        auto mine = held<PretestCopyWriterRaces>();
        Writer w;
        w.tables = QStringList{QStringLiteral("question_set_pretest_reviews_v2"),
                               QStringLiteral("question_pretest_reviews_v2")};
        w.load = [mine, setId](WorkflowService &s) {
            s.loadPretestReview(setId, mine->questions, mine->review, mine->reviews);
        };
        // The path is captured so that the question id is looked up when the change runs. B then
        // marks the question with the lowest id, which alters a row below the set's review.
        w.change = [setId, path](WorkflowService &s) {
            return clarifyQuestion(s, setId, firstId(path, "questions_v2", "question_id"));
        };
        w.save = [mine](WorkflowService &s) {
            mine->review.notes = QStringLiteral("Saved from the older copy");
            return s.savePretestReview(mine->review, mine->reviews);
        };
        w.refusal = QString::fromLatin1(kPretestStale);
        // Touches a question review and leaves the set's own row as it was. A check that compared
        // the set's row alone would let A's save overwrite this note.
        w.childChange = QStringLiteral("UPDATE question_pretest_reviews_v2 SET operator_notes='Noted elsewhere' WHERE "
                                       "question_review_id=(SELECT MAX(question_review_id) FROM question_pretest_reviews_v2)");
        // Question reviews are deleted before the set reviews, an order that also holds where the
        // first refer to the second. A's load then finds no review, and B's change stores the
        // first one.
        w.noRecord = QStringLiteral("DELETE FROM question_pretest_reviews_v2; DELETE FROM question_set_pretest_reviews_v2;");
        return w;
    }
    // Unlocking needs a review that is locked, so this writer brings it into that state itself and
    // has no first-record race.
    if (name == QLatin1String("pretest unlock")) {
        // A locked review: A's copy is read locked; B unlocks it and saves notes.
        auto mine = held<PretestCopyWriterRaces>();
        Writer w;
        w.tables = QStringList{QStringLiteral("question_set_pretest_reviews_v2"),
                               QStringLiteral("question_pretest_reviews_v2")};
        // Three steps in a fixed order: read, lock, read again. The lock changes the review, so a
        // copy taken before it would already be out of date through A's own action and the refusal
        // would prove nothing about B.
        w.load = [mine, setId](WorkflowService &s) {
            PretestCopyWriterRaces locking;
            s.loadPretestReview(setId, locking.questions, locking.review, locking.reviews);
            // Locks with the separate copy and leaves A's held one alone until the last read.
            const WorkflowResult locked =
                s.lockPretestReview(locking.review, locking.reviews, QStringLiteral("Wording agreed."));
            if (!locked.ok)
                qWarning("lock: %s", qPrintable(locked.message));
            s.loadPretestReview(setId, mine->questions, mine->review, mine->reviews);
        };
        // B reads the locked review and unlocks it. A's copy still shows it as locked, and its own
        // unlock must be refused, not accepted a second time.
        w.change = [setId](WorkflowService &s) {
            PretestCopyWriterRaces theirs;
            s.loadPretestReview(setId, theirs.questions, theirs.review, theirs.reviews);
            return s.unlockPretestReview(theirs.review, QStringLiteral("Second copy reopens it."));
        };
        w.save = [mine](WorkflowService &s) {
            return s.unlockPretestReview(mine->review, QStringLiteral("Older copy reopens it."));
        };
        w.refusal = QString::fromLatin1(kPretestStale);
        // A changed question review alone has to stop the unlock as well, although the unlock call
        // is given nothing but the set's review.
        w.childChange = QStringLiteral("UPDATE question_pretest_reviews_v2 SET operator_notes='Noted elsewhere' WHERE "
                                       "question_review_id=(SELECT MAX(question_review_id) FROM question_pretest_reviews_v2)");
        return w;
    }
    if (name == QLatin1String("plan step")) {
        // A's copy is reduced to the plan's row_state, the one value from the load that
        // confirmPlanStep takes back.
        auto state = held<QString>();
        const int planId = firstId(path, "exam_plans", "exam_plan_id");
        // Picks a step that may be overridden, because A's save is an override. With a step that
        // forbids it, a refusal could come from that rule instead of from the older copy.
        const int stepId = scalar(path, "SELECT MIN(exam_plan_step_id) FROM exam_plan_steps WHERE allow_override=1").toInt();
        Writer w;
        // The decision concerns the plan, its steps and the confirmations, so all three are
        // compared and have their stamps put back.
        w.tables = QStringList{QStringLiteral("exam_plans"), QStringLiteral("exam_plan_steps"),
                               QStringLiteral("step_confirmations")};
        w.load = [state, planId](WorkflowService &s) {
            ExamPlanRecord plan;
            QVector<ExamPlanStepRecord> steps;
            QVector<StepConfirmationRecord> confirmations;
            s.loadExamPlan(planId, plan, steps, confirmations);
            *state = plan.row_state;
        };
        w.change = [planId, stepId](WorkflowService &s) { return confirmStep(s, planId, stepId); };
        // A tries to skip the very step that B has just confirmed. The state is read from the
        // shared string at the time of the call, so it is the one that load stored.
        w.save = [state, planId, stepId](WorkflowService &s) {
            return s.confirmPlanStep(planId, stepId, false, QStringLiteral("Skipped: examinee declined."), QString(),
                                     *state);
        };
        w.refusal = QString::fromLatin1(StaleSaveText::examPlan);
        // Changes the instruction of the last step, which need not be the step being decided, and
        // leaves the plan's row alone. The state A holds must cover the plan's steps too.
        w.childChange = QStringLiteral("UPDATE exam_plan_steps SET instruction_text='Revised elsewhere' WHERE "
                                       "exam_plan_step_id=(SELECT MAX(exam_plan_step_id) FROM exam_plan_steps)");
        return w;
    }
    if (name == QLatin1String("finding")) {
        // The newest exam: the first-record race adds one without a finding (a stored finding
        // and its versions are kept by the database).
        auto mine = held<FindingRecord>();
        // A function and not a fixed number, because the first-record SQL runs after the Writer is
        // built. If the newest exam was 4 at that time and the SQL adds 5, load, change and save
        // must work on 5.
        const auto examId = [path]() {
            return scalar(path, "SELECT MAX(exam_id) FROM kestrilon_exams").toInt();
        };
        Writer w;
        w.tables = QStringList{QStringLiteral("findings")};
        // Takes findings out of the stamps to be put back: removing the fixed tables from
        // {findings} leaves an empty list, so the same-second race restores nothing for this
        // writer.
        w.fixedStamps = w.tables;
        w.load = [mine, examId](WorkflowService &s) { s.getLatestFinding(examId(), *mine); };
        w.change = [examId](WorkflowService &s) { return finalizeFinding(s, examId()); };
        // The held finding keeps its id and revision from the load; the edit adds a limitation
        // text and leaves the rest as A read it.
        w.save = [mine](WorkflowService &s) {
            mine->limitation_summary = QStringLiteral("Saved from the older copy");
            return s.saveFinding(*mine);
        };
        w.refusal = QString::fromLatin1(kFindingStale);
        // Copies the incident, person, issue and question set of the lowest-numbered exam into a
        // new exam. Its id is the largest, so examId() picks it, and it has no finding yet.
        w.noRecord = QStringLiteral("INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, question_set_id, "
                                    "exam_status) SELECT incident_id, case_person_id, issue_id, question_set_id, "
                                    "'prepared' FROM kestrilon_exams ORDER BY exam_id LIMIT 1;");
        return w;
    }
    if (name == QLatin1String("settings")) {
        // Settings are one record for the whole office, so no id is looked up and the writer signs
        // in as administrator.
        auto mine = held<WorkflowAppSettings>();
        Writer w;
        w.login = QStringLiteral("adm");
        w.password = QStringLiteral("pw 2");
        w.tables = QStringList{QStringLiteral("app_settings")};
        w.load = [mine](WorkflowService &s) { s.loadAppSettings(*mine); };
        w.change = firstSettings;
        // A edits the organization and B the examiner's name. The refusal protects the name, which
        // A's older copy would otherwise write back to its former value.
        w.save = [mine](WorkflowService &s) {
            mine->organization_name = QStringLiteral("Saved from the older copy");
            return s.saveAppSettings(*mine);
        };
        w.refusal = QString::fromLatin1(StaleSaveText::adminEntry);
        w.noRecord = QStringLiteral("DELETE FROM app_settings");
        return w;
    }
    // The WHERE text has to match the entry that the fixture's record stores. An UPDATE that
    // matches no row is no SQL error, so a wrong name would first show up as A's save being
    // accepted.
    if (name == QLatin1String("issue template"))
        return adminWriter(issueTemplate(), &WorkflowService::saveIssueTemplate, "issue_templates",
                           "UPDATE issue_templates SET issue_type='damage' WHERE template_name='Theft of property'");
    if (name == QLatin1String("jurisdiction rule")) {
        // The code set here is also the key in the UPDATE below, so the two have to be changed
        // together.
        JurisdictionRuleRecord r;
        r.jurisdiction_code = QStringLiteral("IL");
        r.use_case_type = QStringLiteral("employment");
        r.rule_summary = QStringLiteral("Summary");
        return adminWriter(r, &WorkflowService::saveJurisdictionRule, "jurisdiction_rules",
                           "UPDATE jurisdiction_rules SET rule_summary='Set elsewhere' WHERE jurisdiction_code='IL'");
    }
    if (name == QLatin1String("question rule")) {
        // The rule is stored under the name that the UPDATE looks for, and the message text is the
        // column B changes.
        QuestionRuleRecord r;
        r.rule_name = QStringLiteral("Rule");
        r.rule_type = QStringLiteral("wording");
        r.severity = QStringLiteral("warning");
        r.pattern_text = QStringLiteral("maybe");
        r.message_text = QStringLiteral("Avoid maybe.");
        return adminWriter(r, &WorkflowService::saveQuestionRule, "question_rules",
                           "UPDATE question_rules SET message_text='Set elsewhere' WHERE rule_name='Rule'");
    }
    if (name == QLatin1String("question template"))
        return adminWriter(questionTemplate(), &WorkflowService::saveQuestionTemplate, "question_templates",
                           "UPDATE question_templates SET template_text='Set elsewhere' WHERE "
                           "template_name='Relevant direct'");
    // Found by rule_code while the name is changed, so the WHERE clause still describes the row
    // after B's write.
    if (name == QLatin1String("escalation rule"))
        return adminWriter(escalationRule(), &WorkflowService::saveReviewedChangeEscalationRule,
                           "reviewed_change_escalation_rules",
                           "UPDATE reviewed_change_escalation_rules SET rule_name='Set elsewhere' WHERE rule_code='new_rule'");
    if (name == QLatin1String("vocabulary value")) {
        // The entry uses a new code in an existing-looking category; B's SQL finds it by that code
        // alone and changes the label.
        LookupValue r;
        r.category_key = QStringLiteral("issue_type");
        r.value_code = QStringLiteral("new_code");
        r.display_label = QStringLiteral("New");
        return adminWriter(r, &WorkflowService::saveLookupValue, "workflow_lookup_values",
                           "UPDATE workflow_lookup_values SET display_label='Set elsewhere' WHERE value_code='new_code'");
    }
    if (name == QLatin1String("policy rule"))
        return adminWriter(policyRule(), &WorkflowService::saveWorkflowPolicyRule, "workflow_policy_rules",
                           "UPDATE workflow_policy_rules SET policy_name='Set elsewhere' WHERE policy_code='new_policy'");
    // "user"
    auto mine = held<WorkflowUserRecord>();
    // Reached by "user" and by any name not handled above. An administrator is signed in, while
    // the record being edited is the reviewer's.
    Writer w;
    w.login = QStringLiteral("adm");
    w.password = QStringLiteral("pw 2");
    // A user save covers the account and its roles, so both tables are compared. B's change shows
    // in the roles even when the account's stamps read as before.
    w.tables = QStringList{QStringLiteral("workflow_users"), QStringLiteral("workflow_user_roles")};
    w.load = [mine](WorkflowService &s) { *mine = listedUser(s, "rev"); };
    w.change = [](WorkflowService &s) {
        WorkflowUserRecord theirs = listedUser(s, "rev");
        // B adds the supervisor role. A's later save passes the reviewer role alone, so accepting
        // it would take that role away again without anyone being told.
        return s.saveWorkflowUser(theirs, {"reviewer", "supervisor"});
    };
    w.save = [mine](WorkflowService &s) {
        mine->display_name = QStringLiteral("Richard Reviewer");
        return s.saveWorkflowUser(*mine, {"reviewer"});
    };
    w.refusal = QString::fromLatin1(StaleSaveText::user);
    // Switches off the roles of the reviewer's account without touching the account's own row, so
    // the check has to take the role rows into account.
    w.childChange = QStringLiteral("UPDATE workflow_user_roles SET active_flag=0 WHERE workflow_user_id="
                                   "(SELECT workflow_user_id FROM workflow_users WHERE login_name='rev')");
    return w;
}

// The names are matched as text in writer(). A name added here without a branch there would run as
// the user writer under a wrong title, and a branch without a name here would not be run by the
// data tables.
const char *const kWriters[] = {"incident", "case person", "fact", "issue", "person removal", "attachment removal",
                                "consent", "suitability", "exam", "question set", "question set deletion",
                                "question wording", "pretest review", "pretest unlock", "plan step", "finding", "settings",
                                "issue template", "jurisdiction rule", "question rule", "question template",
                                "escalation rule", "vocabulary value", "policy rule", "user"};

// Two processes that read the same (empty) record, wait for one gate and save at once:
// args are "race", path, login, password, kind ("finding", "settings" or "pretest"), the
// exam or question set id, and the gate file. "ready" on a line once the copy is read.
int runRace(WorkflowService &service, const QStringList &args)
{
    // main has dropped the program name, so index 0 is "race" and the kind stands at 4. value()
    // gives an empty string for an index beyond the end, where at() would assert.
    const QString kind = args.value(4);
    const int id = args.value(5).toInt();
    const QString gate = args.value(6);
    FindingRecord finding;
    WorkflowAppSettings settings;
    QVector<QuestionRecord> questions;
    QuestionSetPretestReviewRecord review;
    QVector<QuestionPretestReviewRecord> reviews;
    // Just one of the three records is loaded, chosen by the kind; anything other than "finding"
    // and "settings" is taken as a pretest review.
    bool read = false;
    if (kind == QLatin1String("finding"))
        read = service.getLatestFinding(id, finding).ok;
    else if (kind == QLatin1String("settings"))
        read = service.loadAppSettings(settings).ok;
    else
        read = service.loadPretestReview(id, questions, review, reviews).ok;
    // Exit code 2 without a "ready" line tells the parent that the race never started, as opposed
    // to 1 for a refused save.
    if (!read)
        return 2;
    // Standard output to a pipe is normally buffered in blocks. Without the flush the line could
    // stay in this process while the parent waits for it and this loop waits for the gate.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // Everything slow, such as start, sign-in and load, is done by now, so after the gate appears
    // the two processes differ by little more than this 2 ms pause.
    while (!QFileInfo::exists(gate))
        QThread::msleep(2);
    WorkflowResult r;
    // The process id makes the content of the two saves differ, so neither can pass as a
    // repetition of the other.
    const QString mark = QString::number(QCoreApplication::applicationPid());
    if (kind == QLatin1String("finding")) {
        finding.final_result = QStringLiteral("inconclusive");
        finding.limitation_summary = mark;
        r = service.saveFinding(finding);
    } else if (kind == QLatin1String("settings")) {
        settings.examiner_display_name = mark;
        r = service.saveAppSettings(settings);
    } else {
        review.notes = mark;
        r = service.savePretestReview(review, reviews);
    }
    // Written without a line break, because the parent compares the exit code and this text as one
    // string.
    std::fputs(r.message.toUtf8().constData(), stdout);
    return r.ok ? 0 : 1;
}

// The helper process: signs in as `login` / `password` and runs one change.
int runHelper(const QStringList &args)
{
    // A change, a path, a login and a password are needed at least. The exit codes are 3 for too
    // few arguments, 2 for a failed sign-in or read, 1 for a refused change and 0 for a stored
    // one.
    if (args.size() < 4)
        return 3;
    // This process has its own service and so shares nothing with the parent but the database
    // file. That is what the tests with another process are for.
    WorkflowService service(args.at(1));
    if (!service.login(args.at(2), args.at(3)).ok)
        return 2;
    const QString change = args.at(0);
    if (change == QLatin1String("race"))
        return runRace(service, args);
    if (change == QLatin1String("loop-pretest")) {
        // Saves the set's review again and again, each time with one mark on the set's row and
        // on every question's review; "saved <n>" on a line after each commit.
        const int setId = args.value(4).toInt();
        // The loop has no end of its own. It stops when a load or save fails or when the parent
        // kills the process.
        for (int i = 1;; ++i) {
            // Declared inside the loop and loaded anew each time: the previous round's save
            // changed the review, so the copy used for it would be refused now.
            QVector<QuestionRecord> questions;
            QuestionSetPretestReviewRecord review;
            QVector<QuestionPretestReviewRecord> reviews;
            if (!service.loadPretestReview(setId, questions, review, reviews).ok)
                return 2;
            // In round 3 the mark is "n3" on the set's row and on every question review. Finding
            // two different marks after the kill would mean that a save was stored in part.
            const QString mark = QStringLiteral("n%1").arg(i);
            review.notes = mark;
            for (QuestionPretestReviewRecord &r : reviews)
                r.operator_notes = mark;
            const WorkflowResult r = service.savePretestReview(review, reviews);
            if (!r.ok) {
                std::fputs(r.message.toUtf8().constData(), stdout);
                return 1;
            }
            // Printed after the save has returned, so the number the parent reads never runs ahead
            // of what is stored. The flush lets the parent see it while the loop goes on.
            std::fputs(QStringLiteral("saved %1\n").arg(i).toUtf8().constData(), stdout);
            std::fflush(stdout);
        }
    }
    // Missing numbers become 0, and so does the writer's name, which stands in the same place for
    // the "writer" change; that branch reads the text itself.
    const int a = args.value(4).toInt();
    const int b = args.value(5).toInt();
    // Stays in place when no branch matches, so a misspelled change ends with exit code 1 instead
    // of looking like a success.
    WorkflowResult r = WorkflowResult::failure(QStringLiteral("unknown change"));
    if (change == QLatin1String("clarify"))
        r = clarifyQuestion(service, a, b);
    else if (change == QLatin1String("confirm"))
        r = confirmStep(service, a, b);
    else if (change == QLatin1String("finalize"))
        r = finalizeFinding(service, a);
    else if (change == QLatin1String("settings"))
        r = firstSettings(service);
    else if (change == QLatin1String("writer"))
        r = writer(args.value(4), args.at(1)).change(service);
    // The parent passes this text on in its failure message, so the reason for a refusal in the
    // helper shows in the test log.
    std::fputs(r.message.toUtf8().constData(), stdout);
    return r.ok ? 0 : 1;
}

}

// Each test row gets a new database, two services and a seeded incident from init, so rows do not
// depend on each other. m_first usually plays A and otherCopy plays B, through m_second or a child
// process. The shared routine for the named writers uses two services of its own, because those
// writers need different accounts.
class tst_WriterRaces : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // Signed in as the reviewer by the seeding; the tests use it without a login of their own.
    // Tests that need an administrator or nobody signed in create another service.
    std::unique_ptr<WorkflowService> m_first;
    // Signed in by otherCopy at the time of the change, with the account that the test names.
    std::unique_ptr<WorkflowService> m_second;
    // The ids of the seeded rows, filled by init and used to address the exam, plan and question
    // set.
    FullIncident m_seed;

    QString path() const { return m_db->path(); }

    // The second copy's change `change` with `ids`, made by m_second or by a process of its own
    // signed in as `login`; empty when it went through, else why not.
    QString otherCopy(bool process, const QString &change, const QVariantList &ids,
                      const QString &login = QStringLiteral("rev"), const QString &password = QStringLiteral("pw 1"))
    {
        // Both ways lead to the same change functions, so a test row with process set differs from
        // the other just in where the change is made.
        if (!process) {
            WorkflowService &s = *m_second;
            if (s.login(login, password).ok) {
                // Starts as a failure, so that an unknown change name is reported and not taken
                // for one that went through.
                WorkflowResult r = WorkflowResult::failure(QStringLiteral("unknown change"));
                if (change == QLatin1String("clarify"))
                    r = clarifyQuestion(s, ids.value(0).toInt(), ids.value(1).toInt());
                else if (change == QLatin1String("confirm"))
                    r = confirmStep(s, ids.value(0).toInt(), ids.value(1).toInt());
                else if (change == QLatin1String("finalize"))
                    r = finalizeFinding(s, ids.value(0).toInt());
                else if (change == QLatin1String("settings"))
                    r = firstSettings(s);
                return r.ok ? QString() : r.message;
            }
            return QStringLiteral("sign-in failed");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The system environment is kept, since the child may need it to find its libraries, and
        // one variable is added that makes main take the helper path. Without it the child would
        // run the tests again.
        env.insert(QStringLiteral("WRITER_RACES_HELPER"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // The order is the one runHelper reads: change, path, login, password, then the ids from
        // index 4 on.
        QStringList args{change, path(), login, password};
        for (const QVariant &id : ids)
            args << id.toString();
        child.start(QCoreApplication::applicationFilePath(), args);
        // -1 means no time limit, so a slow machine does not fail the test here.
        if (!child.waitForFinished(-1))
            return QStringLiteral("helper did not finish");
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        // The exit status is checked first because the exit code means something only after a
        // normal exit. Whatever the helper printed goes into the message.
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return QStringLiteral("helper: %1 %2").arg(child.exitCode()).arg(said);
        return QString();
    }

    // The row's columns `columns` of `table` where `where` (bound to `id`), joined by '\x1f'.
    QString rowValues(const QString &table, const QStringList &columns, const QString &where, int id) const
    {
        // In SQL, joining NULL with text gives NULL, so one empty column would wipe out the whole
        // string. COALESCE turns it into '' instead.
        QStringList quoted;
        for (const QString &c : columns)
            quoted << QStringLiteral("COALESCE(%1,'')").arg(c);
        // For plan_status and updated_at the text becomes
        // COALESCE(plan_status,'')||char(31)||COALESCE(updated_at,''). The id is bound as ?1,
        // which the where text has to use.
        return scalar(path(), QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                  .arg(quoted.join(QStringLiteral("||char(31)||")), table, where),
                      {id});
    }

    // Puts `values` (from rowValues) back into the row: the change then happened within the same
    // second as the first copy's read, as far as the row's own columns tell.
    QString restoreRow(const QString &table, const QStringList &columns, const QString &where, int id,
                       const QString &values) const
    {
        // An unread row arrives as an empty string, which splits into one part. With two columns
        // that is 1 against 2, and the function stops before it writes anything.
        const QStringList parts = values.split(QChar(0x1f));
        if (parts.size() != columns.size())
            return QStringLiteral("row not read");
        QStringList sets;
        QVariantList params;
        for (int i = 0; i < columns.size(); ++i) {
            // Placeholders are numbered from 1 in column order. Two columns give
            // plan_status=?1,updated_at=?2, and the id then has to become ?3.
            sets << QStringLiteral("%1=?%2").arg(columns.at(i)).arg(i + 1);
            params << parts.at(i);
        }
        // Has to come after the column values, because the where clause is renumbered to one more
        // than the number of columns.
        params << id;
        // The where text comes in with ?1 for the id, which would now mean the first column's
        // value, so it is rewritten: with two columns exam_plan_id=?1 becomes exam_plan_id=?3.
        scalar(path(), QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table, sets.join(QLatin1Char(',')),
                                                                     QString(where).replace(QStringLiteral("?1"),
                                                                                            QStringLiteral("?%1").arg(columns.size() + 1))),
               params);
        // The update's own result is not looked at; reading the row again shows whether it took
        // effect. A column that was NULL comes back as an empty string, which rowValues reads the
        // same way.
        return rowValues(table, columns, where, id) == values ? QString() : QStringLiteral("row not restored");
    }


    // The time stamp columns (names ending in "_at") of every row of `tables`, by rowid.
    QVector<std::tuple<QString, QString, QString>> timeStamps(const QStringList &tables) const
    {
        // One entry per row: the table, its stamp columns joined by commas, and the rowid followed
        // by the quoted values. restoreTimeStamps takes these apart again, so both must use the
        // same separators.
        QVector<std::tuple<QString, QString, QString>> stamps;
        for (const QString &table : tables) {
            // In LIKE an underscore stands for any one character, so '%_at' would also match a
            // column called "format". The escape makes it a real underscore.
            const QString columns = scalar(path(), "SELECT group_concat(name, ',') FROM pragma_table_info(?1) "
                                                   "WHERE name LIKE '%\\_at' ESCAPE '\\'", {table});
            // group_concat over no rows is NULL, read here as empty: the table has no such column
            // and nothing to put back.
            if (columns.isEmpty())
                continue;
            // quote() gives each value as an SQL literal, text within quotes and a NULL as the
            // word NULL, so it can be put into an UPDATE as it is and a NULL stays a NULL.
            QStringList quoted;
            for (const QString &c : columns.split(QLatin1Char(',')))
                quoted << QStringLiteral("quote(%1)").arg(c);
            // char(31) separates the values and char(30) the rows. Row 7 with the stamps T1 and
            // NULL reads 7, 'T1', NULL with char(31) between them.
            const QString rows = scalar(path(), QStringLiteral("SELECT group_concat(rowid||char(31)||%1, char(30)) FROM %2")
                                                    .arg(quoted.join(QStringLiteral("||char(31)||")), table));
            // Skipping empty parts makes an empty table give no entry instead of one blank row.
            for (const QString &row : rows.split(QChar(0x1e), QString::SkipEmptyParts))
                stamps.append(std::make_tuple(table, columns, row));
        }
        return stamps;
    }

    // Puts the stamps back: as far as the clock tells, every change since happened within the
    // second the copy was read in. Empty, or what failed.
    QString restoreTimeStamps(const QVector<std::tuple<QString, QString, QString>> &stamps) const
    {
        for (const auto &stamp : stamps) {
            const QStringList columns = std::get<1>(stamp).split(QLatin1Char(','));
            const QStringList values = std::get<2>(stamp).split(QChar(0x1f));
            // The rowid comes first, so two columns need three values. Another number means that
            // the text was not read as expected, and nothing is written for that row.
            if (values.size() != columns.size() + 1)
                return QStringLiteral("stamps not read");
            QStringList sets;
            for (int i = 0; i < columns.size(); ++i)
                // quote() gave SQL literals of our own reading; they go back as they came.
                sets << columns.at(i) + QLatin1Char('=') + values.at(i + 1);
            // Rows are addressed by rowid as they were when the stamps were read. A row that B
            // added since keeps its own stamps, and one that B removed is simply not matched.
            const QString failed = exec(path(), QStringLiteral("UPDATE %1 SET %2 WHERE rowid=%3")
                                                    .arg(std::get<0>(stamp), sets.join(QLatin1Char(',')),
                                                         QString::number(values.first().toLongLong())));
            if (!failed.isEmpty())
                return failed;
        }
        return QString();
    }

    // Every row and column of `tables`, and the audit trail's length.
    QString contents(const QStringList &tables) const
    {
        // The audit count is part of the comparison, so a refused save that changes no table
        // listed here but still adds an audit entry is noticed.
        QString all = scalar(path(), "SELECT COUNT(*) FROM audit_log");
        for (const QString &table : tables) {
            // Builds the column list from the table itself: for columns a and b it is
            // quote(a)||char(31)||quote(b). A column added to the schema is compared without a
            // change here, and NULL and '' stay different.
            const QString columns = scalar(path(), "SELECT group_concat('quote('||name||')', '||char(31)||') "
                                                   "FROM pragma_table_info(?1)", {table});
            // The inner query feeds the rows in rowid order, so that the same content gives the
            // same string on both readings.
            all += QLatin1Char('\n') + scalar(path(), QStringLiteral("SELECT group_concat(%1, char(30)) FROM "
                                                                     "(SELECT * FROM %2 ORDER BY rowid)")
                                                          .arg(columns, table));
        }
        return all;
    }

    // A second exam of the seeded incident, with no finding yet; its id.
    int examWithoutFinding()
    {
        // Reuses the seeded person, issue and question set, so the exam fits the incident. It goes
        // through the service and not through SQL, as a user would create it.
        ExamRecord exam;
        exam.incident_id = m_seed.incidentId;
        exam.case_person_id = m_seed.examineeId;
        exam.issue_id = m_seed.issueId;
        exam.question_set_id = m_seed.questionSetId;
        exam.exam_status = QStringLiteral("prepared");
        exam.exam_mode = QStringLiteral("workflow_guided");
        const WorkflowResult r = m_first->saveExamRecord(exam);
        if (!r.ok)
            qWarning("exam: %s", qPrintable(r.message));
        // The save takes the record by reference and fills in the new id. After a failed save no
        // id has been given, which is why the callers check for a value above 0.
        return exam.exam_id;
    }

    static void processColumn()
    {
        // The name and type must match the QFETCH(bool, process) in the tests whose data functions
        // call this.
        QTest::addColumn<bool>("process");
    }

    // Rows for the writers that meet the given races; a writer with no child row or no empty
    // record meets only the races it can.
    static void writerRows(const QStringList &wanted)
    {
        // The wanted names select from the races below, so four test functions share one list and
        // each row belongs to one of them.
        QTest::addColumn<QString>("writerName");
        QTest::addColumn<QString>("race");
        for (const char *name : kWriters) {
            // QtTest calls a data function before init, so the fixture has no database for these
            // rows yet. The empty path is enough because only childChange and noRecord are looked
            // at here and the closures are not run.
            const Writer w = writer(QString::fromLatin1(name), QString());
            // These three suit every writer. The other two need SQL that just some writers
            // provide, so the finding writer, for instance, gets a first-record row but no
            // child-row one.
            QStringList races{"older copy", "older copy, another process", "same second"};
            if (!w.childChange.isEmpty())
                races << "child row";
            if (!w.noRecord.isEmpty())
                races << "first record";
            for (const QString &race : qAsConst(races)) {
                if (wanted.contains(race))
                    QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), race)))
                        << QString::fromLatin1(name) << race;
            }
        }
    }

    // A holds a copy; B changes the record (an older copy: B saved since; the same second: and
    // every time stamp reads as A read it; a child row: only a row hanging off the record
    // changed; a first record: A's copy held none, B stored one). A's save is refused with the
    // reload message its page shows, and writes nothing.
    void refusesWhatItDidNotRead()
    {
        QFETCH(QString, writerName);
        QFETCH(QString, race);
        // Built after init has seeded the database, because several branches look up ids at this
        // point.
        Writer w = writer(writerName, path());
        // Two separate services with the same account. The login and its rights are thus equal on
        // both sides, and what they read is the one difference between them.
        WorkflowService a(path());
        WorkflowService b(path());
        QVERIFY(a.login(w.login, w.password).ok);
        QVERIFY(b.login(w.login, w.password).ok);
        // The record has to go before A loads, so that A's copy holds none; B's change below then
        // stores the first one.
        if (race == QLatin1String("first record"))
            QCOMPARE(exec(path(), w.noRecord), QString());
        w.load(a);
        // From here on it is the list of tables whose stamps may be put back. w.tables itself
        // stays whole, because the comparison of contents needs all of them.
        QStringList stamped = w.tables;
        for (const QString &fixed : qAsConst(w.fixedStamps))
            stamped.removeAll(fixed);
        // Taken after A's load and before B's change. The load of an administration entry writes a
        // row itself, so stamps read earlier would not include it.
        const auto stamps = timeStamps(stamped);
        if (race == QLatin1String("child row")) {
            // B is not used in this race: the SQL changes the child row directly, so no service
            // code updates a stamp or a revision on the parent.
            QCOMPARE(exec(path(), w.childChange), QString());
        } else if (race == QLatin1String("older copy, another process")) {
            // The child builds the same Writer from its name and runs its change alone. A's held
            // copy lives in this process and is not affected.
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("WRITER_RACES_HELPER"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        {"writer", path(), w.login, w.password, writerName});
            QVERIFY(child.waitForFinished(-1));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     qPrintable(QString::fromUtf8(child.readAllStandardOutput())));
        } else {
            const WorkflowResult changed = w.change(b);
            // If B's change did not go through, A's copy would still be current, so the test ends
            // here instead of judging A's save.
            QVERIFY2(changed.ok, qPrintable(changed.message));
        }
        // The stamps go back after B's change, so the stored rows carry B's content with the times
        // A read. A check that compared only times would then accept A's save.
        if (race == QLatin1String("same second"))
            QCOMPARE(restoreTimeStamps(stamps), QString());
        // Taken after B's change and after the stamps went back, so the later comparison shows
        // what A's save did and nothing else.
        const QString stored = contents(w.tables);

        const WorkflowResult saved = w.save(a);
        // startsWith covers both older-copy races. There B moved the incident's stamp too, so the
        // service may name the incident first. In the same-second race that stamp is back and the
        // writer's own refusal is required.
        if (w.incidentRewritten && race.startsWith(QLatin1String("older copy"))
            && saved.message == QLatin1String(StaleSaveText::incident))
            QVERIFY(!saved.ok);
        else
            QCOMPARE(saved.message, w.refusal);
        // A correct message is not enough: a save that had written part of its rows or an audit
        // entry before refusing would be caught here.
        QCOMPARE(contents(w.tables), stored);
    }

private slots:
    void initTestCase()
    {
        // A problem in preparing the test database stops the run once with its own text, instead
        // of failing in every row.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        // The services are released before the database they were opened on is replaced; assigning
        // m_db first would remove it under them.
        m_second.reset();
        m_first.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addReviewer(path()));
        // Two administrators are needed for the settings race, where B signs in as a different
        // person from A. addUser returns an id, so a value above 0 means the account exists.
        QVERIFY(addUser(path(), "adm", "Ada Admin", quickHash("pw 2"), "s", true, {"admin"}) > 0);
        QVERIFY(addUser(path(), "adm2", "Abe Admin", quickHash("pw 3"), "s", true, {"admin"}) > 0);
        m_first = std::make_unique<WorkflowService>(path());
        m_second = std::make_unique<WorkflowService>(path());
        // Runs through m_first, needs the reviewer added above and fills m_seed. It returns an
        // empty string on success, so the message shown is the step that failed.
        const QString seeded = seedFullIncidentAsReviewer(*m_first, m_seed);
        QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    }

    // The races are split over four functions so that none runs long on a loaded machine.
    void everyWriterRefusesAnOlderCopy_data() { writerRows({"older copy"}); }
    // QtTest pairs a slot with the function of the same name ending in _data, so the two have to
    // be renamed together.
    void everyWriterRefusesAnOlderCopy() { refusesWhatItDidNotRead(); }
    void everyWriterRefusesAfterAnotherProcessSaved_data() { writerRows({"older copy, another process"}); }
    void everyWriterRefusesAfterAnotherProcessSaved() { refusesWhatItDidNotRead(); }
    void everyWriterRefusesWithinTheSecond_data() { writerRows({"same second"}); }
    // Fails when a save relies on time stamps alone, since these are equal on both sides in this
    // race.
    void everyWriterRefusesWithinTheSecond() { refusesWhatItDidNotRead(); }
    void everyWriterRefusesAChildRowOrFirstRecord_data() { writerRows({"child row", "first record"}); }
    void everyWriterRefusesAChildRowOrFirstRecord() { refusesWhatItDidNotRead(); }

    void everyWriterSaysAnotherProgramsLockAtOnce_data()
    {
        // There is no race column: the lock test has no second copy, so one row per writer is
        // enough.
        QTest::addColumn<QString>("writerName");
        for (const char *name : kWriters)
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Another program holds the write lock while a copy is saved as the window's thread saves
    // (one attempt): the save answers without one busy retry, says the database is busy in the
    // examiner's words, and writes nothing; the same copy saved once the lock is gone is stored.
    void everyWriterSaysAnotherProgramsLockAtOnce()
    {
        QFETCH(QString, writerName);
        Writer w = writer(writerName, path());
        WorkflowService a(path());
        QVERIFY(a.login(w.login, w.password).ok);
        // Loading has to be finished before the lock is taken, because the load of some writers
        // stores or locks a record first.
        w.load(a);
        const QString stored = contents(w.tables);
        {
            // A bare SQLite handle stands for another program: it goes through none of the
            // application's own connection code.
            sqlite3 *other = nullptr;
            // sqlite3_open expects the file name in UTF-8, so the path is converted that way and
            // not to the local encoding.
            QCOMPARE(sqlite3_open(path().toUtf8().constData(), &other), SQLITE_OK);
            // The timeout belongs to this handle and lets it wait up to 120000 ms for its own
            // lock. It has no effect on how long A's save waits.
            QCOMPARE(sqlite3_busy_timeout(other, 120000), SQLITE_OK);
            // BEGIN IMMEDIATE takes the write lock at once without writing anything. A plain BEGIN
            // would take it at the first write, and A's save would not be blocked.
            QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            // The counter runs on across the whole thread, so the save is judged by the
            // difference: 5 before and 5 after gives 0 pauses.
            const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
            WorkflowResult saved;
            {
                // The object covers the one save through its lifetime. The inner block ends it, so
                // the later save runs under the normal rules again.
                SqliteSingleAttempt once;
                saved = w.save(a);
            }
            const quint64 paused = SqliteSingleAttempt::retryPausesOnThisThread() - pauses;
            // The lock is released before the checks, because a failed QVERIFY or QCOMPARE returns
            // from the function at once and would leave the handle open and the database locked.
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            QVERIFY(!saved.ok);
            QCOMPARE(saved.message, QString::fromLatin1(SqliteConnection::busyWriteText()));
            // Zero pauses means that the answer came at the first attempt. With a retry the
            // window's thread would stand still for that time.
            QCOMPARE(paused, quint64(0));
        }
        // Read after the rollback. The other handle wrote nothing, so any difference would come
        // from A's save.
        QCOMPARE(contents(w.tables), stored);
        // The same held copy is used again without a reload. This shows that the failed attempt
        // left the copy usable and did not make it look out of date.
        const WorkflowResult again = w.save(a);
        if (writerName == QLatin1String("question set deletion")) {
            // The seeded set is used by an exam: refused for that, as with the database free.
            QCOMPARE(again.message, QStringLiteral("Question set is used by an exam record and cannot be deleted."));
            return;
        }
        QVERIFY2(again.ok, qPrintable(again.message));
        // Works even for an entry saved again without an edit, as the compared text includes the
        // stamps and the audit count.
        QVERIFY(contents(w.tables) != stored);
    }

    void simultaneousFirstRecords_data()
    {
        // The kind is passed to the helper as it stands, and runRace compares it with "finding"
        // and "settings". rowsSql counts the stored records before and after the race.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("rowsSql");
        QTest::newRow("finding") << "finding" << QString::fromLatin1(kFindingStale)
                                 << "SELECT COUNT(*) FROM findings WHERE exam_id=%1";
        QTest::newRow("settings") << "settings" << QString::fromLatin1(StaleSaveText::adminEntry)
                                  << "SELECT COUNT(*) FROM app_settings";
        QTest::newRow("pretest review") << "pretest" << QString::fromLatin1(kPretestStale)
                                        << "SELECT COUNT(*) FROM question_set_pretest_reviews_v2 WHERE question_set_id=%1";
    }

    // Two processes read the same empty record and save at the same moment: one record is
    // stored, the other process hears to reload; neither is lost silently.
    void simultaneousFirstRecords()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QFETCH(QString, rowsSql);
        // Settings have no id, so 0 is passed along for them and the helper does not use it.
        int id = 0;
        QString login = QStringLiteral("rev");
        QString password = QStringLiteral("pw 1");
        // Each branch brings its record to the empty state: a new exam has no finding, while
        // settings and pretest reviews are deleted. Just the settings need the administrator's
        // account.
        if (kind == QLatin1String("finding")) {
            id = examWithoutFinding();
        } else if (kind == QLatin1String("settings")) {
            QCOMPARE(exec(path(), "DELETE FROM app_settings"), QString());
            login = QStringLiteral("adm");
            password = QStringLiteral("pw 2");
        } else {
            id = m_seed.questionSetId;
            QCOMPARE(exec(path(), QStringLiteral("DELETE FROM question_pretest_reviews_v2 WHERE question_set_id=%1;"
                                                 "DELETE FROM question_set_pretest_reviews_v2 WHERE question_set_id=%1;")
                                      .arg(id)),
                     QString());
        }
        // Makes sure that the race starts from nothing. With a row already there the helpers would
        // be updating it, and the final count of 1 would prove less.
        QCOMPARE(scalar(path(), rowsSql.arg(id)), QStringLiteral("0"));
        // Placed in the test database's folder, which is new for this row, so a gate left from an
        // earlier row cannot open this one.
        const QString gate = m_db->folder() + QStringLiteral("/gate");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WRITER_RACES_HELPER"), QStringLiteral("1"));
        QProcess racers[2];
        // Both are started before either is waited for, so their start-up times overlap.
        for (QProcess &p : racers) {
            p.setProcessEnvironment(env);
            p.start(QCoreApplication::applicationFilePath(),
                    {"race", path(), login, password, kind, QString::number(id), gate});
        }
        // Both must have read the empty record before the gate opens. Otherwise the slower one
        // could load what the faster one has stored and save without a conflict.
        for (QProcess &p : racers) {
            QVERIFY(p.waitForStarted(-1));
            // The state check ends the wait when a helper exits without a line; the comparison
            // below then fails and shows what it printed.
            while (!p.canReadLine() && p.state() == QProcess::Running)
                p.waitForReadyRead(-1);
            const QByteArray said = p.readLine().trimmed();
            QVERIFY2(said == "ready", qPrintable(QStringLiteral("racer %1 (%2): %3 %4")
                                                     .arg(p.exitCode())
                                                     .arg(int(p.state()))
                                                     .arg(QString::fromUtf8(said + p.readAllStandardOutput()),
                                                          QString::fromUtf8(p.readAllStandardError()))));
        }
        // The file's existence is the signal, so it is created and closed empty. Both helpers look
        // for it every 2 ms.
        QFile open(gate);
        QVERIFY(open.open(QIODevice::WriteOnly));
        open.close();
        QStringList outcomes;
        for (QProcess &p : racers) {
            QVERIFY(p.waitForFinished(-1));
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            // The "ready" line has been read already, so what remains is the message. A refused
            // helper gives "1:" followed by the refusal.
            outcomes << QStringLiteral("%1:%2").arg(p.exitCode()).arg(QString::fromUtf8(p.readAllStandardOutput()));
        }
        // Which process wins is open. Sorting puts "0:" before "1:", so the checks below need not
        // know. Two accepted saves would leave "0:" in second place and fail, and two refusals
        // would fail at the first check.
        outcomes.sort();
        QCOMPARE(outcomes.size(), 2);
        QVERIFY2(outcomes.at(0).startsWith(QLatin1String("0:")), qPrintable(outcomes.join(QLatin1Char('\n'))));
        QCOMPARE(outcomes.at(1), QStringLiteral("1:") + refusal);
        // Independent of what the helpers said: exactly one record is in the table.
        QCOMPARE(scalar(path(), rowsSql.arg(id)), QStringLiteral("1"));
    }

    // Power cut: a process saving the pretest review over and over is killed outright. The set's
    // row and every question's review carry the same save's mark (one transaction), and the
    // next copy saves over them.
    void pretestSaveKilledMidway()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WRITER_RACES_HELPER"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // The helper saves without end, so it is started and not waited for; the loop below
        // follows its output.
        child.start(QCoreApplication::applicationFilePath(),
                    {"loop-pretest", path(), "rev", "pw 1", QString::number(m_seed.questionSetId)});
        QVERIFY(child.waitForStarted(-1));
        int saves = 0;
        // Three reported saves show that the loop is working before the kill. The loop here also
        // ends when the helper stops by itself, and then the count check below fails.
        while (saves < 3 && child.state() == QProcess::Running) {
            if (!child.canReadLine()) {
                child.waitForReadyRead(-1);
                continue;
            }
            const QByteArray line = child.readLine().trimmed();
            // "saved " is six characters long, so mid(6) of "saved 3" is "3". Other lines leave
            // the count as it was.
            if (line.startsWith("saved "))
                saves = line.mid(6).toInt();
        }
        QCOMPARE(saves, 3);
        // The helper goes on with its next round after the third line, so the kill can fall at any
        // point of a load or a save. The checks below must hold for each of them.
        child.kill();
        QVERIFY(child.waitForFinished(-1));
        // QProcess reports a killed process as CrashExit. NormalExit would mean that the helper
        // had ended before the kill.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // The first connection after the kill also brings the file back to its last complete
        // transaction; integrity_check answers "ok" when the structure is sound.
        QCOMPARE(scalar(path(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        const QString setMark = scalar(path(), "SELECT notes FROM question_set_pretest_reviews_v2 WHERE question_set_id=?1",
                                       {m_seed.questionSetId});
        // The mark starts with 'n', so this shows that the row holds one of the helper's saves and
        // not the seeded notes.
        QVERIFY2(setMark.startsWith(QLatin1Char('n')), qPrintable(setMark));
        // With one mark on all reviews, DISTINCT leaves a single value such as "n4", equal to the
        // set's. A half-stored save would give "n3,n4" or a value that differs from the set's
        // mark. The number itself is open, as a further save may have finished before the kill.
        QCOMPARE(scalar(path(), "SELECT group_concat(DISTINCT operator_notes) FROM question_pretest_reviews_v2 "
                                "WHERE question_set_id=?1",
                        {m_seed.questionSetId}),
                 setMark);

        QVector<QuestionRecord> questions;
        QuestionSetPretestReviewRecord review;
        QVector<QuestionPretestReviewRecord> reviews;
        // m_first was opened before the kill. It has to be able to read and save again, so the
        // dead process may leave no lock behind.
        QVERIFY(m_first->loadPretestReview(m_seed.questionSetId, questions, review, reviews).ok);
        review.notes = QStringLiteral("After the power cut");
        const WorkflowResult saved = m_first->savePretestReview(review, reviews);
        QVERIFY2(saved.ok, qPrintable(saved.message));
    }

    void pretestQuestionChangedWithinTheSecond_data()
    {
        // One column decides whether B is m_second or a process of its own; the expected outcome
        // is the same for both.
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // B clarifies question 1; the set's row reads as A read it. A's older copy is refused and
    // B's clarification stays.
    void pretestQuestionChangedWithinTheSecond()
    {
        QFETCH(bool, process);
        const int setId = m_seed.questionSetId;
        QVector<QuestionRecord> questions;
        QuestionSetPretestReviewRecord mine;
        QVector<QuestionPretestReviewRecord> myReviews;
        QVERIFY(m_first->loadPretestReview(setId, questions, mine, myReviews).ok);
        QVERIFY(!questions.isEmpty());
        const int questionId = questions.first().question_id;
        // The columns of the set's row that are put back after B's save: status, reviewer, times
        // and notes. The question reviews are left as B stored them.
        const QStringList setColumns{"review_status", "reviewed_by", "reviewed_at", "updated_at", "notes"};
        const QString where = QStringLiteral("question_set_id=?1");
        // Has to be read before B's change, since it is the state that restoreRow brings back.
        const QString setRow = rowValues("question_set_pretest_reviews_v2", setColumns, where, setId);
        QVERIFY(!setRow.isEmpty());

        const QString changed = otherCopy(process, "clarify", {setId, questionId});
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        // From here the set's row reads as it did for A, and the one difference left is in the
        // question review.
        QCOMPARE(restoreRow("question_set_pretest_reviews_v2", setColumns, where, setId, setRow), QString());
        const QString reviewSql = QStringLiteral("SELECT review_status||'/'||COALESCE(paraphrase_notes,'') FROM "
                                                 "question_pretest_reviews_v2 WHERE question_id=?1");
        const QString theirs = scalar(path(), reviewSql, {questionId});
        // Confirms that B's change is still stored after the row was put back; without it the
        // refusal below would be tested against nothing.
        QCOMPARE(theirs, QStringLiteral("clarified/Examinee restated it as the night of 3 May."));
        const QString audits = scalar(path(), "SELECT COUNT(*) FROM audit_log");

        mine.notes = QStringLiteral("Saved from the older copy");
        const WorkflowResult saved = m_first->savePretestReview(mine, myReviews);
        // The seeded set has a review, so this refusal must come from comparing the question rows,
        // not from the set's row.
        QCOMPARE(saved.message, QString::fromLatin1(kPretestStale));
        QCOMPARE(scalar(path(), reviewSql, {questionId}), theirs);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM audit_log"), audits);

        // Read again, the same save keeps B's clarification.
        QVERIFY(m_first->loadPretestReview(setId, questions, mine, myReviews).ok);
        // After the reload A's copy contains B's clarification, so saving the whole vector writes
        // it back unchanged. That is why a reload is enough and nothing has to be merged.
        mine.notes = QStringLiteral("Saved after reloading");
        const WorkflowResult again = m_first->savePretestReview(mine, myReviews);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(scalar(path(), reviewSql, {questionId}), theirs);
    }

    void pretestDecisionsFromStaleChildRows_data()
    {
        // The action selects the service call and the change is SQL with %1 for the set's id. Each
        // row changes something below the set's review and leaves that row alone.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("change");
        // A question review rewritten under the set's row (another program's own write).
        QTest::newRow("save, review rewritten") << "save"
            << "UPDATE question_pretest_reviews_v2 SET operator_notes='Noted elsewhere' WHERE question_review_id="
               "(SELECT MIN(question_review_id) FROM question_pretest_reviews_v2 WHERE question_set_id=%1)";
        // A scored question added after the copy was read: completing from the copy would pass
        // a question nobody reviewed.
        QTest::newRow("complete, question added") << "complete"
            << "INSERT INTO questions_v2 (question_set_id, sequence_no, question_type, question_text, is_scored, "
               "is_active) VALUES (%1, 99, 'relevant', 'Did you hide the cash box on 3 May?', 1, 1)";
        // Locking would fix a set whose reviews are no longer those in A's copy: the copy still
        // holds the one that was deleted.
        QTest::newRow("lock, review removed") << "lock"
            << "DELETE FROM question_pretest_reviews_v2 WHERE question_review_id="
               "(SELECT MAX(question_review_id) FROM question_pretest_reviews_v2 WHERE question_set_id=%1)";
        // 1-is_scored turns 1 into 0 and 0 into 1, so the question is changed whatever value it
        // had.
        QTest::newRow("final wording, scoring changed") << "wording"
            << "UPDATE questions_v2 SET is_scored=1-is_scored WHERE question_id="
               "(SELECT MAX(question_id) FROM questions_v2 WHERE question_set_id=%1)";
    }

    // Every pretest save checks the rows it rewrites or decides from, not only the set's row.
    void pretestDecisionsFromStaleChildRows()
    {
        QFETCH(QString, action);
        QFETCH(QString, change);
        const int setId = m_seed.questionSetId;
        QVector<QuestionRecord> questions;
        QuestionSetPretestReviewRecord mine;
        QVector<QuestionPretestReviewRecord> myReviews;
        QVERIFY(m_first->loadPretestReview(setId, questions, mine, myReviews).ok);
        // Plain SQL after A's load. A's review and question reviews stay in memory as they were
        // read.
        QCOMPARE(exec(path(), change.arg(setId)), QString());
        // Read after the change, so it is the state that the refused call must leave. The inner
        // query orders the rows and the outer one joins them into one string.
        const QString before = scalar(path(), "SELECT group_concat(x, ';') FROM (SELECT question_id||':'||"
                                              "review_status||':'||COALESCE(operator_notes,'') AS x FROM "
                                              "question_pretest_reviews_v2 ORDER BY question_review_id)");
        const QString setBefore = scalar(path(), "SELECT review_status||is_locked FROM question_set_pretest_reviews_v2");
        const QString wordingBefore = scalar(path(), "SELECT group_concat(question_text, ';') FROM questions_v2");
        WorkflowResult r;
        if (action == QLatin1String("save")) {
            // Each branch calls a different entry point with the same older copy, and all of them
            // have to give the same refusal. Checking just the save would leave the other three
            // open.
            r = m_first->savePretestReview(mine, myReviews);
        } else if (action == QLatin1String("complete")) {
            r = m_first->completePretestReview(mine, questions, myReviews);
        } else if (action == QLatin1String("lock")) {
            r = m_first->lockPretestReview(mine, myReviews, QStringLiteral("Reviewed with the examinee."));
        } else {
            // Works on a copy of the question, so the wording differs from the stored text while
            // A's review and question reviews stay as read.
            QuestionRecord q = questions.first();
            q.question_text = QStringLiteral("Did you take the cash box from the office on 3 May?");
            r = m_first->saveQuestionFinalWording(q, mine, myReviews);
        }
        QCOMPARE(r.message, QString::fromLatin1(kPretestStale));
        QCOMPARE(scalar(path(), "SELECT group_concat(x, ';') FROM (SELECT question_id||':'||review_status||':'||"
                                "COALESCE(operator_notes,'') AS x FROM question_pretest_reviews_v2 "
                                "ORDER BY question_review_id)"),
                 before);
        // Completing or locking would show here, in the status or the lock flag, even if no
        // question review was written.
        QCOMPARE(scalar(path(), "SELECT review_status||is_locked FROM question_set_pretest_reviews_v2"), setBefore);
        QCOMPARE(scalar(path(), "SELECT group_concat(question_text, ';') FROM questions_v2"), wordingBefore);
    }

    void firstPretestReviewRaced_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // A set nobody reviewed yet: both copies start from none; the second to save is refused.
    void firstPretestReviewRaced()
    {
        QFETCH(bool, process);
        // Question reviews first, then the set's review. The set and its questions stay, so there
        // is still something to review.
        QCOMPARE(exec(path(), QStringLiteral("DELETE FROM question_pretest_reviews_v2 WHERE question_set_id=%1;"
                                             "DELETE FROM question_set_pretest_reviews_v2 WHERE question_set_id=%1;")
                                  .arg(m_seed.questionSetId)),
                 QString());
        QVector<QuestionRecord> questions;
        QuestionSetPretestReviewRecord mine;
        QVector<QuestionPretestReviewRecord> myReviews;
        QVERIFY(m_first->loadPretestReview(m_seed.questionSetId, questions, mine, myReviews).ok);
        // An id of 0 marks a copy for which nothing is stored. The service has to notice that a
        // review exists by now, although this copy has no earlier version to compare.
        QCOMPARE(mine.question_set_review_id, 0);
        const QString changed = otherCopy(process, "clarify", {m_seed.questionSetId, questions.first().question_id});
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        // Read after B's save, so B's "clarified" is part of what must survive.
        const QString stored = scalar(path(), "SELECT group_concat(review_status, ',') FROM question_pretest_reviews_v2");

        const WorkflowResult saved = m_first->savePretestReview(mine, myReviews);
        QCOMPARE(saved.message, QString::fromLatin1(kPretestStale));
        QCOMPARE(scalar(path(), "SELECT group_concat(review_status, ',') FROM question_pretest_reviews_v2"), stored);
        // Shows that A's refused save did not add a second review for the same set.
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM question_set_pretest_reviews_v2"), QStringLiteral("1"));
    }

    void planStepDecidedWithinTheSecond_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // B confirms a step; the plan's row reads as A read it. A's override from its older copy is
    // refused and the step stays confirmed.
    void planStepDecidedWithinTheSecond()
    {
        QFETCH(bool, process);
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        QVector<StepConfirmationRecord> confirmations;
        QVERIFY(m_first->loadExamPlan(m_seed.examPlanId, plan, steps, confirmations).ok);
        // A step that may be overridden (the seed overrode it; B now confirms it).
        int stepId = 0;
        // The check for 0 keeps the first step that may be overridden; later ones do not replace
        // it.
        for (const ExamPlanStepRecord &s : qAsConst(steps))
            if (s.allow_override && stepId == 0)
                stepId = s.exam_plan_step_id;
        QVERIFY(stepId > 0);
        const QStringList planColumns{"plan_status", "updated_at"};
        const QString where = QStringLiteral("exam_plan_id=?1");
        // Status and time of the plan as A read them, kept so that they can be put back after B's
        // confirmation.
        const QString planRow = rowValues("exam_plans", planColumns, where, m_seed.examPlanId);

        const QString changed = otherCopy(process, "confirm", {m_seed.examPlanId, stepId});
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        // The plan's row alone goes back; the step stays confirmed. The state A holds must
        // therefore depend on the steps or their confirmations as well as on this row.
        QCOMPARE(restoreRow("exam_plans", planColumns, where, m_seed.examPlanId, planRow), QString());
        const QString stepSql = QStringLiteral("SELECT status_code FROM exam_plan_steps WHERE exam_plan_step_id=?1");
        QCOMPARE(scalar(path(), stepSql, {stepId}), QStringLiteral("confirmed"));
        // Three numbers in one string: confirmations, overrides and audit entries. One comparison
        // then shows whether the refused override left a trace in any of these tables.
        const QString counts = QStringLiteral("SELECT (SELECT COUNT(*) FROM step_confirmations)||'/'||"
                                              "(SELECT COUNT(*) FROM workflow_overrides)||'/'||(SELECT COUNT(*) FROM audit_log)");
        const QString before = scalar(path(), counts);

        // The row_state comes from the load at the top, from before B's confirmation.
        const WorkflowResult overridden = m_first->confirmPlanStep(
            m_seed.examPlanId, stepId, false, QStringLiteral("Skipped: examinee declined."), QString(), plan.row_state);
        QCOMPARE(overridden.message, QString::fromLatin1(StaleSaveText::examPlan));
        QCOMPARE(scalar(path(), stepSql, {stepId}), QStringLiteral("confirmed"));
        QCOMPARE(scalar(path(), counts), before);

        // The workspace's copy of the plan carries the same state as the plan's own load.
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(m_first->loadIncidentWorkspace(m_seed.incidentId, workspace).ok);
        QVERIFY(m_first->loadExamPlan(m_seed.examPlanId, plan, steps, confirmations).ok);
        // The page can decide a step from either copy. If the two loads gave different states, a
        // decision made from the workspace would be refused although nothing had changed.
        QCOMPARE(workspace.examPlans.first().row_state, plan.row_state);
        // The same call as before with a state read just now. That it is accepted shows that the
        // older state was the reason for the refusal, and not the step or the text.
        const WorkflowResult again = m_first->confirmPlanStep(
            m_seed.examPlanId, stepId, false, QStringLiteral("Skipped: examinee declined."), QString(), plan.row_state);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(scalar(path(), stepSql, {stepId}), QStringLiteral("overridden"));
    }

    void firstFindingRaced_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // A opens an exam with no finding, B finalizes one, A saves a draft from the blank form:
    // refused, and the finalized finding stays the latest.
    void firstFindingRaced()
    {
        QFETCH(bool, process);
        // The seeded incident may hold a finding that cannot be removed, so the race uses an exam
        // of its own.
        const int examId = examWithoutFinding();
        QVERIFY(examId > 0);
        FindingRecord mine;
        QVERIFY(m_first->getLatestFinding(examId, mine).ok);
        // A's copy is the blank form: no stored finding, so the id is 0.
        QCOMPARE(mine.finding_id, 0);

        const QString changed = otherCopy(process, "finalize", {examId});
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM findings WHERE exam_id=?1");
        QCOMPARE(scalar(path(), rows, {examId}), QStringLiteral("1"));

        // A draft, as finalized_at stays empty. Had it been accepted, it would have become the
        // exam's latest finding in place of B's.
        mine.final_result = QStringLiteral("inconclusive");
        mine.limitation_summary = QStringLiteral("Draft from the blank form");
        const WorkflowResult saved = m_first->saveFinding(mine);
        QCOMPARE(saved.message, QString::fromLatin1(kFindingStale));
        // A refused save must not leave an id in A's record, or the next save would pass for an
        // update of a stored finding.
        QCOMPARE(mine.finding_id, 0);
        QCOMPARE(scalar(path(), rows, {examId}), QStringLiteral("1"));
        FindingRecord latest;
        QVERIFY(m_first->getLatestFinding(examId, latest).ok);
        QCOMPARE(latest.final_result, QStringLiteral("no_significant_response_pattern"));
        QVERIFY(!latest.finalized_at.isEmpty());
    }

    void unattributedDraftOverFinalized_data()
    {
        // A blank form carries no finding at all, while the other copy is up to date. The second
        // row shows that the refusal does not depend on the copy being old.
        QTest::addColumn<bool>("fromBlankForm");
        QTest::newRow("blank form") << true;
        QTest::newRow("copy of the finalized finding") << false;
    }

    // Nobody signed in: no draft takes the place of a finalized finding.
    void unattributedDraftOverFinalized()
    {
        QFETCH(bool, fromBlankForm);
        const int examId = examWithoutFinding();
        QVERIFY(examId > 0);
        // No login is made on this service, so it can read but has no user to attribute a save to.
        WorkflowService nobody(path());
        FindingRecord copy;
        QVERIFY(nobody.getLatestFinding(examId, copy).ok);
        QCOMPARE(otherCopy(false, "finalize", {examId}), QString());
        // For the second row the finding is read again after it was finalized, so the copy is
        // current and the sign-in is the one thing lacking.
        if (!fromBlankForm)
            QVERIFY(nobody.getLatestFinding(examId, copy).ok);
        // Checks that the row is what its title says: id 0 for the blank form, a real id for the
        // other.
        QCOMPARE(copy.finding_id > 0, !fromBlankForm);
        // Id, revision and time of the finding together, so a new row, a new revision or a cleared
        // time would each change the string.
        const QString stored = scalar(path(), "SELECT group_concat(finding_id||':'||revision||':'||finalized_at, ',') "
                                              "FROM findings WHERE exam_id=?1", {examId});
        const QString versions = scalar(path(), "SELECT COUNT(*) FROM finding_versions");

        // Clearing the time is what turns the copy into a draft; on the blank form it is empty
        // already.
        copy.finalized_at.clear();
        copy.final_result = QStringLiteral("inconclusive");
        copy.limitation_summary = QStringLiteral("Unattributed draft");
        const WorkflowResult saved = nobody.saveFinding(copy);
        // The answer is about signing in and not about reloading, for the blank form too, although
        // that copy is out of date as well.
        QCOMPARE(saved.message, QStringLiteral("You must sign in before performing findings finalization."));
        QCOMPARE(scalar(path(), "SELECT group_concat(finding_id||':'||revision||':'||finalized_at, ',') "
                                "FROM findings WHERE exam_id=?1", {examId}),
                 stored);
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM finding_versions"), versions);
        FindingRecord latest;
        QVERIFY(nobody.getLatestFinding(examId, latest).ok);
        QVERIFY(!latest.finalized_at.isEmpty());

        // A signed-in user of a findings role may reopen it; the draft is attributed.
        FindingRecord reopened;
        QVERIFY(m_first->getLatestFinding(examId, reopened).ok);
        // The same step as above, clearing the time of a finalized finding, but by a signed-in
        // reviewer. It is accepted, so the rule concerns who saves and not the reopening itself.
        reopened.finalized_at.clear();
        const WorkflowResult byReviewer = m_first->saveFinding(reopened);
        QVERIFY2(byReviewer.ok, qPrintable(byReviewer.message));
        // The name comes from the signed-in user; the test does not set it on the record.
        QCOMPARE(scalar(path(), "SELECT saved_by_display_name FROM findings WHERE finding_id=?1", {reopened.finding_id}),
                 QStringLiteral("Rick Reviewer"));
    }

    // An unattributed draft where no finding exists is still taken, as before.
    void unattributedFirstDraftIsKept()
    {
        const int examId = examWithoutFinding();
        QVERIFY(examId > 0);
        WorkflowService nobody(path());
        FindingRecord draft;
        QVERIFY(nobody.getLatestFinding(examId, draft).ok);
        // No one is signed in here either, but there is no finalized finding that this draft could
        // replace, so it is accepted.
        draft.final_result = QStringLiteral("inconclusive");
        const WorkflowResult saved = nobody.saveFinding(draft);
        QVERIFY2(saved.ok, qPrintable(saved.message));
        // "1:" stands for one row and an empty name. A NULL name would make the whole joined value
        // NULL and fail the comparison, so the column has to hold an empty string.
        QCOMPARE(scalar(path(), "SELECT COUNT(*)||':'||saved_by_display_name FROM findings WHERE exam_id=?1", {examId}),
                 QStringLiteral("1:"));
    }

    void firstSettingsRaced_data()
    {
        processColumn();
        QTest::newRow("another service") << false;
        QTest::newRow("another process") << true;
    }

    // Two administrators on a database with no settings row: the second save, from the empty
    // copy, is refused; the first's examiner name stays.
    void firstSettingsRaced()
    {
        QFETCH(bool, process);
        QCOMPARE(exec(path(), "DELETE FROM app_settings"), QString());
        // m_first is signed in as the reviewer, so A gets a service of its own with an
        // administrator's account.
        WorkflowService admin(path());
        QVERIFY(admin.login("adm", "pw 2").ok);
        WorkflowAppSettings mine;
        QVERIFY(admin.loadAppSettings(mine).ok);
        // 0 means that A's copy was made from no stored row, the state the page shows on a new
        // database.
        QCOMPARE(mine.settings_id, 0);

        // B signs in as the second administrator. The change takes no ids, hence the empty list.
        const QString changed = otherCopy(process, "settings", {}, "adm2", "pw 3");
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        // The count and the name in one string: it shows in one comparison that there is a single
        // row and that it is B's.
        const QString stored = scalar(path(), "SELECT COUNT(*)||':'||MAX(examiner_display_name) FROM app_settings");
        QCOMPARE(stored, QStringLiteral("1:Bea Examiner"));

        mine.organization_name = QStringLiteral("Office of the first administrator");
        const WorkflowResult saved = admin.saveAppSettings(mine);
        QCOMPARE(saved.message, QString::fromLatin1(StaleSaveText::adminEntry));
        // As with findings, a refused save must leave the copy without an id.
        QCOMPARE(mine.settings_id, 0);
        QCOMPARE(scalar(path(), "SELECT COUNT(*)||':'||MAX(examiner_display_name) FROM app_settings"), stored);

        // Read again, the save updates the stored row and keeps the name.
        QVERIFY(admin.loadAppSettings(mine).ok);
        // The edit is made again because the load has replaced the whole record. The examiner's
        // name now comes from B's row, so saving it back keeps it.
        mine.organization_name = QStringLiteral("Office of the first administrator");
        const WorkflowResult again = admin.saveAppSettings(mine);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(scalar(path(), "SELECT COUNT(*)||':'||MAX(examiner_display_name) FROM app_settings"), stored);
    }

    // A new settings row made from the current one (the page's Clear) goes through while that row
    // is still current, and is refused once another administrator saved settings.
    void newSettingsRowFromCurrentCopy()
    {
        WorkflowService admin(path());
        QVERIFY(admin.login("adm", "pw 2").ok);
        WorkflowAppSettings current;
        QVERIFY(admin.loadAppSettings(current).ok);
        current.examiner_display_name = QStringLiteral("First");
        // Makes sure that a stored row exists, whatever the database started with.
        QVERIFY(admin.saveAppSettings(current).ok);
        // Loaded again so that row_state describes the row as it is now stored; the two records
        // below borrow it.
        QVERIFY(admin.loadAppSettings(current).ok);
        // A new record has no id, so it is stored as a new row. The borrowed row_state tells the
        // service which current row the user had on screen when starting it.
        WorkflowAppSettings fresh;
        fresh.row_state = current.row_state;
        fresh.examiner_display_name = QStringLiteral("Second");
        QVERIFY(admin.saveAppSettings(fresh).ok);
        // The higher id shows that a row was added and that the current one was not overwritten.
        QVERIFY(fresh.settings_id > current.settings_id);

        WorkflowAppSettings stale;
        // The same state as before, but the row saved as "Second" is current by now, so this state
        // is out of date although the row it describes is still there.
        stale.row_state = current.row_state;
        stale.examiner_display_name = QStringLiteral("Third");
        QCOMPARE(admin.saveAppSettings(stale).message, QString::fromLatin1(StaleSaveText::adminEntry));
        // The load gives the newest row, so "Second" shows both that the new row counts as the
        // current one and that "Third" was not stored.
        WorkflowAppSettings shown;
        QVERIFY(admin.loadAppSettings(shown).ok);
        QCOMPARE(shown.examiner_display_name, QStringLiteral("Second"));
    }
};

// One executable with two roles, so the helper is built from the same sources as the tests and
// needs no path of its own.
int main(int argc, char **argv)
{
    // Created before the check because the helper needs it too: for the arguments and for the
    // process id used as a mark.
    QCoreApplication app(argc, argv);
    // The environment decides, not an argument, because QtTest would read the command line as test
    // names and options. mid(1) drops the program name, so runHelper finds the change at index 0.
    if (qEnvironmentVariableIsSet("WRITER_RACES_HELPER"))
        return runHelper(app.arguments().mid(1));
    tst_WriterRaces test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WriterRaces.moc"
