/*
 * Checks how recorded review data becomes the rows offered for a chart image and then the copied
 * snapshot that the image is drawn from. A test fills a Recorded, takes a source that points into
 * it, asks channelChoices for the rows and passes those rows with a parallel list of ticks to
 * copySnapshot. The snapshot's channels and sorted markers are then compared with expected values.
 * The source owns none of the data, so the Recorded must outlive it. relativePower and
 * estimateBytes are also tested directly, and the last test covers waiting for the data locks.
 */
#include "classic/window/ChartExportData.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

using ChartImageExport::ChannelChoice;

namespace {

// A window's recorded data owned by the test.
struct Recorded
{
    // source() hands out pointers to these containers and to the single channels in samples.
    // Values may change in place afterwards, but adding or removing a channel calls for a new
    // source.
    QVector<QVector<float>> samples;
    std::vector<PulseRecord> pulses;
    std::vector<std::uint8_t> keys;
    QVector<QuestionMark> questions;
    QVector<QuestionMark> answers;
    // The mutexes stand for the window's data locks. They also make a Recorded impossible to copy,
    // so the pointers in a source cannot quietly refer to another copy.
    std::mutex a, b, c;

    // Builds a loaded review in which only channel 0 is ticked and every channel lies within the
    // device count. Tests then change single fields of the result to reach the other cases.
    ChartExportSource source()
    {
        ChartExportSource s;
        s.reviewLoaded = true;
        for (int i = 0; i < samples.size(); ++i) {
            ChartExportSource::ChartChannel channel;
            channel.samples = &samples[i];
            channel.text = QStringLiteral("ch%1").arg(i);
            channel.checked = i == 0;
            s.channels << channel;
        }
        s.deviceChannelCount = samples.size();
        s.sessionId = 7;
        // With no channels there is no first element to point to, so the pointer is null.
        s.reviewSamples = samples.isEmpty() ? nullptr : &samples[0];
        s.pulseRecords = &pulses;
        s.sampleKeys = &keys;
        s.questionMarks = &questions;
        s.answerMarks = &answers;
        s.recordedDataLocks = {{&a, &b, &c}};
        return s;
    }
};

PulseRecord pulse(int time, int hr, float vlf, float lf, float hf)
{
    PulseRecord r;
    r.time = time;
    r.hr = std::uint16_t(hr);
    r.stats.vlfPowerEpoch = vlf;
    r.stats.lfPowerEpoch = lf;
    r.stats.hfPowerEpoch = hf;
    return r;
}

// Question indexes count from zero and the marker labels from one, so index 0 reads "Q1". For an
// answer, flag decides between "Yes" and "No".
QuestionMark markChartExportData(int sample, int question, const QString &label, bool flag = false)
{
    QuestionMark m;
    m.sample = sample;
    m.questionIndex = question;
    m.label = label;
    m.flag = flag;
    return m;
}

}

