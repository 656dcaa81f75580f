/*
 * Gathers the stored evidence behind one revision of a finding and gives up at the first link that
 * does not hold. readPinnedReportEvidence() loads the finding row, passes its two analytics texts
 * to readAnalysisLayerEvidence() for the machine and reviewed layers, compares the reviewed
 * manifest with the machine run, and puts the digests into a binding object. A layer is followed
 * from its recorded text to the manifest inside it, then to the receipt and the archived snapshot.
 * Both functions build a local result and assign it at the end, so a false return leaves the
 * output reset.
 */
#include "next/store/analysis/PinnedReportEvidence.h"

#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/DecodedInputSnapshotReader.h"
#include "next/store/analysis/TypedTableDumps.h"

#include <QJsonArray>
#include <QUuid>

#include <sqlite3.h>

namespace {

constexpr int kOutputMaximum = 33554432;

// Owns one prepared statement for its scope. The handle stays null when the connection has none or
// the SQL does not compile, so callers test it before they bind.
struct Query
{
    sqlite3_stmt *handle = nullptr;
    Query(SqliteConnection &connection, const char *sql)
    {
        if (connection.handle()
            && sqlite3_prepare_v2(connection.handle(), sql, -1, &handle, nullptr) != SQLITE_OK) {
            sqlite3_finalize(handle);
            handle = nullptr;
        }
    }
    ~Query() { sqlite3_finalize(handle); }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    void text(int index, const QString &value)
    {
        const QByteArray utf8 = value.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when
        // this call returns.
        sqlite3_bind_text(handle, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
};

// A JSON number that is a whole value, read as an integer; absent reads as 0.
bool jsonInteger(const QJsonValue &value, qint64 &out)
{
    if (value.isUndefined() || value.isNull()) {
        out = 0;
        return true;
    }
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The way through qint64 and back drops a fraction: 3.5 becomes 3 and is refused, 3.0 passes.
    if (d != double(qint64(d)))
        return false;
    out = qint64(d);
    return true;
}

}

// Success has four outcomes. An empty recorded text leaves a default layer, a text without a
// manifest gives "unattributed", a receipt without a snapshot gives "summary_only", and a snapshot
// that passes the checks gives "archived". A contradiction between the records returns false
// instead.
bool readAnalysisLayerEvidence(SqliteConnection &connection, int examId, int legacySessionId,
                               const QString &layer, const QString &recordedAnalytics,
                               PinnedAnalysisLayer &output, bool withPlot)
{
    output = PinnedAnalysisLayer();
    if (recordedAnalytics.trimmed().isEmpty())
        return true;
    QJsonObject recorded;
    if (!parseJsonObjectText(recordedAnalytics, recorded))
        return false;
    PinnedAnalysisLayer layerOut;
    if (!recorded.contains(QStringLiteral("input_manifest"))) {
        layerOut.state = QStringLiteral("unattributed");
        output = layerOut;
        return true;
    }
    // A manifest that is not an object becomes an empty one here and fails the contract test
    // below.
    const QJsonObject manifest = recorded.value(QStringLiteral("input_manifest")).toObject();
    const QString runUuid = manifest.value(QStringLiteral("run_uuid")).toString();
    qint64 manifestExam = -1;
    qint64 manifestSession = -1;
    const QUuid uuid(runUuid);
    // contains() stands before jsonInteger() because that function reads an absent value as 0,
    // which would match a legacySessionId of 0. The two flags are compared with a JSON false
    // rather than read by toBool(), so a missing flag is refused as well.
    if (manifest.value(QStringLiteral("contract")).toString()
            != QLatin1String("native-decoded-analysis-input-1")
        || !manifest.contains(QStringLiteral("exam_id"))
        || !jsonInteger(manifest.value(QStringLiteral("exam_id")), manifestExam)
        || manifestExam != examId
        || !manifest.contains(QStringLiteral("legacy_session_id"))
        || !jsonInteger(manifest.value(QStringLiteral("legacy_session_id")), manifestSession)
        || manifestSession != legacySessionId
        || manifest.value(QStringLiteral("layer")).toString() != layer || uuid.isNull()
        || manifest.value(QStringLiteral("algorithm_validated")) != QJsonValue(false)
        || manifest.value(QStringLiteral("original_wire_verified")) != QJsonValue(false))
        return false;
    layerOut.run_uuid = runUuid;
    layerOut.input_manifest = manifest;

    {
        Query receipt(connection, "SELECT * FROM analysis_summary_receipts WHERE run_uuid=?1 AND "
                                  "exam_id=?2 AND layer=?3");
        if (!receipt.handle)
            return false;
        receipt.text(1, runUuid);
        sqlite3_bind_int(receipt.handle, 2, examId);
        receipt.text(3, layer);
        // A manifest without its receipt is refused, whereas a missing snapshot further down is an
        // accepted state.
        if (sqlite3_step(receipt.handle) != SQLITE_ROW)
            return false;
        layerOut.receipt = rowToJsonObject(receipt.handle);
        // The receipt must hold the very text recorded with the finding, character for character.
        if (layerOut.receipt.value(QStringLiteral("analytics_json")).toString() != recordedAnalytics)
            return false;
    }

    Query archive(connection, "SELECT contract,output_json,output_sha256,decoded_inputs,"
                              "decoded_inputs_sha256 FROM analysis_run_snapshots WHERE run_uuid=?1 "
                              "AND exam_id=?2 AND layer=?3");
    if (!archive.handle)
        return false;
    archive.text(1, runUuid);
    sqlite3_bind_int(archive.handle, 2, examId);
    archive.text(3, layer);
    const int rc = sqlite3_step(archive.handle);
    // No row means that the run has no archive. Other codes besides SQLITE_ROW are failed queries
    // and must not pass for that state.
    if (rc == SQLITE_DONE) {
        layerOut.state = QStringLiteral("summary_only");
        output = layerOut;
        return true;
    }
    if (rc != SQLITE_ROW)
        return false;
    // The text is fetched before its length, because the fetch may convert the value and
    // sqlite3_column_bytes() then counts the UTF-8 form. A NULL column gives empty bytes.
    const auto columnUtf8 = [&](int column) {
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(archive.handle, column));
        return QByteArray(text ? text : "", sqlite3_column_bytes(archive.handle, column));
    };
    // The size is checked before the text is converted.
    if (columnUtf8(0) != "native-atomic-analysis-output-1"
        || sqlite3_column_bytes16(archive.handle, 1) / 2 > kOutputMaximum)
        return false;
    const QByteArray outputBytes = columnUtf8(1);
    // Needed besides the test on 16-bit units, since one unit can take up to three bytes in UTF-8.
    if (outputBytes.size() > kOutputMaximum)
        return false;
    layerOut.output_sha256 = QString::fromUtf8(columnUtf8(2));
    // The hash is taken over the stored text and not over the parsed object, so spacing and member
    // order count too.
    if (layerOut.output_sha256 != sha256HexOfBytes(outputBytes)
        || !parseJsonObjectText(QString::fromUtf8(outputBytes), layerOut.output))
        return false;
    const QJsonObject &out = layerOut.output;
    qint64 outputExam = -1;
    // The output repeats the identity of its run, and this must agree with the manifest as well as
    // with the columns used to find the row.
    if (out.value(QStringLiteral("contract")).toString() != QLatin1String("native-atomic-analysis-output-1")
        || out.value(QStringLiteral("run_uuid")).toString() != runUuid
        || !out.contains(QStringLiteral("exam_id"))
        || !jsonInteger(out.value(QStringLiteral("exam_id")), outputExam) || outputExam != examId
        || out.value(QStringLiteral("layer")).toString() != layer
        || out.value(QStringLiteral("projections_atomic")) != QJsonValue(true)
        || out.value(QStringLiteral("algorithm_validated")) != QJsonValue(false))
        return false;
    const bool reviewed = layer == QLatin1String("reviewed");
    const QString prefix = reviewed ? QStringLiteral("reviewed_") : QString();
    const QString summaryTable = prefix + QStringLiteral("exam_analytics");
    const QJsonValue summary = out.value(summaryTable);
    // Exactly one summary row is expected, and its analytics text must equal the recorded one.
    // This ties the archived output to the finding.
    if (!summary.isArray() || summary.toArray().size() != 1
        || typedCellText(summary.toArray().at(0).toObject(), QStringLiteral("analytics_json"))
               != recordedAnalytics)
        return false;
    const QString examText = QString::number(examId);
    // The event and segment tables have the same name in both layers. The repeat groups have
    // unrelated names, so the prefix cannot build them.
    const QStringList tables{prefix + QStringLiteral("question_signal_features"),
                             prefix + QStringLiteral("question_analytics"),
                             prefix + QStringLiteral("issue_analytics"),
                             summaryTable,
                             QStringLiteral("exam_question_events"),
                             QStringLiteral("exam_alignment_segments"),
                             reviewed ? QStringLiteral("reviewed_repeat_group_analytics")
                                      : QStringLiteral("question_repeat_groups")};
    for (const QString &table : tables) {
        const QJsonValue rows = out.value(table);
        // A missing table is undefined and so refused, while an empty array passes; only the
        // summary table needs a row.
        if (!rows.isArray())
            return false;
        for (const QJsonValue &row : rows.toArray()) {
            if (!row.isObject() || typedCellText(row.toObject(), QStringLiteral("exam_id")) != examText)
                return false;
        }
    }
    // The type is asked first because SQLite leaves it undefined once another column call has
    // converted the value.
    if (sqlite3_column_type(archive.handle, 3) == SQLITE_NULL)
        return false;
    const int blobBytes = sqlite3_column_bytes(archive.handle, 3);
    // Four bytes are the length header alone. The bounds are tested before the blob is copied.
    if (blobBytes < 4 || blobBytes > kDecodedInputBlobMaximum)
        return false;
    const QByteArray blob(static_cast<const char *>(sqlite3_column_blob(archive.handle, 3)), blobBytes);
    layerOut.decoded_inputs_sha256 = QString::fromUtf8(columnUtf8(4));
    if (layerOut.decoded_inputs_sha256 != sha256HexOfBytes(blob))
        return false;
    // Depends on the two digests alone, so it is filled even when no plot is asked for.
    layerOut.plot_source_sha256 = buildMinmaxPlot(layerOut.decoded_inputs_sha256, layerOut.output_sha256);
    // Without withPlot the blob is checked only by its hash and plot_source stays empty. With it
    // the blob is also unpacked and compared with the manifest.
    if (withPlot
        && !readDecodedInputSnapshot(blob, manifest,
                                     out.value(QStringLiteral("exam_question_events")).toArray(),
                                     layerOut.plot_source))
        return false;
    layerOut.state = QStringLiteral("archived");
    output = layerOut;
    return true;
}

bool readPinnedReportEvidence(SqliteConnection &connection, int incidentId, int examId,
                              int findingId, int findingRevision, PinnedReportEvidence &evidence,
                              bool withPlot)
{
    evidence = PinnedReportEvidence();
    // Ids start at 1, but revision 0 is accepted.
    if (incidentId < 1 || examId < 1 || findingId < 1 || findingRevision < 0)
        return false;
    PinnedReportEvidence result;
    {
        // The exam must belong to the given incident, and the version's own incident must be the
        // same or NULL. The two subqueries give NULL when a revision has no profile in that role,
        // so the finding is still found.
        Query finding(connection,
            "SELECT v.*,(SELECT profile_revision FROM finding_examiner_profiles p WHERE "
            "p.finding_id=v.finding_id AND p.finding_revision=v.revision AND "
            "p.attribution_role='assigned_examiner') AS assigned_profile_revision,(SELECT "
            "profile_revision FROM finding_examiner_profiles p WHERE p.finding_id=v.finding_id AND "
            "p.finding_revision=v.revision AND p.attribution_role='author') AS "
            "author_profile_revision FROM finding_versions v JOIN kestrilon_exams e ON "
            "e.exam_id=v.exam_id WHERE v.finding_id=?1 AND v.revision=?2 AND v.exam_id=?3 AND "
            "e.incident_id=?4 AND (v.incident_id IS NULL OR v.incident_id=?4)");
        if (!finding.handle)
            return false;
        sqlite3_bind_int(finding.handle, 1, findingId);
        sqlite3_bind_int(finding.handle, 2, findingRevision);
        sqlite3_bind_int(finding.handle, 3, examId);
        sqlite3_bind_int(finding.handle, 4, incidentId);
        if (sqlite3_step(finding.handle) != SQLITE_ROW)
            return false;
        result.finding = rowToJsonObject(finding.handle);
    }
    qint64 legacySession = 0;
    // A NULL session reads as 0, and the manifests must then name 0 too.
    if (!jsonInteger(result.finding.value(QStringLiteral("legacy_session_id")), legacySession))
        return false;
    const QString machineText = result.finding.value(QStringLiteral("machine_analytics_json")).toString();
    const QString reviewedText = result.finding.value(QStringLiteral("reviewed_analytics_json")).toString();
    // A finding without analytics passes here, as an empty text yields a layer with no run_uuid.
    if (!readAnalysisLayerEvidence(connection, examId, int(legacySession), QStringLiteral("machine"),
                                   machineText, result.machine, withPlot)
        || !readAnalysisLayerEvidence(connection, examId, int(legacySession),
                                      QStringLiteral("reviewed"), reviewedText, result.reviewed,
                                      withPlot))
        return false;
    QString dependency = QStringLiteral("not_recorded");
    // The reviewed manifest names the machine run it was built on by uuid and by the digest of the
    // machine text. Both must agree for "matched". Otherwise the result is "mismatch", which is
    // reported in the evidence and does not make the call fail. With no reviewed text the value
    // stays "not_recorded".
    if (!result.reviewed.run_uuid.isEmpty()) {
        const QJsonObject &m = result.reviewed.input_manifest;
        const bool matched =
            !result.machine.run_uuid.isEmpty()
            && m.value(QStringLiteral("machine_run_uuid")).toString() == result.machine.run_uuid
            && m.value(QStringLiteral("machine_summary_sha256")).toString()
                   == sha256HexOfBytes(machineText.toUtf8());
        dependency = matched ? QStringLiteral("matched") : QStringLiteral("mismatch");
        result.dependency_mismatch = !matched;
    } else if (result.reviewed.state == QLatin1String("unattributed")) {
        dependency = QStringLiteral("unattributed");
    }
    const auto layerBinding = [](const PinnedAnalysisLayer &l) {
        return minmaxPlotBinding(l.state, l.run_uuid, l.output_sha256, l.decoded_inputs_sha256,
                                 l.plot_source_sha256);
    };
    // The finding enters as the digest of its compact JSON, the layers as their state, uuid and
    // digests. The last three flags are fixed at false, since nothing here checks approval, wire
    // data or synchronization.
    result.binding = QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-pinned-analysis-report-1")},
        {QStringLiteral("incident_id"), incidentId},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("finding_id"), findingId},
        {QStringLiteral("finding_revision"), findingRevision},
        {QStringLiteral("finding_sha256"), sha256HexOfBytes(compactJsonText(result.finding).toUtf8())},
        {QStringLiteral("machine"), layerBinding(result.machine)},
        {QStringLiteral("reviewed"), layerBinding(result.reviewed)},
        {QStringLiteral("reviewed_dependency"), dependency},
        {QStringLiteral("professional_approval_verified"), false},
        {QStringLiteral("original_wire_verified"), false},
        {QStringLiteral("synchronization_verified"), false}};
    evidence = result;
    return true;
}
