#pragma once

#include "next/recovery/native/NativeRecoveryRestore.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// Makes a NEW native recovery archive of one prepared session with full snapshots of both
// databases. Originals are only read (members held locked, databases through read-only
// connections); the archive is written under a pending name, read back, restored into a hidden
// verification folder and qualified, the gate is passed, and only then published by a link that
// never replaces a name. Every other outcome leaves nothing behind. Answers the manifest.
QJsonObject createNativeRecoveryArchive(const QString &receiptPath, const QString &editionDatabasePath,
                                        const QString &examId, const QString &archivePath, bool consent,
                                        const RecoveryCancelFlag &cancel,
                                        const RecoveryPublicationGate &gate = RecoveryPublicationGate());

// The sorted member paths of session N's files in folder F and of its camera media; refuses
// anything beside them that looks like part of the session.
QStringList inventoryPreparedSession(const QString &receiptFolder, qint64 sessionId);

// A proven consistent copy of a database (VACUUM INTO a new file, then source, copy and source
// again verified equal). Answers the copy's verification.
QJsonObject snapshotRecoveryDatabase(const QString &source, const QString &target, bool editionDatabase,
                                     const RecoveryCancelFlag &cancel);

}
