/*
 * Checks Office record references, builds the binding that ties an opinion draft to one saved
 * analysis, and turns state codes into English labels. The binding work trusts nothing in the
 * stored analysis without a check: it finds the record among the examination's analyses, checks
 * every presented question, reruns the analysis from its preserved recording and refuses if the
 * results differ. A separate source-state hash covers the same stored rows, so that two moments
 * can be compared without rerunning the analysis. Refusals are thrown as Error; the label
 * functions and the reference check report through their return value instead.
 */
#include "next/store/OfficeRecords.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/Sha256Hex.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"

#include "next/store/OwnerStatement.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

namespace KestrilonNext {

namespace {

// Upper-case digits are refused, so one identifier has one accepted spelling and text comparison
// and digests stay dependable.
bool isLowerHex32(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

[[noreturn]] void refuseOfficeRecords(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

}

// Returns false for any mismatch and does not throw for a malformed member. A missing member reads
// as undefined or as empty text, which none of the comparisons accept.
bool isWorkflowAccountReference(const QJsonObject &reference)
{
    if (reference.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("workflow-account-reference-2")))
        return false;
    const QJsonValue authority = reference.value(QStringLiteral("authority"));
    const QJsonValue accountUuid = reference.value(QStringLiteral("account_uuid"));
    if (!isLowerHex32(authority) || !isLowerHex32(accountUuid))
        return false;
    // Decimal text by contract; a JSON number reads the same way as text.
    bool ok = false;
    // Going through text lets both "7" and the number 7 give 7, while 1.5 becomes "1.5" and fails
    // the integer parse. Zero and negative ids are refused just below.
    const qlonglong accountId = reference.value(QStringLiteral("account_id")).toVariant().toString().toLongLong(&ok);
    if (!ok || accountId < 1)
        return false;
    // The account id is left out of the digest, so a matching key proves nothing about it.
    // QJsonObject sorts its members by name, so the order written here does not affect the result.
    const QString key = jsonDigest(QJsonObject{{QStringLiteral("account_uuid"), accountUuid},
                                               {QStringLiteral("authority"), authority}});
    return reference.value(QStringLiteral("key")) == QJsonValue(key);
}

// Trimming serves only the blank test. The length is counted in UTF-16 units on the text as
// entered, so surrounding spaces use up the allowance and the caller still holds the untrimmed
// text.
void requireBoundedText(const QString &text, int maximum, const QString &message)
{
    if (text.trimmed().isEmpty() || text.size() > maximum)
        throw Error(message);
}

// A last entry that is not an object, or has no text id, also gives an empty string, so empty does
// not prove that the list was empty.
QString lastRecordId(const QJsonArray &records)
{
    if (records.isEmpty())
        return QString();
    return records.last().toObject().value(QStringLiteral("id")).toString();
}

QString officeUtcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Lists the examination's analyses itself and hands them to the overload below, which repeats
// these two opening checks because it can also be called directly.
QJsonObject buildOpinionAnalysisBinding(Store &store, const QString &examId, const QString &analysisId)
{
    if (analysisId.isEmpty())
        refuseOfficeRecords("Select an exact saved analysis for this examination");
    store.loadRecord(QStringLiteral("exams"), examId);
    return buildOpinionAnalysisBinding(store, examId, analysisId, store.listRecords(QStringLiteral("analyses"), examId));
}

QJsonObject buildOpinionAnalysisBinding(Store &store, const QString &examId, const QString &analysisId,
                                        const QJsonArray &examAnalyses)
{
    if (analysisId.isEmpty())
        refuseOfficeRecords("Select an exact saved analysis for this examination");
    store.loadRecord(QStringLiteral("exams"), examId);

    QJsonObject analysis;
    bool found = false;
    // The search covers only the list passed in, so an id that exists under another examination
    // counts as missing, provided the caller listed the right examination.
    for (const QJsonValue &value : examAnalyses) {
        if (value.toObject().value(QStringLiteral("id")).toString() == analysisId) {
            analysis = value.toObject();
            found = true;
            break;
        }
    }
    if (!found)
        refuseOfficeRecords("Selected analysis is missing or belongs to another examination");
    // A payload without exam_id is accepted because the list already placed it under this
    // examination; one that names a different examination is refused.
    if (analysis.contains(QStringLiteral("exam_id")) && analysis.value(QStringLiteral("exam_id")) != QJsonValue(examId))
        refuseOfficeRecords("Analysis payload disagrees with its examination ownership");

    const QJsonObject recording = analysis.value(QStringLiteral("source_recording")).toObject();
    const QJsonValue sourceDigest = analysis.value(QStringLiteral("source_digest"));
    if (recording.isEmpty() || !isSha256HexValue(sourceDigest))
        refuseOfficeRecords("Selected analysis needs its preserved recording and a canonical stored source digest");

    // Collects each distinct question once, in order of first presentation. The list becomes the
    // set of questions the rerun admits, so ownership must be settled here before
    // analyzeRecordingV1 is called.
    QStringList questionIds;
    for (const QJsonValue &presentation : recording.value(QStringLiteral("presentations")).toArray()) {
        const QString questionId = presentation.toObject().value(QStringLiteral("question_id")).toString();
        if (questionId.isEmpty())
            refuseOfficeRecords("Selected recording contains a question from another examination");
        // A question presented again was checked at its first presentation.
        if (questionIds.contains(questionId))
            continue;
        const QJsonObject question = store.loadRecord(QStringLiteral("questions"), questionId);
        if (question.value(QStringLiteral("exam_id")).toString() != examId)
            refuseOfficeRecords("Selected recording contains a question from another examination");
        questionIds.append(questionId);
    }

    // The rerun also applies all the recording checks and throws if the preserved recording no
    // longer passes them. source_digest is not among the compared members: analyzeRecordingFile
    // stores the digest of the file's bytes, while this rerun computes one from the parsed JSON,
    // so the two can differ for an unchanged recording.
    const QJsonObject reproduced = analyzeRecordingV1(recording, questionIds);
    for (const char *member : {"engine", "recording_id", "source_kind", "opinion_status", "coverage", "presentations"}) {
        const QString key = QString::fromLatin1(member);
        if (analysis.value(key) != reproduced.value(key))
            refuseOfficeRecords("Selected descriptive analysis is not reproducible from its preserved recording. Preserve the "
                   "historical result and explicitly reanalyze; no saved analysis was changed.");
    }
    // The member must be exactly false. A missing member reads as undefined and is refused as
    // well.
    if (analysis.value(QStringLiteral("clinical_scoring_enabled")) != QJsonValue(false))
        refuseOfficeRecords("Only descriptive analysis can be bound to an opinion draft");

    // analysis_digest covers the whole stored record and preserved_recording_digest only the
    // recording inside it. The stored source digest is carried over as it stands, and its scope
    // member says that it was not recomputed.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("office-opinion-analysis-binding-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("analysis_id"), analysisId},
        {QStringLiteral("analysis_digest"), jsonDigest(analysis)},
        {QStringLiteral("recording_id"), analysis.value(QStringLiteral("recording_id"))},
        {QStringLiteral("source_digest"), sourceDigest},
        {QStringLiteral("source_kind"), analysis.value(QStringLiteral("source_kind"))},
        {QStringLiteral("source_digest_scope"),
         QStringLiteral("stored_source_digest_not_revalidated_from_preserved_recording")},
        {QStringLiteral("preserved_recording_digest"), jsonDigest(recording)},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("authenticated_signature"), false},
    };
}

