/*
 * Reads and saves the machine summary of an exam and keeps a receipt of the decoded input behind
 * it. Reading and saving pass the connection and one shared table description to ExamSummarySave,
 * so the SQL and messages live here and the sequence of steps lives there. The receipt path stands
 * apart: it works on the connection it is given, takes the manifest out of analytics_json, checks
 * it against the record and the layer, and inserts a row only when these checks hold. Rows become
 * records by column position, so the select text and readRow have to change together.
 */
#include "workflow/repositories/ExamAnalyticsRepository.h"

#include "platform/StoredId.h"

#include "workflow/repositories/ExamSummarySave.h"
#include "workflow/repositories/RepositoryStatement.h"

#include <sqlite3.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace {

// The texts are placed by position, so a new one must go where ExamSummaryTable declares it.
// UPDATE and INSERT number their parameters alike, ?1 for exam_id and ?2 to ?10 for
// analytics_status to analytics_json, which lets one binding order serve both.
const ExamSummaryTable &machineTable()
{
    static const ExamSummaryTable table{
        QStringLiteral(
            "SELECT exam_analytics_id, exam_id, analytics_status, "
            "COALESCE(physiological_summary,''), COALESCE(data_quality_summary,''), "
            "COALESCE(procedural_quality_summary,''), COALESCE(machine_interpretation,''), "
            "confidence_level, COALESCE(limitations_text,''), COALESCE(governance_snapshot,''), "
            "COALESCE(analytics_json,''), created_at, updated_at FROM exam_analytics "
            "WHERE exam_id=?1;"),
        QStringLiteral(
            "UPDATE exam_analytics SET analytics_status=?2, physiological_summary=?3, "
            "data_quality_summary=?4, procedural_quality_summary=?5, machine_interpretation=?6, "
            "confidence_level=?7, limitations_text=?8, governance_snapshot=?9, "
            "analytics_json=?10, updated_at=CURRENT_TIMESTAMP WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO exam_analytics (exam_id, analytics_status, physiological_summary, "
            "data_quality_summary, procedural_quality_summary, machine_interpretation, "
            "confidence_level, limitations_text, governance_snapshot, analytics_json, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, CURRENT_TIMESTAMP);"),
        QStringLiteral("machine"),
        QStringLiteral("Failed to prepare exam analytics lookup"),
        QStringLiteral("Failed to read exam analytics"),
        QStringLiteral("Failed to begin exam analytics save"),
        QStringLiteral("Failed to save exam analytics"),
        QStringLiteral("Saved exam analytics identity is unavailable."),
        QStringLiteral("Failed to retain machine analysis input receipt; summary save rolled back."),
        QStringLiteral("Failed to commit exam analytics save")};
    return table;
}

// Holds only for a literal JSON false. A missing key, null, 0 or the text "false" fails, so a
// manifest has to state the flag and cannot pass by leaving it out.
bool isJsonFalse(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && !value.toBool();
}

bool isLowerHexDigest(const QJsonObject &object, const QString &key)
{
    // Anchored at the very end: a trailing newline is not part of a digest.
    static const QRegularExpression digest(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    // Exactly 64 characters from 0-9 and a-f: 63 digits, or 64 with one capital A, do not match.
    const QJsonValue value = object.value(key);
    return value.isString() && digest.match(value.toString()).hasMatch();
}

bool manifestHolds(const QJsonObject &manifest, const ExamAnalyticsRecord &record,
                   const QString &layer)
{
    if (manifest.value(QStringLiteral("contract")).toString()
            != QLatin1String("native-decoded-analysis-input-1")
        || !manifest.value(QStringLiteral("contract")).isString())
        return false;
    if (!manifest.value(QStringLiteral("layer")).isString()
        || manifest.value(QStringLiteral("layer")).toString() != layer)
        return false;
    // toInt(0) gives 0 for a missing, textual or fractional exam_id, so such a manifest cannot
    // match a record with a nonzero id.
    if (manifest.value(QStringLiteral("exam_id")).toInt(0) != record.exam_id)
        return false;
    // Malformed text parses to the null UUID, as does a missing run_uuid, so one test covers both.
    if (QUuid::fromString(manifest.value(QStringLiteral("run_uuid")).toString()).isNull())
        return false;
    for (const char *flag : {"algorithm_validated", "original_wire_verified",
                             "full_reproduction_manifest", "whole_run_atomic"}) {
        if (!isJsonFalse(manifest, QLatin1String(flag)))
            return false;
    }
    if (!manifest.value(QStringLiteral("source")).isString()
        || manifest.value(QStringLiteral("source")).toString()
               != QLatin1String("decoded_sqlite_rows_in_consumed_order"))
        return false;
    for (const char *digest : {"raw_sha256", "heart_sha256", "resolved_events_sha256"}) {
        if (!isLowerHexDigest(manifest, QLatin1String(digest)))
            return false;
    }
    return true;
}

}

