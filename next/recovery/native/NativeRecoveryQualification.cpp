/*
 * Decides whether a restored folder matches its manifest and grades how much of the recording
 * evidence still holds. Member bytes, folder listing, receipt identities, database schema and
 * contents, and the exam binding come first, and a mismatch in one of them throws. The chart,
 * event journal and room audio are then graded: a failure there is written into the evidence and
 * clears the qualified flag, but the inspection is still answered. The member files stay locked
 * throughout so that all steps judge the same bytes. Requalification repeats the whole run on a
 * staged folder and demands the same inspection as the one stored in its manifest.
 */
#include "next/recovery/native/NativeRecoveryQualification.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedMarkers.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"
#include "next/handoff/finalization/RecordingFinalization.h"
#include "next/recovery/native/NativeRecoveryManifest.h"
#include "next/recovery/native/RecoveryDatabaseVerification.h"
#include "next/recovery/native/RecoveryFolders.h"
#include "next/recovery/native/RecoverySchema.h"
#include "next/recovery/native/ScopedSqlConnection.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <cmath>
#include <memory>
#include <vector>

namespace KestrilonNext {

// The manifest lies beside the member folders and is not in its own file list, so the expected
// inventory adds it separately.
const QString nativeRecoveryManifestFileName = QStringLiteral("recovery.native-manifest");

namespace {

[[noreturn]] void failNativeRecoveryQualification(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Builds the exact listing a restored folder must show: each member plus its parent folders,
// written with a trailing slash. "native/camera-media-5/session-5_face.mp4" also yields "native/"
// and "native/camera-media-5/". The set merges folders shared by several members, and sorting
// gives a fixed order, which the direct list comparison depends on.
QStringList expectedInventory(const QJsonObject &manifest, qint64 sessionId, bool manifestFilePresent)
{
    QSet<QString> entries;
    for (const QJsonValue &value : manifest.value(QStringLiteral("files")).toArray()) {
        const QString path = value.toObject().value(QStringLiteral("path")).toString();
        entries.insert(path);
        for (int slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
            entries.insert(path.left(slash + 1));
    }
    // An empty camera folder has no member path to derive it from, so the flag has to supply its
    // entries.
    if (manifest.value(QStringLiteral("computer_camera_directory_present")).toBool()) {
        entries.insert(QStringLiteral("native/"));
        entries.insert(QStringLiteral("native/camera-media-") + QString::number(sessionId) + QLatin1Char('/'));
    }
    if (manifestFilePresent)
        entries.insert(nativeRecoveryManifestFileName);
    QStringList out(entries.begin(), entries.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Null is refused separately from the conversion result, so a missing value cannot pass as 0. A
// text value that converts to a whole number is accepted: "7" gives 7, "7.5" fails.
bool wholeNumber(const QVariant &value, double &out)
{
    bool ok = false;
    out = value.toDouble(&ok);
    return ok && !value.isNull() && std::isfinite(out) && std::floor(out) == out;
}

}

// Reads the answer or question rows of one session in id order into the form
// reconcilePreparedMarkers takes. One bad row throws and discards the whole list; a session
// without rows gives an empty array.
QJsonArray readRestoredLegacyMarkers(const ScopedSqlConnection &connection, qint64 sessionId, bool answers)
{
    RecoveryStatement rows = execRecoveryStatement(
        connection,
        answers ? QStringLiteral("SELECT time,question,answer FROM sessionanswers WHERE sessionID=? ORDER BY id")
                : QStringLiteral("SELECT time,question FROM sessionquestions WHERE sessionID=? ORDER BY id"),
        {QVariant(qlonglong(sessionId))});
    QJsonArray markers;
    while (rows.next()) {
        // Tested before the row is added: 100000 markers pass, and the next row throws.
        if (markers.size() >= 100000)
            failNativeRecoveryQualification("Recovery marker bound exceeded");
        double time = 0;
        double question = 0;
        // Position 0 is allowed, while question ids start at 1.
        if (!wholeNumber(rows.value(0), time) || !wholeNumber(rows.value(1), question) || time < 0 || question < 1)
            failNativeRecoveryQualification("Invalid restored marker");
        QJsonObject marker{{QStringLiteral("display_position"), time}, {QStringLiteral("legacy_question_id"), question}};
        if (answers) {
            const QVariant answer = rows.value(2);
            bool ok = false;
            double value = answer.toDouble(&ok);
            // A non-null value that does not convert to a number counts as 0 and is reported as
            // answer false. NULL, 2 or 0.5 is refused.
            if (!ok)
                value = 0;
            if (answer.isNull() || (value != 0 && value != 1))
                failNativeRecoveryQualification("Invalid restored answer");
            marker.insert(QStringLiteral("answer"), value == 1);
        }
        markers.append(marker);
    }
    return markers;
}

// Follows the receipt's binding through the restored database: exam row, frozen snapshot, person
// and case, then the questions. Each link must agree with the one before, so a receipt cannot be
// attached to another exam, person or case. A break throws; nothing is repaired or relinked.
QJsonObject verifyRestoredTransferBinding(const ScopedSqlConnection &connection, const QJsonObject &receipt,
                                          const QString &examId)
{
    const QJsonObject binding =
        receipt.value(QStringLiteral("transfer")).toObject().value(QStringLiteral("binding")).toObject();
    // The empty test matters because a missing exam_id in the binding also reads as an empty
    // string, and two empty strings would match.
    if (binding.value(QStringLiteral("exam_id")).toString() != examId || examId.isEmpty())
        failNativeRecoveryQualification("Recovery belongs to a different selected exam");
    QString personId;
    QString caseId;
    {
        RecoveryStatement exam =
            execRecoveryStatement(connection, QStringLiteral("SELECT person_id,case_id FROM exams WHERE id=?"), {examId});
        if (!exam.next())
            failNativeRecoveryQualification("Restored exam is missing");
        personId = exam.value(0).toString();
        caseId = exam.value(1).toString();
    }
    const QString snapshotDigest = binding.value(QStringLiteral("snapshot_digest")).toString();
    QJsonObject snapshot;
    {
        const QJsonValue idValue = binding.value(QStringLiteral("snapshot_id"));
        // The id may be stored as a JSON number or a string. Seventeen significant digits are
        // enough to keep a double exact, and 42 still becomes "42" with no decimals.
        const QString snapshotId = idValue.isDouble() ? QString::number(idValue.toDouble(), 'g', 17) : idValue.toString();
        RecoveryStatement row = execRecoveryStatement(
            connection, QStringLiteral("SELECT exam_id,digest,payload FROM snapshots WHERE id=?"), {snapshotId});
        // The row must belong to the selected exam and carry the digest named in the receipt
        // before its payload is unprotected.
        if (!row.next() || row.value(0).toString() != examId || row.value(1).toString() != snapshotDigest)
            failNativeRecoveryQualification("Restored frozen snapshot owner/digest differs");
        snapshot = unprotectRecoveryPayload(row.value(2).toByteArray());
    }
    const QJsonObject exam = snapshot.value(QStringLiteral("exam")).toObject();
    // The digest is computed again from the unprotected content, so agreement of the stored digest
    // column alone is not enough. Person and case are then compared in both places the snapshot
    // names them: inside its exam and in their own objects.
    if (jsonDigest(snapshot) != snapshotDigest || exam.value(QStringLiteral("id")).toString() != examId
        || exam.value(QStringLiteral("person_id")).toString() != personId
        || exam.value(QStringLiteral("case_id")).toString() != caseId
        || snapshot.value(QStringLiteral("person")).toObject().value(QStringLiteral("id")).toString() != personId
        || snapshot.value(QStringLiteral("case")).toObject().value(QStringLiteral("id")).toString() != caseId)
        failNativeRecoveryQualification("Restored frozen person/case differs; no relinking permitted");
    // Table names cannot be bound as SQL parameters, so they are joined in from these two literals
    // while the id is bound. The unprotected content is dropped: it is not compared with the
    // snapshot, whose person and case may differ from the current rows in everything but the id.
    for (const auto &table : {std::make_pair(QStringLiteral("persons"), personId), std::make_pair(QStringLiteral("cases"), caseId)}) {
        RecoveryStatement row = execRecoveryStatement(
            connection, QStringLiteral("SELECT payload FROM ") + table.first + QStringLiteral(" WHERE id=?"), {table.second});
        if (!row.next())
            failNativeRecoveryQualification("Restored person/case missing");
        unprotectRecoveryPayload(row.value(0).toByteArray());
    }
    // Each question is cut down to id, text and type, the fields the binding is compared on.
    // Arrays compare in order, so the same questions in another sequence are refused.
    QJsonArray questions;
    for (const QJsonValue &value : snapshot.value(QStringLiteral("questions")).toArray()) {
        const QJsonObject q = value.toObject();
        questions.append(QJsonObject{{QStringLiteral("id"), q.value(QStringLiteral("id"))},
                                     {QStringLiteral("text"), q.value(QStringLiteral("text"))},
                                     {QStringLiteral("type"), q.value(QStringLiteral("type"))}});
    }
    if (questions != binding.value(QStringLiteral("questions")).toArray())
        failNativeRecoveryQualification("Restored frozen question mapping differs");
    return QJsonObject{{QStringLiteral("snapshot_digest"), snapshotDigest},
                       {QStringLiteral("read_only"), true},
                       {QStringLiteral("activation_allowed"), false}};
}

// Works in two stages. Up to the transfer binding, a mismatch throws and there is no inspection;
// after it, failures in the recording evidence lower the grade. Validation has to come first,
// because the session number and the member paths are used below without further checks.
QJsonObject qualifyIsolatedRecovery(const QString &folder, const QJsonObject &manifest,
                                    const RecoveryCancelFlag &cancel, bool manifestFilePresent)
{
    validateNativeRecoveryManifest(manifest);
    const qint64 sessionId = qint64(manifest.value(QStringLiteral("session_id")).toDouble());
    const QString nativeFolder = folder + QStringLiteral("/native");

    // Bytes: every member held until the end, so the second listing means something.
    std::vector<std::unique_ptr<LockedFile>> held;
    for (const QJsonValue &value : manifest.value(QStringLiteral("files")).toArray()) {
        throwIfRecoveryCancelled(cancel);
        const QJsonObject entry = value.toObject();
        // The path comes from the closed set the validator enforces, so joining it to the folder
        // cannot lead outside it.
        auto file = std::make_unique<LockedFile>(folder + QLatin1Char('/') + entry.value(QStringLiteral("path")).toString(),
                                                 1073741824LL);
        // The size is compared first, so a file of the wrong length is refused without hashing it.
        if (double(file->size()) != entry.value(QStringLiteral("size")).toDouble()
            || file->sha256Hex(cancel) != entry.value(QStringLiteral("sha256")).toString())
            failNativeRecoveryQualification("Restored bytes differ from the protected recovery manifest");
        held.push_back(std::move(file));
    }

    const QStringList expected = expectedInventory(manifest, sessionId, manifestFilePresent);
    // Equality works both ways: an extra file or folder fails just as a missing one does.
    if (listRestoredEntries(folder) != expected)
        failNativeRecoveryQualification("Restored inventory has missing/unexpected files");

    const QString receiptPath = preparedReceiptPath(nativeFolder, sessionId);
    const QJsonObject receipt = readSessionSidecar(receiptPath);
    const QJsonObject originals = manifest.value(QStringLiteral("original_identities")).toObject();
    const QJsonObject transfer = receipt.value(QStringLiteral("transfer")).toObject();
    // The digest ties the receipt to this manifest, and the two database paths must match the
    // recorded originals. They are compared as text; the databases opened below are the copies in
    // the folder.
    if (jsonDigest(receipt) != manifest.value(QStringLiteral("session_digest")).toString()
        || transfer.value(QStringLiteral("source_database")) != originals.value(QStringLiteral("next_database"))
        || transfer.value(QStringLiteral("legacy_database")) != originals.value(QStringLiteral("legacy_database")))
        failNativeRecoveryQualification("Recovery receipt original identities changed");
    // Only the file name can agree, because the restored receipt lies in a different folder from
    // the original.
    if (QFileInfo(receiptPath).fileName() != QFileInfo(originals.value(QStringLiteral("receipt")).toString()).fileName())
        failNativeRecoveryQualification("Recovery receipt selection differs");

    const QString classicCopy = folder + QStringLiteral("/legacy/database.db");
    const QString editionCopy = folder + QStringLiteral("/next/database.ksnext");
    ScopedSqlConnection classic(classicCopy);
    ScopedSqlConnection edition(editionCopy);
    // Only the objects this build makes, before any row of either copy is read.
    requireRecoverySchema(classic.handle(), false, recoveryMigrationsFolder(manifest));
    requireRecoverySchema(edition.handle(), true, QString());
    const QJsonObject identity = buildRecoverySessionIdentity(classicCopy, receipt);

    const QJsonObject databases = manifest.value(QStringLiteral("databases")).toObject();
    // Whole objects are compared, so a difference in any field of the verification fails, not only
    // one in the logical hash.
    if (inspectRecoveryDatabase(classic, false, cancel) != databases.value(QStringLiteral("legacy")).toObject()
        || inspectRecoveryDatabase(edition, true, cancel) != databases.value(QStringLiteral("next")).toObject())
        failNativeRecoveryQualification("Restored logical databases differ");
    verifyRestoredTransferBinding(edition, receipt, manifest.value(QStringLiteral("exam_id")).toString());

    // Only a JSON true makes the evidence required; a missing key, 1 or "true" does not.
    const bool audioRequired = receipt.value(QStringLiteral("room_audio_required")) == QJsonValue(true);
    const bool clockRequired = receipt.value(QStringLiteral("source_clock_required")) == QJsonValue(true);
    // Starts from the unproven state, so a step that does not complete cannot leave a better
    // verdict behind. The source clock gets an entry only once it has been verified.
    QJsonObject evidence{{QStringLiteral("chart"), QStringLiteral("unverified")},
                         {QStringLiteral("operator_events"), QStringLiteral("unverified")},
                         {QStringLiteral("audio"), audioRequired ? QStringLiteral("required_unverified")
                                                                 : QStringLiteral("not_required")},
                         {QStringLiteral("computer_camera"), QStringLiteral("absent")}};
    bool qualified = true;

    // Grades the chart in order: the finalization must report success, then the recording is
    // opened and its counts and hashes are compared with it. The hold lasts to the end of this
    // block, and the source clock is checked against the same open chart device.
    try {
        const QJsonObject finalization = inspectRecordingFinalization(nativeFolder, receipt);
        if (finalization.value(QStringLiteral("success")) != QJsonValue(true))
            failNativeRecoveryQualification("Partial native save");
        PreparedRecordingHold hold = openPreparedRecording(nativeFolder, sessionId, 40000000);
        const QJsonObject &readability = hold.readability;
        if (readability.value(QStringLiteral("chart_records")) != finalization.value(QStringLiteral("accepted_chart_records"))
            || readability.value(QStringLiteral("legacy_camera_records"))
                   != finalization.value(QStringLiteral("accepted_camera_records"))
            || readability.value(QStringLiteral("chart_sha256")) != finalization.value(QStringLiteral("chart_sha256"))
            || readability.value(QStringLiteral("camera_sha256")) != finalization.value(QStringLiteral("camera_sha256")))
            failNativeRecoveryQualification("Changed native chart/camera");
        if (clockRequired) {
            readSourceClockSidecar(nativeFolder, sessionId, receipt.value(QStringLiteral("source_clock")).toObject(),
                                   jsonDigest(receipt), finalization, *hold.chart.device, 500000);
            evidence.insert(QStringLiteral("source_clock"), QStringLiteral("verified_host_provenance_only"));
        }
        // Written last, so the chart counts as verified only after a required source clock has
        // passed too.
        evidence.insert(QStringLiteral("chart"), QStringLiteral("verified_exact_bytes"));
    } catch (const std::exception &) {
        evidence.insert(QStringLiteral("chart"),
                        receipt.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-prepared-session-6"))
                            ? QStringLiteral("required_chart_or_audio_finalization_missing_failed_or_changed")
                            : QStringLiteral("missing_failed_or_changed_evidence"));
        // Keeps a verified clock from standing beside a failed chart.
        evidence.remove(QStringLiteral("source_clock"));
        qualified = false;
    }

    // Checks the operator's events three ways: the journal against the receipt, the journal
    // against the marker rows in the classic database, and the positions against the length of the
    // chart.
    try {
        const QJsonObject journal = readPreparedEventJournal(receiptPath + QStringLiteral(".events"), receipt);
        const QJsonArray answers = readRestoredLegacyMarkers(classic, sessionId, true);
        const QJsonArray questions = readRestoredLegacyMarkers(classic, sessionId, false);
        reconcilePreparedMarkers(receipt, journal, questions, answers);
        // Integer division drops an incomplete tail: 2610 bytes give 100, so a marker at 100 is
        // accepted and one at 101 is not.
        const qint64 chartRecords = QFileInfo(nativeFolder + QLatin1Char('/') + QString::number(sessionId)).size() / 26;
        double previous = -1;
        for (const QJsonValue &value : journal.value(QStringLiteral("events")).toArray()) {
            const double position = value.toObject().value(QStringLiteral("display_position")).toDouble(-1);
            // Positions may repeat but not go back: 10, 10, 12 passes and 10, 9 fails.
            if (!(position >= previous) || position > double(chartRecords))
                failNativeRecoveryQualification("Restored marker is outside chart prefix");
            previous = position;
        }
        const QString status = journal.value(QStringLiteral("status")).toString();
        evidence.insert(QStringLiteral("operator_events"), status);
        // Any other status is kept as the evidence text but still clears the grade, although
        // nothing was thrown.
        if (status != QLatin1String("operator_stopped_not_a_coverage_certificate"))
            qualified = false;
    } catch (const std::exception &) {
        evidence.insert(QStringLiteral("operator_events"), QStringLiteral("missing_failed_or_changed_evidence"));
        qualified = false;
    }

    if (audioRequired) {
        try {
            const QJsonObject audio = verifyRoomAudioEvidence(nativeFolder, receipt,
                                                              [cancel] { return recoveryCancelled(cancel); }, nullptr);
            // When the check returns, its own status becomes the verdict and the grade stays as it
            // was; only an exception clears it.
            evidence.insert(QStringLiteral("audio"), audio.value(QStringLiteral("status")));
        } catch (const std::exception &) {
            evidence.insert(QStringLiteral("audio"), QStringLiteral("required_missing_failed_or_changed"));
            qualified = false;
        }
    }

    // Camera evidence is recognised by the flag or by an entry starting with "native/camera-".
    // "native/camera-v1-5.jsonl" therefore counts even when the camera folder is absent, while
    // "native/cam5" does not.
    bool camera = manifest.value(QStringLiteral("computer_camera_directory_present")).toBool();
    for (const QString &entry : expected)
        camera = camera || entry.startsWith(QLatin1String("native/camera-"));
    if (camera) {
        // Camera files are proven byte for byte, but their content is not judged here, so their
        // presence alone rules out a qualified result.
        qualified = false;
        evidence.insert(QStringLiteral("computer_camera"),
                        QStringLiteral("all_inventoried_bytes_preserved_media_semantics_unqualified"));
    }

    // The locks cover the listed members, not the folder, so a file added during the checks shows
    // up only in a second listing.
    if (listRestoredEntries(folder) != expected)
        failNativeRecoveryQualification("Restored files changed during qualification");
    // A cancel during the graded steps is still a cancel, not a grade.
    throwIfRecoveryCancelled(cancel);

    // The false entries are constants that limit what the inspection claims, whatever the grade.
    // requalifyStagedRecovery compares this object as a whole with the stored one, so changing a
    // key or an evidence text here makes folders staged earlier fail.
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-isolated-recovery-inspection-1")},
                       {QStringLiteral("all_inventoried_bytes_restored"), true},
                       {QStringLiteral("database_identity"), identity},
                       {QStringLiteral("recording_evidence_qualified"), qualified},
                       {QStringLiteral("evidence"), evidence},
                       {QStringLiteral("read_only"), true},
                       {QStringLiteral("original_paths_opened"), false},
                       {QStringLiteral("activation_allowed"), false},
                       {QStringLiteral("professional_ready"), false},
                       {QStringLiteral("cross_account_portability"), false},
                       {QStringLiteral("recording_coverage_verified"), false},
                       {QStringLiteral("media_synchronization_verified"), false}};
}

// Repeats the qualification on a staged folder. The true argument adds the manifest file to the
// expected inventory, since it now lies in the folder.
QJsonObject requalifyStagedRecovery(const QString &folder, const RecoveryCancelFlag &cancel)
{
    const QString canonical = requireProtectedLocalDirectory(folder);
    const QString manifestPath = canonical + QLatin1Char('/') + nativeRecoveryManifestFileName;
    // Held before it is read and until the answer is given, so the manifest stays under the lock
    // for the whole comparison.
    LockedFile held(manifestPath, 1073741824LL);
    const QJsonObject manifest = readSessionSidecar(manifestPath);
    const QJsonObject inspection = qualifyIsolatedRecovery(canonical, manifest, cancel, true);
    const QJsonValue preserved = manifest.value(QStringLiteral("inspection"));
    // A worse grade is not the only thing refused: any difference is, including a better one. A
    // manifest without a stored inspection fails as well.
    if (!preserved.isObject() || preserved.toObject() != inspection)
        failNativeRecoveryQualification("Staged qualification differs from protected manifest");
    return inspection;
}

}