// Hashes three queries in a fixed order and returns the 32 raw bytes of the digest. All questions
// of the examination are included, even those the recording never presents, so editing an
// unrelated question also changes the state.
QByteArray opinionBindingSourceState(Store &store, const QString &examId, const QString &analysisId)
{
    // OwnerStatement runs without the Store's own guard for each statement, so access is checked
    // here before the connection is used.
    store.checkAccess();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto addRows = [&](const char *sql, const QVariantList &values) {
        OwnerStatement statement(store.ownerConnection(), sql);
        if (!statement.prepared() || !statement.bind(values))
            throw Error(QStringLiteral("Database query failed"));
        int rc = SQLITE_ROW;
        while ((rc = statement.step()) == SQLITE_ROW) {
            // Each of the queries must select exactly three columns, because this loop reads that
            // many.
            for (int column = 0; column < 3; ++column) {
                const QByteArray bytes = statement.column(column).toByteArray();
                const quint64 size = quint64(bytes.size());
                // The length goes in ahead of the bytes so that neighbouring values cannot run
                // together: "ab","c" and "a","bc" would otherwise hash alike. It is written in the
                // machine's byte order, so states are comparable only between machines that share
                // it.
                hash.addData(reinterpret_cast<const char *>(&size), sizeof size);
                hash.addData(bytes);
            }
        }
        // A loop that ended on an error must not pass for a shorter result, or a partial read
        // would yield a plausible hash.
        if (rc != SQLITE_DONE)
            throw Error(QStringLiteral("Database query failed"));
        // Marks the end of each query, even one without rows.
        hash.addData("|", 1);
    };
    addRows("SELECT id,case_id,payload FROM exams WHERE id=?", {examId});
    addRows("SELECT id,exam_id,payload FROM analyses WHERE id=?", {analysisId});
    // Without the ordering, SQLite could return the same rows in another sequence and the hash
    // would change with no change in the data.
    addRows("SELECT id,exam_id,payload FROM questions WHERE exam_id=? ORDER BY id", {examId});
    return hash.result();
}

