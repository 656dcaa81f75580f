/*
 * Lets tests check audio files with tools outside the program under test: run() starts a process
 * and waits for it, and ffprobeAudio, statOf and linesAreCanonicalJson use its output or success
 * flag. sha256sumOf builds its own two-process pipe, which folderDigests applies to each name that
 * entries() returns. failureOf and codeOf share one exception-to-text helper and differ in which
 * kind of exception carries a mark. The functions keep no state between calls.
 */
#include "AudioTestSupport.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace AudioTestSupport {

// A file that cannot be opened gives the same empty array as a file with no bytes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Needs four bytes at offset, because the pointer is read without a bounds check. The bytes 10 27
// 00 00 give 0x00002710, which is 10000.
std::uint32_t le32(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

std::uint16_t le16(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

QByteArray run(const QString &program, const QStringList &arguments, bool *ok)
{
    QProcess p;
    p.start(program, arguments);
    // Waits without a time limit. A program that could not be started makes this false, and the
    // exit code has meaning after a normal exit alone, so a crash counts as failure too.
    const bool finished = p.waitForFinished(-1);
    const bool good = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = good;
    return good ? p.readAllStandardOutput() : QByteArray();
}

QString sha256sumOf(const QString &path, qint64 offset)
{
    QProcess tail;
    QProcess sum;
    // The pipe has to be set up before the processes start. If tail cannot read the path,
    // sha256sum still hashes empty input, so the result is the digest of no bytes and not an empty
    // string.
    tail.setStandardOutputProcess(&sum);
    // tail counts bytes from 1, so offset 0 becomes +1 and hashes the whole file, while offset 44
    // becomes +45 and skips the first 44 bytes.
    tail.start(QStringLiteral("tail"), {QStringLiteral("-c"), QStringLiteral("+%1").arg(offset + 1), path});
    sum.start(QStringLiteral("sha256sum"), QStringList());
    tail.waitForFinished(-1);
    sum.waitForFinished(-1);
    const QByteArray out = sum.readAllStandardOutput();
    return QString::fromLatin1(out.left(64));
}

QJsonObject ffprobeAudio(const QString &path)
{
    const QByteArray out = run(QStringLiteral("ffprobe"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                QStringLiteral("stream=codec_name,channels,sample_rate,bits_per_sample,duration_ts"),
                                QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path});
    QJsonObject o;
    for (const QByteArray &line : out.split('\n')) {
        const int eq = line.indexOf('=');
        // Skips the empty piece after the last newline. Values stay strings, so sample_rate=48000
        // must be compared as the text "48000".
        if (eq > 0)
            o.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return o;
}

QJsonObject binding(int channels, int sampleRate, const QString &generation, qint64 originTicks)
{
    QJsonObject b{
        {"contract", "native-audio-observation-binding-1"},
        {"intent_digest", QString(64, QLatin1Char('1'))},
        {"pcm_format", QJsonObject{{"bits_per_sample", 16}, {"block_align", channels * 2}, {"channels", channels},
                                   {"sample_rate", sampleRate}}},
        {"session_digest", QString(64, QLatin1Char('2'))},
        {"session_id", 31},
        {"source_clock", QJsonObject{{"clock", "windows_qpc_host_receipt_not_device_time"},
                                     {"clock_id", "0d6f5a1c-2b3e-4f70-8a9b-c1d2e3f40516"},
                                     {"contract", "native-source-clock-1"},
                                     {"frequency", "1000000000"},
                                     {"origin_ticks", QString::number(originTicks)}}}};
    if (!generation.isEmpty())
        b.insert("controller_generation", generation);
    return b;
}

bool linesAreCanonicalJson(const QString &path)
{
    const char *script =
        "import json,sys\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "lines=data.split(b'\\n')\n"
        "assert lines[-1]==b''\n"
        "for l in lines[:-1]:\n"
        "    o=json.loads(l)\n"
        "    c=json.dumps(o,sort_keys=True,separators=(',',':'),ensure_ascii=False).encode()\n"
        "    assert c==l,(c,l)\n";
    // A failed assertion or parse error ends Python with a non-zero exit code, which run() turns
    // into false. The file must end in a newline; an empty file passes, and {"b":1,"a":2} fails
    // because its keys come back in the other order.
    bool ok = false;
    run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path}, &ok);
    return ok;
}

QString emptySha256()
{
    return QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

namespace {

QString thrownBy(const std::function<void()> &action, const QString &messageMark, const QString &otherMark)
{
    // Handlers are tried in order, so std::exception comes last; placed first, it would take the
    // types derived from it.
    try {
        action();
    } catch (const LockedEvidenceFile::Error &e) {
        return QStringLiteral("evidence: ") + QString::fromUtf8(e.what());
    } catch (const KestrilonNext::Error &e) {
        return messageMark + QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return otherMark + QString::fromUtf8(e.what());
    }
    return QString();
}

}

QString failureOf(const std::function<void()> &action)
{
    return thrownBy(action, QStringLiteral("message: "), QString());
}

QString codeOf(const std::function<void()> &action)
{
    return thrownBy(action, QString(), QStringLiteral("other exception: "));
}

bool lockedByAReader(const QString &path)
{
    const int fd = ::open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // An exclusive request fails against a shared or an exclusive lock held through another open
    // of the file, even one in this process. errno is tested before close() can change it, and
    // closing drops a lock this probe obtained.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

QString statOf(const QString &path)
{
    return QString::fromUtf8(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%F %i %s %Y %Z %a"), path}));
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QMap<QString, QString> folderDigests(const QString &folder)
{
    QMap<QString, QString> out;
    for (const QString &name : entries(folder))
        out.insert(name, sha256sumOf(folder + QLatin1Char('/') + name));
    return out;
}

}
