/*
 * Makes closed room recordings on disk and checks the review prepared from them: what it reports,
 * which files it keeps locked and what it refuses. Tests of prepareAudioReview take a recording
 * from closed(), damage it or the session where needed, run the call, and then use heldFiles() to
 * see that no lock is left. Where digests() is compared, the first snapshot has to follow the
 * damage, so that only changes made by the call can show. Leases are shared pointers, and a file
 * stays held until the last copy is gone. The validity, binding and cancellation rules are also
 * tested alone, without a recording.
 */
#include "audio/NativeAudioPreparedReview.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

namespace {

// The record of a sidecar as our shell tool prints it.
QJsonObject dumpedNativeAudioPreparedReview(const QString &path)
{
    bool ok = false;
    const QByteArray out = run(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {path}, &ok);
    // A failed run gives an empty object. Its "wav_sha256" then reads as an empty string, which
    // cannot equal the digest of a valid review, so a broken tool fails the test instead of
    // passing unnoticed.
    return ok ? QJsonDocument::fromJson(out).object() : QJsonObject();
}

}

// Tests that need a recording make their own, so damage done in one cannot reach another. The
// temporary directory and the session counter are shared.
class tst_NativeAudioPreparedReview : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first recording gets 2201.
    int m_session = 2200;

    // One number serves as session ID and as folder name: session 2201 is recorded in "root-2201".
    // Each call therefore starts with a root of its own, also for the rows of one test.
    Recording closed(int version = 6)
    {
        const int id = ++m_session;
        // canonicalPath() resolves links in the temporary path. prepare() compares lease paths as
        // text, which would fail if the same folder were spelled in two ways.
        const QString root = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/root-%1").arg(id);
        QDir().mkpath(root);
        return recordClosed(root, preparedSession(id, version));
    }

    // Takes a snapshot of the recording's root as a map, so that the state before and after a call
    // can be compared in one step.
    static QMap<QString, QString> digests(const Recording &r) { return folderDigests(r.root); }

    // Probes the files directly in the root one by one and returns the names of those a reader has
    // locked. Hidden and system entries are listed too, so a lock on such a file is not
    // overlooked; subfolders are not entered.
    static QStringList heldFiles(const Recording &r)
    {
        QStringList held;
        const QStringList names = QDir(r.root).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &name : names) {
            if (lockedByAReader(r.root + QLatin1Char('/') + name))
                held << name;
        }
        return held;
    }

    static QString result(const Recording &r) { return r.receiptPath + QStringLiteral(".audio-result"); }

    // A review that passes isValid, its lease on a small file of its own.
    NativeAudioPreparedReview validLookingReview()
    {
        const QString path = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/leased.bin");
        // The file is written once and then reused by the later rows, since the directory lives as
        // long as the test object.
        if (!QFileInfo::exists(path))
            writeFile(path, QByteArray(100, 'x'));
        LockedEvidenceFile file(path, 1000);
        NativeAudioPreparedReview review;
        // The local file object ends with this function, so the review has to carry the lease
        // itself. The same pointer goes into the list, as in a real review.
        review.wavLease = file.holdLease();
        review.leases.push_back(review.wavLease);
        // The leased file has only 100 bytes. isValid() accepts the review all the same, so it
        // judges the stored number and not the file.
        review.fileBytes = 1000;
        review.wavSha256 = QString(64, QLatin1Char('a'));
        return review;
    }

