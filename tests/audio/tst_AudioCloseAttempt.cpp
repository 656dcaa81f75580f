/*
 * Exercises the beginning of a close: beginAudioCloseAttempt turns a ticket into a sealed
 * close-intent file, and readAudioCloseAttempt checks that file against the session and the
 * original intent. Each case makes its own recording in a fresh folder, changes the ticket, the
 * folder or the attempt, and compares the thrown code. A refusal ahead of the write must leave no
 * close-intent file, while a write that breaks off must leave its partial file, which then blocks
 * another begin.
 */
#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutput.h"
#include "audio/OriginalAudioIntent.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

class tst_AudioCloseAttempt : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first recording gets id 501 and the folder root-501. Sharing an id
    // would let the files of one case stop the begin of another.
    int m_session = 500;

    Recording recording(int version, const Options &options = Options())
    {
        const int id = ++m_session;
        const QString root = m_dir.filePath(QStringLiteral("root-%1").arg(id));
        QDir().mkpath(root);
        return record(root, preparedSession(id, version), options);
    }

    static QString closeIntentPath(const Recording &r)
    {
        return r.receiptPath + QStringLiteral(".audio-close-intent");
    }

private slots:
    // Both folders are set before a sidecar is sealed, so that keys and data of the test stay in
    // the temporary directory.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void beginWritesTheAttempt_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("4") << 4;
        QTest::newRow("5") << 5;
        QTest::newRow("6") << 6;
    }

    void beginWritesTheAttempt()
    {
        QFETCH(int, version);
        const Recording r = recording(version);
        const QJsonObject attempt = beginAudioCloseAttempt(r.ticket, {});
        QCOMPARE(readSessionSidecar(closeIntentPath(r)), attempt);
        QCOMPARE(attempt.value("audio_intent_ciphertext_sha256").toString(), sha256sumOf(r.receiptPath + ".audio-intent"));
        QCOMPARE(attempt.value("ticket_binding").toObject(), audioCloseTicketJson(r.ticket));
        // The empty suffix is the receipt itself. The exact list also shows that the begin leaves
        // no pending, result or outcome file.
        QCOMPARE(closeFileSuffixes(r), QStringList({"", ".audio-close-intent", ".audio-intent"}));

        // Reads the attempt back through the locked reader, the way a later step receives it, and
        // not only through the plain sidecar reader above.
        OriginalAudioIntent original(r.root, r.session, {});
        LockedEvidenceFile file(closeIntentPath(r), 16777216);
        QCOMPARE(readAudioCloseAttempt(file, r.session, original, {}), attempt);
    }

    void secondBeginIsRefused()
    {
        const Recording r = recording(6);
        beginAudioCloseAttempt(r.ticket, {});
        const QString before = sha256sumOf(closeIntentPath(r));
        QCOMPARE(codeOf([&] { beginAudioCloseAttempt(r.ticket, {}); }),
                 QStringLiteral("audio_close_pending_or_existing_never_retried"));
        QCOMPARE(sha256sumOf(closeIntentPath(r)), before);
    }

    void existingCloseFilesStopTheBegin_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("result") << ".audio-result";
        QTest::newRow("pending") << ".audio-close-pending";
        QTest::newRow("outcome") << ".audio-close-outcome";
    }

    // A single byte is no sealed record, so the mere presence of the name has to stop the begin.
    void existingCloseFilesStopTheBegin()
    {
        QFETCH(QString, suffix);
        const Recording r = recording(5);
        writeFile(r.receiptPath + suffix, "x");
        QCOMPARE(codeOf([&] { beginAudioCloseAttempt(r.ticket, {}); }),
                 QStringLiteral("audio_close_existing_attempt_never_retried"));
        QVERIFY(!QFileInfo::exists(closeIntentPath(r)));
    }

    void ticketIntentDiffersFromTheFile()
    {
        Recording r = recording(6);
        // Only the ticket in memory changes. The sealed intent keeps its label, so the two
        // disagree.
        r.ticket.intent.insert("device_label", "Another microphone");
        QCOMPARE(codeOf([&] { beginAudioCloseAttempt(r.ticket, {}); }),
                 QStringLiteral("audio_close_ticket_intent_changed"));
        QVERIFY(!QFileInfo::exists(closeIntentPath(r)));
    }

    void ticketOfAnotherIntentFile()
    {
        Recording r = recording(6);
        r.ticket.originalIntentCiphertextSha256 = QString(64, QLatin1Char('e'));
        QCOMPARE(codeOf([&] { beginAudioCloseAttempt(r.ticket, {}); }),
                 QStringLiteral("audio_close_original_ciphertext_changed"));
        QVERIFY(!QFileInfo::exists(closeIntentPath(r)));
    }

    // Every cancellation check of the begin, found by counting: before the attempt is created
    // nothing is left; at the last check the complete attempt stays.
    void cancellationAtEveryCheck()
    {
        int total = 0;
        {
            const Recording r = recording(6);
            beginAudioCloseAttempt(r.ticket, [&total] { ++total; return false; });
        }
        QVERIFY(total >= 5);
        for (int stopAt = 1; stopAt <= total; ++stopAt) {
            const Recording r = recording(6);
            int calls = 0;
            // The callback stays true once it has fired. That calls equals stopAt therefore proves
            // that the begin asks no further check after a cancellation.
            const QString code = codeOf([&] { beginAudioCloseAttempt(r.ticket, [&] { return ++calls >= stopAt; }); });
            QVERIFY2(code == QLatin1String("audio_close_cancelled") || code == QLatin1String("evidence: evidence_read_cancelled"),
                     qPrintable(code));
            QCOMPARE(calls, stopAt);
            if (stopAt < total) {
                QVERIFY(!QFileInfo::exists(closeIntentPath(r)));
            } else {
                // The last check comes after the file is complete: the begin still throws, yet the
                // attempt can be read and is bound to this ticket.
                QCOMPARE(readSessionSidecar(closeIntentPath(r)).value("ticket_binding").toObject(),
                         audioCloseTicketJson(r.ticket));
            }
        }
    }

    void tamperedAttemptIsRefused_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("code");
        QTest::newRow("status") << "status" << QJsonValue("completed") << "audio_close_intent_changed";
        QTest::newRow("intent digest") << "audio_intent_ciphertext_sha256" << QJsonValue(QString(64, 'f'))
                                       << "audio_close_intent_changed";
        QTest::newRow("extra member") << "extra" << QJsonValue(true) << "audio_close_intent_changed";
        QTest::newRow("ticket replaced") << "ticket_binding" << QJsonValue(5) << "audio_close_ticket_binding_invalid";
    }

    void tamperedAttemptIsRefused()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(QString, code);
        const Recording r = recording(6);
        QJsonObject attempt = beginAudioCloseAttempt(r.ticket, {});
        attempt.insert(member, value);
        // Sealing the changed record again keeps the file decryptable, so the refusal comes from
        // comparing its members and not from a broken seal.
        reseal(closeIntentPath(r), attempt);
        OriginalAudioIntent original(r.root, r.session, {});
        LockedEvidenceFile file(closeIntentPath(r), 16777216);
        QCOMPARE(codeOf([&] { readAudioCloseAttempt(file, r.session, original, {}); }), code);
    }

    void attemptWriteFailureLeavesThePartialAttempt()
    {
        const Recording r = recording(4);
        // Returning 0 lets an operation through. For a write, the length of 10 and ENOSPC play a
        // disk that fills up after ten bytes.
        AudioCloseOutput::setFaultForTesting([](AudioCloseOutput::Operation op, const QByteArray &, qint64 *length) {
            if (op != AudioCloseOutput::Operation::Write)
                return 0;
            *length = 10;
            return ENOSPC;
        });
        const QString code = codeOf([&] { beginAudioCloseAttempt(r.ticket, {}); });
        // The hook is cleared before the comparisons, because a failing QCOMPARE returns from the
        // function and would leave the fault installed.
        AudioCloseOutput::setFaultForTesting(nullptr);
        QCOMPARE(code, QStringLiteral("audio_close_write_failed_pending_retained"));
        QCOMPARE(QFileInfo(closeIntentPath(r)).size(), qint64(10));
        // The ten-byte remainder counts as an existing attempt: the second begin gets the same
        // code as one after a complete attempt.
        QCOMPARE(codeOf([&] { beginAudioCloseAttempt(r.ticket, {}); }),
                 QStringLiteral("audio_close_pending_or_existing_never_retried"));
    }
};

QTEST_GUILESS_MAIN(tst_AudioCloseAttempt)
#include "tst_AudioCloseAttempt.moc"
