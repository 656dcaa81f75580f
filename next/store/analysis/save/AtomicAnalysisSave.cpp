/*
 * Writes one analysis run of an exam, together with an archive of what was written, in a single
 * SQLite transaction. saveAnalysisRunAtomically takes any waiting test hook, presets the failure
 * text and hands over to saveRun, which first compares the run with the manifest inside its own
 * analytics JSON and only then opens a connection. Inside the transaction it compares the stored
 * context with the caller's, settles event ids, writes the projections and reads them back, then
 * adds override, audit row and archive row. The order matters because later steps use ids that
 * earlier ones assigned. A refusal is a plain false return, and the scope guards do the rollback,
 * the closing and the warning.
 */
#include "next/store/analysis/save/AtomicAnalysisSave.h"

#include "platform/StoredId.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/DecodedInputSnapshotReader.h"
#include "next/store/analysis/TypedTableDumps.h"
#include "workflow/repositories/ExamAlignmentSegmentRepository.h"
#include "workflow/repositories/ExamAnalyticsRepository.h"
#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "workflow/repositories/IssueAnalyticsRepository.h"
#include "workflow/repositories/QuestionAnalyticsRepository.h"
#include "workflow/repositories/QuestionSignalFeatureRepository.h"
#include "workflow/repositories/ReviewedExamAnalyticsRepository.h"
#include "workflow/repositories/ReviewedIssueAnalyticsRepository.h"
#include "workflow/repositories/ReviewedQuestionAnalyticsRepository.h"
#include "workflow/repositories/ReviewedQuestionSignalFeatureRepository.h"
#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/ReviewedRepeatGroupAnalyticsRepository.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

// A const at namespace scope would be local to this source; the extern declaration in the included
// header is what lets other code link to it.
const char kAnalysisRunNotSaved[] =
    "Analysis run could not be saved; no partial analysis was retained.";

