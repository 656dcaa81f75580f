/*
 * Checks the WaveInput calls against synthetic audio devices, so that the expected bytes can be
 * computed exactly. Before each test function or data row, init installs a fresh backend in
 * AudioInput, and WaveInput::open then finds its devices there. A recording runs through open,
 * prepareHeader, addBuffer and start; the backend then pushes audio into the queued buffers, and
 * reset, unprepareHeader and close undo the setup in that order. Tests that need another kind of
 * source install a local backend over the shared one, and cleanup uninstalls whichever is current.
 */
#include "platform/QtAudioInputBackend.h"
#include "platform/SyntheticAudioInput.h"
#include "platform/WaveInput.h"

#include <QTest>

#include <QtEndian>

#include <cmath>

namespace {

// Keeps a header together with the memory it points to. The header holds a raw pointer into bytes,
// so bytes must not be resized or reassigned while the header is in use.
struct Buffer
{
    explicit Buffer(std::uint32_t length) : bytes(length, '\0')
    {
        header.data = bytes.data();
        header.bufferLength = length;
    }
    QByteArray bytes;
    WaveInput::Header header;
    bool done() const { return header.flags.load() & WaveInput::Done; }
};

// Derives the dependent fields from the three given: 2 channels of 16 bits make a blockAlign of 4,
// and at 48000 Hz 192000 bytes per second. The division truncates, so 12-bit mono gets a
// blockAlign of 1, which cannot hold a sample; the "inconsistent format" row uses this.
WaveInput::Format pcm(int channels, int rate, int bits)
{
    WaveInput::Format f;
    f.channels = std::uint16_t(channels);
    f.samplesPerSecond = std::uint32_t(rate);
    f.bitsPerSample = std::uint16_t(bits);
    f.blockAlign = std::uint16_t(channels * bits / 8);
    f.averageBytesPerSecond = f.samplesPerSecond * f.blockAlign;
    return f;
}

}

class tst_WaveInput : public QObject
{
    Q_OBJECT

    SyntheticSignal m_sine;
    std::unique_ptr<SyntheticAudioInputBackend> m_backend;

private slots:
    // The devices' order fixes their numbers in the tests: 0 takes the formats used here, 1 is the
    // one that refuses them.
    void init()
    {
        m_sine = SyntheticSignal();
        m_sine.frequencyHz = 750.0;
        m_backend = std::make_unique<SyntheticAudioInputBackend>(
            QList<SyntheticAudioInputBackend::Device>{{QStringLiteral("Synthetic A"), m_sine, true},
                                                      {QStringLiteral("Picky"), m_sine, false}});
        AudioInput::setBackendForTesting(m_backend.get());
    }

    void cleanup()
    {
        // AudioInput was given a plain pointer, so it must let go of the backend before the
        // backend is destroyed.
        AudioInput::setBackendForTesting(nullptr);
        m_backend.reset();
    }

