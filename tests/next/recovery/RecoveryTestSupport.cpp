/*
 * Builds the recorded sessions, media files and sealed bundles that recovery tests work on, and
 * runs command-line tools to check results from outside. A session starts as a journal filled with
 * parsed frames, and its binding is then reused for the media files. Bundles are made in memory
 * instead: a manifest is computed from the members, the members are cut into data records, and one
 * writer seals the whole list after the magic. The remaining helpers turn failures, file contents
 * and folder contents into plain values a test can compare.
 */
#include "RecoveryTestSupport.h"

#include "DeviceTestSupport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DeviceCaptureParser.h"
#include "next/device/SessionJournal.h"
#include "platform/Sha256Digest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace BundleTest {

using namespace KestrilonNext;

// The journal takes its frames from a parser fed with generated bytes, so the parser's own
// diagnostic can close it. Without that closing step the frames are still appended and the journal
// just has no end.
Session makeSession(const QString &path, bool finish)
{
    Session session;
    session.journal = path;
    const QJsonObject binding = DeviceTest::binding(2);
    SessionJournal journal;
    journal.create(path, binding);
    DeviceCaptureParser parser(100);
    parser.consume(DeviceTest::frames(6), 20000);
    journal.appendFrames(parser.frames());
    if (finish)
        journal.finish(parser.diagnostic(QStringLiteral("operator_stopped")));
    session.binding = binding;
    // The session id is read back from the journal's header and added to the returned binding,
    // because addMedia copies it into the files that must belong to this very journal.
    session.binding.insert(QStringLiteral("session_id"),
                           journal.summary().value(QStringLiteral("header")).toObject().value(QStringLiteral("session_id")));
    return session;
}

// The number is written as eight hexadecimal digits padded with zeros, so 1 gives
// "annotation-00000001-1111-4222-8333-444455556666.json" and 26 gives "0000001a" in the same
// place.
QString annotationName(int n)
{
    return QStringLiteral("annotation-%1-1111-4222-8333-444455556666.json").arg(n, 8, 16, QLatin1Char('0'));
}

// NewOnly makes the call fail on an existing file instead of replacing it. The flush is part of
// the result because write may only fill a buffer, and a full disk would show up later.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size() && file.flush();
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    return writeFile(path, QJsonDocument(object).toJson());
}

// A file that cannot be opened and an empty file both give an empty array, so a caller that must
// tell them apart has to check existence itself.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Needs a session whose binding already holds "session_id", as makeSession returns it. With chunks
// of 262144 bytes the recording takes three (262144, 262144 and 75712), the audio exactly one, and
// the empty part file none.
void addMedia(const Session &session)
{
    QDir().mkpath(session.media());
    QByteArray recording(600000, '\0');
    for (int i = 0; i < recording.size(); ++i)
        recording[i] = char((i * 131 + 7) & 0xff);
    writeFile(session.media() + "/recording.mp4", recording);
    writeFile(session.media() + "/audio-original.wav", QByteArray(262144, 'a'));
    writeFile(session.media() + "/audio-original.part.wav", QByteArray());
    const QJsonObject bound{{"binding", QJsonObject{{"exam_id", session.binding.value("exam_id")},
                                                    {"snapshot_digest", session.binding.value("snapshot_digest")},
                                                    {"session_id", session.binding.value("session_id")}}}};
    writeJson(session.media() + "/capture-intent.json", bound);
    writeJson(session.media() + "/" + annotationName(1), bound);
}

// Most significant byte first, the order in which frames reads it back: 600000 becomes 00 09 27
// c0.
QByteArray lengthOf(quint32 length)
{
    QByteArray out(4, '\0');
    out[0] = char(length >> 24);
    out[1] = char(length >> 16);
    out[2] = char(length >> 8);
    out[3] = char(length);
    return out;
}

