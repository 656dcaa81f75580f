/*
 * Tests the chart image export from its pure helpers (validation, page count, elapsed text, CSV
 * quoting) through single rendered pages to whole exports into temporary folders. A test builds a
 * Snapshot, passes it with Options and a WorkerControl to the exporter, and inspects the image,
 * the Result or the folder listing. File failures, cancellations and kills are timed through the
 * NewFile fault hook, which is called with an operation and a file name. Finished files are also
 * read by code that is not the exporter's: a small PNG chunk reader, Python's csv module and
 * ImageMagick.
 */
#include "classic/ChartImageExport.h"

#include "platform/NewFile.h"
#include "tests/KilledChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <limits>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ChartImageExport;

// Lets a Snapshot travel in a QVariant, which the data column of validation_data needs. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(ChartImageExport::Snapshot)

namespace {

// Answers every interface text with a Hebrew stand-in and remembers what was asked.
class RecordingTranslator : public QTranslator
{
public:
    // A null string for a foreign context tells Qt that there is no translation here, so Qt's own
    // texts stay as they are and are not recorded.
    QString translate(const char *context, const char *sourceText, const char * = nullptr, int = -1) const override
    {
        if (qstrcmp(context, "KestrilonInterface") != 0)
            return QString();
        asked << QString::fromUtf8(sourceText);
        return QString::fromUtf8("\u05ea\u05e8\u05d2\u05d5\u05dd ") + QString::fromUtf8(sourceText);
    }
    // The base class calls itself empty while no catalogue is loaded, and installTranslator would
    // then report failure.
    bool isEmpty() const override { return false; }
    // Mutable because translate() is const in QTranslator and still has to note each request.
    mutable QStringList asked;
};

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const float fnan = std::numeric_limits<float>::quiet_NaN();

// A constant trace without positions, so value i belongs to sample i. A count of 0 gives a channel
// that has a name but no values.
Channel sampled(int count, float value = 1.0f)
{
    Channel channel;
    channel.name = QStringLiteral("BVP");
    channel.unit = QStringLiteral("recorded units");
    channel.source = QStringLiteral("Recorded sensor channel");
    channel.values = QVector<float>(count, value);
    return channel;
}

// The length of the timeline and the number of stored values are set apart from each other.
// snapshotOf(2592000, 1) claims 12 hours and holds no value at all, which keeps the limit rows
// cheap; rendering tests pass the third argument or fill the values themselves.
Snapshot snapshotOf(std::int64_t samples, int channels, int valuesPerChannel = 0)
{
    Snapshot snapshot;
    snapshot.sessionId = 12;
    snapshot.sampleCount = samples;
    snapshot.recordedAt = QStringLiteral("2026-12-14T10:00:00");
    const Channel shared = sampled(valuesPerChannel); // copies share one value buffer
    for (int i = 0; i < channels; ++i)
        snapshot.channels << shared;
    return snapshot;
}

Marker marker(double position, const QString &label)
{
    Marker m;
    m.position = position;
    m.label = label;
    return m;
}

// The PNG's chunks, read without Qt's decoder.
struct PngChunks
{
    int width = 0;
    int height = 0;
    quint32 pixelsPerUnitX = 0;
    quint32 pixelsPerUnitY = 0;
    // Stays -1 without a pHYs chunk, which keeps "no resolution stored" apart from the PNG unit 0
    // (unknown); 1 means per metre.
    int unit = -1;
    QMap<QString, QString> texts;
    int zlibLevelClass = -1; // the FLEVEL bits of the first IDAT's zlib header
};

// Walks the chunks in file order and keeps what the tests compare. Without the PNG signature the
// defaults come back, so a missing file shows up as width 0. Checksums are stepped over, not
// verified.
PngChunks readPng(const QByteArray &bytes)
{
    PngChunks out;
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return out;
    int at = 8;
    // An empty chunk takes 12 bytes: length, type and checksum. The 13-byte IHDR at offset 8
    // therefore moves on to offset 33.
    while (at + 12 <= bytes.size()) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        const QByteArray data = bytes.mid(at + 8, int(length));
        if (type == "IHDR") {
            out.width = int(qFromBigEndian<quint32>(data.constData()));
            out.height = int(qFromBigEndian<quint32>(data.constData() + 4));
        } else if (type == "pHYs") {
            out.pixelsPerUnitX = qFromBigEndian<quint32>(data.constData());
            out.pixelsPerUnitY = qFromBigEndian<quint32>(data.constData() + 4);
            out.unit = data.at(8);
        } else if (type == "tEXt") {
            const int zero = data.indexOf('\0');
            out.texts.insert(QString::fromLatin1(data.left(zero)), QString::fromLatin1(data.mid(zero + 1)));
        } else if (type == "zTXt") {
            const int zero = data.indexOf('\0');
            // One byte more to skip than in tEXt: the compression method stands between the zero
            // byte and the zlib stream.
            QByteArray packed = data.mid(zero + 2);
            // The length 4 has to be given, since the literal begins with a zero byte and would
            // otherwise end there. The hint reads as 65536 bytes.
            packed.prepend(QByteArray("\x00\x01\x00\x00", 4)); // qUncompress wants a size hint first
            out.texts.insert(QString::fromLatin1(data.left(zero)), QString::fromLatin1(qUncompress(packed)));
        } else if (type == "IDAT" && out.zlibLevelClass < 0) {
            // The level class is the top two bits of the second zlib byte: 0x5E gives 1. Later
            // IDAT chunks continue the same stream and have no header, hence the test for a value
            // still below 0.
            out.zlibLevelClass = (quint8(data.at(1)) >> 6) & 3;
        }
        at += 12 + int(length);
    }
    return out;
}

// Hidden entries count, because staging folders and pending files begin with a dot, and System
// also lists links whose target is gone. Sorting by name lets callers compare with a fixed list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// lstat reports on a link itself instead of its target. The mask keeps the setuid, setgid and
// sticky bits too, so 0700 means exactly that; -1 for a missing path equals no mode.
int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// An unreadable file gives the same empty array as an empty one, so callers compare with content
// that is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts pixels inside rect that are clearly the red trace colour.
int redPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits let in the softened edge of a red line: red half blended with white is
            // about (255, 128, 128) and counts, while a quarter blend, about (255, 191, 191), does
            // not.
            if (c.red() > 200 && c.green() < 150 && c.blue() < 150)
                ++count;
        }
    return count;
}

}

