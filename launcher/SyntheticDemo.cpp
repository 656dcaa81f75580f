/*
 * Builds a small demonstration database from invented data: one case, three examinees with private
 * contexts and draft plans, and a generated sensor recording analysed for the first of them.
 * createSyntheticDemo drives the other functions and passes on the ids the store returns. The
 * shared source and first dossier entry feed the case plan, the plan drafts yield a question id,
 * and that id goes into the recording document and its analysis. The order therefore matters: the
 * recording can be written only once the first examinee's drafts exist. Failures detected here are
 * thrown as Error, and names already in use are refused before the store is opened.
 */
#include "launcher/SyntheticDemo.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"
#include "next/workspace/CasePlan.h"
#include "next/workspace/PlanEvaluation.h"
#include "platform/NewFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

#include <sys/stat.h>

namespace KestrilonNext {

namespace {

// Passed as the acting party with the dossier entries, the case plan and the participant contexts,
// so these saves share one name.
const QString actor = QStringLiteral("Synthetic fixture builder");
constexpr double pi = 3.141592653589793;
// At 0.1 s a step the samples run from t = 0 to t = 25.9, just past the recovery end at 24 that
// the presentation declares.
constexpr int sampleCount = 260;

// Anything under the name counts, a dangling link included.
bool nameTaken(const QString &path)
{
    // Any lstat failure, not just a missing name, makes the result false. This is an early check,
    // and the create-new steps that follow still have to refuse a file that is there.
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// A pure function of channel name and time, without random input, so repeated runs give the same
// signal. Its shapes are tied to the presentation times in syntheticRecordingDocument: change one
// and the response no longer falls on the question.
double sampleValue(const QString &channel, double t)
{
    // A bell curve on a level of 10, highest where the question ends: 13 at t = 11, about 11.1 at
    // t = 13 and about 10.3 at t = 8.
    if (channel == QLatin1String("GSR"))
        return std::exp(-std::pow((t - 11) * 0.5, 2)) * 3 + 10;
    // Half open: with 0.1 s steps it covers samples 80 to 159. It starts at the question onset (8)
    // and ends one second after the answer offset (15).
    const bool reduced = t >= 8 && t < 16;
    // One full cycle per second around 100, with the amplitude halved from 10 to 5 inside the
    // reduced window.
    if (channel == QLatin1String("BVP"))
        return std::sin((t + t) * pi) * (reduced ? 5 : 10) + 100;
    // The prefix test takes in both RESP and RESP2. They swing around 30 with a period of 5 s, and
    // the amplitude drops from 5 to 2 in the reduced window.
    if (channel.startsWith(QLatin1String("RESP"))) {
        // The phase is in radians: 0.2 puts RESP2 about 0.16 s ahead of RESP, so the two channels
        // are similar but not identical.
        const double phase = channel == QLatin1String("RESP2") ? 0.2 : 0;
        return std::sin(t * 0.4 * pi + phase) * (reduced ? 2 : 5) + 30;
    }
    // Any other name gets a slow ramp without a response, from 50 at t = 0 to 52.59 at the last
    // sample. Of the channels built here that is BPHEG, and a misspelt name would end up here too.
    return t * 0.1 + 50;
}

QJsonObject syntheticChannel(const QString &name)
{
    QJsonArray samples;
    for (int k = 0; k < sampleCount; ++k) {
        // Computed from the index rather than by adding 0.1 each time, so rounding errors do not
        // pile up along the recording.
        const double t = static_cast<double>(k) * 0.1;
        samples.append(QJsonObject{{QStringLiteral("t"), t}, {QStringLiteral("v"), sampleValue(name, t)}});
    }
    // The largest gap of 0.21 s is a little over two sample steps, so the even 0.1 s spacing stays
    // well below it.
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("unit"), QStringLiteral("synthetic_units")},
                       {QStringLiteral("max_gap_seconds"), 0.21},
                       {QStringLiteral("samples"), samples}};
}

QJsonObject syntheticIssue(const QString &key, const QString &title, const QString &scopeState,
                           const QJsonArray &entryIds, const QString &rationale)
{
    return QJsonObject{{QStringLiteral("key"), key},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("scope_state"), scopeState},
                       {QStringLiteral("source_entry_ids"), entryIds},
                       {QStringLiteral("rationale"), rationale}};
}