    void openRefusals_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("bits");
        QTest::addColumn<quint64>("callback");
        QTest::addColumn<unsigned>("result");
        QTest::newRow("no such device") << 7 << 16 << quint64(0) << unsigned(WaveInput::BadDeviceId);
        QTest::newRow("format refused by device") << 1 << 16 << quint64(0) << unsigned(WaveInput::BadFormat);
        QTest::newRow("inconsistent format") << 0 << 12 << quint64(0) << unsigned(WaveInput::BadFormat);
        // Device and format are those of a valid open, which leaves the nonzero callback as the
        // reason for the refusal.
        QTest::newRow("callbacks are not offered") << 0 << 16 << quint64(1) << unsigned(WaveInput::InvalidParameter);
    }

    void openRefusals()
    {
        QFETCH(int, device);
        QFETCH(int, bits);
        QFETCH(quint64, callback);
        QFETCH(unsigned, result);
        // Starts out non-null so that the check below proves a refused open clears the handle,
        // rather than leaving it as it was.
        WaveInput::Handle h = reinterpret_cast<WaveInput::Handle>(1);
        const WaveInput::Format f = pcm(1, 48000, bits);
        QCOMPARE(WaveInput::open(&h, device, &f, callback, 0, 0), result);
        QVERIFY(h == nullptr);
    }

    void buffersFillInQueueOrderWithWholeFrames()
    {
        WaveInput::Handle h = nullptr;
        const WaveInput::Format f = pcm(2, 48000, 16);
        QCOMPARE(WaveInput::open(&h, 0, &f, 0, 0, 0), 0u);
        Buffer a(400), b(400);
        QCOMPARE(WaveInput::addBuffer(h, &a.header, WaveInput::headerSize), unsigned(WaveInput::Unprepared));
        QCOMPARE(WaveInput::prepareHeader(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::prepareHeader(h, &b.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::addBuffer(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::addBuffer(h, &b.header, WaveInput::headerSize), 0u);
        // b is already queued; a second add must be refused, or the same memory would stand in the
        // queue twice.
        QCOMPARE(WaveInput::addBuffer(h, &b.header, WaveInput::headerSize), unsigned(WaveInput::StillRecording));
        // Nothing is recorded before the start.
        QCOMPARE(m_backend->deliverFrames(50), std::int64_t(0));
        QCOMPARE(WaveInput::start(h), 0u);
        // 150 frames of 4 bytes in pieces of 7 frames: a is filled, b holds the rest.
        QCOMPARE(m_backend->deliverFrames(150, 7), std::int64_t(150));
        // Fourteen pieces bring 98 frames, so the fifteenth straddles the buffers: 2 frames
        // complete a at 400 bytes and 5 open b. b ends with 50 frames, 200 bytes.
        QVERIFY(a.done());
        QVERIFY(!b.done());
        QCOMPARE(a.header.bytesRecorded.load(), 400u);
        QCOMPARE(b.header.bytesRecorded.load(), 200u);
        // While b is queued, neither its header nor the device may be released. The reset below
        // hands b back as done with its partial count, and after that both calls succeed.
        QCOMPARE(WaveInput::unprepareHeader(h, &b.header, WaveInput::headerSize), unsigned(WaveInput::StillRecording));
        QCOMPARE(WaveInput::close(h), unsigned(WaveInput::StillRecording));
        QCOMPARE(WaveInput::reset(h), 0u);
        QVERIFY(b.done());
        QCOMPARE(b.header.bytesRecorded.load(), 200u);
        // Rendering from frame 0 also shows that the 50 frames asked for before the start did not
        // advance the signal.
        const QByteArray expected = m_sine.render(AudioInputFormat{2, 48000, 16}, 0, 150);
        QCOMPARE(a.bytes + b.bytes.left(200), expected);
        // After the reset nothing more arrives.
        QCOMPARE(m_backend->deliverFrames(50), std::int64_t(0));
        QCOMPARE(WaveInput::unprepareHeader(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::unprepareHeader(h, &b.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::close(h), 0u);
        // The value of h is stale here on purpose: a closed handle must be recognised and refused.
        QCOMPARE(WaveInput::start(h), unsigned(WaveInput::InvalidHandle));
    }

    void splitFramesWaitForTheirRest()
    {
        // A source that hands out odd byte counts: the device still records whole frames.
        class Odd : public AudioInputBackend
        {
        public:
            class S : public AudioInputSource
            {
            public:
                // Keeping the sink lets the test push bytes itself, in whatever sizes it likes.
                // There is nothing to call before start or after stop.
                bool start(Sink s) override { sink = std::move(s); return true; }
                void stop() override { sink = nullptr; }
                Sink sink;
            };
            QStringList inputDeviceNames() override { return {QStringLiteral("odd")}; }
            OpenResult openInput(int, const AudioInputFormat &, std::unique_ptr<AudioInputSource> *out) override
            {
                auto s = std::make_unique<S>();
                // Ownership goes to the caller through out; this plain pointer stays usable as
                // long as the caller keeps the source open.
                source = s.get();
                *out = std::move(s);
                return OpenResult::Opened;
            }
            S *source = nullptr;
        } odd;
        AudioInput::setBackendForTesting(&odd);
        WaveInput::Handle h = nullptr;
        const WaveInput::Format f = pcm(2, 48000, 16);
        QCOMPARE(WaveInput::open(&h, 0, &f, 0, 0, 0), 0u);
        Buffer a(8);
        QCOMPARE(WaveInput::prepareHeader(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::addBuffer(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::start(h), 0u);
        // A frame is 4 bytes, so "abcd" is recorded and "e" is held back. The next 3 bytes
        // complete "efgh" and with it the 8-byte buffer.
        odd.source->sink("abcde", 5);
        QCOMPARE(a.header.bytesRecorded.load(), 4u);
        odd.source->sink("fgh", 3);
        QVERIFY(a.done());
        QCOMPARE(a.bytes, QByteArray("abcdefgh"));
        QCOMPARE(WaveInput::reset(h), 0u);
        QCOMPARE(WaveInput::unprepareHeader(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::close(h), 0u);
    }

    // The device is never started here, so reset alone must return the queued buffer, marked done
    // with a count of 0.
    void resetReturnsUntouchedBuffersEmpty()
    {
        WaveInput::Handle h = nullptr;
        const WaveInput::Format f = pcm(1, 8000, 8);
        QCOMPARE(WaveInput::open(&h, 0, &f, 0, 0, 0), 0u);
        Buffer a(10);
        QCOMPARE(WaveInput::prepareHeader(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::addBuffer(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::reset(h), 0u);
        QVERIFY(a.done());
        QCOMPARE(a.header.bytesRecorded.load(), 0u);
        QCOMPARE(WaveInput::unprepareHeader(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::close(h), 0u);
    }

    void deviceNames()
    {
        QCOMPARE(WaveInput::deviceCount(), 2u);
        QString name;
        QVERIFY(WaveInput::deviceName(1, &name));
        QCOMPARE(name, QStringLiteral("Picky"));
        // With two devices, 2 is the first number out of range.
        QVERIFY(!WaveInput::deviceName(2, &name));
    }

    void syntheticSineHasItsFrequency()
    {
        const AudioInputFormat f{1, 48000, 16};
        // One second of mono 16-bit audio, 96000 bytes; the local name hides the pcm() helper.
        const QByteArray pcm = m_sine.render(f, 0, 48000);
        // Count rising zero crossings over one second.
        int crossings = 0;
        qint16 prev = 0;
        for (int i = 0; i < 48000; ++i) {
            const qint16 s = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
            // Counting zero as positive makes a sample of exactly 0 count once: -5, 0, 7 crosses
            // at the 0 and not again at the 7.
            if (i > 0 && prev < 0 && s >= 0)
                ++crossings;
            prev = s;
        }
        // A wave that begins at zero has its first rise at i = 0, which is not counted, giving
        // 749; hence the tolerance of one.
        QVERIFY(std::abs(crossings - 750) <= 1);
        SyntheticSignal silence;
        silence.shape = SyntheticSignal::Shape::Silence;
        QCOMPARE(silence.render(f, 0, 10), QByteArray(20, '\0'));
    }

    void pacedInputDeliversInRealTime()
    {
        // Unlike the shared backend, this one delivers by itself, without deliverFrames; 4.0 is
        // its speed relative to real time.
        SyntheticAudioInputBackend paced({{QStringLiteral("Paced"), m_sine, true}}, 4.0);
        AudioInput::setBackendForTesting(&paced);
        WaveInput::Handle h = nullptr;
        const WaveInput::Format f = pcm(1, 48000, 16);
        QCOMPARE(WaveInput::open(&h, 0, &f, 0, 0, 0), 0u);
        // 32000 bytes are 16000 mono frames of 2 bytes, the count rendered for the comparison at
        // the end.
        Buffer a(32000);
        QCOMPARE(WaveInput::prepareHeader(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::addBuffer(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::start(h), 0u);
        // A third of a second of audio at four times real time: about 83 ms.
        QTRY_VERIFY_WITH_TIMEOUT(a.done(), 30000);
        QCOMPARE(WaveInput::reset(h), 0u);
        QCOMPARE(WaveInput::unprepareHeader(h, &a.header, WaveInput::headerSize), 0u);
        QCOMPARE(WaveInput::close(h), 0u);
        QCOMPARE(a.bytes, m_sine.render(AudioInputFormat{1, 48000, 16}, 0, 16000));
    }

    // The shipped backend: this machine may have no sound input at all, so only what holds
    // without hardware is checked.
    void qtBackendWithoutHardware()
    {
        QtAudioInputBackend qt;
        const QStringList names = qt.inputDeviceNames();
        std::unique_ptr<AudioInputSource> source;
        // The list's size is the first number past its end, so this holds with no devices (0) as
        // well as with several.
        QCOMPARE(qt.openInput(names.size(), AudioInputFormat{1, 48000, 16}, &source),
                 AudioInputBackend::OpenResult::NoSuchDevice);
        QVERIFY(!source);
        QCOMPARE(qt.openInput(-1, AudioInputFormat{1, 48000, 16}, &source),
                 AudioInputBackend::OpenResult::NoSuchDevice);
    }
};

// The paced test waits on an event loop, for which an application without a GUI is enough. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_WaveInput)
#include "tst_WaveInput.moc"
