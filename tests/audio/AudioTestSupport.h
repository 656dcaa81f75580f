#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Helpers shared by the room-audio tests: file reads, independent tools, little-endian fields.
namespace AudioTestSupport {

QByteArray readAll(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);
std::uint32_t le32(const QByteArray &bytes, int offset);
std::uint16_t le16(const QByteArray &bytes, int offset);

// Runs a program and returns its standard output; empty with *ok false when it failed.
QByteArray run(const QString &program, const QStringList &arguments, bool *ok = nullptr);
// sha256sum of a file, or of the file's bytes from `offset` on (through tail -c).
QString sha256sumOf(const QString &path, qint64 offset = 0);
// ffprobe's stream entries of the first audio stream as key=value pairs.
QJsonObject ffprobeAudio(const QString &path);

QString emptySha256();

// What the action threw: "evidence: <code>" for a locked-file error, "message: <text>" for a
// KestrilonNext error, the bare text of any other exception; empty when nothing was thrown.
QString failureOf(const std::function<void()> &action);
// The same with other marks: the bare text of a KestrilonNext error, "evidence: <code>" for a
// locked-file error, "other exception: <text>" for anything else.
QString codeOf(const std::function<void()> &action);
// True while somebody keeps a lock on the file (our readers and their leases do).
bool lockedByAReader(const QString &path);
// What stat(1) says of an object itself (a link is not followed): type, inode, size, times, mode.
QString statOf(const QString &path);
// Every entry of a folder, hidden ones included, by name.
QStringList entries(const QString &folder);
// sha256sum of every file in a folder, by name.
QMap<QString, QString> folderDigests(const QString &folder);

// A valid native-audio-observation-binding-1 object (without the generation when it is empty).
QJsonObject binding(int channels, int sampleRate, const QString &generation, qint64 originTicks = 1000);

// Each line re-serialised by Python with sorted keys and no blanks; equal when the journal is canonical.
bool linesAreCanonicalJson(const QString &path);

}