// Starts from the built-in example plan and replaces what must refer to this database: the source,
// the issues and the issue each relevant blueprint belongs to. Both ids must already come from the
// store, so the source and the first dossier entry are saved before this is called.
QJsonObject syntheticCasePlan(const QString &sharedSourceId, const QString &firstEntryId)
{
    QJsonObject plan = builtInExamplePlan();
    plan.insert(QStringLiteral("source_id"), sharedSourceId);
    plan.insert(QStringLiteral("use_confirmed"), true);
    const QString inScope = QStringLiteral("in_scope");
    const QString rationale =
        QStringLiteral("Synthetic inquiry scope only; source report does not establish the action or actor");
    const QJsonArray first{firstEntryId};
    // The first three keys are the ones the blueprints below are pointed at, so renaming one here
    // means renaming it there. The fourth shows an excluded issue: it cites no entries, and no
    // blueprint is assigned to it here.
    plan.insert(QStringLiteral("issues"),
                QJsonArray{syntheticIssue(QStringLiteral("removal"),
                                          QStringLiteral("Personal removal of the demonstration item"), inScope,
                                          first, rationale),
                           syntheticIssue(QStringLiteral("access"),
                                          QStringLiteral("Personal action allowing access to the room"), inScope,
                                          first, rationale),
                           syntheticIssue(QStringLiteral("receipt"),
                                          QStringLiteral("Personal receipt of the demonstration item"), inScope,
                                          first, rationale),
                           syntheticIssue(QStringLiteral("unrelated_background"),
                                          QStringLiteral("Unrelated personal background"),
                                          QStringLiteral("excluded"), QJsonArray(),
                                          QStringLiteral("Not necessary for the synthetic equipment inquiry; no "
                                                         "questions or personal data requested"))});
    // Reading a QJsonArray gives copies, so changed blueprints are collected in a new array that
    // then replaces the plan's own. Order and count stay the same.
    QJsonArray blueprints;
    for (const QJsonValue &value : plan.value(QStringLiteral("blueprints")).toArray()) {
        QJsonObject blueprint = value.toObject();
        // Blueprints of other types pass through unchanged, without an issue key set here.
        if (blueprint.value(QStringLiteral("type")).toString() == QLatin1String("relevant")) {
            const QString key = blueprint.value(QStringLiteral("key")).toString();
            // The fallback for relevant blueprints: shared-removal becomes removal,
            // courier-handover becomes receipt, and any other key, including one added to the
            // example plan later, lands on access.
            QString issue = QStringLiteral("access");
            if (key == QLatin1String("shared-removal"))
                issue = QStringLiteral("removal");
            else if (key == QLatin1String("courier-handover"))
                issue = QStringLiteral("receipt");
            blueprint.insert(QStringLiteral("issue_key"), issue);
        }
        blueprints.append(blueprint);
    }
    plan.insert(QStringLiteral("blueprints"), blueprints);
    return plan;
}

// Create-new only, 0600; the file and then its folder are synced before the import reads it.
void writeSyntheticRecording(const QString &path, const QByteArray &document)
{
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(path, 0600, status);
    // The create call returns a file object even on failure and reports through status, so status
    // is checked before the first write.
    if (status != NewFile::Status::Ok)
        throw Error(QStringLiteral("Cannot create synthetic recording"));
    // The sync is attempted only after a successful write, and a failure of either stops the demo
    // before the analysis could read an incomplete file.
    if (file.write(document) != NewFile::Status::Ok || file.sync() != NewFile::Status::Ok)
        throw Error(QStringLiteral("Synthetic recording write failed"));
    file.close();
    if (!NewFile::syncFolderOf(path))
        throw Error(QStringLiteral("Synthetic recording write failed"));
}

}

// The position is the link between lists: createSyntheticDemo pairs these names by index with its
// roles and with the created person ids, so there must be at least three, in matching order.
QStringList syntheticExamineeNames()
{
    return {QStringLiteral("Mira Castellan (synthetic)"), QStringLiteral("Tobin Ashgrove (synthetic)"),
            QStringLiteral("Lena Varrow (synthetic)")};
}

// Appends to the whole file name instead of replacing its extension: demo.db gives
// demo.db.synthetic-recording.json, in the same folder.
QString syntheticRecordingPath(const QString &databasePath)
{
    return databasePath + QStringLiteral(".synthetic-recording.json");
}

// An empty subjectId makes the entry shared by the whole case; any other value makes it private to
// that participant. Scope and subject are set from the same argument, so they cannot disagree.
QJsonObject syntheticDossierEntry(const QString &sourceId, const QString &subjectId, const QString &kind,
                                  const QString &text)
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("case-dossier-entry-1")},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("status"), QStringLiteral("reported")},
        {QStringLiteral("scope"),
         subjectId.isEmpty() ? QStringLiteral("case_shared") : QStringLiteral("participant_private")},
        {QStringLiteral("subject_id"), subjectId},
        {QStringLiteral("source_id"), sourceId},
        {QStringLiteral("time_precision"), QStringLiteral("unknown")},
        {QStringLiteral("event_time"), QString()},
        {QStringLiteral("reported_time"), QStringLiteral("Synthetic example; actual reporting time unknown")},
        {QStringLiteral("location"), QStringLiteral("Synthetic equipment room")},
        {QStringLiteral("text"), text},
        {QStringLiteral("related_ids"), QJsonArray()},
        {QStringLiteral("supersedes"), QString()},
        {QStringLiteral("revision_reason"), QString()},
        {QStringLiteral("use_confirmed"), true},
    };
}

