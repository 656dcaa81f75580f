/*
 * Runs whole journals, as bytes, through AudioObservationJournal::readAndVerify and compares the
 * returned summary or the error code. A ReaderCase is a snapshot of what AudioJournalBuilder made:
 * journal text, WAV bytes and the values the caller expects. The refusal table holds Prepare
 * functions that spoil part of the snapshot; run() then stores journal and WAV as temporary files,
 * opens them and has them verified. The device tests use QBuffer instead, so that open mode,
 * position and size can be set directly.
 */
#include "evidence/AudioObservationJournalReader.h"

#include "AudioJournalBuilder.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#include "tests/ToolDigests.h"

using ToolDigests::sha256sum;

namespace {

// A device that can only be read front to back.
class SequentialBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    // The buffer holds the complete journal and is open for reading; this answer is what makes the
    // reader refuse it.
    bool isSequential() const override { return true; }
};

}

// The members are independent copies. A change to the builder's rows reaches the reader only when
// journal is assigned again.
struct ReaderCase
{
    QByteArray journal;
    QByteArray wav;
    bool withWav = true;
    QJsonObject expectedBinding;
    // Empty means that the caller states no expected final state. The reader accepts that without
    // a WAV and refuses it with one.
    std::optional<QJsonObject> expectedFinal;
};
using Prepare = std::function<void(AudioJournalBuilder &, ReaderCase &)>;
Q_DECLARE_METATYPE(Prepare)