// Checks ownership twice: first the row's exam_id column, then the exam_id inside the loaded
// payload, so a record whose column and payload disagree is refused.
QJsonObject loadExamHistoryRecord(Store &store, const QString &examId, const QString &table, const QString &recordId)
{
    // The table is one of the three Office tables chosen by the caller, never outside text.
    static const QStringList tables = {QStringLiteral("office_assignments"), QStringLiteral("office_opinions"),
                                       QStringLiteral("office_peer_reviews")};
    if (!tables.contains(table))
        throw Error(QStringLiteral("Invalid record kind"));
    // A placeholder cannot stand for a table name, so the name is joined into the SQL text. The
    // list check above must therefore stay ahead of this line; the record id is bound as usual.
    const QVariantList row = store.queryRow(QStringLiteral("SELECT exam_id FROM ") + table + QStringLiteral(" WHERE id=?"),
                                            {recordId});
    if (row.isEmpty() || row.first().toString() != examId)
        refuseOfficeRecords("History record belongs to another examination or is missing");
    const QJsonObject record = store.loadRecord(table, recordId);
    if (record.value(QStringLiteral("exam_id")) != QJsonValue(examId))
        refuseOfficeRecords("History payload and examination context disagree");
    return record;
}

// An unknown code gets a general prompt to inspect, so a new code without an entry here still
// shows readable text but loses its meaning.
QString workStateLabel(const QString &code)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("active"), QStringLiteral("Rehearsal active - navigation locked")},
        {QStringLiteral("interrupted"), QStringLiteral("Interrupted rehearsal - inspect evidence")},
        {QStringLiteral("inactive_assignee"), QStringLiteral("Assigned profile inactive - inspect")},
        {QStringLiteral("needs_opinion"), QStringLiteral("Needs human opinion draft")},
        {QStringLiteral("review_unavailable"), QStringLiteral("Peer review requires upgraded copy")},
        {QStringLiteral("awaiting_review"), QStringLiteral("Awaiting declared peer review")},
        {QStringLiteral("changes_requested"), QStringLiteral("Review requested changes")},
        {QStringLiteral("reviewed_no_changes"), QStringLiteral("Draft reviewed - not released")},
        {QStringLiteral("stale_review"), QStringLiteral("Stale review - inspect changed context")},
        {QStringLiteral("needs_assignment"), QStringLiteral("Needs examiner assignment")},
        {QStringLiteral("inspect_assignment"), QStringLiteral("Assignment context missing - inspect history")},
    };
    return labels.value(code, QStringLiteral("Inspect examination"));
}

QString examStateLabel(const QString &state)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("draft"), QStringLiteral("Draft")},
        {QStringLiteral("ready"), QStringLiteral("Ready (development)")},
        {QStringLiteral("rehearsal"), QStringLiteral("Rehearsal running")},
        {QStringLiteral("paused"), QStringLiteral("Rehearsal paused")},
        {QStringLiteral("completed"), QStringLiteral("Rehearsal completed")},
        {QStringLiteral("aborted"), QStringLiteral("Aborted")},
        {QStringLiteral("recovery_required"), QStringLiteral("Recovery required")},
    };
    return labels.value(state, QStringLiteral("Unknown - inspect"));
}

// Unlike the other two label functions, this one returns an unknown code unchanged. Some codes
// also appear in workStateLabel with different wording, so the tables are not interchangeable.
QString peerReviewStateLabel(const QString &code)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("changes_requested"), QStringLiteral("Changes requested")},
        {QStringLiteral("reviewed_no_changes"), QStringLiteral("Reviewed draft - no changes requested")},
        {QStringLiteral("stale_review"), QStringLiteral("Stale review - recheck required")},
        {QStringLiteral("no_opinion_draft"), QStringLiteral("No opinion draft")},
        {QStringLiteral("not_reviewed"), QStringLiteral("Not reviewed")},
    };
    return labels.value(code, code);
}

}
