#pragma once

#include "next/recovery/SessionBundle.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace BundleTest {

// A recorded session on disk: a journal bound to exam "exam-1", snapshot "snap-1" and its own
// session id, with or without its ".media" folder.
struct Session
{
    QString journal;
    QJsonObject binding; // exam_id, snapshot_digest, session_id (and the journal's other members)
    QString media() const { return journal + QStringLiteral(".media"); }
};

// Writes a finished journal (frames, no marks: "stopped_partial") at 'path'; with 'finish' false
// the journal stays unterminated.
Session makeSession(const QString &path, bool finish = true);
// Adds the usual media files: a recording, audio, a capture intent and an annotation bound to the
// session (sizes chosen to span several 256 KiB chunks), plus an empty audio part file.
void addMedia(const Session &session);
QString annotationName(int n);
bool writeFile(const QString &path, const QByteArray &bytes);
bool writeJson(const QString &path, const QJsonObject &object);
QByteArray readFile(const QString &path);

// The bundle's framed records (4-byte length and sealed bytes each), after the magic.
QList<QByteArray> frames(const QByteArray &bundle);
QByteArray lengthOf(quint32 length);
// Records sealed and chained as the writer chains them.
QByteArray craft(const QList<QJsonObject> &records);
// A manifest for one journal of 'journal' bytes and the given media members.
QJsonObject manifestFor(const QList<QPair<QString, QByteArray>> &members, bool mediaPresent);
// A complete bundle of those members, chunked at 'chunk' bytes.
QByteArray bundleOf(const QList<QPair<QString, QByteArray>> &members, bool mediaPresent, int chunk = 262144);

// The message of the KestrilonNext::Error 'action' throws, or "<no error>".
QString failureOf(const std::function<void()> &action);
// Runs a program; its standard output, "<failed>" when it did not exit normally.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
            QByteArray *standardError = nullptr);
QString sha256sum(const QString &path);
QString mode(const QString &path);
// Every entry below a folder, relative, sorted.
QStringList listing(const QString &folder);

}
