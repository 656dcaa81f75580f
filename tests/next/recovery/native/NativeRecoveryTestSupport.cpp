/*
 * Runs external tools and handles small files for the native recovery tests, so that results can
 * be checked by programs other than the code under test. The digest, mode and database helpers all
 * go through one process runner, and their failures come back as text that a comparison will show.
 */
#include "NativeRecoveryTestSupport.h"

namespace NativeTest {

QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

QString run(const QString &program, const QStringList &arguments, int *exitCode, QByteArray *standardError)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("<failed>");
    if (exitCode)
        *exitCode = process.exitCode();
    if (standardError)
        *standardError = process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The "--" keeps a path starting with a dash from being read as an option; a SHA-256 digest is 64
// hexadecimal digits.
QString sha256sum(const QString &path)
{
    return run(QStringLiteral("sha256sum"), {QStringLiteral("--"), path}).left(64);
}

QString mode(const QString &path)
{
    return run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path}).trimmed();
}

// The timeout lets sqlite3 wait up to ten seconds for a locked database. The code starts at -1, so
// a tool that never ran is also reported as failed.
QString sqlite(const QString &database, const QString &sql)
{
    int code = -1;
    QByteArray error;
    const QString out = run(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), QStringLiteral("-batch"), database, sql}, &code, &error);
    if (code != 0)
        return QStringLiteral("<sqlite3 failed: %1>").arg(QString::fromUtf8(error));
    return out.trimmed();
}

// Creates missing parent folders and replaces an existing file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}
