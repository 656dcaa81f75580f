#pragma once

#include <QByteArray>
#include <QString>

namespace KestrilonNext {

// What kestrilon-recovery-json does with a ".ksnnative": verifies every byte of the archive and
// writes its manifest as indented JSON into `out`, or the failure into `error`. Answers the exit
// code: 0, or 1 on a failure.
int nativeRecoveryJson(const QString &path, QByteArray &out, QByteArray &error);

}
