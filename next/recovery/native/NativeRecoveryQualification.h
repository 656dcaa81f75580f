#pragma once

#include "next/recovery/native/RecoveryFilePrimitives.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

class ScopedSqlConnection;

// Qualifies a folder that holds an archive's content (staging, verification or isolated restore)
// against its manifest: exact bytes and inventory, the receipt and session identity, both
// databases logically equal to the manifest's verifications, the frozen exam binding; then grades
// each kind of recording evidence. Answers the "native-isolated-recovery-inspection-1" object,
// which is the same for the same bytes. Reads only the folder and never writes into it.
QJsonObject qualifyIsolatedRecovery(const QString &folder, const QJsonObject &manifest,
                                    const RecoveryCancelFlag &cancel, bool manifestFilePresent);

// Reads the folder's sealed "recovery.native-manifest" and qualifies the folder again; the fresh
// inspection must equal the one the manifest preserves.
QJsonObject requalifyStagedRecovery(const QString &folder, const RecoveryCancelFlag &cancel);

// {"display_position", "legacy_question_id"[, "answer"]} of one session from a restored classic copy.
QJsonArray readRestoredLegacyMarkers(const ScopedSqlConnection &connection, qint64 sessionId, bool answers);

// Proves that the restored edition database still holds the frozen exam the receipt was made from.
QJsonObject verifyRestoredTransferBinding(const ScopedSqlConnection &connection, const QJsonObject &receipt,
                                          const QString &examId);

extern const QString nativeRecoveryManifestFileName; // "recovery.native-manifest"

}
