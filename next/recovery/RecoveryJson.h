#pragma once

#include <QByteArray>
#include <QString>

namespace KestrilonNext {

// What kestrilon-recovery-json does with one file: verifies a ".ksnbundle" completely and writes its
// manifest as indented JSON into `out`, or the failure into `error`. Answers the exit code: 0, 1 on
// a failure, 2 for a path of another kind.
int recoveryJson(const QString &path, QByteArray &out, QByteArray &error);

}