namespace {

// This is 32 * 1024 * 1024 bytes, measured on the finished UTF-8 text. The test is "greater than",
// so an output of exactly this size is still stored.
constexpr int kArchiveOutputMaximum = 33554432;

// Finalises its statement on every exit.
struct Statement
{
    // Null when the connection has no handle or the prepare failed. Callers test it before the
    // first bind and turn null into a refusal.
    sqlite3_stmt *handle = nullptr;
    Statement(SqliteConnection &connection, const char *sql)
    {
        if (connection.handle()
            && sqlite3_prepare_v2(connection.handle(), sql, -1, &handle, nullptr) != SQLITE_OK) {
            sqlite3_finalize(handle);
            handle = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(handle); }
    // A copy would hold the same handle and finalise it a second time, so copying is ruled out.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    // The length passed is the UTF-8 byte count, not the character count. SQLITE_TRANSIENT makes
    // SQLite take its own copy, which is needed because the byte array dies when this method
    // returns. A null QString is bound as empty text, not as SQL NULL.
    void text(int index, const QString &value)
    {
        const QByteArray utf8 = value.toUtf8();
        sqlite3_bind_text(handle, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
};

// Zero and negative ids both mean "none" and are stored as NULL. findRepeatGroupId relies on this:
// it reads NULL back as 0 and binds 0 for such ids, so a group saved with question_id 0 is found
// again on the next run.
void bindPositiveOrNull(sqlite3_stmt *statement, int index, int value)
{
    if (value > 0)
        sqlite3_bind_int(statement, index, value);
    else
        sqlite3_bind_null(statement, index);
}

// Writes one group row; exactly one changed row or the step fails.
bool writeRepeatGroup(SqliteConnection &connection, int examId, RepeatGroupAnalyticsRecord &group,
                      int existingId)
{
    // An existingId of 0 selects the insert, any other value the update. Both texts share the
    // numbers ?1 and ?5 to ?9, so those binds are written once; ?2 to ?4 belong to the insert
    // alone and ?10 to the update alone. The update leaves key, question and issue as they are,
    // since they are what the row was found by.
    Statement s(connection,
                existingId == 0
                    ? "INSERT INTO question_repeat_groups(exam_id,question_id,issue_id,canonical_key,"
                      "repeat_count,consistency_state,consistency_score,summary_text,summary_json,"
                      "updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,CURRENT_TIMESTAMP)"
                    : "UPDATE question_repeat_groups SET repeat_count=?5,consistency_state=?6,"
                      "consistency_score=?7,summary_text=?8,summary_json=?9,"
                      "updated_at=CURRENT_TIMESTAMP WHERE exam_id=?1 AND "
                      "question_repeat_group_id=?10");
    if (!s.handle)
        return false;
    sqlite3_bind_int(s.handle, 1, examId);
    if (existingId == 0) {
        bindPositiveOrNull(s.handle, 2, group.question_id);
        bindPositiveOrNull(s.handle, 3, group.issue_id);
        s.text(4, group.canonical_key);
    } else {
        sqlite3_bind_int(s.handle, 10, existingId);
    }
    sqlite3_bind_int(s.handle, 5, group.repeat_count);
    s.text(6, group.consistency_state);
    sqlite3_bind_double(s.handle, 7, group.consistency_score);
    s.text(8, group.summary_text);
    s.text(9, group.summary_json);
    // An update that matches no row still ends in SQLITE_DONE, so the change count is what reveals
    // an id that is not a group of this exam.
    if (StoredId::step(s.handle) != SQLITE_DONE || sqlite3_changes(connection.handle()) != 1)
        return false;
    // An update does not move SQLite's last insert row id, which may still belong to an earlier
    // group, so the known id is used here.
    if (existingId != 0) {
        group.question_repeat_group_id = existingId;
        return true;
    }
    // A new id that does not fit fails the step, and the save's transaction takes the row back.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(connection.handle());
    // SQLite row ids are 64-bit while the record keeps an int; the check has to come before the
    // narrowing cast.
    if (!RepositoryId::fits(id))
        return false;
    group.question_repeat_group_id = int(id);
    return true;
}

// The archive's output as QJsonDocument's compact text of one object, built member by member:
// each member is written by Qt's own writer and the members are joined in QJsonObject's key
// order, so the bytes are the same without copying the large row arrays into one object.
class CompactObjectText
{
public:
    // QJsonDocument takes only an array or an object at the top, so a single value is wrapped in
    // an array and the brackets are cut off. For example true becomes [true], six bytes, and
    // mid(1, 4) leaves the four bytes of true. Inserting a key again replaces its earlier text.
    void insert(const QString &key, const QJsonValue &value)
    {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        m_members[key] = wrapped.mid(1, wrapped.size() - 2);
    }
    // Arrays and objects are valid documents by themselves, so these two overloads need no
    // wrapping. They win over the QJsonValue overload as the exact match, which avoids the extra
    // wrapper array around large row sets.
    void insert(const QString &key, const QJsonArray &value)
    {
        m_members[key] = QJsonDocument(value).toJson(QJsonDocument::Compact);
    }
    void insert(const QString &key, const QJsonObject &value)
    {
        m_members[key] = QJsonDocument(value).toJson(QJsonDocument::Compact);
    }
    QByteArray text() const
    {
        QByteArray out("{");
        for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
            // The text holds just the opening brace before the first member, so the comma is put
            // before each later one. Members a = 1 and b = 2 give {"a":1,"b":2}, and no members
            // give {}.
            if (out.size() > 1)
                out += ',';
            // The key goes through Qt's writer as well, so its quoting and escaping are the same
            // as in a document Qt writes whole.
            const QByteArray key = QJsonDocument(QJsonArray{it->first}).toJson(QJsonDocument::Compact);
            out += key.mid(1, key.size() - 2);
            out += ':';
            out += it->second;
        }
        out += '}';
        return out;
    }

private:
    std::map<QString, QByteArray> m_members; // QString order is QJsonObject's key order
};

// The stage names of the warning, in the save's order.
class StageLog
{
public:
    // Keeps a reference, not a copy, because the destructor decides by the text as it stands at
    // the end. Empty text means the save was committed and nothing is logged.
    explicit StageLog(QString &error) : m_error(error) {}
    ~StageLog()
    {
        if (!m_error.isEmpty())
            qWarning("Atomic analysis save refused at %s", m_stage);
    }
    // Stores the pointer alone, so the name must outlive the log; the callers here pass string
    // literals.
    void enter(const char *stage) { m_stage = stage; }

private:
    QString &m_error;
    const char *m_stage = "connection";
};

// Stops at the first disagreement and returns false without touching the error text, which the
// caller has preset; the text is cleared only after the commit. Ids are written into the run as
// the save goes along, and a rollback restores the database, not the run in memory.
bool saveRun(const QString &databasePath, const ExamRecord &exam, AnalyticsComputation &run,
             bool reviewed, const QJsonObject &expectedInputContext, AuditLogRecord &audit,
             const WorkflowOverrideRecord *escalation, QString &error, StageLog &stage)
{
    // connection
    stage.enter("connection");
    QJsonObject runManifest;
    if (!parseJsonObjectText(run.examAnalytics.analytics_json, runManifest))
        return false;
    // A missing or non-object manifest becomes an empty object here and is refused below, where
    // exam_id is not a number.
    const QJsonObject manifest = runManifest.value(QStringLiteral("input_manifest")).toObject();
    const QString runUuid = manifest.value(QStringLiteral("run_uuid")).toString();
    const QString layer = reviewed ? QStringLiteral("reviewed") : QStringLiteral("machine");

    stage.enter("decoded input");
    const QJsonValue manifestExam = manifest.value(QStringLiteral("exam_id"));
    const QJsonValue manifestSession = manifest.value(QStringLiteral("legacy_session_id"));
    if (run.examAnalytics.exam_id != exam.exam_id || !manifestExam.isDouble()
        || manifestExam.toDouble() != double(exam.exam_id) || !manifestSession.isDouble()
        || manifestSession.toDouble() != double(exam.legacy_session_id)
        || manifest.value(QStringLiteral("layer")).toString() != layer
        || !verifyDecodedInputSnapshot(run.decodedInputs, manifest)
        || resolvedAnalysisEvents(run.events)
               != manifest.value(QStringLiteral("resolved_events_sha256")).toString())
        return false;

    stage.enter("feature manifest");
    // Rebuilds the list that the manifest's digest covers: one object per feature, in the run's
    // order. Qt sorts object keys, so "json" is written before "version" whatever the order here,
    // while reordering the features would change the digest.
    QJsonArray features;
    for (const QuestionSignalFeatureRecord &f : run.signalFeatures)
        features.append(QJsonObject{{QStringLiteral("version"), f.feature_version},
                                    {QStringLiteral("json"), f.feature_json}});
    if (sha256HexOfBytes(QJsonDocument(features).toJson(QJsonDocument::Compact))
        != manifest.value(QStringLiteral("feature_json_sha256")).toString())
        return false;

    stage.enter("connection");
    SqliteConnection connection(databasePath);
    if (!connection.isOpen())
        return false;
    // Declared only once the connection is open, and destroyed after the objects declared below
    // it.
    struct Closer
    {
        SqliteConnection &c;
        ~Closer() { c.close(); }
    } closer{connection};
    // SQLite ignores this setting inside a transaction, and it holds for one connection only, so
    // it must be made here, before begin.
    if (!connection.execute(QStringLiteral("PRAGMA foreign_keys=ON;")))
        return false;
    // Declared after the closer, so the rollback runs before the connection closes.
    AnalysisSaveTransaction transaction(connection);
    // Declared after the transaction, so a refusal for a row whose id would not fit is told
    // before the rollback takes the row back.
    struct IdRefusalSaid
    {
        SqliteConnection &c;
        QString &e;
        // The count at the start is the baseline, so only refusals that occur during this save
        // replace the general text with the one that gives the id as reason.
        const int before = StoredId::refusals(c.handle());
        ~IdRefusalSaid()
        {
            if (!e.isEmpty() && (StoredId::refusals(c.handle()) > before || StoredId::refusing(c.handle())))
                e = RepositoryStatement::withIdReason(QString::fromUtf8(kAnalysisRunNotSaved));
        }
    } idRefusalSaid{connection, error};
    if (!transaction.begin())
        return false;

    stage.enter("context");
    // Read inside the transaction, so that no other program's commit can slip in between this
    // comparison and the writes that rest on it. The dumps are compared as whole objects: one
    // differing value in one row refuses the save.
    QJsonObject storedContext;
    if (!dumpExamAnalysisTables(connection, exam.exam_id, reviewed, storedContext)
        || storedContext != expectedInputContext)
        return false;

    stage.enter("events");
    QString repositoryError;
    ExamQuestionEventRepository eventRepository(connection);
    QVector<ExamQuestionEventRecord> storedEvents;
    if (!eventRepository.listByExam(exam.exam_id, storedEvents, repositoryError))
        return false;
    // There are two ways on. With no stored events and some in the run, a machine save stores
    // them, while a reviewed save is refused because it builds on stored ones. Otherwise,
    // including when both lists are empty, the two lists must resolve to the same value.
    if (storedEvents.isEmpty() && !run.events.isEmpty()) {
        if (reviewed)
            return false;
        // Maps sequence_no to the new row id, which is how segments find their event afterwards. A
        // repeated sequence_no would make that lookup ambiguous, so it is refused before the
        // insert.
        QHash<int, int> newIdBySequence;
        for (ExamQuestionEventRecord &event : run.events) {
            if (event.exam_id != exam.exam_id || newIdBySequence.contains(event.sequence_no))
                return false;
            if (!eventRepository.insert(event, repositoryError))
                return false;
            newIdBySequence.insert(event.sequence_no, event.event_id);
        }
        // Features and question analytics belong to events by position, so the three lists must be
        // equally long before they are indexed together. With four events, feature 2 and analytics
        // 2 both take the id of event 2.
        if (run.signalFeatures.size() != run.events.size()
            || run.questionAnalytics.size() != run.events.size())
            return false;
        for (int i = 0; i < run.events.size(); ++i) {
            run.signalFeatures[i].event_id = run.events[i].event_id;
            run.questionAnalytics[i].event_id = run.events[i].event_id;
        }
        // A segment whose sequence_no belongs to no event keeps the event_id it came with; the
        // next stage then accepts it only if that id is below 1 or is one of the run's events.
        for (ExamAlignmentSegmentRecord &segment : run.alignmentSegments) {
            const auto found = newIdBySequence.constFind(segment.sequence_no);
            if (found != newIdBySequence.constEnd())
                segment.event_id = found.value();
        }
    } else if (resolvedAnalysisEvents(run.events) != resolvedAnalysisEvents(storedEvents)) {
        return false;
    }

    stage.enter("output context");
    // The last check before the projections are written: ids must be positive and distinct, and
    // features and question analytics must point at one of them. It runs after the events stage
    // because the ids of a first machine save exist only from there on.
    QSet<int> eventIds;
    for (const ExamQuestionEventRecord &event : run.events) {
        if (event.exam_id != exam.exam_id || event.event_id < 1 || eventIds.contains(event.event_id))
            return false;
        eventIds.insert(event.event_id);
    }
    for (const QuestionSignalFeatureRecord &f : run.signalFeatures)
        if (f.exam_id != exam.exam_id || !eventIds.contains(f.event_id))
            return false;
    for (const QuestionAnalyticsRecord &q : run.questionAnalytics)
        if (q.exam_id != exam.exam_id || !eventIds.contains(q.event_id))
            return false;
    // An event_id below 1 marks a segment attached to no event and is allowed; a positive one must
    // be among the run's events.
    for (const ExamAlignmentSegmentRecord &s : run.alignmentSegments)
        if (s.exam_id != exam.exam_id || (s.event_id >= 1 && !eventIds.contains(s.event_id)))
            return false;
    for (const RepeatGroupAnalyticsRecord &g : run.repeatGroups)
        if (g.exam_id != exam.exam_id)
            return false;
    for (const IssueAnalyticsRecord &i : run.issueAnalytics)
        if (i.exam_id != exam.exam_id)
            return false;

    if (reviewed) {
        stage.enter("reviewed projections");
        for (RepeatGroupAnalyticsRecord &group : run.repeatGroups) {
            // A reviewed run adds no rows to question_repeat_groups, so each of its groups must
            // already be stored there. Id 0, the answer for "no match", is therefore a refusal
            // here, while in saveMachineRepeatGroups it leads to an insert.
            int id = 0;
            if (!findRepeatGroupId(connection, exam.exam_id, group, id) || id < 1)
                return false;
            group.question_repeat_group_id = id;
        }
        // The chain stops at the first failure; what the earlier calls wrote goes away with the
        // rollback.
        if (!ReviewedQuestionSignalFeatureRepository(connection)
                 .replaceForExam(exam.exam_id, run.signalFeatures, repositoryError)
            || !ReviewedQuestionAnalyticsRepository(connection)
                    .replaceForExam(exam.exam_id, run.questionAnalytics, repositoryError)
            || !ReviewedRepeatGroupAnalyticsRepository(connection)
                    .replaceForExam(exam.exam_id, run.repeatGroups, repositoryError)
            || !ReviewedIssueAnalyticsRepository(connection)
                    .replaceForExam(exam.exam_id, run.issueAnalytics, repositoryError)
            || !ReviewedExamAnalyticsRepository(connection)
                    .saveSummary(run.examAnalytics, repositoryError))
            return false;
    } else {
        stage.enter("machine projections");
        // Only this branch writes alignment segments and the shared repeat groups. A reviewed save
        // leaves both as the machine run stored them.
        if (!QuestionSignalFeatureRepository(connection)
                 .replaceForExam(exam.exam_id, run.signalFeatures, repositoryError)
            || !QuestionAnalyticsRepository(connection)
                    .replaceForExam(exam.exam_id, run.questionAnalytics, repositoryError)
            || !ExamAlignmentSegmentRepository(connection)
                    .replaceForExam(exam.exam_id, run.alignmentSegments, repositoryError)
            || !saveMachineRepeatGroups(connection, exam.exam_id, run.repeatGroups)
            || !IssueAnalyticsRepository(connection)
                    .replaceForExam(exam.exam_id, run.issueAnalytics, repositoryError)
            || !ExamAnalyticsRepository(connection).saveSummary(run.examAnalytics, repositoryError))
            return false;
    }

    stage.enter("output readback");
    // The rows put in below are read back from the tables instead of being taken from the run, so
    // the archive shows what the database holds, including values it filled in itself.
    CompactObjectText output;
    output.insert(QStringLiteral("contract"), QStringLiteral("native-atomic-analysis-output-1"));
    output.insert(QStringLiteral("run_uuid"), runUuid);
    output.insert(QStringLiteral("exam_id"), exam.exam_id);
    output.insert(QStringLiteral("layer"), layer);
    output.insert(QStringLiteral("projections_atomic"), true);
    output.insert(QStringLiteral("full_reproduction_manifest"), false);
    output.insert(QStringLiteral("original_wire_verified"), false);
    output.insert(QStringLiteral("algorithm_validated"), false);
    output.insert(QStringLiteral("input_context"), expectedInputContext);
    const QString prefix = reviewed ? QStringLiteral("reviewed_") : QString();
    // Events and segments have no reviewed table, so their names take no prefix. A reviewed run
    // with five question analytics thus expects five rows in reviewed_question_analytics, and its
    // segment count is left open because that branch did not write them.
    const struct
    {
        QString table;
        int expected; // -1: archived, count not required
    } readBack[] = {
        {prefix + QStringLiteral("question_signal_features"), run.signalFeatures.size()},
        {prefix + QStringLiteral("question_analytics"), run.questionAnalytics.size()},
        {reviewed ? QStringLiteral("reviewed_repeat_group_analytics")
                  : QStringLiteral("question_repeat_groups"),
         run.repeatGroups.size()},
        {prefix + QStringLiteral("issue_analytics"), run.issueAnalytics.size()},
        {prefix + QStringLiteral("exam_analytics"), 1},
        {QStringLiteral("exam_question_events"), run.events.size()},
        {QStringLiteral("exam_alignment_segments"), reviewed ? -1 : run.alignmentSegments.size()},
    };
    for (const auto &table : readBack) {
        QJsonArray rows;
        // A table name cannot be a bound parameter, so it is joined into the text; it comes from
        // the fixed list above. Ordering by rowid keeps the row order, and with it the digest,
        // repeatable.
        if (!dumpQueryRows(connection,
                           QByteArray("SELECT * FROM ") + table.table.toUtf8()
                               + " WHERE exam_id=?1 ORDER BY rowid",
                           exam.exam_id, rows))
            return false;
        // More rows than expected would mean leftovers of an earlier run, fewer would mean a lost
        // write; either one refuses the save.
        if (table.expected >= 0 && rows.size() != table.expected)
            return false;
        output.insert(table.table, rows);
    }

    if (escalation) {
        stage.enter("escalation");
        // The caller's record is const, so a copy is inserted and the new id is read from it.
        // Without an escalation the output has no such member at all.
        WorkflowOverrideRecord override = *escalation;
        if (!WorkflowOverrideRepository(connection).insert(override, repositoryError))
            return false;
        output.insert(QStringLiteral("material_change_override_id"), override.workflow_override_id);
    }

    stage.enter("audit");
    // The audit record is the by-value copy made by saveAnalysisRunAtomically, so the caller's
    // note stays as it was.
    audit.note += QStringLiteral(" Run ") + runUuid;
    if (audit.entity_id != exam.exam_id
        || !AuditLogRepository(connection).insert(audit, repositoryError))
        return false;
    // The archive names its audit row, so the audit insert must come before the output text is
    // built.
    output.insert(QStringLiteral("audit_id"), audit.audit_id);

    stage.enter("archive");
    // Built once, so the size check, the stored text and its digest all concern the same bytes.
    const QByteArray outputBytes = output.text();
    if (outputBytes.size() > kArchiveOutputMaximum)
        return false;
    {
        // The contract name in this SQL is the one put into the output above; the two have to be
        // changed together. The inner scope finalises the insert before the commit.
        Statement s(connection,
                    "INSERT INTO analysis_run_snapshots(run_uuid,exam_id,layer,contract,output_json,"
                    "output_sha256,decoded_inputs,decoded_inputs_sha256) VALUES(?1,?2,?3,"
                    "'native-atomic-analysis-output-1',?4,?5,?6,?7)");
        if (!s.handle)
            return false;
        s.text(1, runUuid);
        sqlite3_bind_int(s.handle, 2, exam.exam_id);
        s.text(3, layer);
        sqlite3_bind_text(s.handle, 4, outputBytes.constData(), outputBytes.size(), SQLITE_TRANSIENT);
        s.text(5, sha256HexOfBytes(outputBytes));
        // Bound as a blob, so the bytes are kept exactly as they were checked against the
        // manifest, and the digest bound next is taken over those same bytes.
        sqlite3_bind_blob(s.handle, 6, run.decodedInputs.constData(), run.decodedInputs.size(),
                          SQLITE_TRANSIENT);
        s.text(7, sha256HexOfBytes(run.decodedInputs));
        // Keyed by text, the table still counts a row id, which must fit.
        if (StoredId::step(s.handle) != SQLITE_DONE || sqlite3_changes(connection.handle()) != 1)
            return false;
    }

    // A failed commit leaves the guard active, so its destruction rolls the work back.
    if (!transaction.commit())
        return false;
    // Empty text is the sign of success for the guards still to be destroyed, so it may not be
    // cleared before the commit has succeeded.
    error.clear();
    return true;
}

}

bool findRepeatGroupId(SqliteConnection &connection, int examId,
                       const RepeatGroupAnalyticsRecord &group, int &id)
{
    // COALESCE turns a stored NULL into 0, since NULL = NULL is not true in SQL. A group with
    // question 7 and issue -1 binds 7 and 0 and so matches the row whose issue_id is NULL.
    Statement s(connection,
                "SELECT question_repeat_group_id FROM question_repeat_groups WHERE exam_id=?1 AND "
                "canonical_key=?2 AND COALESCE(question_id,0)=?3 AND COALESCE(issue_id,0)=?4");
    if (!s.handle)
        return false;
    sqlite3_bind_int(s.handle, 1, examId);
    s.text(2, group.canonical_key);
    sqlite3_bind_int(s.handle, 3, group.question_id > 0 ? group.question_id : 0);
    sqlite3_bind_int(s.handle, 4, group.issue_id > 0 ? group.issue_id : 0);
    int found = 0;
    int rows = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.handle)) == SQLITE_ROW) {
        // Reads on past the first row just to notice a second one, because choosing either would
        // be arbitrary.
        if (++rows > 1)
            return false;
        found = sqlite3_column_int(s.handle, 0);
    }
    if (rc != SQLITE_DONE)
        return false;
    // Written only after the query has run to its end, so on false the caller's id is unchanged.
    id = found;
    return true;
}

