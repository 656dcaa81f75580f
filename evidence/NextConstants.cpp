/*
 * Defines the edition's shared constants: format magics, decoder pins, field keys, marker kinds
 * and table names. Including the header matters, because its extern declarations give these
 * namespace-scope const objects external linkage; without them other units could not link to them.
 * They are built during static initialization, so a static initializer in another unit must not
 * rely on them being ready.
 */
#include "evidence/NextConstants.h"

#include "platform/DecoderPins.h"

namespace KestrilonNext {

const QByteArray nativeRecoveryMagic = QByteArrayLiteral("KSNATIVE-RECOVERY-1\n");
const QString recoveryManifestName = QStringLiteral("recovery.native-manifest");
// Both readbacks run the same installed ffmpeg.
const QString decodeReadbackDecoderSha256 = QString::fromLatin1(DecoderPins::ffmpegSha256);
const QString streamCopyReadbackDecoderSha256 = QString::fromLatin1(DecoderPins::ffmpegSha256);
const QStringList caseFieldKeys = {
    QStringLiteral("case.time_window"),
    QStringLiteral("case.item"),
    QStringLiteral("case.location"),
};
const QStringList examineeContextFieldKeys = {
    QStringLiteral("person.name"),
    QStringLiteral("person.residence"),
    QStringLiteral("context.role"),
    QStringLiteral("context.collection_point"),
};
// Both halves must start with a lower-case letter and exactly one dot joins them: "{{case.item}}"
// captures "case.item", while "{{ case.item }}" and "{{Case.item}}" do not match.
const QRegularExpression templateTokenPattern(
    QStringLiteral("\\{\\{([a-z][a-z0-9_]*\\.[a-z][a-z0-9_]*)\\}\\}"));
const QStringList rehearsalMarkerKinds = {
    QStringLiteral("question_onset"),
    QStringLiteral("question_offset"),
    QStringLiteral("answer_onset"),
    QStringLiteral("answer_offset"),
};
// Code that walks this list passes over a table missing from it, so a new table needs an entry
// here.
const QStringList editionDatabaseTables = {
    QStringLiteral("metadata"),
    QStringLiteral("persons"),
    QStringLiteral("cases"),
    QStringLiteral("participants"),
    QStringLiteral("sources"),
    QStringLiteral("assertions"),
    QStringLiteral("exams"),
    QStringLiteral("questions"),
    QStringLiteral("question_reviews"),
    QStringLiteral("preparations"),
    QStringLiteral("snapshots"),
    QStringLiteral("events"),
    QStringLiteral("analyses"),
    QStringLiteral("reviews"),
    QStringLiteral("audit"),
    QStringLiteral("case_plans"),
    QStringLiteral("participant_contexts"),
    QStringLiteral("plan_runs"),
};
const QByteArray sessionJournalMagic = QByteArrayLiteral("KSNEXT-SESSION-1\n");
// The first four repeat rehearsalMarkerKinds in the same order, but as a separate list: editing
// one leaves the other unchanged.
const QStringList sessionMarkerKinds = {
    QStringLiteral("question_onset"),
    QStringLiteral("question_offset"),
    QStringLiteral("answer_onset"),
    QStringLiteral("answer_offset"),
    QStringLiteral("recovery_end"),
};
// Shares its first 15 bytes with sessionJournalMagic; the 16th, 'B' against '1', is the first to
// tell them apart.
const QByteArray sessionBundleMagic = QByteArrayLiteral("KSNEXT-SESSION-BUNDLE-1\n");

}
