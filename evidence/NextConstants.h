#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Program-wide constants of the workflow edition: created before main runs, read-only after.
namespace KestrilonNext {

// First line of the native recovery archive (20 bytes).
extern const QByteArray nativeRecoveryMagic;
// Manifest of a staged or isolated restore of a native recovery archive.
extern const QString recoveryManifestName;
// Expected SHA-256 of the decoder executable before the encoded camera video readback runs it;
// taken from the installed decoder when the project is configured.
extern const QString decodeReadbackDecoderSha256;
// The same pin for the stream-copy packet timing readback.
extern const QString streamCopyReadbackDecoderSha256;
// Case field keys of a case question plan; also template placeholders.
extern const QStringList caseFieldKeys;
// Keys that the "fields" object of a participant context must hold; also template placeholders.
extern const QStringList examineeContextFieldKeys;
// Finds {{group.key}} placeholders in question templates; capture group 1 is the key.
extern const QRegularExpression templateTokenPattern;
// The four operator marks of a guided rehearsal, in their required order per question.
extern const QStringList rehearsalMarkerKinds;
// Tables of the edition database whose rows the recovery check counts and the schema copy
// upgrades carry over, in this order.
extern const QStringList editionDatabaseTables;
// First line of the encrypted session journal (17 bytes).
extern const QByteArray sessionJournalMagic;
// The five boundary marks of a recorded session, in order.
extern const QStringList sessionMarkerKinds;
// First line of a protected session bundle (24 bytes).
extern const QByteArray sessionBundleMagic;

}
