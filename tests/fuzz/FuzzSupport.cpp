/*
 * Holds the process-wide state and file helpers that fuzz targets share. A target works inside one
 * temporary folder, compares listings or JSON values, and aborts through fail() when a promise
 * breaks. The current input's path ties replay to the rest: it names the file in a failure and
 * decides which pinned names count as replayed.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>

namespace Fuzz {

// Empty means no replay is running: replaying() then answers false and records nothing.
QString currentInput;

void fail(const char* promise)
{
    std::fprintf(stderr, "fuzz promise broken: %s\n", promise);
    if (!currentInput.isEmpty())
        std::fprintf(stderr, "input: %s\n", qPrintable(currentInput));
    std::fflush(stderr);
    // Aborting makes the run count as a crash, but skips exit handlers, so the work folder stays
    // on disk.
    std::abort();
}

namespace {
QSet<QString> pinnedNames;
QSet<QString> replayedPinnedNames;
}

bool replaying(const char* fileName)
{
    if (currentInput.isEmpty())
        return false;
    const QString name = QLatin1String(fileName);
    // Recorded before the comparison, so any replayed input that reaches this call makes the name
    // known, and a missing file can be noticed.
    pinnedNames.insert(name);
    // Only the file name counts, so the corpus may lie in any folder.
    if (QFileInfo(currentInput).fileName() != name)
        return false;
    replayedPinnedNames.insert(name);
    return true;
}

QStringList pinnedInputsNotReplayed()
{
    QStringList missing = (pinnedNames - replayedPinnedNames).values();
    // A QSet has no fixed order; sorting keeps the message the same between runs.
    missing.sort();
    return missing;
}

QString workFolder()
{
    static QTemporaryDir* folder = [] {
        auto* dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kestrilon-fuzz-XXXXXX"));
        if (!dir->isValid())
            fail("a temporary folder");
        QDir(dir->path()).mkpath(QStringLiteral("data/keys"));
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(dir->filePath(QStringLiteral("data"))));
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(dir->filePath(QStringLiteral("data/keys"))));
        if (!QCoreApplication::instance()) {
            // QCoreApplication keeps referring to argc and argv, so they must live as long as it
            // does.
            static int argc = 1;
            static char name[] = "kestrilon-fuzz";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        // Removed at exit, also after libFuzzer's own exit paths.
        std::atexit([] { delete folder; });
        return dir;
    }();
    return folder->path();
}

QStringList listing(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString entry = QDir(folder).relativeFilePath(path) + QLatin1Char(' ') + QString::number(info.size());
        // Folders and symbolic links are listed without a digest, so a link's target is never
        // read.
        if (info.isFile() && !info.isSymLink())
            entry += QLatin1Char(' ')
                + QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
        entries << entry;
    }
    // Directory order is not guaranteed, and two listings are equal only if their order is too.
    entries.sort();
    return entries;
}

QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    // The flush brings out errors that buffered writing would hide. A failure can leave the file
    // truncated or partly written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size()
        && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file looks the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFreshFile(const QString& path, const QByteArray& contents)
{
    static qint64 seconds = 1000000000;
    if (!writeFile(path, contents))
        return false;
    ++seconds;
    // Set after writeFile() has closed the file, as writing would renew the time. The first file
    // gets 1000000001 and each later one a second more.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool readsBackAs(const QJsonValue& read, const QJsonValue& again)
{
    if (read.isObject() && again.isObject()) {
        const QJsonObject a = read.toObject();
        const QJsonObject b = again.toObject();
        // Keys come sorted, so member order does not matter, and equal lists mean each lookup
        // below finds its member.
        if (a.keys() != b.keys())
            return false;
        for (auto it = a.constBegin(); it != a.constEnd(); ++it)
            if (!readsBackAs(it.value(), b.value(it.key())))
                return false;
        return true;
    }
    if (read.isArray() && again.isArray()) {
        const QJsonArray a = read.toArray();
        const QJsonArray b = again.toArray();
        if (a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (!readsBackAs(a.at(i), b.at(i)))
                return false;
        return true;
    }
    if (read.isDouble() && again.isDouble()) {
        const QVariant exact = read.toVariant();
        const qint64 limit = qint64(1) << 53;
        const bool wholeBeyondDouble = exact.userType() == QMetaType::ULongLong
                || (exact.userType() == QMetaType::LongLong && (exact.toLongLong() > limit || exact.toLongLong() < -limit));
        // For example, 9007199254740993 comes back as 9007199254740992; both give the same double,
        // so they agree.
        if (wholeBeyondDouble)
            return again.toDouble() == read.toDouble();
    }
    // Everything else must match exactly, including type.
    return read == again;
}

}