// Each returned item keeps its four length bytes, so items can be put back together after the
// magic unchanged. Fewer than four bytes left at the end are dropped, and a last record that is
// cut short comes back shorter than its length says.
QList<QByteArray> frames(const QByteArray &bundle)
{
    QList<QByteArray> out;
    int offset = SessionBundleFormat::magic.size();
    while (offset + 4 <= bundle.size()) {
        // Read as unsigned, since a plain char of 0x80 or more could be negative and its sign bits
        // would spoil the combined length.
        const auto *d = reinterpret_cast<const unsigned char *>(bundle.constData() + offset);
        const int length = int(quint32(d[0]) << 24 | quint32(d[1]) << 16 | quint32(d[2]) << 8 | d[3]);
        out.append(bundle.mid(offset, 4 + length));
        offset += 4 + length;
    }
    return out;
}

// One writer must serve the whole list, because the chain runs from record to record within it.
// The sink appends to the local array and reports success each time.
QByteArray craft(const QList<QJsonObject> &records)
{
    QByteArray bytes = SessionBundleFormat::magic;
    BundleRecordWriter writer([&bytes](const char *data, qint64 size) {
        bytes.append(data, int(size));
        return true;
    });
    for (const QJsonObject &record : records)
        writer.writeRecord(record);
    return bytes;
}

QJsonObject manifestFor(const QList<QPair<QString, QByteArray>> &members, bool mediaPresent)
{
    QJsonArray files;
    qint64 total = 0;
    for (const auto &member : members) {
        files.append(QJsonObject{{"path", member.first},
                                 {"size", double(member.second.size())},
                                 {"sha256", Sha256Digest::hexOf(member.second)}});
        total += member.second.size();
    }
    return QJsonObject{{"contract", "next-session-bundle-1"},
                       {"binding", QJsonObject{{"exam_id", "exam-1"}, {"snapshot_digest", "snap-1"}, {"session_id", "s-1"}}},
                       {"journal_state", "stopped_partial"},
                       {"media_state", mediaPresent ? "unverified_partial" : "absent"},
                       {"media_present", mediaPresent},
                       {"files", files},
                       {"total_bytes", double(total)},
                       {"database_included", false},
                       {"protection", "Windows DPAPI original account"},
                       {"created_at", "2026-12-14T08:00:00.000Z"}};
}

// Data records follow the order of the members, and an empty member appears in the manifest alone.
// The chunk size must be above zero or the offset would not advance. The closing record carries
// the digest of the same manifest object that opens the list.
QByteArray bundleOf(const QList<QPair<QString, QByteArray>> &members, bool mediaPresent, int chunk)
{
    const QJsonObject manifest = manifestFor(members, mediaPresent);
    QList<QJsonObject> records{{{"kind", "manifest"}, {"manifest", manifest}}};
    for (const auto &member : members) {
        for (int offset = 0; offset < member.second.size(); offset += chunk)
            records.append(QJsonObject{{"kind", "data"},
                                       {"path", member.first},
                                       {"offset", offset},
                                       {"data", QString::fromLatin1(member.second.mid(offset, chunk).toBase64())}});
    }
    records.append(QJsonObject{{"kind", "complete"}, {"manifest_digest", jsonDigest(manifest)}});
    return craft(records);
}

// Catches through std::exception, so the text of other standard exceptions is returned too;
// anything not derived from it passes on to the caller.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// Waits without a time limit. A program that cannot start or crashes gives "<failed>" and leaves
// both output parameters untouched, while a nonzero exit code still returns the output.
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

// The tool prints the digest, spaces and the path, so the part before the first space is the
// digest.
QString sha256sum(const QString &path)
{
    return run(QStringLiteral("sha256sum"), {path}).section(QLatin1Char(' '), 0, 0);
}

QString mode(const QString &path)
{
    return run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path}).trimmed();
}

// Hidden and System are asked for so that dot files and special files such as FIFOs also count.
// Sorting is needed because the iterator promises no order.
QStringList listing(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    out.sort();
    return out;
}

}