bool saveMachineRepeatGroups(SqliteConnection &connection, int examId,
                             QVector<RepeatGroupAnalyticsRecord> &groups)
{
    // Kept sorted so that each new id can be looked up by binary search. Updating in place keeps a
    // group's row id stable from run to run, and reviewed saves look up that id.
    QVector<int> keptIds;
    for (RepeatGroupAnalyticsRecord &group : groups) {
        int existing = 0;
        if (!findRepeatGroupId(connection, examId, group, existing)
            || !writeRepeatGroup(connection, examId, group, existing))
            return false;
        const int id = group.question_repeat_group_id;
        const auto at = std::lower_bound(keptIds.begin(), keptIds.end(), id);
        // Two groups of one run that resolve to the same row would overwrite each other. With ids
        // 4, 9, 4 the list is [4, 9] when the third arrives, 4 is found, and the save is refused.
        if (at != keptIds.end() && *at == id)
            return false;
        keptIds.insert(at, id);
    }
    // The kept ids travel as one bound JSON array, never as SQL text.
    QJsonArray kept;
    for (int id : keptIds)
        kept.append(id);
    // Runs after the writes, when the ids of new groups are known. For a run without groups the
    // array is [], NOT IN an empty set is true for each row, and all groups of the exam are
    // deleted.
    Statement s(connection,
                "DELETE FROM question_repeat_groups WHERE exam_id=?1 AND "
                "question_repeat_group_id NOT IN (SELECT value FROM json_each(?2))");
    if (!s.handle)
        return false;
    sqlite3_bind_int(s.handle, 1, examId);
    s.text(2, QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)));
    // No change count is checked here, because deleting nothing is a normal outcome.
    return sqlite3_step(s.handle) == SQLITE_DONE;
}

