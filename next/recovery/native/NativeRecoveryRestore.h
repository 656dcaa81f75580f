#pragma once

#include "next/recovery/native/NativeRecoveryArchive.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace KestrilonNext {

// Returns only while the owner still authorises publication; otherwise throws.
using RecoveryPublicationGate = std::function<void()>;

// Writes every member of an archive into an existing empty target folder: folders 0700, files new
// only 0600, each file fsynced. Answers the manifest.
QJsonObject restoreNativeRecoveryArchive(const QString &archivePath, const QString &target,
                                         const RecoveryCancelFlag &cancel,
                                         const RecoveryProgress &progress = RecoveryProgress());

// The isolated restore: fills a hidden ".native-isolated-restore-XXXXXX" folder of the parent,
// qualifies it against the preserved inspection, seals the manifest into it, re-qualifies it, passes
// the gate and renames it, never replacing, to "native-isolated-restore-XXXXXX" (same random part).
// Answers the inspection plus "staged_folder". Any failure or cancel removes the folder.
QJsonObject stageIsolatedNativeRecovery(const QString &archivePath, const QString &parentFolder, bool consent,
                                        const RecoveryCancelFlag &cancel,
                                        const RecoveryPublicationGate &gate = RecoveryPublicationGate(),
                                        const RecoveryProgress &progress = RecoveryProgress());

// Test seam: called with a step name ("restored", "qualified", "sealed", "requalified", "gated")
// while the hidden folder exists, so a test can fail or kill the process there.
using RecoveryStepHook = std::function<void(const QString &step, const QString &folder)>;
void setRecoveryStepHookForTesting(RecoveryStepHook hook);
void runRecoveryStepHook(const QString &step, const QString &path);

}
