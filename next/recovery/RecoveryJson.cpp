/*
 * Rejects a path by its suffix before touching the file, then runs the full bundle check with an
 * empty cancel flag. Whatever std::exception it throws ends here as one line of error text.
 */
#include "next/recovery/RecoveryJson.h"

#include "next/recovery/SessionBundle.h"

#include <QJsonDocument>

#include <exception>

namespace KestrilonNext {

int recoveryJson(const QString &path, QByteArray &out, QByteArray &error)
{
    // Both buffers are emptied first because callers may reuse them; on a failure `out` stays
    // empty, since it is assigned only after verification has returned.
    out.clear();
    error.clear();
    if (!path.endsWith(QLatin1String(".ksnbundle"))) {
        error = "usage: kestrilon-recovery-json PATH.ksnbundle\n";
        return 2;
    }
    try {
        out = QJsonDocument(verifySessionBundle(path, BundleCancelFlag())).toJson(QJsonDocument::Indented);
        return 0;
    } catch (const std::exception &e) {
        error = QByteArray(e.what()) + '\n';
        return 1;
    }
}

}