class tst_ChartExportData : public QObject
{
    Q_OBJECT

private slots:
    void channelRows()
    {
        Recorded data;
        data.samples = {QVector<float>(10, 1.0f), QVector<float>(), QVector<float>(5, 2.0f), QVector<float>(4, 3.0f),
                        QVector<float>(3, 4.0f)};
        ChartExportSource source = data.source();
        source.channels[1].samples = nullptr; // no vector at all: skipped like the empty one
        // Indexes 0 to 2 now belong to the device, so channel 3 is the first one past it and is
        // named as an Intel channel.
        source.deviceChannelCount = 3;
        source.channels[4].camera = true;
        // With two pens, source index 2 gives pen 0 and row position 1 would give pen 1. The red
        // expected below therefore shows that the colour follows the source index, so it does not
        // shift when an earlier channel is skipped.
        source.pens = {Qt::red, Qt::green};
        const QVector<ChannelChoice> rows = ChartExportData::channelChoices(source);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].sourceIndex, 0);
        QCOMPARE(rows[0].name, QStringLiteral("ch0"));
        QCOMPARE(rows[0].source, QStringLiteral("Recorded sensor channel"));
        QVERIFY(rows[0].checked);
        QCOMPARE(rows[1].sourceIndex, 2); // the skipped channel keeps later indexes
        QCOMPARE(rows[1].color, QColor(Qt::red));  // pen 2 modulo 2
        QCOMPARE(rows[2].sourceIndex, 3);
        QCOMPARE(rows[2].name, QStringLiteral("Intel / ch3"));
        QCOMPARE(rows[2].unit, QStringLiteral("recorded units"));
        QCOMPARE(rows[2].source, QStringLiteral("Recorded Intel channel"));
        QCOMPARE(rows[3].name, QStringLiteral("Webcam / ch4")); // camera wins over the device count
        QCOMPARE(rows[3].unit, QStringLiteral("normalized 0..65535"));
        QCOMPARE(rows[3].source, QStringLiteral("Camera estimate; display grid"));
        QVERIFY(!rows[3].checked);

        // With no pens a modulo by their number would divide by zero, so a fixed colour is
        // expected instead.
        source.pens.clear();
        QCOMPARE(ChartExportData::channelChoices(source)[0].color, QColor(QStringLiteral("#167b95")));
    }

    void pulseRows()
    {
        Recorded data;
        data.samples = {QVector<float>(10, 1.0f)};
        QCOMPARE(ChartExportData::channelChoices(data.source()).size(), 1); // no pulse records, no HR rows
        data.pulses = {pulse(3, 70, 1, 1, 2)};
        const QVector<ChannelChoice> rows = ChartExportData::channelChoices(data.source());
        // One sample channel and four rows made from the pulse records.
        QCOMPARE(rows.size(), 5);
        // A negative source index marks a row computed from the pulse records, so it must not be
        // used as an index into the channels: -1 is heart rate, -2 LF, -3 HF and -4 VLF.
        QCOMPARE(rows[1].sourceIndex, -1);
        QCOMPARE(rows[1].name, QStringLiteral("Heart rate"));
        QCOMPARE(rows[1].unit, QStringLiteral("beats/min"));
        QVERIFY(rows[1].checked);
        QCOMPARE(rows[1].color, QColor(QStringLiteral("#ad354f")));
        QCOMPARE(rows[2].name, QStringLiteral("HRV LF relative power"));
        QCOMPARE(rows[2].unit, QStringLiteral("%"));
        QVERIFY(!rows[2].checked);
        QCOMPARE(rows[3].color, QColor(QStringLiteral("#8971b3")));
        QCOMPARE(rows[4].sourceIndex, -4);
        QCOMPARE(rows[4].color, QColor(QStringLiteral("#bb7830")));
    }

    void relativePower_data()
    {
        QTest::addColumn<float>("vlf");
        QTest::addColumn<float>("lf");
        QTest::addColumn<float>("hf");
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("expected"); // NaN: a gap
        const double gap = std::numeric_limits<double>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // The share is taken of the sum of all three bands: 2 / (1 + 2 + 1) is 50 %, and each of
        // the other two bands has 25 %.
        QTest::newRow("LF") << 1.0f << 2.0f << 1.0f << -2 << 50.0;
        QTest::newRow("HF") << 1.0f << 2.0f << 1.0f << -3 << 25.0;
        QTest::newRow("VLF") << 1.0f << 2.0f << 1.0f << -4 << 25.0;
        QTest::newRow("sum 0") << 0.0f << 0.0f << 0.0f << -2 << gap;
        // The HF value itself is finite here, and 1 divided by an infinite sum would be a
        // believable 0 %. The gap shows that one bad component spoils all three shares.
        QTest::newRow("not finite") << 1.0f << inf << 1.0f << -3 << gap;
        // The sum is 3 - 1 + 2 = 4, so a check of the sum alone would let through an LF share of
        // -25 %. Each component has to be checked by itself.
        QTest::newRow("negative component") << 3.0f << -1.0f << 2.0f << -2 << gap;
    }

    void relativePower()
    {
        QFETCH(float, vlf);
        QFETCH(float, lf);
        QFETCH(float, hf);
        QFETCH(int, row);
        QFETCH(double, expected);
        const float value = ChartExportData::relativePower(pulse(0, 60, vlf, lf, hf), row);
        // NaN does not equal even itself, so an expected gap is tested with isnan.
        if (std::isnan(expected))
            QVERIFY(std::isnan(value));
        else
            QCOMPARE(double(value), expected);
    }

    void snapshotCopy()
    {
        Recorded data;
        data.samples = {QVector<float>(10, 1.0f), QVector<float>(20, 2.0f)};
        // 65535 is the largest rate the 16-bit field holds and must arrive unchanged. The second
        // beat has no power at all, so its LF share is a gap while its heart rate stays.
        data.pulses = {pulse(2, 65535, 1, 1, 2), pulse(8, 72, 0, 0, 0)};
        // A key marker stands where a nonzero key differs from the one in the row before. That
        // gives rows 0, 3 and 4: row 1 repeats the 5, row 3 follows a zero, and row 4 changes
        // straight from 5 to 7.
        data.keys = {5, 5, 0, 5, 7, 7, 0, 0, 0, 0};
        // The marks are out of order on purpose so that the sorting shows. Index -1 becomes "Q0".
        data.questions = {markChartExportData(4, 0, QStringLiteral("R1")), markChartExportData(1, 5, QStringLiteral("C2")),
                          markChartExportData(6, -1, QStringLiteral("N3"))};
        data.answers = {markChartExportData(4, 0, QString(), true), markChartExportData(9, 1, QString(), false)};
        ChartExportSource source = data.source();
        // Only question 0 has a text, so only its marker gets one after the label; indexes 5 and
        // -1 lie outside the list.
        source.questionList = QStringList{QStringLiteral("Did you take it?")};
        // A start time of zero means the time is unknown, which the snapshot reports as "not
        // available".
        source.recordingStartTime = 0;
        const QVector<ChannelChoice> rows = ChartExportData::channelChoices(source);
        // The ticks run parallel to the rows: two sample channels followed by the four pulse rows.
        // Row 0 stays unticked, so channel 0 of the snapshot is source channel 1.
        QVector<bool> checked(rows.size(), false);
        checked[1] = true; // the longer sample channel
        checked[2] = true; // heart rate
        checked[3] = true; // LF
        const auto snapshot = ChartExportData::copySnapshot(source, rows, checked);
        QCOMPARE(snapshot->sessionId, 7);
        QCOMPARE(snapshot->recordedAt, QStringLiteral("not available"));
        QCOMPARE(snapshot->sampleCount, qint64(20)); // the longer channel extends the recording
        QCOMPARE(snapshot->channels.size(), 3);
        QCOMPARE(snapshot->channels[0].values.size(), 20);
        // A sample channel has one value for each chart row and needs no positions; a pulse
        // channel gives the row of every beat.
        QVERIFY(snapshot->channels[0].positions.isEmpty());
        QCOMPARE(snapshot->channels[1].positions, (QVector<double>{2, 8}));
        QCOMPARE(snapshot->channels[1].values, (QVector<float>{65535.0f, 72.0f}));
        // LF share of the first beat: 1 / (1 + 1 + 2) is 25 %.
        QCOMPARE(double(snapshot->channels[2].values[0]), 25.0);
        QVERIFY(std::isnan(snapshot->channels[2].values[1]));

        QStringList labels;
        QVector<double> positions;
        for (const ChartImageExport::Marker &m : snapshot->markers) {
            labels << m.label;
            positions << m.position;
        }
        // Sorted by position; equal positions keep questions, answers, key markers.
        QCOMPARE(positions, (QVector<double>{0, 1, 3, 4, 4, 4, 6, 9}));
        QCOMPARE(labels, (QStringList{QStringLiteral("Key marker 5"), QStringLiteral("Q6 C2"),
                                      QStringLiteral("Key marker 5"), QStringLiteral("Q1 R1 - Did you take it?"),
                                      QStringLiteral("A1 Yes"), QStringLiteral("Key marker 7"), QStringLiteral("Q0 N3"),
                                      QStringLiteral("A2 No")}));
        // The colour tells the kind of marker: these three are a question, an answer and a key
        // marker.
        QCOMPARE(snapshot->markers[1].color, QColor(QStringLiteral("#ad5733")));
        QCOMPARE(snapshot->markers[4].color, QColor(QStringLiteral("#245bad")));
        QCOMPARE(snapshot->markers[0].color, QColor(QStringLiteral("#71548b")));
        // The window's vectors are copied, not shared.
        data.samples[1][0] = 99.0f;
        QCOMPARE(snapshot->channels[0].values[0], 2.0f);
    }

    // A device outage is a marker at the row where the device was lost, with its length; the
    // images' events list it like every other marker. On the picture it reads in the interface
    // language, its length filled in after.
    void deviceOutageMarkers_data()
    {
        QTest::addColumn<bool>("hebrew");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("English") << false
                                 << QStringList{QStringLiteral("Device outage 34.0 s"), QStringLiteral("Key marker 65"),
                                                QStringLiteral("Device outage")};
        QTest::newRow("Hebrew") << true
                                << QStringList{QString::fromUtf8("\u05e0\u05d9\u05ea\u05d5\u05e7 34.0 \u05e9\u05f3"),
                                               QStringLiteral("Key marker 65"), QString::fromUtf8("\u05e0\u05d9\u05ea\u05d5\u05e7")};
    }

    void deviceOutageMarkers()
    {
        QFETCH(bool, hebrew);
        QFETCH(QStringList, labels);
        class Hebrew : public QTranslator
        {
        public:
            // Answers only for the exact context, disambiguation and source text that the export
            // is expected to use. For anything else it returns a null string, on which Qt falls
            // back to the source text, so a changed key would make the Hebrew row fail.
            QString translate(const char *context, const char *source, const char *marker, int) const override
            {
                if (qstrcmp(context, "MainWindow") != 0 || qstrcmp(marker, "kestrilon-interface-1") != 0)
                    return QString();
                // The placeholder stays in the translation, because the length is filled in after
                // the lookup.
                if (qstrcmp(source, "Device outage %1 s") == 0)
                    return QString::fromUtf8("\u05e0\u05d9\u05ea\u05d5\u05e7 %1 \u05e9\u05f3");
                if (qstrcmp(source, "Device outage") == 0)
                    return QString::fromUtf8("\u05e0\u05d9\u05ea\u05d5\u05e7");
                return QString();
            }
            // No translation file is loaded, so the base class would report this translator as
            // empty.
            bool isEmpty() const override { return false; }
        } translator;
        Recorded data;
        data.samples = {QVector<float>(1000, 1.0f)};
        data.keys = std::vector<std::uint8_t>(1000, 0);
        // The key is pressed in the very row of the first outage, which fixes the order of equal
        // positions: the outage comes before the key marker.
        data.keys[857] = 65;
        // Each outage is a row and a length in milliseconds: 34000 reads "34.0 s", and -1 is an
        // unknown length, so the label has none.
        const QVector<DeviceOutage> outages = {{857, 34000}, {950, -1}};
        ChartExportSource source = data.source();
        source.deviceOutages = &outages;
        const QVector<ChannelChoice> rows = ChartExportData::channelChoices(source);
        QVector<bool> checked(rows.size(), false);
        checked[0] = true;
        if (hebrew)
            QCoreApplication::installTranslator(&translator);
        const auto snapshot = ChartExportData::copySnapshot(source, rows, checked);
        // A translator acts on the whole application. It is removed before the comparisons,
        // because a failing QCOMPARE leaves the function at once.
        QCoreApplication::removeTranslator(&translator);
        QStringList shown;
        QVector<double> positions;
        for (const ChartImageExport::Marker &m : snapshot->markers) {
            shown << m.label;
            positions << m.position;
        }
        QCOMPARE(positions, (QVector<double>{857, 857, 950}));
        QCOMPARE(shown, labels);
        QCOMPARE(snapshot->markers[0].color, QColor(QStringLiteral("#d00000")));
    }

    // A counter jump is marked like an outage; a reconnection at an outage's row times that mark
    // instead of adding one.
    void recordingGapsAreMarked()
    {
        Recorded data;
        data.samples = {QVector<float>(1000, 1.0f)};
        const QVector<DeviceOutage> outages = {{600, 8700}};
        // The counter jump at row 300 gives its own mark with 120 frames and 2000 ms, shown as 2.0
        // s. The reconnection shares row 600 with the outage, so its 9983 ms, rounded to 10.0 s,
        // replace the outage's own 8.7 s and its frame count is not shown.
        const QVector<RecordingGap> gaps = {RecordingGap{300, 120, 2000, RecordingGap::Cause::CounterJump},
                                            RecordingGap{600, 599, 9983, RecordingGap::Cause::Reconnection}};
        ChartExportSource source = data.source();
        source.deviceOutages = &outages;
        source.recordingGaps = &gaps;
        const QVector<ChannelChoice> rows = ChartExportData::channelChoices(source);
        QVector<bool> checked(rows.size(), false);
        checked[0] = true;
        const auto snapshot = ChartExportData::copySnapshot(source, rows, checked);
        QStringList marks;
        for (const ChartImageExport::Marker &m : snapshot->markers)
            marks << QStringLiteral("%1 %2 %3").arg(m.position).arg(m.label, m.color.name());
        QCOMPARE(marks, (QStringList{QStringLiteral("300 Frames lost 120 (2.0 s) #d00000"),
                                     QStringLiteral("600 Device outage 10.0 s #d00000")}));
    }

    // The writer stopped storing at row 2049: the picture marks the row, and a question or answer
    // at or past it says that it lies outside the stored recording.
    void storageStopIsMarked()
    {
        Recorded data;
        data.samples = {QVector<float>(2049, 1.0f)};
        // One question lies well inside the stored rows and one far beyond them, so only the
        // second may get the addition about the stored recording.
        QVector<QuestionMark> questions(2);
        questions[0].sample = 100;
        questions[0].label = QStringLiteral("R1");
        questions[0].questionIndex = 0;
        questions[1].sample = 3064;
        questions[1].label = QStringLiteral("R2");
        questions[1].questionIndex = 1;
        QVector<QuestionMark> answers(1);
        // The answer sits exactly on the stop row. Stored rows are 0 to 2048, so row 2049 is
        // already outside. In the sorted list the answer comes before the stop mark of the same
        // row.
        answers[0].sample = 2049;
        answers[0].flag = true;
        answers[0].questionIndex = 1;
        ChartExportSource source = data.source();
        source.questionMarks = &questions;
        source.answerMarks = &answers;
        source.storageStopRow = 2049;
        const QVector<ChannelChoice> rows = ChartExportData::channelChoices(source);
        QVector<bool> checked(rows.size(), false);
        checked[0] = true;
        const auto snapshot = ChartExportData::copySnapshot(source, rows, checked);
        QStringList marks;
        for (const ChartImageExport::Marker &m : snapshot->markers)
            marks << QStringLiteral("%1 %2").arg(m.position).arg(m.label);
        QCOMPARE(marks, (QStringList{QStringLiteral("100 Q1 R1"),
                                     QStringLiteral("2049 A2 Yes - outside the stored recording"),
                                     QStringLiteral("2049 Storing stopped at chart row 2049"),
                                     QStringLiteral("3064 Q2 R2 - outside the stored recording")}));
    }

    // Beats flagged fake (a session's first restart marker with its made-up 3529 a minute, beats
    // filled into a gap) are left out of every heart-rate and HRV strip, so they neither show nor
    // set the strip's range.
    void fakeBeatsAreNotDrawn_data()
    {
        QTest::addColumn<int>("sourceIndex");
        QTest::newRow("heart rate") << -1;
        QTest::newRow("LF power") << -2;
        QTest::newRow("HF power") << -3;
        QTest::newRow("VLF power") << -4;
    }
    void fakeBeatsAreNotDrawn()
    {
        QFETCH(int, sourceIndex);
        Recorded data;
        data.samples = {QVector<float>(400, 1.0f)};
        // Beats 0 and 3 are the fake ones. Their rates of 3529 and 189 lie far from the others, so
        // they would stand out if they were let through.
        const int times[] = {1, 60, 120, 180, 240, 300};
        const int rates[] = {3529, 60, 57, 189, 61, 62};
        for (int i = 0; i < 6; ++i) {
            PulseRecord r;
            r.time = times[i];
            r.hr = std::uint16_t(rates[i]);
            r.fake = i == 0 || i == 3 ? 1 : 0;
            r.stats.vlfPowerEpoch = 1;
            // A fake beat would have an LF share of 90 / 92, about 98 %, against 2 / 4 = 50 % for
            // the real ones.
            r.stats.lfPowerEpoch = i == 0 || i == 3 ? 90 : 2;
            r.stats.hfPowerEpoch = 1;
            data.pulses.push_back(r);
        }
        ChartExportSource source = data.source();
        const QVector<ChannelChoice> rows = ChartExportData::channelChoices(source);
        QVector<bool> checked(rows.size(), false);
        // The row is looked up by its source index, so the test does not depend on the order in
        // which the rows are offered.
        int row = -1;
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].sourceIndex == sourceIndex)
                row = i;
        QVERIFY(row >= 0);
        checked[row] = true;
        const auto snapshot = ChartExportData::copySnapshot(source, rows, checked);
        QCOMPARE(snapshot->channels.size(), 1);
        const ChartImageExport::Channel &channel = snapshot->channels.first();
        // The fake beats at 1 and 180 are missing altogether; they leave no NaN entry behind,
        // unlike a beat whose power cannot be computed.
        QCOMPARE(channel.positions, (QVector<double>{60, 120, 240, 300}));
        if (sourceIndex == -1)
            QCOMPARE(channel.values, (QVector<float>{60, 57, 61, 62}));
        else
            QCOMPARE(channel.values.size(), 4);
    }

    void recordedAtIsIsoLocalTime()
    {
        Recorded data;
        data.samples = {QVector<float>(3, 1.0f)};
        ChartExportSource source = data.source();
        source.recordingStartTime = 1700000000;
        const auto snapshot = ChartExportData::copySnapshot(source, ChartExportData::channelChoices(source), {true});
        // The expected text is made from the same seconds in local time, so the test holds in any
        // time zone.
        QCOMPARE(snapshot->recordedAt, QDateTime::fromSecsSinceEpoch(1700000000).toString(Qt::ISODate));
    }

    void keyMarkerBudget()
    {
        Recorded data;
        data.samples = {QVector<float>(30000, 1.0f)};
        for (int i = 0; i < 10000; ++i)
            data.questions << markChartExportData(i, 0, QStringLiteral("R"));
        data.keys.assign(30000, 0);
        ChartExportSource source = data.source();
        const auto rows = ChartExportData::channelChoices(source);
        // 10,000 question marks alone pass the copy (the validation judges them).
        QVERIFY(ChartExportData::copySnapshot(source, rows, {true})->markers.size() == 10000);
        // One key press makes 10,001 markers, one more than the copy lets through once key markers
        // are added. The vector is changed in place and keeps its size.
        data.keys[20] = 3;
        bool thrown = false;
        try {
            ChartExportData::copySnapshot(data.source(), rows, {true});
        } catch (const std::runtime_error &error) {
            // The exact text is compared, so another runtime_error would not pass for the budget
            // error.
            thrown = QByteArray(error.what()) == "event_budget";
        }
        QVERIFY(thrown);
        // The locks were released on the way out.
        QVERIFY(data.a.try_lock() && data.b.try_lock() && data.c.try_lock());
        // A std::mutex must not be destroyed while it is locked, so the locks just taken are given
        // back before data goes out of scope.
        data.a.unlock();
        data.b.unlock();
        data.c.unlock();
    }

    void estimateAtTheBudget()
    {
        Recorded data;
        data.samples = {QVector<float>(10, 1.0f)};
        data.pulses.resize(5);
        ChartExportSource source = data.source();
        const auto rows = ChartExportData::channelChoices(source);
        // Ten floats take 40 bytes. Each pulse row takes 5 beats of 12 bytes, a double for the
        // position and a float for the value, which makes 60. Ticked here are the sample channel,
        // heart rate and LF.
        QCOMPARE(ChartExportData::estimateBytes(source, rows, {true, true, true, false, false}), std::uint64_t(40 + 60 + 60));
        QCOMPARE(ChartExportData::estimateBytes(source, rows, {false, false, false, false, true}), std::uint64_t(60));
    }

    // The copy waits for a lock another thread holds, then takes all three together.
    void copyWaitsForTheLocks()
    {
        Recorded data;
        data.samples = {QVector<float>(10, 1.0f)};
        ChartExportSource source = data.source();
        const auto rows = ChartExportData::channelChoices(source);
        // The middle one of the three locks is held, so the copy cannot finish by taking only the
        // first or the last.
        data.b.lock();
        // Atomic because one thread writes it while the other reads it.
        std::atomic<bool> done{false};
        std::thread copier([&] {
            ChartExportData::copySnapshot(source, rows, {true});
            done = true;
        });
        // The pause gives the copier time to reach the lock. A slow start cannot fail the check
        // below, since the copy cannot end while b is held.
        QThread::msleep(100);
        QVERIFY(!done);
        // The lock has to be released before the join, or each thread would wait for the other.
        data.b.unlock();
        copier.join();
        QVERIFY(done);
    }
};

// Runs the tests under a QCoreApplication without a display, which is also what the translator
// test needs to install its translator.
QTEST_GUILESS_MAIN(tst_ChartExportData)
#include "tst_ChartExportData.moc"