ExamAnalyticsRepository::ExamAnalyticsRepository(const QString &databasePath) : m_db(databasePath)
{
}

ExamAnalyticsRepository::ExamAnalyticsRepository(SqliteConnection &connection) : m_db(connection)
{
}

bool ExamAnalyticsRepository::get(int examId, ExamAnalyticsRecord &record, QString &error)
{
    return ExamSummarySave::get(m_db.connection(), machineTable(), examId, record, error);
}

bool ExamAnalyticsRepository::saveSummary(const ExamAnalyticsRecord &record, QString &error)
{
    return ExamSummarySave::save(m_db.connection(), machineTable(), record, error);
}

bool ExamAnalyticsRepository::insertReceipt(SqliteConnection &connection,
                                            const ExamAnalyticsRecord &record,
                                            const QString &layer)
{
    const QJsonDocument document = QJsonDocument::fromJson(record.analytics_json.toUtf8());
    const QJsonObject top = document.object();
    // Text that is not a JSON object, an empty text included, has no manifest to retain; that
    // counts as success and writes nothing.
    if (!document.isObject() || !top.contains(QStringLiteral("input_manifest")))
        return true;
    // An input_manifest that is not an object becomes an empty one here and fails the first check,
    // so it is refused and not treated as absent.
    const QJsonObject manifest = top.value(QStringLiteral("input_manifest")).toObject();
    if (!manifestHolds(manifest, record, layer))
        return false;
    const QString runUuid = manifest.value(QStringLiteral("run_uuid")).toString();

    sqlite3 *db = connection.handle();
    if (!db)
        return false;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO analysis_summary_receipts(run_uuid,exam_id,layer,"
                           "analytics_status,physiological_summary,data_quality_summary,"
                           "procedural_quality_summary,machine_interpretation,confidence_level,"
                           "limitations_text,governance_snapshot,analytics_json) "
                           "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12);",
                           -1, &statement, nullptr)
            != SQLITE_OK
        || !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    // The order follows the column list, text i going to parameter i + 1. The empty entry at index
    // 1 only holds the place of exam_id, which the loop binds as an integer, so layer at index 2
    // still lands on ?3.
    const QString texts[] = {runUuid,
                             QString(),
                             layer,
                             record.analytics_status,
                             record.physiological_summary,
                             record.data_quality_summary,
                             record.procedural_quality_summary,
                             record.machine_interpretation,
                             record.confidence_level,
                             record.limitations_text,
                             record.governance_snapshot,
                             record.analytics_json};
    bool bound = true;
    for (int i = 0; i < 12; ++i) {
        const int rc = i == 1 ? sqlite3_bind_int(statement, 2, record.exam_id)
                              : SqliteConnection::bindText(statement, i + 1, texts[i]);
        bound = bound && rc == SQLITE_OK;
    }
    // Keyed by text, the table still counts a row id, which must fit (StoredId::highest).
    const bool done = bound && StoredId::step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    // The change count belongs to the connection, not to the statement, so it can still be read
    // after finalize. Anything but one inserted row counts as refused.
    return done && sqlite3_changes(db) == 1;
}

ExamAnalyticsRecord ExamAnalyticsRepository::readRow(const SqliteRow &row)
{
    ExamAnalyticsRecord r;
    if (row.size() < 13)
        return r;
    r.exam_analytics_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    QString *texts[] = {&r.analytics_status, &r.physiological_summary, &r.data_quality_summary,
                        &r.procedural_quality_summary, &r.machine_interpretation,
                        &r.confidence_level, &r.limitations_text, &r.governance_snapshot,
                        &r.analytics_json, &r.created_at, &r.updated_at};
    int c = 2;
    // Column 2 goes to analytics_status and column 12 to updated_at; the order of the pointers is
    // the column order of the select.
    for (QString *field : texts)
        *field = row.at(c++);
    return r;
}