namespace {

// Guards the hook below, which may be set on one thread and taken on another.
std::mutex beforeNextSaveLock;
std::function<void()> beforeNextSave;

}

void setBeforeNextAnalysisSaveForTesting(std::function<void()> hook)
{
    std::lock_guard<std::mutex> held(beforeNextSaveLock);
    // Replaces a hook that is still waiting; an empty function cancels it.
    beforeNextSave = std::move(hook);
}

bool saveAnalysisRunAtomically(const QString &databasePath, const ExamRecord &exam,
                               AnalyticsComputation &run, bool reviewed,
                               const QJsonObject &expectedInputContext, AuditLogRecord audit,
                               const WorkflowOverrideRecord *escalation, QString &error)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> held(beforeNextSaveLock);
        // Taking and clearing in one step under the lock means that two saves starting together
        // cannot both run the hook. It is called after the lock is released, so it may itself set
        // another hook without blocking on this mutex.
        hook = std::exchange(beforeNextSave, nullptr);
    }
    if (hook)
        hook();
    // Set before anything can fail, so the plain false returns in saveRun need no text of their
    // own.
    error = QString::fromUtf8(kAnalysisRunNotSaved);
    // Declared outside the try block so that it is destroyed after the catch and sees the final
    // text.
    StageLog stage(error);
    try {
        return saveRun(databasePath, exam, run, reviewed, expectedInputContext, audit, escalation,
                       error, stage);
    } catch (const std::exception &) {
        // By now the guards in saveRun have been unwound, so the rollback and the close are done.
        // The text is set again because one of those guards may have changed it.
        error = QString::fromUtf8(kAnalysisRunNotSaved);
        return false;
    }
}