private slots:
    // Comes before the first test, so the variables are set by the time closed() records anything.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void prepare_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("native-prepared-session-4") << 4;
        QTest::newRow("native-prepared-session-5") << 5;
        QTest::newRow("native-prepared-session-6") << 6;
    }

    // The review binds the result's digest to the WAV file as stored (checked with sha256sum and the
    // sidecar tool), holds every proved file until it is gone, and writes nothing.
    void prepare()
    {
        QFETCH(int, version);
        const Recording r = closed(version);
        const QMap<QString, QString> before = digests(r);
        // Checked first, because a lock left over from making the recording would look like one
        // taken by the review.
        QVERIFY(heldFiles(r).isEmpty());
        // Declared outside the block so that it outlives the review made inside it.
        AudioReviewLeases kept;
        {
            const NativeAudioPreparedReview review = prepareAudioReview({r.root, r.session}, {});
            QVERIFY(review.isValid());
            QCOMPARE(review.wavPath, r.wavPath);
            // The digest is confirmed from two sides: sha256sum reads the WAV file itself, and the
            // sidecar tool reads the value stored in the result.
            QCOMPARE(review.wavSha256, sha256sumOf(r.wavPath));
            QCOMPARE(review.wavSha256, dumpedNativeAudioPreparedReview(result(r)).value("wav_sha256").toString());
            QCOMPARE(qint64(review.fileBytes), QFileInfo(r.wavPath).size());
            // This second proof runs while the review holds its leases, so it also shows that a
            // held review does not keep another reader out.
            QCOMPARE(review.evidence, verifyRoomAudioEvidence(r.root, r.session, {}, nullptr));

            const std::size_t n = review.leases.size();
            // The list is indexed from its end. The size is unsigned, so with fewer than three
            // leases n - 3 would wrap to a huge index. Asking for more than three also demands
            // evidence leases ahead of the last ones.
            QVERIFY(n > 3);
            // Compares the pointers, not just the paths: the WAV lease in the list must be the
            // same object as wavLease. After it come the receipt and then the result.
            QCOMPARE(review.leases[n - 3].get(), review.wavLease.get());
            QCOMPARE(review.leases[n - 3]->path(), r.wavPath);
            QCOMPARE(review.leases[n - 2]->path(), r.receiptPath);
            QCOMPARE(review.leases[n - 1]->path(), result(r));
            for (const auto &lease : review.leases)
                lease->verifyIdentity();

            const QStringList held = heldFiles(r);
            QVERIFY2(held.contains(QFileInfo(r.wavPath).fileName()), qPrintable(held.join(',')));
            QVERIFY(held.contains(QFileInfo(r.receiptPath).fileName()));
            QVERIFY(held.contains(QFileInfo(result(r)).fileName()));
            // Works in both directions: the journal must be held for version 6 and must not be
            // held for versions 4 and 5.
            QCOMPARE(held.contains(QFileInfo(r.journalPath).fileName()), version == 6);

            kept = review.leases;
        }
        // A copy of the leases keeps the files held after the review itself is gone.
        QVERIFY(heldFiles(r).contains(QFileInfo(r.wavPath).fileName()));
        // These were the last copies, so the locks must be gone at once.
        kept.clear();
        QVERIFY(heldFiles(r).isEmpty());
        QCOMPARE(digests(r), before);
    }

    // Each refused row breaks one condition and keeps the others good. The size must lie between
    // 45 and 1073741870 bytes: 44 is a plain WAV header without a sample, and the upper limit is 1
    // GiB plus 46 bytes.
    void isValid_data()
    {
        QTest::addColumn<qulonglong>("fileBytes");
        QTest::addColumn<QString>("wavSha256");
        QTest::addColumn<bool>("withWavLease");
        QTest::addColumn<bool>("withLeases");
        QTest::addColumn<bool>("valid");
        const QString sha = QString(64, QLatin1Char('0'));
        QTest::newRow("44 bytes") << 44ULL << sha << true << true << false;
        QTest::newRow("45 bytes") << 45ULL << sha << true << true << true;
        QTest::newRow("1,073,741,870 bytes") << 1073741870ULL << sha << true << true << true;
        QTest::newRow("1,073,741,871 bytes") << 1073741871ULL << sha << true << true << false;
        QTest::newRow("0 bytes") << 0ULL << sha << true << true << false;
        QTest::newRow("upper-case digest") << 1000ULL << QString(64, QLatin1Char('A')) << true << true << false;
        QTest::newRow("63 characters") << 1000ULL << QString(63, QLatin1Char('a')) << true << true << false;
        QTest::newRow("65 characters") << 1000ULL << QString(65, QLatin1Char('a')) << true << true << false;
        QTest::newRow("not hexadecimal") << 1000ULL << QString(63, QLatin1Char('a')) + QLatin1Char('g') << true
                                         << true << false;
        QTest::newRow("no WAV lease") << 1000ULL << sha << false << true << false;
        QTest::newRow("no leases") << 1000ULL << sha << true << false << false;
    }

    void isValid()
    {
        QFETCH(qulonglong, fileBytes);
        QFETCH(QString, wavSha256);
        QFETCH(bool, withWavLease);
        QFETCH(bool, withLeases);
        QFETCH(bool, valid);
        NativeAudioPreparedReview review = validLookingReview();
        // Proves that the starting point is valid, so a later false can only come from the values
        // of the row.
        QVERIFY(review.isValid());
        review.fileBytes = fileBytes;
        review.wavSha256 = wavSha256;
        // Clears the separate pointer only; the list still holds its own copy. The next condition
        // does the opposite, so each of the two requirements is tested alone.
        if (!withWavLease)
            review.wavLease.reset();
        if (!withLeases)
            review.leases.clear();
        QCOMPARE(review.isValid(), valid);
    }

    // The size stored in the result must equal the size of the held file and lie within the same
    // limits as in isValid(). Undefined stands for a member that is left out.
    void binding_data()
    {
        QTest::addColumn<QJsonValue>("storedBytes");
        QTest::addColumn<QJsonValue>("wavSha256");
        QTest::addColumn<qulonglong>("heldBytes");
        QTest::addColumn<bool>("leasesHeld");
        QTest::addColumn<bool>("accepted");
        const QJsonValue sha(QString(64, QLatin1Char('e')));
        QTest::newRow("matching") << QJsonValue(4096) << sha << 4096ULL << true << true;
        QTest::newRow("44 bytes") << QJsonValue(44) << sha << 44ULL << true << false;
        QTest::newRow("45 bytes") << QJsonValue(45) << sha << 45ULL << true << true;
        QTest::newRow("1,073,741,870 bytes") << QJsonValue(1073741870.0) << sha << 1073741870ULL << true << true;
        QTest::newRow("1,073,741,871 bytes") << QJsonValue(1073741871.0) << sha << 1073741871ULL << true << false;
        QTest::newRow("file_bytes as text") << QJsonValue("4096") << sha << 4096ULL << true << false;
        QTest::newRow("file_bytes missing") << QJsonValue(QJsonValue::Undefined) << sha << 4096ULL << true << false;
        QTest::newRow("file_bytes differs") << QJsonValue(4097) << sha << 4096ULL << true << false;
        // Cut down to a whole number this would equal the held 4096, so the row shows that the
        // fraction is not dropped.
        QTest::newRow("file_bytes fractional") << QJsonValue(4096.5) << sha << 4096ULL << true << false;
        // Size and digest both match here; without held leases that is not enough.
        QTest::newRow("no leases") << QJsonValue(4096) << sha << 4096ULL << false << false;
        QTest::newRow("upper-case digest") << QJsonValue(4096) << QJsonValue(QString(64, QLatin1Char('E'))) << 4096ULL
                                           << true << false;
        QTest::newRow("63-character digest") << QJsonValue(4096) << QJsonValue(QString(63, QLatin1Char('e')))
                                             << 4096ULL << true << false;
        QTest::newRow("digest not text") << QJsonValue(4096) << QJsonValue(12) << 4096ULL << true << false;
        QTest::newRow("digest missing") << QJsonValue(4096) << QJsonValue(QJsonValue::Undefined) << 4096ULL << true
                                        << false;
    }

    void binding()
    {
        QFETCH(QJsonValue, storedBytes);
        QFETCH(QJsonValue, wavSha256);
        QFETCH(qulonglong, heldBytes);
        QFETCH(bool, leasesHeld);
        QFETCH(bool, accepted);
        QJsonObject result{{"contract", "native-room-audio-result-3"}};
        // An Undefined value leaves the member out altogether, which is a different case from
        // storing null.
        if (!storedBytes.isUndefined())
            result.insert("file_bytes", storedBytes);
        if (!wavSha256.isUndefined())
            result.insert("wav_sha256", wavSha256);
        const QString failure = failureOf([&] { requireAudioReviewBinding(result, heldBytes, leasesHeld); });
        // The refused rows share one code, so the row name is what tells which rule failed.
        QCOMPARE(failure, accepted ? QString() : QStringLiteral("audio_review_binding_invalid"));
        // Called a second time for its return value, the digest taken from the result, because
        // failureOf reports only the failure.
        if (accepted)
            QCOMPARE(requireAudioReviewBinding(result, heldBytes, leasesHeld), wavSha256.toString());
    }

    void receiptChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("member changed") << "changed";
        QTest::newRow("member added") << "added";
        QTest::newRow("member removed") << "removed";
    }

    // Refused before the WAV file is opened: with the WAV file gone, the receipt is still the reason.
    void receiptChanged()
    {
        QFETCH(QString, change);
        const Recording r = closed(4);
        // Only the copy on disk will change. The caller goes on passing the original session, so
        // the two disagree.
        QJsonObject onDisk = r.session;
        if (change == "changed")
            onDisk.insert("session_time", 1700000001);
        else if (change == "added")
            onDisk.insert("examiner_note", "x");
        else
            onDisk.remove("transfer");
        // The new receipt is written as a proper sidecar, so the refusal comes from its content
        // and not from an unreadable file.
        QVERIFY(QFile::remove(r.receiptPath));
        writeSessionSidecar(r.receiptPath, onDisk);
        // A missing WAV file alone would give evidence_handle_unavailable. Getting the receipt
        // code instead proves the order of the checks.
        QVERIFY(QFile::rename(r.wavPath, r.wavPath + ".away"));
        const QMap<QString, QString> before = digests(r);

        QCOMPARE(failureOf([&] { prepareAudioReview({r.root, r.session}, {}); }),
                 QStringLiteral("audio_review_receipt_changed"));
        QVERIFY(heldFiles(r).isEmpty());
        QCOMPARE(digests(r), before);
    }

    void refusedSessions_data()
    {
        QTest::addColumn<QJsonValue>("sessionId");
        QTest::addColumn<QString>("failure");
        // failureOf puts "message: " or "evidence: " before some failures and returns others as a
        // bare code, so the prefix belongs to the expected text.
        const QString positive = QStringLiteral("message: Positive original session ID required");
        QTest::newRow("0") << QJsonValue(0) << positive;
        QTest::newRow("-1") << QJsonValue(-1) << positive;
        QTest::newRow("2.5") << QJsonValue(2.5) << positive;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << positive;
    }

    void refusedSessions()
    {
        QFETCH(QJsonValue, sessionId);
        QFETCH(QString, failure);
        const Recording r = closed(4);
        // The receipt on disk keeps the true ID, so this session differs from it as well. The ID
        // message still wins over audio_review_receipt_changed, which means the ID is checked
        // first.
        QJsonObject session = r.session;
        if (sessionId.isUndefined())
            session.remove("session_id");
        else
            session.insert("session_id", sessionId);
        QCOMPARE(failureOf([&] { prepareAudioReview({r.root, session}, {}); }), failure);
        QVERIFY(heldFiles(r).isEmpty());
    }

    void missingOrChangedFiles_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no WAV file") << "wav-missing" << "evidence: evidence_handle_unavailable";
        QTest::newRow("no result") << "result-missing" << "evidence: evidence_handle_unavailable";
        QTest::newRow("WAV byte changed") << "wav-byte"
                                          << "message: Room audio evidence is missing, failed or changed; retain "
                                             "all original files";
        // The link leads to the untouched original bytes and is refused all the same: the WAV path
        // itself has to be a regular file.
        QTest::newRow("WAV is a link") << "wav-link" << "evidence: evidence_redirect_or_wrong_type";
    }

    // Each failure names its cause, holds nothing afterwards and changes no file.
    void missingOrChangedFiles()
    {
        QFETCH(QString, damage);
        QFETCH(QString, failure);
        const Recording r = closed(6);
        if (damage == "wav-missing") {
            QVERIFY(QFile::rename(r.wavPath, r.wavPath + ".away"));
        } else if (damage == "result-missing") {
            // The result stays in the root under another name, and must not be found there.
            QVERIFY(QFile::rename(result(r), r.root + "/moved-result"));
        } else if (damage == "wav-byte") {
            // Overwrites one byte in place at offset 1000, beyond the 44 bytes of a plain WAV
            // header, so the damage is in the sound data. It counts as damage only if the recorded
            // byte was not 0x55 already.
            QFile f(r.wavPath);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(1000));
            QVERIFY(f.putChar('\x55'));
            f.close();
        } else {
            // Moves the file aside and puts a symbolic link in its place.
            QVERIFY(QFile::rename(r.wavPath, r.wavPath + ".target"));
            QVERIFY(QFile::link(r.wavPath + ".target", r.wavPath));
        }
        const QMap<QString, QString> before = digests(r);
        QCOMPARE(failureOf([&] { prepareAudioReview({r.root, r.session}, {}); }), failure);
        QVERIFY(heldFiles(r).isEmpty());
        QCOMPARE(digests(r), before);
    }

    // A result resealed with its "file_bytes" as text is refused (the proof already refuses it).
    void resultWithTextFileBytes()
    {
        const Recording r = closed(4);
        QJsonObject stored = readSessionSidecar(result(r));
        // The text gives the true size, so the type is the only thing wrong.
        stored.insert("file_bytes", QString::number(QFileInfo(r.wavPath).size()));
        QVERIFY(QFile::remove(result(r)));
        writeSessionSidecar(result(r), stored);
        const QMap<QString, QString> before = digests(r);
        // This code comes from the evidence proof, which runs before the review's own binding
        // check. The binding's refusal of text is covered by binding().
        QCOMPARE(failureOf([&] { prepareAudioReview({r.root, r.session}, {}); }),
                 QStringLiteral("message: audio_close_result_counts_changed"));
        QVERIFY(heldFiles(r).isEmpty());
        QCOMPARE(digests(r), before);
    }

    void cancellation_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("first check") << "first";
        QTest::newRow("second check") << "second";
        QTest::newRow("during the evidence proof") << "middle";
        QTest::newRow("one before the last") << "penultimate";
        QTest::newRow("last check") << "last";
        QTest::newRow("a throwing check") << "throws";
    }

    // Whenever it is asked for, cancellation ends the prepare with a failure and no file stays held.
    void cancellation()
    {
        QFETCH(QString, when);
        const Recording r = closed(6);
        // A first run whose check always declines counts how often it is asked. The stopping
        // points below are derived from that count, so both runs must ask equally often. The
        // returned review is dropped at the end of the statement and holds nothing afterwards.
        int total = 0;
        prepareAudioReview({r.root, r.session}, [&total] {
            ++total;
            return false;
        });
        // With at least five checks, the second and the middle one come before the last two.
        QVERIFY(total > 4);
        QVERIFY(heldFiles(r).isEmpty());

        // With a total of 20 the rows would stop at check 1, 2, 10, 19 and 20. The throwing row
        // falls through to 1, as it ends the call at its first check.
        const int stopAt = when == "first" ? 1
            : when == "second"             ? 2
            : when == "middle"             ? total / 2
            : when == "penultimate"        ? total - 1
            : when == "last"               ? total
                                           : 1;
        int calls = 0;
        const AudioReviewCancel check = [&]() -> bool {
            ++calls;
            if (when == "throws")
                throw std::runtime_error("check failed");
            return calls >= stopAt;
        };
        const QString failure = failureOf([&] { prepareAudioReview({r.root, r.session}, check); });
        QVERIFY(!failure.isEmpty());
        // At the first and last check the exact code is required, and so it is for the throwing
        // check, whose own text must not come through. For a stop in between any failure will do.
        if (stopAt == 1 || stopAt == total)
            QCOMPARE(failure, QStringLiteral("audio_review_cancelled"));
        // Once the check has said yes or thrown, it must not be asked again.
        QCOMPARE(calls, stopAt);
        QVERIFY(heldFiles(r).isEmpty());
    }

    void throwIfCancelled_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<bool>("throws");
        QTest::newRow("no check") << "none" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("throwing") << "throwing" << true;
    }

    void throwIfCancelled()
    {
        QFETCH(QString, check);
        QFETCH(bool, throws);
        // Left empty for the "none" row, which must count as not cancelled. Calling an empty
        // std::function throws, and a throwing check means cancelled, so the code has to test for
        // emptiness before the call.
        AudioReviewCancel cancel;
        if (check == "false")
            cancel = [] { return false; };
        else if (check == "true")
            cancel = [] { return true; };
        else if (check == "throwing")
            cancel = []() -> bool { throw 42; };
        // The throwing row throws an int, which is no std::exception, so it passes only if every
        // kind of exception is turned into the cancellation code.
        QCOMPARE(failureOf([&] { throwIfAudioReviewCancelled(cancel); }),
                 throws ? QStringLiteral("audio_review_cancelled") : QString());
    }
};

// Needs no display, as only a QCoreApplication is created. The tests do need the sidecar tool in
// the build directory, which prepare() runs.
QTEST_GUILESS_MAIN(tst_NativeAudioPreparedReview)
#include "tst_NativeAudioPreparedReview.moc"
