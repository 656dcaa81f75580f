// kestrilon-recovery-json PATH: verifies a protected session bundle (.ksnbundle) or a native
// recovery archive (.ksnnative) completely and prints its manifest as indented JSON. Exit 0 on success; 1 with the reason on standard error;
// 2 for a wrong command line.

#include "evidence/InputFileCause.h"
#include "next/recovery/RecoveryJson.h"
#include "next/recovery/SessionBundle.h"
#ifdef KESTRILON_NATIVE_RECOVERY
#include "next/recovery/native/NativeRecoveryArchive.h"
#include "next/recovery/native/NativeRecoveryJson.h"
#endif

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

// The kinds this build reads: the native archive only where its reader is built in.
#ifdef KESTRILON_NATIVE_RECOVERY
const char usage[] = "usage: kestrilon-recovery-json PATH.ksnbundle|PATH.ksnnative\n";
#else
const char usage[] = "usage: kestrilon-recovery-json PATH.ksnbundle\n";
#endif

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    QByteArray out;
    QByteArray error;
    const QString path = arguments.at(1);
#ifdef KESTRILON_NATIVE_RECOVERY
    const int code = path.endsWith(QLatin1String(".ksnnative"))
        ? KestrilonNext::nativeRecoveryJson(path, out, error)
        : KestrilonNext::recoveryJson(path, out, error);
#else
    const int code = KestrilonNext::recoveryJson(path, out, error);
#endif
    if (code == 2)
        error = usage;
    if (code == 1) {
        // The readers' messages cover several causes at once; name the one found.
        QString cause;
#ifdef KESTRILON_NATIVE_RECOVERY
        if (path.endsWith(QLatin1String(".ksnnative")))
            cause = InputFileCause::describe(path, KestrilonNext::NativeRecoveryArchiveFormat::maximumArchiveBytes,
                                             KestrilonNext::NativeRecoveryArchiveFormat::magic,
                                             QStringLiteral("a native recovery archive"));
        else
#endif
            cause = InputFileCause::describe(path, KestrilonNext::SessionBundleFormat::maximumFileBytes,
                                             KestrilonNext::SessionBundleFormat::magic,
                                             QStringLiteral("a protected session bundle"));
        if (cause.isEmpty() && error.startsWith("Cannot decrypt"))
            cause = InputFileCause::userKeyCause();
        if (!cause.isEmpty())
            error = error.trimmed() + ": " + cause.toLocal8Bit() + '\n';
    }
    std::fwrite(error.constData(), 1, size_t(error.size()), stderr);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    if (std::fflush(stdout) != 0)
        return 1;
    return code;
}