class tst_AudioObservationJournalReader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Goes up by one for each stored file, so names do not repeat in the shared directory.
    // wholeJournalAndWav works out its paths from it.
    int m_serial = 0;

    // A file that cannot be opened is not reported here; run() then fails to open the path and
    // answers "fixture". The QFile closes when it goes out of scope, so the bytes are written out
    // before the caller uses the path.
    QString store(const QByteArray &bytes, const char *suffix)
    {
        const QString path = m_dir.filePath(QStringLiteral("f%1.%2").arg(++m_serial).arg(QLatin1String(suffix)));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

    // Returns the error code, or an empty string on success; *result is written on success only.
    // The WAV is stored even when withWav is false, so a run takes two serial numbers, first the
    // journal's and then the WAV's.
    QString run(const ReaderCase &c, QJsonObject *result = nullptr, const AudioObservationJournal::CancelCheck &cancel = {})
    {
        QFile journal(store(c.journal, "jsonl"));
        QFile wav(store(c.wav, "wav"));
        if (!journal.open(QIODevice::ReadOnly) || !wav.open(QIODevice::ReadOnly))
            return QStringLiteral("fixture");
        try {
            const QJsonObject r = AudioObservationJournal::readAndVerify(&journal, c.withWav ? &wav : nullptr,
                                                                         c.expectedBinding, c.expectedFinal, cancel);
            if (result)
                *result = r;
            return QString();
        } catch (const AudioObservationJournal::Error &e) {
            return e.code();
        }
    }

    // expectedFinal describes a close with success. A journal that was closed without it has to
    // replace or reset this member.
    static ReaderCase caseOf(const AudioJournalBuilder &b)
    {
        ReaderCase c;
        c.journal = b.journalBytes();
        c.wav = b.wavBytes();
        c.expectedBinding = b.binding;
        c.expectedFinal = b.finalState(true);
        return c;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void wholeJournalAndWav()
    {
        AudioJournalBuilder b;
        b.standardRecording(4, 1000);
        const ReaderCase c = caseOf(b);
        QJsonObject r;
        QCOMPARE(run(c, &r), QString());
        // The journal was stored just before the WAV, so its number is one below the current
        // serial.
        const QString journalPath = m_dir.filePath(QStringLiteral("f%1.jsonl").arg(m_serial - 1));
        const QString wavPath = m_dir.filePath(QStringLiteral("f%1.wav").arg(m_serial));
        // Counts the header and the closed row too. buffer_rows further down is 5, for four polled
        // buffers and the drained one.
        QCOMPARE(r.value("rows").toInt(), b.rows.size());
        QCOMPARE(r.value("bytes").toInt(), c.journal.size());
        QCOMPARE(r.value("sha256").toString(), sha256sum(journalPath));
        QCOMPARE(r.value("wav_sha256").toString(), sha256sum(wavPath));
        // Covers the sample bytes alone, while wav_sha256 covers the file with its header.
        QCOMPARE(r.value("pcm_sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(b.pcm, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(r.value("wav_complete_bytes_checked").toBool(), true);
        QCOMPARE(r.value("closed").toBool(), true);
        // This and the next flag stay false although journal and WAV were verified in full: the
        // result makes no claim about how the journal was written.
        QCOMPARE(r.value("journal_io_success"), QJsonValue(false));
        QCOMPARE(r.value("journal_write_finalization_verified"), QJsonValue(false));
        QCOMPARE(r.value("timing").toString(), QStringLiteral("host_buffer_observations_not_sample_time"));
        QCOMPARE(r.value("buffer_rows").toInt(), 5);
        QCOMPARE(r.value("lifecycle_rows").toInt(), 7);
        QCOMPARE(r.value("data_bytes").toInt(), b.pcm.size());
        QCOMPARE(r.value("observations_ok").toBool(), true);
        QCOMPARE(r.value("pcm_final_state").toObject(), b.finalState(true));
        for (const QString &flag : AudioObservationJournal::claimFlagNames())
            QCOMPARE(r.value(flag), QJsonValue(false));
        // Comparing the size makes the test fail when the result gains a member that is not
        // checked here. The 8 stands for the claim flags.
        QCOMPARE(r.size(), 6 + 7 + 8 + 2 + 2);
    }

    void journalWithoutWav()
    {
        AudioJournalBuilder b;
        b.header();
        b.lifecycle("input_open_request");
        b.lifecycle("input_open_return", false);
        b.lifecycle("input_release_return");
        b.closed(false);
        ReaderCase c = caseOf(b);
        c.withWav = false;
        c.expectedFinal.reset();
        QJsonObject r;
        QCOMPARE(run(c, &r), QString());
        QCOMPARE(r.value("wav_complete_bytes_checked").toBool(), false);
        // No WAV was read, so the digest is absent, not empty.
        QVERIFY(!r.contains("pcm_sha256"));
        QCOMPARE(r.value("observations_ok").toBool(), false);
    }

    void refused_data()
    {
        QTest::addColumn<Prepare>("prepare");
        QTest::addColumn<QString>("code");
        auto add = [](const char *name, Prepare p, const char *code) { QTest::newRow(name) << p << QString::fromLatin1(code); };

        add("empty journal", [](AudioJournalBuilder &, ReaderCase &c) { c.journal.clear(); }, "audio_journal_input");
        // Removes just the final line feed. The JSON of the last row is still complete, and the
        // line is refused all the same.
        add("last line without line feed", [](AudioJournalBuilder &, ReaderCase &c) { c.journal.chop(1); }, "audio_journal_incomplete_line");
        add("truncated last line", [](AudioJournalBuilder &, ReaderCase &c) { c.journal.chop(20); }, "audio_journal_incomplete_line");
        // The second line feed makes an empty line after the header. It is properly ended, so it
        // fails as JSON and not as an incomplete line.
        add("empty line", [](AudioJournalBuilder &, ReaderCase &c) { c.journal.insert(c.journal.indexOf('\n') + 1, '\n'); }, "audio_journal_invalid_json");
        add("line over its bound", [](AudioJournalBuilder &, ReaderCase &c) {
            // A header line padded with blanks to 1,048,577 bytes with its line feed.
            const int lf = c.journal.indexOf('\n');
            // lf + 1 is the line length with its line feed. With lf = 999 this adds 1047577 blanks
            // to 1000 bytes and gives 1048577, one above 2^20.
            c.journal.insert(lf, QByteArray(1048577 - (lf + 1), ' '));
        }, "audio_journal_incomplete_line");
        add("line at its bound", [](AudioJournalBuilder &, ReaderCase &c) {
            const int lf = c.journal.indexOf('\n');
            // Exactly 2^20 bytes, line feed included, is still accepted, and the blanks after the
            // object do not spoil the JSON.
            c.journal.insert(lf, QByteArray(1048576 - (lf + 1), ' '));
        }, "");
        // The comma limits the match to row 1, since rows 10 to 12 have another digit there. 1.0
        // equals 1 in value, so the refusal is about how the number is written.
        add("fraction in a row", [](AudioJournalBuilder &, ReaderCase &c) { c.journal.replace("\"row_index\":1,", "\"row_index\":1.0,"); }, "audio_journal_invalid_json");
        // The added member repeats the value that row 1 already has, so a parser that keeps one of
        // the two would notice nothing. The repeated name alone must be refused.
        add("duplicate key", [](AudioJournalBuilder &, ReaderCase &c) { c.journal.replace("{\"clock_status\"", "{\"kind\":\"lifecycle\",\"clock_status\""); }, "audio_journal_invalid_json");
        // caseOf() took its copy before this change, so the journal bytes have to be made again.
        add("row out of order", [](AudioJournalBuilder &b, ReaderCase &c) { b.rows[3]["row_index"] = 4; c.journal = b.journalBytes(); }, "audio_journal_row_order");
        add("wrong contract", [](AudioJournalBuilder &b, ReaderCase &c) { b.rows[0]["contract"] = "native-audio-observation-journal-0"; c.journal = b.journalBytes(); }, "audio_journal_header");
        add("no closed row", [](AudioJournalBuilder &b, ReaderCase &c) { b.rows.removeLast(); c.journal = b.journalBytes(); }, "audio_journal_not_closed");
        add("row after closed", [](AudioJournalBuilder &b, ReaderCase &c) { b.lifecycle("stop_request"); c.journal = b.journalBytes(); }, "audio_journal_row_order");
        // "8" is a valid generation that does not match the journal. The "0" in the next entry is
        // refused as a value, before a comparison matters.
        add("other controller generation", [](AudioJournalBuilder &, ReaderCase &c) { c.expectedBinding["controller_generation"] = "8"; }, "audio_journal_expected_binding");
        add("expected binding invalid", [](AudioJournalBuilder &, ReaderCase &c) { c.expectedBinding["controller_generation"] = "0"; }, "audio_journal_decimal");
        // The extra byte lies behind the last block, so the block reads succeed and the length is
        // noticed only against the final state. One byte less, in the next entry, already fails
        // while the last block is read.
        add("WAV one byte longer", [](AudioJournalBuilder &, ReaderCase &c) { c.wav.append('\0'); }, "audio_journal_expected_final_state");
        add("WAV one byte shorter", [](AudioJournalBuilder &, ReaderCase &c) { c.wav.chop(1); }, "audio_journal_wav_block_read");
        add("no expected final state", [](AudioJournalBuilder &, ReaderCase &c) { c.expectedFinal.reset(); }, "audio_journal_expected_final_state");
        add("expected final state differs", [](AudioJournalBuilder &, ReaderCase &c) { (*c.expectedFinal)["input_released"] = false; }, "audio_journal_expected_final_state");
        add("closed without success but WAV given", [](AudioJournalBuilder &b, ReaderCase &c) {
            // The expected state agrees with the journal here, and that is not enough: with a WAV
            // given, the journal must have been closed with success.
            b.rows.removeLast(); b.closed(false); c.journal = b.journalBytes(); c.expectedFinal = b.finalState(false);
        }, "audio_journal_expected_final_state");
        // Byte 24 is the low byte of the sample rate, and byte 4 in the next entry is that of the
        // RIFF size.
        add("WAV header rate", [](AudioJournalBuilder &, ReaderCase &c) { c.wav[24] = char(0x45); }, "audio_journal_wav_header");
        add("WAV header RIFF size", [](AudioJournalBuilder &, ReaderCase &c) { c.wav[4] = char(c.wav[4] + 1); }, "audio_journal_wav_header");
        // Offset 70000 lies in the second block of 64000 bytes.
        add("WAV block changed", [](AudioJournalBuilder &, ReaderCase &c) { c.wav[44 + 70000] = char(c.wav[44 + 70000] ^ 1); }, "audio_journal_wav_block_digest");
        // One byte less than the 44-byte header, so the device is refused before the header is
        // judged.
        add("WAV too short for a file", [](AudioJournalBuilder &, ReaderCase &c) { c.wav = c.wav.left(43); }, "audio_journal_wav_input");
    }

    void refused()
    {
        QFETCH(Prepare, prepare);
        QFETCH(QString, code);
        AudioJournalBuilder b;
        b.standardRecording(3, 400);
        ReaderCase c = caseOf(b);
        // prepare may change the builder, the case or both; the builder is the one the case was
        // taken from.
        prepare(b, c);
        QCOMPARE(run(c), code);
    }

    void unusableDevices()
    {
        AudioJournalBuilder b;
        b.standardRecording(1, 0);
        QByteArray journalBytes = b.journalBytes();
        QByteArray wavBytes = b.wavBytes();
        const QJsonObject fs = b.finalState(true);
        auto code = [&](QIODevice *journal, QIODevice *wav) {
            try {
                AudioObservationJournal::readAndVerify(journal, wav, b.binding, fs, {});
                return QString();
            } catch (const AudioObservationJournal::Error &e) {
                return e.code();
            }
        };
        QBuffer closed(&journalBytes);
        QCOMPARE(code(&closed, nullptr), QStringLiteral("audio_journal_input"));
        QCOMPARE(code(nullptr, nullptr), QStringLiteral("audio_journal_input"));
        QBuffer moved(&journalBytes);
        moved.open(QIODevice::ReadOnly);
        // The reader wants the journal at position 0 and does not rewind it itself.
        moved.seek(1);
        QCOMPARE(code(&moved, nullptr), QStringLiteral("audio_journal_input"));
        QBuffer text(&journalBytes);
        text.open(QIODevice::ReadOnly | QIODevice::Text);
        QCOMPARE(code(&text, nullptr), QStringLiteral("audio_journal_input"));
        SequentialBuffer sequential(&journalBytes);
        sequential.open(QIODevice::ReadOnly);
        QCOMPARE(code(&sequential, nullptr), QStringLiteral("audio_journal_input"));
        QBuffer journal(&journalBytes);
        journal.open(QIODevice::ReadOnly);
        // The journal cannot serve as its own WAV. The same object succeeds further down, so the
        // refusals here leave it at position 0.
        QCOMPARE(code(&journal, &journal), QStringLiteral("audio_journal_wav_input"));
        QBuffer wav(&wavBytes);
        wav.open(QIODevice::ReadOnly);
        wav.seek(2);
        QCOMPARE(code(&journal, &wav), QStringLiteral("audio_journal_wav_input"));
        wav.seek(0);
        QCOMPARE(code(&journal, &wav), QString());
        // 64 MiB and one byte. Line feeds alone would fail as JSON, so the input code shows that
        // the size is judged before the content.
        QByteArray huge(67108865, '\n');
        QBuffer tooLarge(&huge);
        tooLarge.open(QIODevice::ReadOnly);
        QCOMPARE(code(&tooLarge, nullptr), QStringLiteral("audio_journal_input"));
    }

    // The expected binding is judged before the devices: its code wins over an unusable
    // journal or WAV device, and the devices are judged only under a valid binding.
    void invalidBindingNamedBeforeUnusableDevices_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("wav");
        QTest::addColumn<QString>("code");
        // An empty code means: the code validateAudioJournalHeader gives for the binding alone.
        QTest::newRow("empty binding, empty journal") << "empty" << "empty" << "none" << "";
        QTest::newRow("empty binding, closed journal") << "empty" << "closed" << "none" << "";
        QTest::newRow("invalid binding, closed journal") << "invalid" << "closed" << "none" << "";
        QTest::newRow("invalid binding, WAV off its start") << "invalid" << "open" << "moved" << "";
        QTest::newRow("invalid binding, usable devices") << "invalid" << "open" << "open" << "";
        QTest::newRow("valid binding, empty journal") << "valid" << "empty" << "none" << "audio_journal_input";
        QTest::newRow("valid binding, closed journal") << "valid" << "closed" << "open" << "audio_journal_input";
        QTest::newRow("valid binding, WAV off its start") << "valid" << "open" << "moved" << "audio_journal_wav_input";
        QTest::newRow("valid binding, usable devices") << "valid" << "open" << "open" << "none";
    }

    void invalidBindingNamedBeforeUnusableDevices()
    {
        QFETCH(QString, binding);
        QFETCH(QString, journal);
        QFETCH(QString, wav);
        QFETCH(QString, code);
        AudioJournalBuilder b;
        b.standardRecording(1, 0);
        QByteArray journalBytes = journal == QLatin1String("empty") ? QByteArray() : b.journalBytes();
        QByteArray wavBytes = b.wavBytes();
        QJsonObject expected = b.binding;
        if (binding == QLatin1String("empty"))
            expected = QJsonObject();
        else if (binding == QLatin1String("invalid"))
            expected.insert(QStringLiteral("controller_generation"), QStringLiteral("0"));
        // Asks the header function for the code, so the test fixes the order of the checks and not
        // one particular code.
        if (code.isEmpty()) {
            try {
                validateAudioJournalHeader(expected);
            } catch (const AudioObservationJournal::Error &e) {
                code = e.code();
            }
            QVERIFY(!code.isEmpty());
            // If the binding's code equalled a device code, the final comparison could not tell
            // which check came first.
            QVERIFY(code != QLatin1String("audio_journal_input") && code != QLatin1String("audio_journal_wav_input"));
        } else if (code == QLatin1String("none")) {
            code.clear();
        }
        QBuffer journalDevice(&journalBytes);
        if (journal != QLatin1String("closed"))
            QVERIFY(journalDevice.open(QIODevice::ReadOnly));
        QBuffer wavDevice(&wavBytes);
        // Opened in all cases; for "none" the device is simply not passed on.
        QVERIFY(wavDevice.open(QIODevice::ReadOnly));
        if (wav == QLatin1String("moved"))
            QVERIFY(wavDevice.seek(2));
        QString got;
        try {
            AudioObservationJournal::readAndVerify(&journalDevice, wav == QLatin1String("none") ? nullptr : &wavDevice,
                                                   expected, b.finalState(true), {});
        } catch (const AudioObservationJournal::Error &e) {
            got = e.code();
        }
        QCOMPARE(got, code);
    }

    void cancellation_data()
    {
        QTest::addColumn<int>("cancelAtCall");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("code");
        QTest::newRow("before the first line") << 1 << false << QStringLiteral("audio_journal_cancelled");
        QTest::newRow("while reading the data chunk") << 20 << false << QStringLiteral("audio_journal_cancelled");
        QTest::newRow("throwing check") << 5 << true << QStringLiteral("audio_journal_cancel_callback");
        // Chosen to lie beyond the calls that this small recording causes, so the run has to end
        // without a code.
        QTest::newRow("never") << 100000 << false << QString();
    }

    void cancellation()
    {
        QFETCH(int, cancelAtCall);
        QFETCH(bool, throws);
        QFETCH(QString, code);
        AudioJournalBuilder b;
        b.standardRecording(3, 400);
        int calls = 0;
        const QString actual = run(caseOf(b), nullptr, [&]() -> bool {
            // From call number cancelAtCall on, the check answers true or throws; 1 stops the run
            // at the very first call.
            if (++calls < cancelAtCall)
                return false;
            // Throws an int and not a std::exception, so the reader must translate exceptions of
            // other types as well.
            if (throws)
                throw 42;
            return true;
        });
        QCOMPARE(actual, code);
    }
};

QTEST_GUILESS_MAIN(tst_AudioObservationJournalReader)
#include "tst_AudioObservationJournalReader.moc"