// The question id is written as given and not checked here. It must be the id later passed to the
// analysis, otherwise the presentation and the requested question do not match.
QByteArray syntheticRecordingDocument(const QString &questionId)
{
    QJsonArray channels;
    for (const QString &name : {QStringLiteral("BVP"), QStringLiteral("GSR"), QStringLiteral("BPHEG"),
                                QStringLiteral("RESP"), QStringLiteral("RESP2")})
        channels.append(syntheticChannel(name));
    // Times are seconds from the recording start and run in order: 8 s of baseline, question from
    // 8 to 11, answer from 12 to 15, recovery until 24. All lie within the 25.9 s of samples.
    const QJsonObject presentation{{QStringLiteral("question_id"), questionId},
                                   {QStringLiteral("presentation_id"), QStringLiteral("synthetic-p1")},
                                   {QStringLiteral("baseline_start"), 0},
                                   {QStringLiteral("question_onset"), 8},
                                   {QStringLiteral("question_offset"), 11},
                                   {QStringLiteral("answer_onset"), 12},
                                   {QStringLiteral("answer_offset"), 15},
                                   {QStringLiteral("recovery_end"), 24},
                                   {QStringLiteral("timing_source"), QStringLiteral("recorded_events")}};
    const QJsonObject document{{QStringLiteral("format"), QStringLiteral("kestrilon-next-recording-1")},
                               {QStringLiteral("recording_id"), QStringLiteral("synthetic-demo-only")},
                               {QStringLiteral("source_kind"), QStringLiteral("synthetic")},
                               {QStringLiteral("time_basis"), QStringLiteral("seconds_from_recording_start")},
                               {QStringLiteral("channels"), channels},
                               {QStringLiteral("presentations"), QJsonArray{presentation}}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

void createSyntheticDemo(const QString &databasePath)
{
    if (databasePath.isEmpty())
        throw Error(QStringLiteral("Explicit development database path required"));
    const QString recordingPath = syntheticRecordingPath(databasePath);
    // Both names are tested before anything is created, so a leftover recording alone is enough to
    // refuse the run and no database is made.
    if (nameTaken(databasePath) || nameTaken(recordingPath))
        throw Error(QStringLiteral(
            "Synthetic demo requires a new database and new recording path; never overwrite existing data"));

    Store store;
    // A database that appeared since the check above is refused, never filled.
    store.open(databasePath, true);
    // The file created on the store's own resolved path; the recording goes beside it.
    const QString writtenRecordingPath = syntheticRecordingPath(store.databasePath());

    const QStringList names = syntheticExamineeNames();
    const QStringList roles = {QStringLiteral("key_custodian"), QStringLiteral("reception_staff"),
                               QStringLiteral("courier")};

    QStringList people;
    people << store.createPerson(QJsonObject{{QStringLiteral("name"), names.at(0)},
                                             {QStringLiteral("language"), QStringLiteral("en")},
                                             {QStringLiteral("source"), QStringLiteral("synthetic")}});
    const QString caseId = store.createCase(QJsonObject{
        {QStringLiteral("title"), QStringLiteral("Synthetic equipment case — not a real investigation")},
        {QStringLiteral("description"),
         QStringLiteral("All information and signals in this example were generated solely to demonstrate the "
                        "software.")}});
    store.linkParticipant(caseId, people.at(0));
    // This source names no subject. The assertion, both shared dossier entries and the case plan
    // rest on it, while participant statements get sources of their own in the loop below.
    const QString sharedSource =
        store.addSource(caseId, QJsonObject{{QStringLiteral("reference"), QStringLiteral("Synthetic example, not evidence")}});
    store.addAssertion(caseId, sharedSource,
                       QJsonObject{{QStringLiteral("text"),
                                    QStringLiteral("Example allegation of item removal, not an established fact")},
                                   {QStringLiteral("action"), QStringLiteral("remove the demonstration item from the room")},
                                   {QStringLiteral("time_scope"), QStringLiteral("2026-10-01")},
                                   {QStringLiteral("status"), QStringLiteral("disputed")}});

    // The returned id is needed twice: as the related entry of the alternative explanation and as
    // the source entry of the three issues in scope.
    const QString firstEntry = store.saveCaseDossierEntry(
        caseId,
        syntheticDossierEntry(sharedSource, QString(), QStringLiteral("allegation"),
                              QStringLiteral("SYNTHETIC ONLY: the demonstration tablet was reported missing; removal "
                                             "and actor are not established.")),
        actor);
    QJsonObject alternative = syntheticDossierEntry(
        sharedSource, QString(), QStringLiteral("alternative_explanation"),
        QStringLiteral("SYNTHETIC ONLY: an authorized relocation is an alternative explanation requiring independent "
                       "clarification."));
    alternative.insert(QStringLiteral("related_ids"), QJsonArray{firstEntry});
    store.saveCaseDossierEntry(caseId, alternative, actor);

    store.saveCasePlan(caseId, syntheticCasePlan(sharedSource, firstEntry), actor);

    // The first person was created before the case; these two complete the list, so that people,
    // names and roles line up by index in the loop below.
    for (int index = 1; index < 3; ++index)
        people << store.createPerson(QJsonObject{{QStringLiteral("name"), names.at(index)},
                                                 {QStringLiteral("language"), QStringLiteral("en")}});

    QString analysedExam;
    QString presentedQuestion;
    for (int index = 0; index < 3; ++index) {
        const QString person = people.at(index);
        // For index 0 this repeats the link made right after the case was created, so linking has
        // to accept a participant who is already linked.
        store.linkParticipant(caseId, person);
        const QString subjectSource = store.addSource(
            caseId, QJsonObject{{QStringLiteral("reference"),
                                 QStringLiteral("Synthetic subject-specific statement; not evidence")},
                                {QStringLiteral("subject_id"), person},
                                {QStringLiteral("information_status"), QStringLiteral("reported_synthetic")}});
        // The name is read back from the store, so the context field, the private entry and the
        // exam title use what was actually saved.
        const QString storedName =
            store.loadRecord(QStringLiteral("persons"), person).value(QStringLiteral("name")).toString();
        const QString known = QStringLiteral("known");
        // The three examinees show different field states: two known residences, and a declined
        // one whose value stays empty. The collection point likewise has no value, not applicable
        // for the first two and conflicted for the third.
        const QJsonObject residence = index == 0 ? makePlanField(QStringLiteral("Example City North"), known)
                                    : index == 1 ? makePlanField(QStringLiteral("Example City West"), known)
                                                 : makePlanField(QString(), QStringLiteral("declined"));
        const QJsonObject collectionPoint = makePlanField(
            QString(), index < 2 ? QStringLiteral("not_applicable") : QStringLiteral("conflicted"));
        const QJsonObject fields{{QStringLiteral("person.name"), makePlanField(storedName, known)},
                                 {QStringLiteral("person.residence"), residence},
                                 {QStringLiteral("context.role"), makePlanField(roles.at(index), known)},
                                 {QStringLiteral("context.collection_point"), collectionPoint}};
        store.saveParticipantContext(caseId, person,
                                     QJsonObject{{QStringLiteral("source_id"), subjectSource},
                                                 {QStringLiteral("use_confirmed"), true},
                                                 {QStringLiteral("fields"), fields}},
                                     actor);
        store.saveCaseDossierEntry(
            caseId,
            syntheticDossierEntry(subjectSource, person, QStringLiteral("context"),
                                  QStringLiteral("SYNTHETIC ONLY: this is ") + storedName
                                      + QStringLiteral("'s private planning context. It must not enter another "
                                                       "examinee's plan manifest.")),
            actor);
        const QString exam = store.createExam(
            caseId, person, QJsonObject{{QStringLiteral("title"), storedName + QStringLiteral(" — draft plan rehearsal")}});
        // Built after this participant's context and private entry are saved, so both are in the
        // store by then. Its input digest is handed to the draft generation, so nothing that
        // changes the inputs should be placed between the two calls.
        const QJsonObject manifest = store.buildPlanGenerationManifest(exam);
        store.generatePlanDrafts(exam, manifest.value(QStringLiteral("input_digest")).toString());
        if (index == 0) {
            analysedExam = exam;
            // Only the first exam supplies the question for the recording. The loop does not stop
            // at a match, so with several shared-removal questions the last one listed is used.
            for (const QJsonValue &question : store.listRecords(QStringLiteral("questions"), exam)) {
                const QJsonObject row = question.toObject();
                if (row.value(QStringLiteral("basis")).toString() == QLatin1String("shared-removal"))
                    presentedQuestion = row.value(QStringLiteral("id")).toString();
            }
            // Without this check an empty id would go into the recording and the analysis request.
            // It also catches a change of the shared-removal key in the example plan.
            if (presentedQuestion.isEmpty())
                throw Error(QStringLiteral("Synthetic demo plan produced no shared-removal question"));
        }
    }

    // The analysis reads the recording from disk, so the file must be completely written and
    // closed first. The same question id goes into the document and into the list of questions to
    // analyse.
    writeSyntheticRecording(writtenRecordingPath, syntheticRecordingDocument(presentedQuestion));
    store.saveAnalysis(analysedExam, analyzeRecordingFile(writtenRecordingPath, {presentedQuestion}));
}

}