// The tests share no members, only process state: the fault hook, the folder name source, the
// translators, the layout direction and the locale. A test that changes one resets it before its
// next check or leaves it to cleanup(), since a failed check leaves the method at once.
class tst_ChartImageExport : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each row, failed ones too. The hooks capture local variables by
    // reference, so one left installed would reach into a test that has already returned.
    void cleanup()
    {
        NewFile::setFaultForTesting(nullptr);
        setFolderNameSourceForTesting(nullptr);
    }

    // Limits are tried on both sides where a row can be cheap, and the messages are written out in
    // full so that a changed wording fails too. Some rows break two rules at once to fix which
    // message comes first.
    void validation_data()
    {
        QTest::addColumn<Snapshot>("snapshot");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("message");

        const QString twelveHours = QStringLiteral("No recorded samples, or recording exceeds the 12-hour export limit.");
        const QString channels = QStringLiteral("Select between 1 and 32 channels.");
        const QString size = QStringLiteral("Invalid image size or time range.");
        const QString mismatch = QStringLiteral("Recorded coordinate/value count mismatch.");
        const QString channelBudget = QStringLiteral("Channel exceeds the bounded export budget.");
        const QString budget = QStringLiteral("Selected channels exceed the 96 MiB snapshot budget; select fewer channels.");
        const QString position = QStringLiteral("Invalid, duplicate or out-of-order recorded HR position; export stopped safely.");
        const QString tooMany = QStringLiteral("Too many event markers; export stopped safely.");
        const QString outside = QStringLiteral("Event marker is outside the recorded chart.");
        const QString tooLarge = QStringLiteral("Export would be too large. Choose Overview or fewer channels.");

        // At 60 samples a second, 12 hours are 12 * 3600 * 60 = 2,592,000 samples; that count
        // still passes and one more does not.
        QTest::newRow("12 h passes") << snapshotOf(2592000, 1) << 1800 << 0 << QString();
        QTest::newRow("12 h + 1 sample") << snapshotOf(2592001, 1) << 1800 << 0 << twelveHours;
        QTest::newRow("no samples") << snapshotOf(0, 1) << 1800 << 0 << twelveHours;
        QTest::newRow("no channels") << snapshotOf(100, 0) << 1800 << 0 << channels;
        QTest::newRow("33 channels") << snapshotOf(100, 33) << 1800 << 0 << channels;
        QTest::newRow("32 channels") << snapshotOf(100, 32) << 1800 << 0 << QString();
        // Both rules are broken here, so the row fixes that the sample count is judged before the
        // channel count.
        QTest::newRow("no samples wins over no channels") << snapshotOf(0, 0) << 1800 << 0 << twelveHours;
        QTest::newRow("width 1199") << snapshotOf(100, 1) << 1199 << 60 << size;
        QTest::newRow("width 3001") << snapshotOf(100, 1) << 3001 << 60 << size;
        QTest::newRow("width 1200") << snapshotOf(100, 1) << 1200 << 60 << QString();
        QTest::newRow("width 3000") << snapshotOf(100, 1) << 3000 << 30 << QString();
        // The time range is a choice from a list, not an interval: 45 lies between 30 and 60,
        // which both pass in other rows.
        QTest::newRow("45 s") << snapshotOf(100, 1) << 1800 << 45 << size;
        QTest::newRow("120 s") << snapshotOf(100, 1) << 1800 << 120 << QString();

        // Nine 12-hour channels weigh 93,312,000 bytes; a tenth passes 96 MiB.
        QTest::newRow("nine 12 h channels") << snapshotOf(2592000, 9, 2592000) << 3000 << 0 << QString();
        // Ten channels weigh 103,680,000 bytes against a budget of 100,663,296. The copies share
        // one buffer of about 10 MB, so the row is cheap, and the expected refusal means that a
        // shared buffer is counted once per channel.
        QTest::newRow("ten 12 h channels") << snapshotOf(2592000, 10, 2592000) << 3000 << 0 << budget;
        {
            Snapshot s = snapshotOf(2592000, 1);
            // One value over the limit weighs 64,000,004 bytes, well below 96 MiB, so the limit
            // per channel has to refuse it, not the total budget.
            s.channels[0].values = QVector<float>(16000001, 1.0f);
            QTest::newRow("channel over 16,000,000 values") << s << 1800 << 0 << channelBudget;
        }
        // The timeline stays at 100 samples, so valid positions run from 0 to below 100. The
        // number of values is passed apart from the positions so that the two can disagree.
        auto withPositions = [](QVector<double> positions, int values) {
            Snapshot s = snapshotOf(100, 1);
            s.channels[0].values = QVector<float>(values, 70.0f);
            s.channels[0].positions = positions;
            return s;
        };
        QTest::newRow("3 values, 2 positions") << withPositions({1, 2}, 3) << 1800 << 0 << mismatch;
        // Positions may start at 0, fall between samples and reach the last sample, 99.
        QTest::newRow("positions fine") << withPositions({0, 1.5, 99}, 3) << 1800 << 0 << QString();
        QTest::newRow("position NaN") << withPositions({1, notANumber, 3}, 3) << 1800 << 0 << position;
        QTest::newRow("position negative") << withPositions({-1, 2, 3}, 3) << 1800 << 0 << position;
        QTest::newRow("position repeated") << withPositions({1, 2, 2}, 3) << 1800 << 0 << position;
        QTest::newRow("position falling") << withPositions({1, 5, 3}, 3) << 1800 << 0 << position;
        // The upper end is open: with 100 samples, position 100 is already outside.
        QTest::newRow("position at sample count") << withPositions({1, 2, 100}, 3) << 1800 << 0 << position;
        {
            // The mismatch of a later channel is found after the earlier channel's positions.
            Snapshot s = withPositions({1, 1}, 2);
            s.channels << sampled(3);
            s.channels[1].positions = {1, 2};
            QTest::newRow("first channel's position decides") << s << 1800 << 0 << position;
        }
        auto withMarkers = [](int count, double at) {
            Snapshot s = snapshotOf(100, 1);
            for (int i = 0; i < count; ++i)
                s.markers << marker(at, QStringLiteral("m"));
            return s;
        };
        // All these markers share position 5. Unlike the positions of a channel, marker positions
        // may repeat.
        QTest::newRow("10,000 markers") << withMarkers(10000, 5) << 1800 << 0 << QString();
        QTest::newRow("10,001 markers") << withMarkers(10001, 5) << 1800 << 0 << tooMany;
        QTest::newRow("marker at last sample") << withMarkers(1, 99) << 1800 << 0 << QString();
        QTest::newRow("marker at sample count") << withMarkers(1, 100) << 1800 << 0 << outside;
        QTest::newRow("marker NaN") << withMarkers(1, notANumber) << 1800 << 0 << outside;
        QTest::newRow("marker negative") << withMarkers(1, -0.5) << 1800 << 0 << outside;
        // One page holds 60 s * 60 = 3,600 samples, so 432,000 samples fill exactly 120 pages.
        QTest::newRow("2 h, 1 channel, 120 pages") << snapshotOf(432000, 1) << 1800 << 60 << QString();
        QTest::newRow("2 h, 2 channels") << snapshotOf(432000, 2) << 1800 << 60 << QString();
        // A page with three strips is 392 + 3 * 152 = 848 pixels high, and 1800 * 848 * 120 pages
        // gives the 183,168,000. With two strips it is 696 high and 150,336,000 in all, which
        // passes in the row before.
        QTest::newRow("2 h, 3 channels: 183,168,000 pixels") << snapshotOf(432000, 3) << 1800 << 60 << tooLarge;
        // The extra sample opens a 121st page. The total, 1200 * 544 * 121 = 78,988,800 pixels, is
        // below what passes above, so the page count is what refuses it.
        QTest::newRow("121 pages") << snapshotOf(432001, 1) << 1200 << 60 << tooLarge;
        // The tallest and widest page allowed: 3000 * (392 + 32 * 152) = 15,768,000 pixels, on a
        // single page.
        QTest::newRow("12 h Overview, 32 channels, 3000 px") << snapshotOf(2592000, 32) << 3000 << 0 << QString();
        // A channel without positions need not match the timeline: 10 and 500 values against 100
        // samples both pass.
        QTest::newRow("short and long sample channels") << [] {
            Snapshot s = snapshotOf(100, 2);
            s.channels[0].values.resize(10);
            s.channels[1].values.resize(500);
            return s;
        }() << 1800 << 0 << QString();
    }

    void validation()
    {
        QFETCH(Snapshot, snapshot);
        QFETCH(int, width);
        QFETCH(int, seconds);
        QFETCH(QString, message);
        // An empty message means accepted. Options takes the width first, then the seconds per
        // image, where 0 stands for the one-page Overview.
        QCOMPARE(validateSnapshot(snapshot, Options{width, seconds}), message);
    }

    void pages_data()
    {
        QTest::addColumn<qlonglong>("samples");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("pages");
        QTest::newRow("overview") << 2592000LL << 0 << 1;
        // 3,700 samples at 3,600 a page leave 100 for a second page; the next row shows that an
        // exact multiple adds no empty one.
        QTest::newRow("3700 at 60 s") << 3700LL << 60 << 2;
        QTest::newRow("exactly 2 h") << 432000LL << 60 << 120;
        QTest::newRow("one sample") << 1LL << 30 << 1;
    }

    void pages()
    {
        QFETCH(qlonglong, samples);
        QFETCH(int, seconds);
        QFETCH(int, pages);
        QCOMPARE(pageCount(snapshotOf(samples, 1), Options{1800, seconds}), pages);
    }

    void elapsed_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "00:00:00.000";
        QTest::newRow("90") << 90.0 << "00:00:01.500";
        QTest::newRow("12 h") << 2592000.0 << "12:00:00.000";
        // One sample lasts 16.67 ms, which is rounded to 17 rather than cut to 16.
        QTest::newRow("1 sample rounds up") << 1.0 << "00:00:00.017";
        // 0.03 samples are half a millisecond. Rounding half to even would give 0 here.
        QTest::newRow("half a millisecond away from zero") << 0.03 << "00:00:00.001";
        QTest::newRow("3699") << 3699.0 << "00:01:01.650";
        // A position before the start is shown as zero, without a sign.
        QTest::newRow("negative") << -5.0 << "00:00:00.000";
        // The hours go on counting where a time of day would start again at 0.
        QTest::newRow("past 24 h not wrapped") << 60.0 * 3600 * 30 << "30:00:00.000";
    }

    void elapsed()
    {
        QFETCH(double, position);
        QFETCH(QString, text);
        QCOMPARE(elapsedText(position), text);
    }

    // A label beginning with =, +, - or @ gets an apostrophe, which keeps spreadsheet programs
    // from reading it as a formula. Inner quotes are doubled, and each label is quoted, an empty
    // one too.
    void quoting_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("equals") << "=SUM(A1)" << "\"'=SUM(A1)\"";
        QTest::newRow("plus") << "+1" << "\"'+1\"";
        QTest::newRow("minus") << "-1" << "\"'-1\"";
        QTest::newRow("at") << "@x" << "\"'@x\"";
        // Only the very first character decides: a blank before the sign leaves the label as it
        // is.
        QTest::newRow("blank then equals") << " =x" << "\" =x\"";
        QTest::newRow("inner quotes") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
        QTest::newRow("empty") << "" << "\"\"";
        QTest::newRow("question") << "Q1 Did you" << "\"Q1 Did you\"";
    }

    void quoting()
    {
        QFETCH(QString, label);
        QFETCH(QString, quoted);
        QCOMPARE(quoteCsvLabel(label), quoted);
    }

    void renderHeaderAndEntries()
    {
        Snapshot s = snapshotOf(3700, 2, 3700);
        WorkerControl control;
        // Filled beforehand to show that a successful render leaves the error text untouched, not
        // merely empty.
        QString error = QStringLiteral("unchanged");
        // Pages count from 0, so this is the second and last one, with the 100 samples left after
        // the first 3,600.
        const QImage page = renderPage(s, Options{1800, 60}, 1, control, error);
        QVERIFY(!page.isNull());
        QCOMPARE(error, QStringLiteral("unchanged"));
        // The height is 392 plus 152 for each channel, 696 here.
        QCOMPARE(page.size(), QSize(1800, 392 + 152 * 2));
        QCOMPARE(page.format(), QImage::Format_RGB32);
        // 11,811 dots per metre are 300 dots per inch: 300 / 0.0254 = 11,811.02.
        QCOMPARE(page.dotsPerMeterX(), 11811);
        QCOMPARE(page.dotsPerMeterY(), 11811);
        QCOMPARE(page.text(QStringLiteral("Software")), QStringLiteral("Tarnovelle chart-image-export-1.0.0"));
        QVERIFY(page.text(QStringLiteral("Description")).startsWith(QStringLiteral("Recorded traces;")));
        QCOMPARE(page.pixelColor(5, 4), QColor(QStringLiteral("#167b95")));       // accent bar
        // Strips begin at y 154 and are 152 high. The second is tinted and the first white, so
        // this pair of checks fails if the strips move or lose their alternation.
        QCOMPARE(page.pixelColor(30, 154 + 152 + 3), QColor(QStringLiteral("#f6f9fb"))); // second strip's band
        QCOMPARE(page.pixelColor(30, 154 + 3), QColor(Qt::white));
        QCOMPARE(control.progress.load(), 91); // last page, last strip
    }

    // The page's own texts are plain: under another interface language (a translator that
    // answers every text, a right-to-left layout) the page is the same picture, pixel for pixel,
    // and none of its texts is looked up.
    void pageTextsStayPlainUnderAnotherLanguage_data()
    {
        QTest::addColumn<int>("markers");
        QTest::addColumn<int>("secondsPerImage");
        QTest::newRow("no markers, one strip without values") << 0 << 0;
        QTest::newRow("three markers") << 3 << 0;
        QTest::newRow("more than five markers, second page") << 7 << 30;
    }

    void pageTextsStayPlainUnderAnotherLanguage()
    {
        QFETCH(int, markers);
        QFETCH(int, secondsPerImage);
        Snapshot s = snapshotOf(3600, 2, 3600);
        // A strip without a single value takes the page through its "nothing to draw" case, so the
        // texts of that case are covered as well.
        s.channels[1].values = QVector<float>(3600, fnan);
        for (int i = 0; i < 3600; ++i)
            s.channels[0].values[i] = float(i % 97);
        // Markers start at sample 1900. With 30 s per image the second page covers samples 1800 to
        // 3599, so all seven of the last row, up to 1960, fall on the page that is rendered.
        for (int i = 0; i < markers; ++i)
            s.markers << marker(1900.0 + 10.0 * i, QStringLiteral("Q%1 Marker").arg(i + 1));
        const int page = secondsPerImage ? 1 : 0;
        WorkerControl control;
        QString error;
        const QImage english = renderPage(s, Options{1200, secondsPerImage}, page, control, error);
        // Created after the first render, so that the plain picture cannot be influenced by it.
        RecordingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        WorkerControl translatedControl;
        const QImage translated = renderPage(s, Options{1200, secondsPerImage}, page, translatedControl, error);
        // Both settings go back before the first check; a failing check would otherwise leave the
        // right-to-left layout to the tests that follow.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(!english.isNull() && !translated.isNull());
        QVERIFY2(translator.asked.isEmpty(), qPrintable(translator.asked.join(QLatin1Char('\n'))));
        QCOMPARE(translated.text(QStringLiteral("Software")), english.text(QStringLiteral("Software")));
        QCOMPARE(translated.text(QStringLiteral("Description")), english.text(QStringLiteral("Description")));
        // Comparing images covers the pixels but not the text entries, which is why those are
        // compared one by one above.
        QVERIFY(translated == english);
    }

    void renderRefusals()
    {
        Snapshot s = snapshotOf(100, 1, 100);
        WorkerControl control;
        QString error;
        // 100 samples make one page, so index 1 is one past the end and -1 one before the start.
        QVERIFY(renderPage(s, Options{1800, 60}, 1, control, error).isNull());
        QCOMPARE(error, QStringLiteral("Invalid page."));
        error.clear();
        QVERIFY(renderPage(s, Options{1800, 60}, -1, control, error).isNull());
        QCOMPARE(error, QStringLiteral("Invalid page."));
        // A cancel also gives a null image but writes no error, and that is how a caller can tell
        // it from a failure.
        error = QStringLiteral("kept");
        control.cancelRequested = true;
        QVERIFY(renderPage(s, Options{1800, 60}, 0, control, error).isNull());
        QCOMPARE(error, QStringLiteral("kept"));
        control.cancelRequested = false;
        s.channels.clear();
        // The checked variant reports the message of the validation for a snapshot without
        // channels.
        QVERIFY(renderCheckedPage(s, Options{1800, 60}, 0, control, error).isNull());
        QCOMPARE(error, QStringLiteral("Select between 1 and 32 channels."));
    }

    // Values 1, 1, x, 2, 2 on five columns of a 5-sample Overview: a gap interrupts the trace.
    void gapsStayGaps_data()
    {
        QTest::addColumn<float>("middle");
        QTest::addColumn<bool>("joined");
        QTest::newRow("gap") << fnan << false;
        // An infinite value is treated like a missing one; otherwise it would also ruin the scale
        // of the strip.
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << false;
        QTest::newRow("value") << 1.5f << true;
    }

    void gapsStayGaps()
    {
        QFETCH(float, middle);
        QFETCH(bool, joined);
        Snapshot s = snapshotOf(5, 1);
        s.channels[0].values = {1.0f, 1.0f, middle, 2.0f, 2.0f};
        s.channels[0].color = Qt::red;
        WorkerControl control;
        QString error;
        const QImage page = renderPage(s, Options{1200, 0}, 0, control, error);
        QVERIFY(!page.isNull());
        // The range 1 to 2 fills the strip: 1 has to be drawn within rows L + 52 to L + 55 and 2
        // within L - 66 to L - 63.
        const int L = 234;
        // Columns 0, 224, 449, 673 and 898: both sides of the middle are drawn.
        QVERIFY(redPixels(page, QRect(300, L + 52, 140, 4)) > 100);
        QVERIFY(redPixels(page, QRect(960, L - 66, 140, 4)) > 100);
        // Around column 449 lies the joining line, if there is one.
        QCOMPARE(redPixels(page, QRect(690, L - 25, 40, 40)) > 0, joined);
    }

    void flatStripRunsThroughTheCentre()
    {
        Snapshot s = snapshotOf(600, 1);
        s.channels[0].values = QVector<float>(600, 3.25f);
        s.channels[0].color = Qt::red;
        WorkerControl control;
        QString error;
        const QImage page = renderPage(s, Options{1200, 0}, 0, control, error);
        // A constant channel has no range to scale by, and its line is expected in the middle of
        // the strip, at y 229.
        const int centre = 234 - 5;
        QVERIFY(redPixels(page, QRect(300, centre - 1, 800, 3)) > 700);
        // Rows 174 to 213 lie above the line and must hold no trace, so the line neither drifts
        // nor spreads upwards.
        QCOMPARE(redPixels(page, QRect(300, 234 - 60, 800, 40)), 0);
    }

    void emptyStripDrawsNoTrace()
    {
        Snapshot s = snapshotOf(600, 1);
        s.channels[0].values = QVector<float>(600, fnan);
        s.channels[0].color = Qt::red;
        WorkerControl control;
        QString error;
        const QImage page = renderPage(s, Options{1200, 0}, 0, control, error);
        QVERIFY(!page.isNull());
        // The box covers the whole plot: 898 columns from x 260 and 126 rows from y 166.
        QCOMPARE(redPixels(page, QRect(260, 234 - 68, 898, 126)), 0);
        QCOMPARE(control.progress.load(), 0); // a strip without values does not advance progress
    }

    // Heart-rate positions place values on the sample timeline, not at their index.
    void eventIndexedChannelUsesPositions()
    {
        Snapshot s = snapshotOf(1000, 1);
        s.channels[0].values = {60.0f, 80.0f};
        // Two values on a timeline of 1,000 samples: placed by index they would sit side by side
        // at the left edge.
        s.channels[0].positions = {10.0, 900.0};
        s.channels[0].color = Qt::red;
        WorkerControl control;
        QString error;
        const QImage page = renderPage(s, Options{1200, 0}, 0, control, error);
        // The column is floor(900 * 898 / 999) = 809, so x is 1069.
        const double x900 = 260 + std::floor(900.0 * 898 / 999);
        // 80 is the highest value, so the trace reaches the top rows of the strip at that column.
        QVERIFY(redPixels(page, QRect(int(x900) - 2, 234 - 66, 5, 6)) > 0);
        // From x 1075 to the right edge there must be nothing: the trace ends at its last position
        // and is not stretched over the timeline.
        QCOMPARE(redPixels(page, QRect(int(x900) + 6, 234 - 68, 1158 - int(x900) - 6, 126)), 0);
    }

    // Pages to look at: KESTRILON_CHART_PAGES_DIR names a folder to write them into.
    void samplePages()
    {
        // Without the variable the test is skipped. With it, the checks cover rendering and
        // saving; the look of the pages is left to the reader.
        const QString out = qEnvironmentVariable("KESTRILON_CHART_PAGES_DIR");
        if (out.isEmpty())
            QSKIP("KESTRILON_CHART_PAGES_DIR not set");
        Snapshot s = snapshotOf(3600, 0);
        Channel wave = sampled(3600);
        wave.name = QStringLiteral("BVP with gaps, a long name that has to be elided somewhere");
        // The gaps are samples 400 to 799, 1600 to 1999 and 2800 to 3199.
        for (int i = 0; i < 3600; ++i)
            wave.values[i] = (i / 400) % 3 == 1 ? fnan : float(std::sin(i / 9.0) * 100 + i / 40.0);
        Channel flat = sampled(3600, 7.5f);
        flat.name = QStringLiteral("Flat");
        flat.color = QColor(QStringLiteral("#8971b3"));
        Channel hr;
        hr.name = QStringLiteral("Heart rate");
        hr.unit = QStringLiteral("beats/min");
        hr.source = QStringLiteral("Recorded HR packets");
        hr.color = QColor(QStringLiteral("#ad354f"));
        for (int i = 0; i < 40; ++i) {
            // The last position is 50 + 39 * 85.5 = 3384.5, below the 3,600 samples of the
            // timeline.
            hr.positions << 50.0 + i * 85.5;
            hr.values << float(60 + (i % 7) * 3);
        }
        Channel empty = sampled(3600, fnan);
        empty.name = QStringLiteral("Nothing");
        s.channels << wave << flat << hr << empty;
        for (int i = 0; i < 6; ++i)
            s.markers << marker(300 + i * 450, QStringLiteral("Q%1 Question number %1, \"quoted\"").arg(i + 1));
        WorkerControl control;
        QString error;
        QVERIFY(renderPage(s, Options{1800, 60}, 0, control, error).save(out + QStringLiteral("/detail.png")));
        Snapshot overview = snapshotOf(2592000, 2, 0);
        overview.channels[0].values.resize(2592000);
        for (int i = 0; i < 2592000; ++i)
            overview.channels[0].values[i] = float(std::sin(i / 30000.0) * 50 + (i % 600) / 60.0);
        overview.channels[1].name = QStringLiteral("Short channel");
        overview.channels[1].values = QVector<float>(1000000, 2.0f);
        // One sample of 9 among values of 2. At more than 860 samples for each pixel column, it
        // shows whether a short spike survives the thinning.
        overview.channels[1].values[500000] = 9.0f;
        QVERIFY(renderPage(overview, Options{3000, 0}, 0, control, error).save(out + QStringLiteral("/overview.png")));
    }

    void eventIndex()
    {
        Snapshot s = snapshotOf(2000, 1, 10);
        s.markers << marker(90, QStringLiteral("=cmd")) << marker(1234.5, QStringLiteral(" =x"))
                  << marker(1500, QStringLiteral("say \"hi\", then\nleave")) << marker(1999, QString());
        const QByteArray index = buildEventIndex(s);
        // The bytes are fixed exactly: a UTF-8 mark in front, CRLF after each row, and the bare
        // line break of the third label kept inside its quotes. 1234.5 / 60 gives 20.575 s without
        // a trailing zero in the position.
        QCOMPARE(index, QByteArray("\xEF\xBB\xBFsample,elapsed,label\r\n"
                                   "90,00:00:01.500,\"'=cmd\"\r\n"
                                   "1234.5,00:00:20.575,\" =x\"\r\n"
                                   "1500,00:00:25.000,\"say \"\"hi\"\", then\nleave\"\r\n"
                                   "1999,00:00:33.317,\"\"\r\n"));
        // Without markers the mark and the heading row are still written, so the file is never
        // empty.
        Snapshot none = snapshotOf(10, 1);
        QCOMPARE(buildEventIndex(none), QByteArray("\xEF\xBB\xBFsample,elapsed,label\r\n"));
    }

    void overviewExportPublishes()
    {
        QTemporaryDir dir;
        Snapshot s = snapshotOf(5000, 2, 5000);
        s.markers << marker(90, QStringLiteral("Q1 Did you, \"really\"\nsay it")) << marker(4000, QStringLiteral("A1 Yes"));
        WorkerControl control;
        const Result result = exportSnapshot(s, Options{1800, 0}, dir.path(), control);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(!result.canceled);
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.imagesWritten, 1);
        QCOMPARE(control.progress.load(), 100);
        const QString name = QFileInfo(result.folder).fileName();
        // The name carries the session number, the date, the time and eight hex digits that keep
        // exports of the same second apart.
        QVERIFY2(QRegularExpression(QStringLiteral("^chart-session-12-\\d{8}-\\d{6}-[0-9a-f]{8}$")).match(name).hasMatch(),
                 qPrintable(name));
        // The export is the sole entry, so the hidden staging folder has gone.
        QCOMPARE(entries(dir.path()), QStringList{name});
        QCOMPARE(entries(result.folder), (QStringList{QStringLiteral("chart-001.png"), QStringLiteral("events.csv")}));
        // Folder and files are open to their owner alone, whatever the usual file mode is.
        QCOMPARE(modeOf(result.folder), 0700);
        QCOMPARE(modeOf(result.folder + QStringLiteral("/chart-001.png")), 0600);
        QCOMPARE(modeOf(result.folder + QStringLiteral("/events.csv")), 0600);

        const PngChunks png = readPng(readAll(result.folder + QStringLiteral("/chart-001.png")));
        QCOMPARE(png.width, 1800);
        QCOMPARE(png.height, 392 + 152 * 2);
        QCOMPARE(png.unit, 1);
        QCOMPARE(png.pixelsPerUnitX, 11811u);
        QCOMPARE(png.pixelsPerUnitY, 11811u);
        QCOMPARE(png.texts.value(QStringLiteral("Software")), QStringLiteral("Tarnovelle chart-image-export-1.0.0"));
        QVERIFY(png.texts.contains(QStringLiteral("Description")));
        QCOMPARE(png.zlibLevelClass, 1); // zlib levels 2 to 5: level 3 was asked for

        // Python's csv module reads the index back as written.
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import csv,sys\n"
                                     "raw=open(sys.argv[1],'rb').read()\n"
                                     "assert raw.count(b'\\r\\n')==3, raw\n"
                                     "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
                                     "print(repr(rows))"),
                      result.folder + QStringLiteral("/events.csv")});
        QVERIFY(python.waitForFinished(-1));
        QCOMPARE(python.exitCode(), 0);
        // The first label holds a comma, quotes and a line break and still returns as one field.
        // The script also counted three CRLF pairs, for the heading and two rows, so the break
        // inside the label stayed a bare line feed.
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
                 QStringLiteral("[['sample', 'elapsed', 'label'], ['90', '00:00:01.500', 'Q1 Did you, \"really\"\\nsay it'], "
                                "['4000', '00:01:06.667', 'A1 Yes']]"));

        // ImageMagick sees the size, the resolution and the text entries.
        QProcess identify;
        identify.start(QStringLiteral("identify"), {QStringLiteral("-verbose"), result.folder + QStringLiteral("/chart-001.png")});
        QVERIFY2(identify.waitForFinished(-1), "identify (imagemagick) must be installed");
        const QString verbose = QString::fromUtf8(identify.readAllStandardOutput());
        QVERIFY(verbose.contains(QStringLiteral("Geometry: 1800x696+0+0")));
        // ImageMagick shows dots per centimetre here: 11,811 per metre are 118.11.
        QVERIFY(verbose.contains(QStringLiteral("Resolution: 118.11x118.11")));
        QVERIFY(verbose.contains(QStringLiteral("Software: Tarnovelle chart-image-export-1.0.0")));
        QVERIFY(verbose.contains(QStringLiteral("Description: Recorded traces;")));
    }

    void pagedExportNamesPagesInOrder()
    {
        QTemporaryDir dir;
        Snapshot s = snapshotOf(3700, 1, 3700);
        WorkerControl control;
        const Result result = exportSnapshot(s, Options{1200, 30}, dir.path(), control);
        QVERIFY2(result.ok, qPrintable(result.error));
        // At 30 s a page holds 1,800 samples, so 3,700 need three pages, the last with 100.
        QCOMPARE(result.imagesWritten, 3);
        QCOMPARE(entries(result.folder), (QStringList{QStringLiteral("chart-001.png"), QStringLiteral("chart-002.png"),
                                                      QStringLiteral("chart-003.png"), QStringLiteral("events.csv")}));
    }

    void existingFolderIsNeverReplaced()
    {
        QTemporaryDir dir;
        const QString taken = dir.path() + QStringLiteral("/chart-session-12-taken");
        QVERIFY(QDir().mkdir(taken));
        QFile keep(taken + QStringLiteral("/chart-001.png"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("earlier export");
        keep.close();
        // Real names differ from export to export, so a fixed one is needed to make the collision
        // certain.
        setFolderNameSourceForTesting([](std::int32_t) { return QStringLiteral("chart-session-12-taken"); });
        WorkerControl control;
        const Result result = exportSnapshot(snapshotOf(100, 1, 100), Options{1800, 0}, dir.path(), control);
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("Cannot publish completed images; no existing export was overwritten."));
        // The refused export also took its own staging folder away.
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("chart-session-12-taken")});
        QCOMPARE(entries(taken), QStringList{QStringLiteral("chart-001.png")});
        QCOMPARE(readAll(taken + QStringLiteral("/chart-001.png")), QByteArray("earlier export"));
    }

    // The output folder is not created on demand: the parent folder stays empty.
    void missingOutputFolder()
    {
        QTemporaryDir dir;
        WorkerControl control;
        const Result result = exportSnapshot(snapshotOf(100, 1, 100), Options{1800, 0},
                                             dir.path() + QStringLiteral("/gone"), control);
        QCOMPARE(result.error, QStringLiteral("Output directory does not exist."));
        QVERIFY(entries(dir.path()).isEmpty());
    }

    // The snapshot and options are judged before the first file is made, so a refused time range
    // leaves the folder empty.
    void invalidSnapshotTouchesNothing()
    {
        QTemporaryDir dir;
        WorkerControl control;
        const Result result = exportSnapshot(snapshotOf(100, 1, 100), Options{1800, 45}, dir.path(), control);
        QCOMPARE(result.error, QStringLiteral("Invalid image size or time range."));
        QVERIFY(entries(dir.path()).isEmpty());
    }

    // Faults of the file layer and cancellations: an error (or a cancel), nothing published and
    // no staging folder left.
    void failuresLeaveNothing_data()
    {
        // The export of this test has three pages. Create and Write rows match the pending or
        // staging name, Rename rows the final one, each by its beginning because folder names end
        // in changing characters. errorStart is likewise only the beginning of the message.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("errorStart");
        const int create = int(NewFile::Operation::Create);
        const int write = int(NewFile::Operation::Write);
        const int rename = int(NewFile::Operation::Rename);
        QTest::newRow("staging folder") << create << QByteArray(".kestrilon-export-") << false
                                        << "Cannot create output staging directory; check permissions/free space.";
        // A page that cannot be opened is reported with the system's own text, without the prefix
        // that a failed write gets.
        QTest::newRow("page 2 cannot open") << create << QByteArray(".chart-002.png.part") << false
                                            << QString::fromLocal8Bit(strerror(EIO));
        QTest::newRow("page 2 write fails") << write << QByteArray(".chart-002.png.part") << false
                                            << "PNG could not be saved: ";
        QTest::newRow("page 3 not published") << rename << QByteArray("chart-003.png") << false
                                              << "PNG could not be saved: ";
        QTest::newRow("event index write") << write << QByteArray(".events.csv.part") << false
                                           << "Cannot save the event index.";
        QTest::newRow("folder rename") << rename << QByteArray("chart-session-") << false
                                       << "Cannot publish completed images; no existing export was overwritten.";
        // The operation -1 matches none; cancel rows act on the creation of the named file
        // instead. The request is made while page 2 is being created and is found at the worker's
        // next check.
        QTest::newRow("cancel during page 3") << -1 << QByteArray(".chart-002.png.part") << true << QString();
        // Here all three pages are written and the event index is just being created, and still
        // nothing may be published.
        QTest::newRow("cancel after the last page") << -1 << QByteArray(".events.csv.part") << true << QString();
    }

    void failuresLeaveNothing()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, name);
        QFETCH(bool, cancel);
        QFETCH(QString, errorStart);
        QTemporaryDir dir;
        WorkerControl control;
        // Returning 0 lets the step go on; another value is the errno it fails with. The names are
        // compared by their beginning.
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &file) {
            if (!file.startsWith(name))
                return 0;
            if (cancel) {
                // Only the creation asks for the cancel, so it happens at one known point and not
                // again at each later step on the same file.
                if (op == NewFile::Operation::Create)
                    control.cancelRequested = true; // the worker goes on to its next check
                return 0;
            }
            return int(op) == operation ? EIO : 0;
        });
        const Result result = exportSnapshot(snapshotOf(5000, 1, 5000), Options{1200, 30}, dir.path(), control);
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(!result.ok);
        // A cancel and an error exclude each other: a cancelled export has no error text, and a
        // failed one is not marked as cancelled.
        QCOMPARE(result.canceled, cancel);
        if (cancel)
            QVERIFY(result.error.isEmpty());
        else
            QVERIFY2(result.error.startsWith(errorStart), qPrintable(result.error));
        // Zero even in rows where pages had already been written to the staging folder, since none
        // of them was published.
        QCOMPARE(result.imagesWritten, 0);
        QCOMPARE(entries(dir.path()), QStringList());
    }

    // An export killed (a power cut) at each step leaves its hidden staging folder with the
    // examinee's chart pages in it; the next export into the same folder takes it away.
    void killedExportIsSettledByTheNext_data()
    {
        // The rows follow the order of an export, from the bare staging folder to the last rename.
        // Each leaves a different mix of pending and finished names for the next export to
        // recognise and remove.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("staging folder made, not yet locked") << int(NewFile::Operation::SyncFolder) << QByteArray(".kestrilon-export-");
        QTest::newRow("page 1 pending") << int(NewFile::Operation::Write) << QByteArray(".chart-001.png.part");
        QTest::newRow("page 1 published, pending name left") << int(NewFile::Operation::SyncFolder) << QByteArray("chart-001.png");
        QTest::newRow("page 2 about to be made") << int(NewFile::Operation::Create) << QByteArray(".chart-002.png.part");
        QTest::newRow("index written, not published") << int(NewFile::Operation::Rename) << QByteArray("events.csv");
        QTest::newRow("all written, folder not published") << int(NewFile::Operation::Rename) << QByteArray("chart-session-");
    }

    void killedExportIsSettledByTheNext()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, name);
        QTemporaryDir dir;
        // A folder of the user's beside the exports, which the removal of leftovers has to pass
        // over.
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/user folder")));
        QVERIFY2(diedKilled([&] {
                     killAtNewFileStep(operation, 1, name);
                     WorkerControl control;
                     exportSnapshot(snapshotOf(5000, 1, 5000), Options{1200, 30}, dir.path(), control);
                 }),
                 "the export was not cut off");
        const QStringList staging = entries(dir.path()).filter(QRegularExpression(QStringLiteral("^\\.kestrilon-export-")));
        // Proves that the kill came at a moment when a staging folder existed; without one, the
        // rest would test nothing.
        QCOMPARE(staging.size(), 1);

        WorkerControl control;
        const Result result = exportSnapshot(snapshotOf(5000, 1, 5000), Options{1200, 30}, dir.path(), control);
        QVERIFY2(result.ok, qPrintable(result.error));
        // The leftover is gone, the user's folder is still there, and only one export was
        // published.
        QCOMPARE(entries(dir.path()), (QStringList{QFileInfo(result.folder).fileName(), QStringLiteral("user folder")}));
        QCOMPARE(entries(result.folder), (QStringList{QStringLiteral("chart-001.png"), QStringLiteral("chart-002.png"),
                                                      QStringLiteral("chart-003.png"), QStringLiteral("events.csv")}));
    }

    // A staging folder a live export (another process) is writing stays, and so does one holding
    // a name the export never makes; one of a killed export goes.
    void liveStagingFolderStays()
    {
        QTemporaryDir dir;
        // The pipe tells the parent when the child has reached page 2, so no waiting time has to
        // be guessed.
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child stops for good just before it creates page 2. It is then a live export
            // with page 1 finished and its staging folder in use.
            NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &file) {
                if (op == NewFile::Operation::Create && file == ".chart-002.png.part") {
                    (void)!::write(ready[1], "r", 1);
                    for (;;)
                        ::pause();
                }
                return 0;
            });
            WorkerControl control;
            exportSnapshot(snapshotOf(5000, 1, 5000), Options{1200, 30}, dir.path(), control);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // Blocks until the child reports. The parent has closed its own writing end, so a child
        // that ends early gives 0 bytes and a failed check instead of an endless wait.
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);
        const QStringList live = entries(dir.path());
        QCOMPARE(live.size(), 1);
        // The name looks like a staging folder, but notes.txt is not a name the export makes, so
        // the folder has to be left alone.
        const QString foreign = dir.path() + QStringLiteral("/.kestrilon-export-Zz0000");
        QVERIFY(QDir().mkpath(foreign));
        QFile notes(foreign + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();

        WorkerControl control;
        // Runs while the child still lives; the check after it finds the child's page in place.
        const Result first = exportSnapshot(snapshotOf(100, 1, 100), Options{1800, 0}, dir.path(), control);
        QVERIFY2(first.ok, qPrintable(first.error));
        QCOMPARE(entries(dir.path() + QLatin1Char('/') + live.first()), QStringList{QStringLiteral("chart-001.png")});
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting here makes sure that the child is really gone before the second export decides
        // whether its folder is still in use.
        QCOMPARE(::waitpid(child, &status, 0), child);

        const Result second = exportSnapshot(snapshotOf(100, 1, 100), Options{1800, 0}, dir.path(), control);
        QVERIFY2(second.ok, qPrintable(second.error));
        // The child's folder is missing from the list: the second export removed it. Sorting is
        // needed because the order of the two export names depends on how they were made.
        QStringList expected{QFileInfo(first.folder).fileName(), QFileInfo(second.folder).fileName(),
                             QStringLiteral(".kestrilon-export-Zz0000")};
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
        QCOMPARE(entries(foreign), QStringList{QStringLiteral("notes.txt")});
    }

    // Another process exchanges the staging folder with its own right before publication: its folder
    // never takes the export's name, and nothing in it is removed.
    void exchangedStagingFolderIsNeverPublished()
    {
        QTemporaryDir dir;
        WorkerControl control;
        QString staging;
        // The hook uses the last moment before publication, the rename of the folder, and returns
        // 0 so that the export goes on with the exchanged folder.
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &name) {
            if (op != NewFile::Operation::Rename || !name.startsWith("chart-session-"))
                return 0;
            // The staging name changes from export to export, so it is found by listing the
            // folder.
            staging = dir.path() + QLatin1Char('/')
                + QDir(dir.path()).entryList({QStringLiteral(".kestrilon-export-*")}, QDir::Dirs | QDir::Hidden).value(0);
            QDir().mkdir(dir.path() + QStringLiteral("/foreign"));
            // The forged page bears the name of a real one, so the name alone cannot give the
            // exchange away.
            QFile forged(dir.path() + QStringLiteral("/foreign/chart-001.png"));
            if (forged.open(QIODevice::WriteOnly))
                forged.write("forged");
            forged.close();
            ::renameat2(AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD,
                        QFile::encodeName(dir.path() + QStringLiteral("/foreign")).constData(), RENAME_EXCHANGE);
            return 0;
        });
        const Result result = exportSnapshot(snapshotOf(100, 1, 100), Options{1800, 0}, dir.path(), control);
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("Cannot publish completed images; no existing export was overwritten."));
        const QStringList left = entries(dir.path());
        // After the exchange the staging path holds the forged folder and "foreign" holds the
        // export's own files; both are still there.
        QCOMPARE(left.size(), 2);
        QVERIFY2(left.filter(QStringLiteral("chart-session-")).isEmpty(), qPrintable(left.join(',')));
        QCOMPARE(readAll(staging + QStringLiteral("/chart-001.png")), QByteArray("forged"));
        // The export's files stay under the other name, as the removal does not go looking for
        // them.
        QCOMPARE(entries(dir.path() + QStringLiteral("/foreign")),
                 (QStringList{QStringLiteral("chart-001.png"), QStringLiteral("events.csv")}));
    }

    // A link planted in the staging folder is never followed by the removal.
    void plantedLinkIsNotFollowed()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.path() + QStringLiteral("/evidence.bin");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        WorkerControl control;
        QString planted;
        // The links are planted when page 1 is finished, and the EIO then forces the export to
        // clear its staging folder with them inside.
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &name) {
            if (op == NewFile::Operation::Create && name == ".chart-002.png.part") {
                const QStringList staging = QDir(dir.path()).entryList({QStringLiteral(".kestrilon-export-*")},
                                                                       QDir::Dirs | QDir::Hidden);
                planted = dir.path() + QLatin1Char('/') + staging.value(0);
                // One link points at a file and the other at a folder, because removing a folder's
                // content through a link would destroy more than a single name.
                QFile::link(victim, planted + QStringLiteral("/chart-001.png.bak"));
                QFile::link(elsewhere.path(), planted + QStringLiteral("/folder"));
                return EIO;
            }
            return 0;
        });
        const Result result = exportSnapshot(snapshotOf(5000, 1, 5000), Options{1200, 30}, dir.path(), control);
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(!result.ok);
        QCOMPARE(readAll(victim), QByteArray("keep me"));
        QCOMPARE(entries(elsewhere.path()), QStringList{QStringLiteral("evidence.bin")});
        // Our own page went; the planted names stay where they were put.
        QCOMPARE(entries(planted), (QStringList{QStringLiteral("chart-001.png.bak"), QStringLiteral("folder")}));
    }

    // run() has to turn a failure into a Result, because an exception that leaves a thread
    // function ends the whole program.
    void throwingWorker()
    {
        Result result;
        WorkerControl control;
        ExportJob job;
        job.control = &control;
        job.result = &result;
        job.run(); // no snapshot: a careless caller
        QVERIFY(!result.ok);
        QVERIFY(!result.canceled);
        QCOMPARE(result.error, QStringLiteral("Image worker failed; source recordings were not changed."));
    }

    void jobOnAThread()
    {
        QTemporaryDir dir;
        auto snapshot = std::make_shared<Snapshot>(snapshotOf(600, 1, 600));
        Result result;
        WorkerControl control;
        ExportJob job{snapshot, Options{1800, 0}, dir.path(), &control, &result};
        // The job is moved into the thread's function, so the local one no longer holds a
        // reference to the snapshot. result and control are passed by address and have to outlive
        // the thread.
        QThread *thread = QThread::create([job = std::move(job)]() mutable { job.run(); });
        thread->start();
        QVERIFY(thread->wait(60000));
        // Deleting the thread also destroys its function and the job inside; only then can the
        // count below be back at 1.
        delete thread;
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(snapshot.use_count(), 1L); // the worker's reference went with it
    }

    // Numbers in the index and on the page do not follow a French locale.
    void frenchLocale()
    {
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "fr_FR.UTF-8 must be generated (scripts/deps does it)");
        char probe[16];
        // Shows that the decimal comma is really in force. Without this the test would pass on a
        // system where the locale changes nothing.
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        // Qt keeps a default locale of its own beside the C library's, so both are switched to
        // French.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        Snapshot s = snapshotOf(2000, 1, 10);
        s.markers << marker(1234.5, QStringLiteral("x"));
        const QByteArray index = buildEventIndex(s);
        const QString elapsed = elapsedText(1234.5);
        // Both locales go back before the first comparison, so a failure does not carry the comma
        // into other tests.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        QCOMPARE(QByteArray(probe), QByteArray("0,5"));
        QVERIFY(index.contains("1234.5,00:00:20.575,"));
        QCOMPARE(elapsed, QStringLiteral("00:00:20.575"));
    }
};

QTEST_MAIN(tst_ChartImageExport)
#include "tst_ChartImageExport.moc"
