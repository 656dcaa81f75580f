/*
 * Checks the CSV export of a session from the header lists and single cells up to the files on
 * disk. Tests of the content build a Snapshot with samples(), pass it to writeRows and read the
 * rows back from a Collect sink, where entry 0 is the header and entry k + 1 of the signals and
 * combined lists belongs to sample k. Tests of the disk side call writeFiles in a folder of their
 * own below one temporary directory and look at names, modes, bytes and what is left after a
 * refusal, an injected error or a kill. The fake clock and the NewFile fault hook are
 * process-wide, so a test that sets one in this process resets it before its checks.
 */
#include "classic/window/SessionCsvExport.h"
#include "platform/MonotonicClock.h"
#include "platform/NewFile.h"
#include "tests/WriteSizeLimit.h"
#include "tests/KilledChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Selection = SessionCsvExport::Selection;

// The rows each file received, without their CR LF.
struct Collect : SessionCsvExport::RowSink {
    // Entry 0 of each list is the header. In signalRows and combined, sample k is at k + 1, so
    // signalRows[858] is sample 857; hrv has one entry per reported pulse record instead.
    QStringList hrv, signalRows, combined;
    static QString line(const QByteArray& row)
    {
        // A row without its line ending turns into a marker text, so the comparison in the test
        // fails and shows the cause. Cutting two bytes regardless would eat the end of the last
        // cell.
        if (!row.endsWith("\r\n"))
            return QStringLiteral("<no CR LF>");
        return QString::fromUtf8(row.left(row.size() - 2));
    }
    void hrvRow(const QByteArray& row) override { hrv << line(row); }
    void signalsRow(const QByteArray& row) override { signalRows << line(row); }
    void combinedRow(const QByteArray& row) override { combined << line(row); }
};

// Sets the named keys to true and leaves the others absent. headers() adds a key that is present
// but false, the other way of being unselected.
Selection select(const QStringList& keys)
{
    Selection s;
    for (const QString& k : keys)
        s[k.toStdString()] = true;
    return s;
}

// Builds n samples in which each value tells where it came from: channel s holds 100 * s + k at
// sample k, so sample 3 of channel 1 is 103. Event 0 stands for no key. Marks, pulses, gaps and
// outages are left for the test to add.
SessionCsvExport::Snapshot samples(int n)
{
    SessionCsvExport::Snapshot snap;
    for (int k = 0; k < n; ++k) {
        for (int s = 0; s < 12; ++s)
            snap.channels[std::size_t(s)] << float(100 * s + k);
        snap.events.push_back(0);
    }
    snap.questionTexts = QStringList{QStringLiteral("Q0"), QStringLiteral("Q1"), QStringLiteral("Q2"), QStringLiteral("Q3")};
    return snap;
}

// The time of a record is a sample index here, not seconds: pulseAt(130, 71) belongs to the row of
// sample 130, which is 2.17 s into the session at 60 samples a second.
PulseRecord pulseAt(int sample, int hr)
{
    PulseRecord r;
    r.time = sample;
    r.hr = std::uint16_t(hr);
    return r;
}

// Splits at each comma without regard to quotes, so it suits only rows whose cells hold no comma.
// value() yields an empty string for a missing cell where operator[] would assert.
QStringList column(const QStringList& rows, int index)
{
    QStringList cells;
    for (const QString& row : rows)
        cells << row.split(QLatin1Char(',')).value(index);
    return cells;
}

// Rows (1-based, after the header) whose cell at `index` is not a blank.
QVector<int> marked(const QStringList& rows, int index)
{
    // r counts from the header at 0, so r - 1 is the sample index, the unit in which the tests
    // give their marks. A cell that is missing altogether reads as an empty string, differs from
    // the blank and is counted as marked.
    QVector<int> at;
    for (int r = 1; r < rows.size(); ++r)
        if (rows[r].split(QLatin1Char(',')).value(index) != QLatin1String(" "))
            at << r - 1;
    return at;
}

// The expected starting carry: one "0" for each selected HRV column, which the combined file shows
// until the first pulse record.
QStringList zeros(int n)
{
    QStringList cells;
    for (int i = 0; i < n; ++i)
        cells << QStringLiteral("0");
    return cells;
}

// Shared by all uses of the clock and never reset by it. A test that depends on exact readings
// sets it to 0 first, as progressIsThrottled does.
std::uint64_t g_fakeNow = 0;
// A clock that moves 100 ms every time it is read.
std::uint64_t steppingClock()
{
    // The clock counts in nanoseconds: 100 * 1000000 ns is 100 ms.
    g_fakeNow += 100ULL * 1000000ULL;
    return g_fakeNow;
}

// A file that can't be opened gives the same empty array as an empty file. Where two results are
// compared, check that the file exists, or two missing files would count as equal.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of a folder, hidden ones included.
QStringList entriesOf(const QString& folder)
{
    // QDir::Hidden is needed because pending names start with a dot; without it a leftover would
    // go unseen and the checks for an empty folder would pass. QDir::System adds entries such as
    // broken links.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Whether a name the layer acts on belongs to the file of this kind: its pending name
// (".signals-….part") or its final name ("… signals.csv").
bool namesKind(const QByteArray& name, const QByteArray& kind)
{
    // The characters around the kind keep the match exact: "-" after it in a pending name and a
    // space before it in a final name. Both forms are needed since a step may be reported under
    // either name.
    return name.startsWith("." + kind + "-") || name.endsWith(" " + kind + ".csv");
}

// Returns the permission bits without the file type, or -1 when the path can't be examined, which
// equals no real mode and so fails a comparison. stat follows links, so the mode of a link's
// target is reported.
int modeOfSessionCsvExport(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

}

class tst_SessionCsvExport : public QObject {
    Q_OBJECT
private:
    // One directory for the whole run, removed when the test object goes. Tests share it, so each
    // one uses its own subfolder, and data-driven ones add the data tag, to keep the entries they
    // count apart from those of other tests.
    QTemporaryDir m_dir;

private slots:
    // Qt Test runs this before the other test functions and skips them if it fails. The
    // environment has to be in place by then, since the expected timestamps are Paris local time.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        qputenv("TZ", "Europe/Paris");
        // Makes the C library take up the new TZ value; without it, local time conversions may go
        // on using the zone the process started with.
        tzset();
    }

    // Each row gives the keys, whether the extended channels are on, the three expected headers
    // and the number of HRV columns. The keys are deliberately not in file order: the headers must
    // follow the fixed order of the files, not that of the selection.
    void headers_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QString>("signalsHeader");
        QTest::addColumn<QString>("hrv");
        QTest::addColumn<QString>("combined");
        QTest::addColumn<int>("carry");
        QTest::newRow("nothing selected") << QStringList() << true << "timestamp,session_time"
                                          << "timestamp,session_time" << "timestamp,session_time" << 0;
        // hr appears in the HRV and combined headers but not in the signals header, while the
        // three marks go into each file. Only hr is an HRV value, so the carry has one entry.
        QTest::newRow("marks in their order")
            << QStringList{"answer", "event", "question", "hr"} << false
            << "timestamp,session_time,event,question,answer" << "timestamp,session_time,hr,event,question,answer"
            << "timestamp,session_time,hr,event,question,answer" << 1;
        // res2 and pres3 belong to the extended channels and are dropped although they are
        // selected; bvp and co2 stay. No HRV key is selected, so that file keeps only its two time
        // columns.
        QTest::newRow("extended keys without extended channels")
            << QStringList{"res2", "co2", "bvp", "pres3"} << false << "timestamp,session_time,bvp,co2"
            << "timestamp,session_time" << "timestamp,session_time,bvp,co2" << 0;
        // The six channel keys go to the signals file and the two HRV keys to the HRV file. The
        // combined header joins them, channels first, and the carry counts the two HRV columns.
        QTest::newRow("extended keys with extended channels")
            << QStringList{"res2", "co2", "bvp", "pres3", "puff_left", "yaw", "nn50_total", "respr_rate"} << true
            << "timestamp,session_time,bvp,co2,pres3,res2,yaw,puff_left"
            << "timestamp,session_time,respr_rate,nn50_total"
            << "timestamp,session_time,bvp,co2,pres3,res2,yaw,puff_left,respr_rate,nn50_total" << 2;
    }
    void headers()
    {
        QFETCH(QStringList, keys);
        QFETCH(bool, extended);
        Selection selection = select(keys);
        selection["gsr"] = false; // a key the dialog set off stays out
        const SessionCsvExport::Headers h = SessionCsvExport::buildExportHeaders(selection, extended);
        QFETCH(QString, signalsHeader);
        QFETCH(QString, hrv);
        QFETCH(QString, combined);
        QFETCH(int, carry);
        QCOMPARE(h.signalsHeader.join(QLatin1Char(',')), signalsHeader);
        QCOMPARE(h.hrv.join(QLatin1Char(',')), hrv);
        QCOMPARE(h.combined.join(QLatin1Char(',')), combined);
        // The carry must be as long as the list of HRV columns in the combined header; a different
        // length would shift the mark columns behind it.
        QCOMPARE(h.hrvCarry, zeros(carry));
    }

    // Selects each key the three lists offer and pins both the number and the order of the
    // columns. A key added to a list has to be counted here as well.
    void everyKeyInFileOrder()
    {
        Selection all;
        for (const QString& k : SessionCsvExport::signalKeys(true) + SessionCsvExport::hrvKeys()
                 + SessionCsvExport::markKeys())
            all[k.toStdString()] = true;
        const SessionCsvExport::Headers h = SessionCsvExport::buildExportHeaders(all, true);
        // Two time columns, the channels or HRV values, then the three marks. The combined file
        // has both middle groups but the marks only once: 2 + 32 + 44 + 3 is 81.
        QCOMPARE(h.signalsHeader.size(), 2 + 32 + 3);
        QCOMPARE(h.hrv.size(), 2 + 44 + 3);
        QCOMPARE(h.combined.size(), 2 + 32 + 44 + 3);
        QCOMPARE(h.combined.mid(2, 12).join(QLatin1Char(',')),
                 QStringLiteral("bvp,gsr,resp,resp2,temp,bpheg,pres,co2,pres2,pres3,res,res2"));
        QCOMPARE(h.hrv.mid(2, 14).join(QLatin1Char(',')),
                 QStringLiteral("hr,hr_raw,respr_rate,t1,t2,t3,t4,s,p1,p2,v,p1_direction,p1_power,spo2"));
        QCOMPARE(h.hrv.last(), QStringLiteral("answer"));
        QCOMPARE(h.hrvCarry, zeros(44));
    }

    void cells()
    {
        QCOMPARE(SessionCsvExport::formatFloatCell(1.5f), QStringLiteral("1.500000"));
        QCOMPARE(SessionCsvExport::formatFloatCell(-0.1f), QStringLiteral("-0.100000"));
        QCOMPARE(SessionCsvExport::formatFloatCell(0.1f), QStringLiteral("0.100000"));
        // A float has 24 significant bits, so 16777217 (2 to the 24th, plus 1) is already 16777216
        // when it reaches the function. The cell shows the stored value to six decimals.
        QCOMPARE(SessionCsvExport::formatFloatCell(16777217.0f), QStringLiteral("16777216.000000"));
        const QVector<float> v = {3.0f, 4.25f};
        QCOMPARE(SessionCsvExport::formatChannelCell(v, 1), QStringLiteral("4.250000"));
        // An index past the end gives a bare "0", not "0.000000", so a channel shorter than the
        // session can be told from a measured zero.
        QCOMPARE(SessionCsvExport::formatChannelCell(v, 2), QStringLiteral("0"));
        const std::vector<std::uint8_t> e = {0, 'A'};
        // The three event cases differ: a stored 0 is a blank, a stored code is its character, and
        // an index past the end is "0".
        QCOMPARE(SessionCsvExport::formatEventCell(e, 0), QStringLiteral(" "));
        QCOMPARE(SessionCsvExport::formatEventCell(e, 1), QStringLiteral("A"));
        QCOMPARE(SessionCsvExport::formatEventCell(e, 2), QStringLiteral("0"));
    }

    // k is a sample index at 60 samples a second, so 216000 samples make an hour. The milliseconds
    // are cut off and written without leading zeros: 59 * 1000 / 60 is 983, and sample 61 is 1 s
    // and 16 ms, written "6:16" after a start at second 5.
    void timeCells_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("sessionTime");
        QTest::newRow("0") << 0 << "03/05/2021 14:02:05:0" << "00:00:00";
        QTest::newRow("59") << 59 << "03/05/2021 14:02:05:983" << "00:00:00";
        QTest::newRow("61") << 61 << "03/05/2021 14:02:06:16" << "00:00:01";
        // The session time starts again at 00:00:00 after 24 hours while the timestamp moves on to
        // the next date, so in long sessions only the timestamp tells the days apart.
        QTest::newRow("one day") << 24 * 216000 << "04/05/2021 14:02:05:0" << "00:00:00";
        QTest::newRow("a second before a day") << 24 * 216000 - 60 << "04/05/2021 14:02:04:0" << "23:59:59";
    }
    void timeCells()
    {
        QFETCH(int, k);
        // 14:02:05 local time (Paris, summer time) on 3 May 2021.
        const std::uint32_t start = 1620043325u;
        QFETCH(QString, timestamp);
        QCOMPARE(SessionCsvExport::timestampCell(start, k), timestamp);
        QFETCH(QString, sessionTime);
        QCOMPARE(SessionCsvExport::sessionTimeCell(k), sessionTime);
    }

    // A cell is put in quotes only if it holds a comma, a quote, a line feed or a carriage return,
    // and a quote inside is doubled. Blanks, parentheses and Hebrew letters are written as they
    // are.
    void quoting_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "Did you take it? (Yes)" << "Did you take it? (Yes)";
        QTest::newRow("blank") << " " << " ";
        QTest::newRow("comma") << "Before 2020, did you" << "\"Before 2020, did you\"";
        QTest::newRow("quote") << "the \"box\"" << "\"the \"\"box\"\"\"";
        QTest::newRow("line feed") << "one\ntwo" << "\"one\ntwo\"";
        QTest::newRow("carriage return") << "one\rtwo" << "\"one\rtwo\"";
        QTest::newRow("hebrew") << QString::fromUtf8("האם לקחת את הכסף?") << QString::fromUtf8("האם לקחת את הכסף?");
    }
    void quoting()
    {
        QFETCH(QString, cell);
        QFETCH(QString, written);
        QCOMPARE(SessionCsvExport::quoteCell(cell), written);
        // csvRow does the quoting itself, so its callers pass plain cells; a cell quoted
        // beforehand would come out quoted twice. It also adds the CR LF.
        const QByteArray row = SessionCsvExport::csvRow({QStringLiteral("a"), cell});
        QCOMPARE(row, (QStringLiteral("a,") + written).toUtf8() + "\r\n");
    }

    // Each cursor moves at most one step per sample.
    void cursors_data()
    {
        QTest::addColumn<QVector<int>>("marks");
        QTest::addColumn<QVector<int>>("reported");
        // With 5, 5, 6, 10 the first 5 is reported at sample 5. The second 5 takes up the step of
        // sample 6, so the cursor comes to 6 one sample late and that mark isn't reported. It has
        // caught up long before sample 10.
        QTest::newRow("5 5 6 10") << QVector<int>{5, 5, 6, 10} << QVector<int>{5, 10};
        QTest::newRow("0 1 2") << QVector<int>{0, 1, 2} << QVector<int>{0, 1, 2};
        QTest::newRow("5 6 7") << QVector<int>{5, 6, 7} << QVector<int>{5, 6, 7};
        // Two repeats of 3 cost the steps of samples 4 and 5, and nothing is due there, so 20 is
        // reported as usual.
        QTest::newRow("3 3 3 20") << QVector<int>{3, 3, 3, 20} << QVector<int>{3, 20};
        // The session has samples 0 to 24, so 30 has no row and gets no cell in the question and
        // answer columns.
        QTest::newRow("past the end") << QVector<int>{2, 30} << QVector<int>{2};
        QTest::newRow("none") << QVector<int>{} << QVector<int>{};
    }
    void cursors()
    {
        QFETCH(QVector<int>, marks);
        QFETCH(QVector<int>, reported);
        SessionCsvExport::Snapshot snap = samples(25);
        // Questions, answers and pulse records all get the same marks, so one list of expected
        // samples serves for the three cursors. The pulse rate 60 + i tells which record was used
        // when several share a sample.
        for (int i = 0; i < marks.size(); ++i) {
            snap.asked.append({marks[i], i % 4});
            snap.answers.append({i % 2 == 0, marks[i]});
            snap.pulses.push_back(pulseAt(marks[i], 60 + i));
        }
        Collect out;
        SessionCsvExport::writeRows(snap, select({"question", "answer", "hr"}), out);
        // A header and 25 samples. The marks don't add or remove rows.
        QCOMPARE(out.signalRows.size(), 26);
        QCOMPARE(out.combined.size(), 26);
        QCOMPARE(marked(out.signalRows, 2), reported);
        QCOMPARE(marked(out.signalRows, 3), reported);
        // Pulse records are walked the same way: one HRV row per reported sample, in its row the
        // hr of the record the cursor stands on.
        QCOMPARE(out.hrv.size() - 1, reported.size());
        for (int r = 0; r < reported.size(); ++r)
            QCOMPARE(out.hrv[r + 1].split(QLatin1Char(',')).value(2),
                     QString::number(60 + marks.indexOf(reported[r])));
        // The question reported at a sample names the mark the cursor stands on.
        for (int k : reported) {
            // indexOf finds the first of equal marks, which is the one that must be reported: for
            // 5, 5, 6, 10 sample 5 has to show the text of mark 0, not of mark 1.
            int index = marks.indexOf(k);
            QCOMPARE(out.signalRows[k + 1].split(QLatin1Char(',')).value(2), snap.questionTexts[index % 4]);
        }
    }

    // A question asked at 100 and pulse records at 130 and 200: the signals file shows the text at
    // 100 only, the HRV row of 130 carries it, the next HRV row a blank; the combined file repeats
    // the latest HRV values from 130 on and "0" before.
    void hrvRowsCarryTheLastMarks()
    {
        SessionCsvExport::Snapshot snap = samples(240);
        snap.asked.append({100, 2});
        snap.answers.append({true, 110});
        snap.pulses = {pulseAt(130, 71), pulseAt(200, 72)};
        // The signals file writes this code as the letter A, the HRV file as the number 65.
        snap.events[130] = 'A';
        snap.events[131] = 0xC8; // a byte above 127 in the HRV file's signed form
        Collect out;
        SessionCsvExport::writeRows(snap, select({"event", "question", "answer", "hr", "bvp"}), out);
        QCOMPARE(out.hrv.size(), 3);
        QCOMPARE(out.hrv[0], QStringLiteral("timestamp,session_time,hr,event,question,answer"));
        QStringList first = out.hrv[1].split(QLatin1Char(','));
        // Sample 130 is 2.17 s, cut to 00:00:02. Question and answer were marked at 100 and 110
        // and are held until this first HRV row.
        QCOMPARE(first.mid(1), (QStringList{"00:00:02", "71", "65", "Q2", "Yes"}));
        QStringList second = out.hrv[2].split(QLatin1Char(','));
        // Both texts were used up by the row before, so this one has blanks. Its event is 0
        // because the HRV file writes the code as a number, not as a blank.
        QCOMPARE(second.mid(1), (QStringList{"00:00:03", "72", "0", " ", " "}));
        QCOMPARE(out.signalRows[101].split(QLatin1Char(',')).value(4), QStringLiteral("Q2"));
        QCOMPARE(out.signalRows[111].split(QLatin1Char(',')).value(5), QStringLiteral("Yes"));
        // The text stands in one row only, not in each row until the next question.
        QCOMPARE(column(out.signalRows.mid(1), 4).count(QStringLiteral("Q2")), 1);
        QCOMPARE(out.signalRows[131].split(QLatin1Char(',')).value(3), QStringLiteral("A"));
        // Combined: bvp, hr carry, then the marks.
        QCOMPARE(out.combined[0], QStringLiteral("timestamp,session_time,bvp,hr,event,question,answer"));
        // Sample 129, the last before the first pulse record, still shows the starting carry. From
        // the next row on it is 71, until sample 200 brings 72.
        QCOMPARE(out.combined[130].split(QLatin1Char(',')).value(3), QStringLiteral("0"));
        QCOMPARE(out.combined[131].split(QLatin1Char(',')).value(3), QStringLiteral("71"));
        QCOMPARE(out.combined[131].split(QLatin1Char(',')).value(4), QStringLiteral("A"));
        QCOMPARE(out.combined[200].split(QLatin1Char(',')).value(3), QStringLiteral("71"));
        QCOMPARE(out.combined[201].split(QLatin1Char(',')).value(3), QStringLiteral("72"));
        QCOMPARE(out.combined[240].split(QLatin1Char(',')).value(3), QStringLiteral("72"));
        QCOMPARE(out.combined[101].split(QLatin1Char(',')).value(5), QStringLiteral("Q2"));
        QCOMPARE(out.combined[1].split(QLatin1Char(',')).value(2), QStringLiteral("0.000000"));
        // The HRV file writes the event code as a signed byte: 0xC8 is -56.
        snap.pulses = {pulseAt(131, 80)};
        Collect again;
        // Only the event is selected, so the HRV columns are the two times and the event at index
        // 2. 0xC8 is 200, and 200 - 256 is -56.
        SessionCsvExport::writeRows(snap, select({"event"}), again);
        QCOMPARE(again.hrv[1].split(QLatin1Char(',')).value(2), QStringLiteral("-56"));
    }

    // A device outage is marked in the event cell of the row where the device was lost (beside a
    // key held there), in the signals and combined files; no other row changes.
    void deviceOutageMarks()
    {
        SessionCsvExport::Snapshot snap = samples(1000);
        snap.events[900] = 'A';
        snap.events[901] = 'A';
        // Each entry is the sample at which the device was lost and the length in milliseconds; -1
        // means the length isn't known, and the mark then carries no time.
        snap.outages = {{857, 34000}, {900, 1260}, {950, -1}};
        Collect out;
        SessionCsvExport::writeRows(snap, select({"event", "bvp"}), out);
        QCOMPARE(out.signalRows[0], QStringLiteral("timestamp,session_time,bvp,event"));
        QCOMPARE(out.signalRows[858].split(QLatin1Char(',')).value(3), QStringLiteral("Device outage 34.0 s"));
        // The key held at sample 900 comes first, then the outage, with a space between them. 1260
        // ms is rounded to 1.3 s in the text, while the clock moves on by the full 1.26 s.
        QCOMPARE(out.signalRows[901].split(QLatin1Char(',')).value(3), QStringLiteral("A Device outage 1.3 s"));
        QCOMPARE(out.signalRows[902].split(QLatin1Char(',')).value(3), QStringLiteral("A"));
        QCOMPARE(out.signalRows[951].split(QLatin1Char(',')).value(3), QStringLiteral("Device outage"));
        QCOMPARE(marked(out.signalRows, 3), (QVector<int>{857, 900, 901, 950}));
        QCOMPARE(out.combined[858].split(QLatin1Char(',')).last(), QStringLiteral("Device outage 34.0 s"));
        // Rows after an outage carry the clock time they were taken at: the 34 s lie between rows
        // 856 and 857, the 1.26 s between 899 and 900, and an outage of unknown length adds nothing.
        QCOMPARE(out.signalRows[857].split(QLatin1Char(',')).value(1), QStringLiteral("00:00:14"));
        QCOMPARE(out.signalRows[858].split(QLatin1Char(',')).value(1), QStringLiteral("00:00:48"));
        QCOMPARE(out.signalRows[951].split(QLatin1Char(',')).value(1), QStringLiteral("00:00:51"));
        // Without outages the same rows carry nothing.
        snap.outages.clear();
        Collect plain;
        SessionCsvExport::writeRows(snap, select({"event", "bvp"}), plain);
        QCOMPARE(marked(plain.signalRows, 3), (QVector<int>{900, 901}));
    }

    // A counter jump is marked like an outage, and every later row's clock times move on by the
    // time the rows skip: a reconnection's measured time replaces its outage's watched length,
    // and a reconnection no outage marks is still marked and timed.
    void gapsAreMarkedAndMoveTheClock()
    {
        SessionCsvExport::Snapshot snap = samples(1000);
        snap.outages = {{600, 8700}};
        // A gap gives the row it lies before, the frames lost, the time in milliseconds that the
        // rows skip, and the cause. The second gap lies at the row of the outage above; the third
        // has no outage of its own.
        snap.gaps = {RecordingGap{300, 120, 2000, RecordingGap::Cause::CounterJump},
                     RecordingGap{600, 599, 9983, RecordingGap::Cause::Reconnection},
                     RecordingGap{800, 60, 1000, RecordingGap::Cause::Reconnection}};
        snap.pulses = {pulseAt(299, 70), pulseAt(600, 71)};
        Collect out;
        SessionCsvExport::writeRows(snap, select({"event", "bvp", "hr"}), out);
        QCOMPARE(out.signalRows[0], QStringLiteral("timestamp,session_time,bvp,event"));
        QCOMPARE(marked(out.signalRows, 3), (QVector<int>{300, 600, 800}));
        QCOMPARE(out.signalRows[301].split(QLatin1Char(',')).value(3), QStringLiteral("Frames lost 120 (2.0 s)"));
        // 10.0 s comes from the 9983 ms of the gap, not from the 8700 ms of the outage. Adding
        // both would count the same loss twice and make every later row 8.7 s late.
        QCOMPARE(out.signalRows[601].split(QLatin1Char(',')).value(3), QStringLiteral("Device outage 10.0 s"));
        QCOMPARE(out.signalRows[801].split(QLatin1Char(',')).value(3), QStringLiteral("Device outage 1.0 s"));
        // Joins the session time with the last part of the timestamp, its milliseconds. The
        // session time alone is cut to whole seconds and would hide errors below one second.
        const auto time = [](const QString& row) {
            const QStringList cells = row.split(QLatin1Char(','));
            return cells.value(1) + QLatin1Char(' ') + cells.value(0).section(QLatin1Char(':'), -1);
        };
        QCOMPARE(time(out.signalRows[300]), QStringLiteral("00:00:04 983"));  // row 299
        QCOMPARE(time(out.signalRows[301]), QStringLiteral("00:00:07 0"));    // 5 s + 2 s
        QCOMPARE(time(out.signalRows[601]), QStringLiteral("00:00:21 983"));  // 10 s + 2 s + 9.983 s
        // The gaps so far add 2 + 9.983 s, and the third adds its own second: 12.983 s in all.
        // Sample 800 is 13.333 s, so its row shows 26.316 s.
        QCOMPARE(time(out.signalRows[801]), QStringLiteral("00:00:26 316"));  // 13.333 s + 12.983 s
        QCOMPARE(time(out.signalRows[1000]), QStringLiteral("00:00:29 633")); // 16.65 s + 12.983 s
        QCOMPARE(time(out.combined[601]), QStringLiteral("00:00:21 983"));
        // The HRV rows take the same shifted clock as the signals rows of their samples: 299 lies
        // before the first gap and isn't moved, 600 is.
        QCOMPARE(time(out.hrv[1]), QStringLiteral("00:00:04 983"));
        QCOMPARE(time(out.hrv[2]), QStringLiteral("00:00:21 983"));
    }

    // The writer stopped storing after 2049 rows; the session went on and a question was asked
    // and answered later. The stop is marked, and the marks past the last row are said in its
    // event cell, never dropped.
    void storageStopAndMarksPastTheLastRow_data()
    {
        QTest::addColumn<qint64>("stop");
        QTest::addColumn<QString>("lastCell");
        // The stop is 2049, but the stored rows are 0 to 2048, so it has no row of its own and is
        // said in the last one, ahead of the marks. The order is stop, questions, answers.
        QTest::newRow("stopped, marks after")
            << qint64(2049)
            << QStringLiteral("Storing stopped at chart row 2049 Outside the stored recording: question Q2 at chart row 3064 "
                              "Outside the stored recording: answer Yes at chart row 3125");
        // -1 means that no stop row is known. The text about the stop is then left out, but the
        // late marks are still reported.
        QTest::newRow("stop unknown, marks after")
            << qint64(-1)
            << QStringLiteral("Outside the stored recording: question Q2 at chart row 3064 Outside the stored recording: "
                              "answer Yes at chart row 3125");
    }
    void storageStopAndMarksPastTheLastRow()
    {
        QFETCH(qint64, stop);
        QFETCH(QString, lastCell);
        SessionCsvExport::Snapshot snap = samples(2049);
        snap.storageStopRow = stop;
        // A question is its sample followed by the index of its text, an answer is yes or no
        // followed by its sample. One of each lies inside the stored rows, to show that those
        // still get their ordinary cells.
        snap.asked = {{100, 1}, {3064, 2}};
        snap.answers = {{false, 160}, {true, 3125}};
        Collect out;
        SessionCsvExport::writeRows(snap, select({"event", "question", "answer", "bvp"}), out);
        QCOMPARE(out.signalRows.size(), 2050);
        QCOMPARE(out.signalRows[0], QStringLiteral("timestamp,session_time,bvp,event,question,answer"));
        QCOMPARE(out.signalRows[2049].split(QLatin1Char(',')).value(3), lastCell);
        QVERIFY2(out.combined[2049].contains(lastCell), qPrintable(out.combined[2049]));
        // Only the marks inside the recording appear in their own columns; the late ones must not
        // be written there too, as that would date them to the last row.
        QCOMPARE(marked(out.signalRows, 4), (QVector<int>{100}));
        QCOMPARE(marked(out.signalRows, 5), (QVector<int>{160}));
        // A live export while the recording goes on past the stop: the mark lies on its row.
        SessionCsvExport::Snapshot live = samples(2100);
        live.storageStopRow = 2049;
        Collect during;
        SessionCsvExport::writeRows(live, select({"event", "bvp"}), during);
        QCOMPARE(during.signalRows[2050].split(QLatin1Char(',')).value(3),
                 QStringLiteral("Storing stopped at chart row 2049"));
        QCOMPARE(marked(during.signalRows, 3), (QVector<int>{2049}));
    }

    void noPulseAndShortChannels()
    {
        SessionCsvExport::Snapshot snap = samples(10);
        // Channel 1 is gsr. It ends after sample 3 and the events after sample 5, while the
        // session goes on to sample 9: the number of rows must not shrink to the shortest list.
        snap.channels[1].resize(4);
        snap.events.resize(6);
        Collect out;
        SessionCsvExport::writeRows(snap, select({"gsr", "hr", "mean_rr_epoch", "event"}), out);
        QCOMPARE(out.hrv.size(), 1);
        QCOMPARE(out.signalRows[4].split(QLatin1Char(',')).value(2), QStringLiteral("103.000000"));
        QCOMPARE(out.signalRows[5].split(QLatin1Char(',')).value(2), QStringLiteral("0"));
        // Sample 6 is the first without a stored event. The cell is "0" and not a blank, which
        // would say that no key was held.
        QCOMPARE(out.signalRows[7].split(QLatin1Char(',')).value(3), QStringLiteral("0"));
        for (int r = 1; r < out.combined.size(); ++r) {
            const QStringList cells = out.combined[r].split(QLatin1Char(','));
            // With no pulse record the HRV file has only its header, and the HRV columns of the
            // combined file keep the starting "0" to the end.
            QCOMPARE(cells.mid(3, 2), (QStringList{"0", "0"}));
        }
        // An empty session: headers only.
        Collect empty;
        SessionCsvExport::writeRows(samples(0), select({"bvp"}), empty);
        QCOMPARE(empty.signalRows.size(), 1);
        QCOMPARE(empty.combined.size(), 1);
        QCOMPARE(empty.hrv.size(), 1);
    }

    void pathsAndFolder()
    {
        const SessionCsvExport::Paths p = SessionCsvExport::filePaths(QStringLiteral("/x/out"), QStringLiteral("Dana-05_03_2021-14_02_05"));
        QCOMPARE(p.hrv, QStringLiteral("/x/out/Dana-05_03_2021-14_02_05 hrv.csv"));
        QCOMPARE(p.signalsFile, QStringLiteral("/x/out/Dana-05_03_2021-14_02_05 signals.csv"));
        QCOMPARE(p.combined, QStringLiteral("/x/out/Dana-05_03_2021-14_02_05 all.csv"));
        // An empty label is accepted and leaves the space before the kind. The slash at the end of
        // the folder isn't doubled.
        QCOMPARE(SessionCsvExport::filePaths(QStringLiteral("/x/"), QString()).combined, QStringLiteral("/x/ all.csv"));
        QCOMPARE(SessionCsvExport::defaultFolder(QStringLiteral("/data")), QStringLiteral("/data/export/"));

        const QString folder = m_dir.filePath(QStringLiteral("data/export/"));
        // Only the parent is made here, so the last level, and with it the mode 0700, must come
        // from ensureFolder.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("data"))));
        QVERIFY(SessionCsvExport::ensureFolder(folder));
        QCOMPARE(modeOfSessionCsvExport(folder), 0700);
        QVERIFY(SessionCsvExport::ensureFolder(folder)); // exists: fine
        QFile plain(m_dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // A plain file of that name isn't a folder, so the call has to fail although the path
        // exists.
        QVERIFY(!SessionCsvExport::ensureFolder(plain.fileName()));
    }

    // The files as a user reads them: Python's csv module finds every column and the Hebrew
    // question with its comma intact; files are 0600 and never replace older ones of the name.
    void filesReadByPython()
    {
        const QString folder = m_dir.filePath(QStringLiteral("python"));
        QVERIFY(QDir().mkpath(folder));
        const QString label = QString::fromUtf8("דנה-05_03_2021-14_02_05");
        const SessionCsvExport::Paths taken = SessionCsvExport::filePaths(folder, label);
        // An older combined file of the name is kept as it is; the export takes the next free name.
        QFile old(taken.combined);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.close();
        // 0644 differs from the 0600 the export gives its files, so the mode, like the size, would
        // show if the old file had been replaced or altered.
        QVERIFY(::chmod(QFile::encodeName(taken.combined).constData(), 0644) == 0);
        QString refused;
        QVERIFY(!SessionCsvExport::writeFiles(samples(3), select({"bvp"}), taken, &refused));
        // The files are made in the order hrv, signals, all, so the refusal comes at the third and
        // the first two have to be removed again.
        QVERIFY(refused.endsWith(QStringLiteral(" all.csv")));
        QCOMPARE(modeOfSessionCsvExport(taken.combined), 0644);
        QCOMPARE(QFileInfo(taken.combined).size(), qint64(100000));
        // The two files made before the refusal are taken back.
        QVERIFY(!QFile::exists(taken.hrv));
        QVERIFY(!QFile::exists(taken.signalsFile));
        const SessionCsvExport::Paths paths = SessionCsvExport::newPaths(folder, label);
        QCOMPARE(paths.combined, folder + QLatin1Char('/') + label + QStringLiteral(" (2) all.csv"));

        SessionCsvExport::Snapshot snap = samples(180);
        // Has commas and quotes as well as Hebrew letters, so both the quoting and the encoding
        // must be right for the text to come back unchanged.
        const QString hebrew = QString::fromUtf8("האם, לפני 2020, לקחת את ה\"כסף\"? (כן)");
        snap.questionTexts = QStringList{QStringLiteral("Plain (No)"), hebrew};
        snap.asked = {{30, 0}, {90, 1}};
        snap.answers = {{true, 95}};
        snap.pulses = {pulseAt(92, 66)};
        snap.yesText = QString::fromUtf8("כן");
        Selection sel = select({"bvp", "hr", "event", "question", "answer"});
        QString error;
        QVERIFY2(SessionCsvExport::writeFiles(snap, sel, paths, &error), qPrintable(error));
        for (const QString& path : paths.all()) {
            QCOMPARE(modeOfSessionCsvExport(path), 0600);
            // The files start directly with the header. A byte order mark would become part of the
            // first column name for a reader that expects plain UTF-8.
            QVERIFY(!readFile(path).startsWith("\xEF\xBB\xBF"));
        }

        // newline='' leaves the line ends to the csv module, as it needs for line breaks inside
        // quotes. Bytes that aren't UTF-8 raise an error, which shows as a nonzero exit code.
        const QString script = QStringLiteral(
            "import csv, json, sys\n"
            "out = {}\n"
            "for name in sys.argv[1:]:\n"
            "    with open(name, newline='', encoding='utf-8') as f:\n"
            "        out[name] = list(csv.reader(f))\n"
            "print(json.dumps(out))\n");
        QProcess python;
        python.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + paths.all());
        QVERIFY(python.waitForFinished(-1));
        QCOMPARE(python.exitCode(), 0);
        const QJsonObject files = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        const QJsonArray all = files.value(paths.combined).toArray();
        QCOMPARE(all.size(), 181);
        QCOMPARE(all[0].toArray().toVariantList(),
                 (QVariantList{"timestamp", "session_time", "bvp", "hr", "event", "question", "answer"}));
        for (const QJsonValue& row : all)
            QCOMPARE(row.toArray().size(), 7);
        QCOMPARE(all[91].toArray()[5].toString(), hebrew);
        QCOMPARE(all[96].toArray()[6].toString(), QString::fromUtf8("כן"));
        QCOMPARE(all[93].toArray()[3].toString(), QStringLiteral("66"));
        const QJsonArray hrv = files.value(paths.hrv).toArray();
        QCOMPARE(hrv.size(), 2);
        // The pulse record at 92 comes after the question at 90, so the HRV row carries that
        // question and not the earlier one from 30. The answer at 95 is still to come.
        QCOMPARE(hrv[1].toArray()[4].toString(), hebrew);
        QCOMPARE(files.value(paths.signalsFile).toArray()[91].toArray()[4].toString(), hebrew);
    }

    void unwritableFileIsReported()
    {
        const QString folder = m_dir.filePath(QStringLiteral("missing/folder"));
        const SessionCsvExport::Paths paths = SessionCsvExport::filePaths(folder, QStringLiteral("x"));
        QString error;
        QVERIFY(!SessionCsvExport::writeFiles(samples(3), select({"bvp"}), paths, &error));
        // The folder doesn't exist, so the very first file fails, and the error names that one.
        QVERIFY(error.endsWith(QStringLiteral("x hrv.csv")));

        // A link in place of a file is never written through.
        const QString linked = m_dir.filePath(QStringLiteral("linked"));
        QVERIFY(QDir().mkpath(linked));
        const SessionCsvExport::Paths lp = SessionCsvExport::filePaths(linked, QStringLiteral("y"));
        const QString target = m_dir.filePath(QStringLiteral("target"));
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("keep");
        t.close();
        // The link takes the place of the signals file, the second of the set. The export has to
        // refuse the name without opening it, or the bytes in the target would be overwritten.
        QVERIFY(QFile::link(target, lp.signalsFile));
        QVERIFY(!SessionCsvExport::writeFiles(samples(3), select({"bvp"}), lp, &error));
        QCOMPARE(readFile(target), QByteArray("keep"));

        // A second writer of the same files (an export still running) gets none of them.
        const QString busy = m_dir.filePath(QStringLiteral("busy"));
        QVERIFY(QDir().mkpath(busy));
        const SessionCsvExport::Paths bp = SessionCsvExport::filePaths(busy, QStringLiteral("z"));
        bool innerOk = true;
        SessionCsvExport::Snapshot slow = samples(3);
        // A complete export first, so that the three names exist and the combined file can be
        // opened and locked below.
        QVERIFY(SessionCsvExport::writeFiles(slow, select({"bvp"}), bp, &error, {}));
        // Hold the combined file as a running export does and write again.
        const int fd = ::open(QFile::encodeName(bp.combined).constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        QVERIFY(::flock(fd, LOCK_EX) == 0);
        error.clear();
        innerOk = SessionCsvExport::writeFiles(slow, select({"bvp"}), bp, &error);
        ::close(fd);
        QVERIFY(!innerOk);
        // The hrv file comes first in the set and still stands from the export above, so it is the
        // one named, although the lock is on the combined file.
        QVERIFY(error.endsWith(QStringLiteral("z hrv.csv")));
    }

    // A file of the set that cannot be written, synced or given its name: every file of the
    // export is taken back (published ones too), and the failure names that file and the reason.
    void failureTakesBackEveryFile_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("code");
        // Each row picks a step, the file it fails for and the errno it fails with. A failure at a
        // late step matters most: when "all" can't take its name, the other two already have
        // theirs and must lose them again.
        QTest::newRow("disk full writing signals") << int(NewFile::Operation::Write) << QByteArray("signals") << ENOSPC;
        QTest::newRow("disk full writing all") << int(NewFile::Operation::Write) << QByteArray("all") << ENOSPC;
        QTest::newRow("hrv cannot be created") << int(NewFile::Operation::Create) << QByteArray("hrv") << EACCES;
        QTest::newRow("signals cannot be synced") << int(NewFile::Operation::SyncFile) << QByteArray("signals") << EIO;
        QTest::newRow("hrv cannot take its name") << int(NewFile::Operation::Rename) << QByteArray("hrv") << EIO;
        QTest::newRow("all cannot take its name") << int(NewFile::Operation::Rename) << QByteArray("all") << EEXIST;
    }

    void failureTakesBackEveryFile()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, kind);
        QFETCH(int, code);
        const QString folder = m_dir.filePath(QStringLiteral("fault/%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const SessionCsvExport::Paths paths = SessionCsvExport::filePaths(folder, QStringLiteral("Dana"));
        // The hook is asked at each step; 0 lets the step go on and another value makes it fail
        // with that errno. The lambda holds references to locals of this function, so it must not
        // stay installed after the return.
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray& name) {
            return int(op) == operation && namesKind(name, kind) ? code : 0;
        });
        QString error, reason;
        const bool written = SessionCsvExport::writeFiles(samples(500), select({"bvp", "hr", "event"}), paths, &error,
                                                          {}, &reason);
        // Has to come before the first check: a failing QVERIFY returns at once, and the hook
        // would stay in place for later tests with references to variables that are gone.
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(!written);
        const QString expected = kind == "hrv" ? paths.hrv : kind == "signals" ? paths.signalsFile : paths.combined;
        QCOMPARE(error, expected);
        QCOMPARE(reason, QString::fromLocal8Bit(std::strerror(code)));
        // The listing includes hidden entries, so neither a final nor a pending name may be left.
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // A real write limit (the disk filling up under the largest file): nothing stays, the file
    // that failed is the one named.
    void fullDiskLeavesNothing()
    {
        const QString folder = m_dir.filePath(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(folder));
        const SessionCsvExport::Paths paths = SessionCsvExport::filePaths(folder, QStringLiteral("Dana"));
        QString error, reason;
        bool written = true;
        {
            // There are no pulse records, so the hrv file is only a header and stays far below 64
            // KiB. The 4000 rows of the signals file go past it, which makes that the first file
            // to fail. The limit object ends with the block, before the checks run.
            WriteSizeLimit limit(64 * 1024);
            written = SessionCsvExport::writeFiles(samples(4000), select({"bvp", "gsr", "resp", "event"}), paths,
                                                   &error, {}, &reason);
        }
        QVERIFY(!written);
        QCOMPARE(error, paths.signalsFile);
        // A write beyond a process's file size limit fails with EFBIG, where a disk that is really
        // full gives ENOSPC.
        QCOMPARE(reason, QString::fromLocal8Bit(std::strerror(EFBIG)));
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // Killed (a power cut) at points of the export: no file that is not complete ever stands
    // under a final name; only pending names are left, which the next export never takes.
    void killedExportLeavesNoTornFile_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("occurrence");
        // -1: killed from the progress report at half the rows.
        QTest::newRow("half the rows") << -1 << 50;
        QTest::newRow("first write") << int(NewFile::Operation::Write) << 1;
        QTest::newRow("mid-export") << int(NewFile::Operation::Write) << 4;
        QTest::newRow("second file synced") << int(NewFile::Operation::SyncFile) << 2;
        QTest::newRow("before the first name") << int(NewFile::Operation::Rename) << 1;
        QTest::newRow("between two names") << int(NewFile::Operation::Rename) << 2;
        // Published under its final name, its pending name not yet removed: two names of one file.
        QTest::newRow("first name made, pending name left") << int(NewFile::Operation::SyncFolder) << 1;
        QTest::newRow("last name made, pending name left") << int(NewFile::Operation::SyncFolder) << 3;
    }

    void killedExportLeavesNoTornFile()
    {
        QFETCH(int, operation);
        QFETCH(int, occurrence);
        const SessionCsvExport::Snapshot snap = samples(40000);
        const Selection sel = select({"bvp", "gsr", "resp", "hr", "event"});
        // The whole export is written once and shared by all data rows as the standard for
        // comparison. It is made without a kill from the same snapshot and selection, so a
        // finished file must match it byte for byte.
        const QString reference = m_dir.filePath(QStringLiteral("killed-reference"));
        QVERIFY(QDir().mkpath(reference));
        const SessionCsvExport::Paths whole = SessionCsvExport::filePaths(reference, QStringLiteral("Dana"));
        if (!QFile::exists(whole.combined)) {
            QString error;
            QVERIFY2(SessionCsvExport::writeFiles(snap, sel, whole, &error), qPrintable(error));
        }
        // Protects the premise of the test: with much smaller files the fourth write that
        // "mid-export" waits for might never come, and the export would run to its end.
        QVERIFY(QFileInfo(whole.combined).size() > 2 * (1 << 20));

        const QString folder = m_dir.filePath(QStringLiteral("killed/%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const SessionCsvExport::Paths paths = SessionCsvExport::filePaths(folder, QStringLiteral("Dana"));
        // The body ends in SIGKILL and so runs in a process of its own. The step hook and the
        // clock set inside it don't reach this process and need no reset here.
        QVERIFY2(diedKilled([&] {
                     killAtNewFileStep(operation, occurrence);
                     // Progress is limited by time. With a clock that moves at each reading the
                     // reports come at a steady number of rows, so the one at half the rows
                     // arrives however fast the machine is.
                     MonotonicClock::setSourceForTesting(&steppingClock);
                     SessionCsvExport::writeFiles(snap, sel, paths, nullptr, [&](int percent) {
                         if (operation == -1 && percent >= occurrence)
                             ::raise(SIGKILL);
                     });
                 }),
                 "the export was not cut off");

        const QStringList finals = paths.all();
        const QStringList references = whole.all();
        int published = 0;
        for (int i = 0; i < 3; ++i) {
            // A missing final name is allowed, a partial file under one is not: whatever exists
            // must be equal to the reference.
            if (!QFile::exists(finals[i]))
                continue;
            ++published;
            QCOMPARE(readFile(finals[i]), readFile(references[i]));
        }
        // A kill at the nth rename comes before that name is made, so n - 1 files stand. A kill at
        // the nth folder sync comes after it, so n stand. Kills at earlier steps leave none, since
        // no file takes its name until all are written and synced.
        QCOMPARE(published, operation == int(NewFile::Operation::Rename)       ? occurrence - 1
                            : operation == int(NewFile::Operation::SyncFolder) ? occurrence
                                                                               : 0);
        for (const QString& name : entriesOf(folder)) {
            if (!finals.contains(folder + QLatin1Char('/') + name))
                QVERIFY2(name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".part")), qPrintable(name));
        }
        // The next export of the session takes the next free names and completes.
        const SessionCsvExport::Paths next = SessionCsvExport::newPaths(folder, QStringLiteral("Dana"));
        QString error;
        QVERIFY2(SessionCsvExport::writeFiles(snap, sel, next, &error), qPrintable(error));
        QCOMPARE(readFile(next.signalsFile), readFile(whole.signalsFile));
        // ... and takes away what the killed one left: no examinee data stays under a hidden name,
        // and what was published stays whole.
        for (const QString& name : entriesOf(folder))
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
        // If nothing had been published, the new export may have taken these same names itself.
        // The bytes must match the reference in either case.
        for (int i = 0; i < 3; ++i) {
            if (QFile::exists(finals[i]))
                QCOMPARE(readFile(finals[i]), readFile(references[i]));
        }
    }

    // At start-up the default folder is settled the same way; a pending file a live export holds
    // is left alone, a removal name that is a second name of a finished file goes without it.
    void leftoversSettledWithoutTouchingLiveOrFinishedFiles()
    {
        const QString folder = m_dir.filePath(QStringLiteral("settle"));
        QVERIFY(QDir().mkpath(folder));
        // Returns false on a short write as well as on a failed open, so a test file that isn't
        // complete stops the test at its QVERIFY.
        const auto make = [&](const QString& name, const QByteArray& bytes) {
            QFile file(folder + QLatin1Char('/') + name);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        // Pending names carry 32 hexadecimal digits. The different letters keep the names made
        // here apart.
        const QString hex(32, QLatin1Char('a'));
        QVERIFY(make(QStringLiteral(".hrv-") + hex + QStringLiteral(".part"), "Dana,1,2\r\n"));
        QVERIFY(make(QStringLiteral(".signals-") + hex + QStringLiteral(".part"), "Dana,3\r\n"));
        QVERIFY(make(QStringLiteral(".all-") + hex + QStringLiteral(".part"), "Dana,4\r\n"));
        QVERIFY(make(QStringLiteral(".removing-") + QString(32, QLatin1Char('b')), "discarded"));
        QVERIFY(make(QStringLiteral("Dana hrv.csv"), "finished"));
        // A hard link, not a copy: both names stand for one file, and removing the hidden one must
        // leave the finished file and its bytes as they are.
        QCOMPARE(::link(QFile::encodeName(folder + QStringLiteral("/Dana hrv.csv")).constData(),
                        QFile::encodeName(folder + QStringLiteral("/.removing-") + QString(32, QLatin1Char('c'))).constData()),
                 0);
        // Names the program does not make here stay.
        QVERIFY(make(QStringLiteral(".hrv-") + hex + QStringLiteral(".partial"), "other"));
        QVERIFY(make(QStringLiteral(".hidden notes"), "other"));
        QVERIFY(make(QStringLiteral("hrv"), "other"));
        // A pending file of an export still running in another process: locked, kept.
        NewFile::Status status;
        // The object stays open across the fork below and until discard(), and this is what marks
        // the file as belonging to a running export.
        NewFile live = NewFile::create(folder + QStringLiteral("/.all-") + QString(32, QLatin1Char('d')) + QStringLiteral(".part"),
                                       0600, status);
        QCOMPARE(int(status), int(NewFile::Status::Ok));
        QVERIFY(live.write(QByteArray("live")) == NewFile::Status::Ok);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
            ::_exit(SessionCsvExport::settleLeftovers(folder) == 5 ? 0 : 1);
        int code = -1;
        QCOMPARE(::waitpid(child, &code, 0), child);
        QVERIFY(WIFEXITED(code));
        QCOMPARE(WEXITSTATUS(code), 0);
        QStringList expected{QStringLiteral(".all-") + QString(32, QLatin1Char('d')) + QStringLiteral(".part"),
                             QStringLiteral(".hidden notes"), QStringLiteral(".hrv-") + hex + QStringLiteral(".partial"),
                             QStringLiteral("Dana hrv.csv"), QStringLiteral("hrv")};
        expected.sort();
        QStringList left = entriesOf(folder);
        left.sort();
        QCOMPARE(left, expected);
        QCOMPARE(readFile(folder + QStringLiteral("/Dana hrv.csv")), QByteArray("finished"));
        live.discard();
        // Once the live file is discarded nothing is left to settle, so the count is 0. The names
        // that aren't the program's own are still not counted.
        QCOMPARE(SessionCsvExport::settleLeftovers(folder), 0);
    }

    // Labels from stored or typed names: every file lies in the chosen folder; a path that
    // does not is refused before anything is created.
    void namesStayInTheFolder_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("fileName");
        // Each slash becomes "_", and so does a dot at the very start, which would hide the file.
        // The dots further on can stay, since without slashes they don't lead anywhere.
        QTest::newRow("traversal") << "../../planted/Dana-05_03_2021-14_02_05" << "_._.._planted_Dana-05_03_2021-14_02_05 all.csv";
        QTest::newRow("slash") << "Smith/Jones" << "Smith_Jones all.csv";
        QTest::newRow("dot dot") << ".." << "_. all.csv";
        // Each control character is replaced by one "_" of its own: CR and LF give two, and 0x7f
        // at the end gives one.
        QTest::newRow("controls") << "a\r\nb\x7f" << "a__b_ all.csv";
        // The label is cut to 240 characters. With " signals.csv" that makes 252 bytes for plain
        // letters, within the 255 that common Linux file systems allow for a name.
        QTest::newRow("300 characters") << QString(300, QLatin1Char('n')) << QString(240, QLatin1Char('n')) + " all.csv";
    }

    void namesStayInTheFolder()
    {
        QFETCH(QString, label);
        QFETCH(QString, fileName);
        const QString folder = m_dir.filePath(QStringLiteral("names/%1/out").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const SessionCsvExport::Paths paths = SessionCsvExport::filePaths(folder, label);
        QCOMPARE(QFileInfo(paths.combined).fileName(), fileName);
        QString error;
        QVERIFY2(SessionCsvExport::writeFiles(samples(3), select({"bvp"}), paths, &error), qPrintable(error));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
        // The parent holds only the folder "out". A file here would mean that a label had climbed
        // out.
        QCOMPARE(QDir(folder + QStringLiteral("/..")).entryList(QDir::Files), QStringList());

        // The paths are made for a subfolder, then the folder field is set to its parent. The
        // files don't lie directly in the folder they claim, so the set is refused.
        SessionCsvExport::Paths outside = SessionCsvExport::filePaths(folder + QStringLiteral("/x"), QStringLiteral("y"));
        outside.folder = folder;
        QVERIFY(!SessionCsvExport::writeFiles(samples(3), select({"bvp"}), outside, &error));
        SessionCsvExport::Paths handMade;
        // This path begins with the folder's own text and still leads out of it, so comparing the
        // start of the strings wouldn't be enough. The other two paths are fine, yet they must not
        // be created either.
        handMade.hrv = folder + QStringLiteral("/../h.csv");
        handMade.signalsFile = folder + QStringLiteral("/s.csv");
        handMade.combined = folder + QStringLiteral("/c.csv");
        handMade.folder = folder;
        QVERIFY(!SessionCsvExport::writeFiles(samples(3), select({"bvp"}), handMade, &error));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/../h.csv")));
    }

    // Progress is reported only when more than 500 ms passed since the last report.
    void progressIsThrottled()
    {
        g_fakeNow = 0;
        MonotonicClock::setSourceForTesting(&steppingClock);
        Collect out;
        QVector<int> seen;
        SessionCsvExport::writeRows(samples(100), select({"bvp"}), out, [&](int percent) { seen << percent; });
        MonotonicClock::setSourceForTesting(nullptr);
        // These figures count on one clock reading before the rows and one for each row. The start
        // reads 100 ms, sample 5 reads 700 ms, and 600 is the first difference above 500. After
        // that each sixth sample reports: 5, 11, 17 and so on to 95, which is 16 reports.
        QCOMPARE(seen.size(), 16);
        QCOMPARE(seen.mid(0, 3), (QVector<int>{5, 11, 17}));
        QCOMPARE(out.signalRows.size(), 101);
    }

    // Numbers and dates do not follow the user's locale.
    void frenchLocale()
    {
        // setlocale returns null if the locale isn't installed. The test then fails rather than
        // passing without having tried a decimal comma.
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "fr_FR.UTF-8 must be generated (scripts/deps does it)");
        char probe[16];
        // Taken while the French locale is active and compared only after it is reset, as proof
        // that the C library really wrote a comma.
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        // Qt keeps its default locale apart from the C library's, so both have to be switched to
        // cover number and date formatting by either.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        SessionCsvExport::Snapshot snap = samples(2);
        snap.channels[0][1] = 2.5f;
        snap.sessionStartTime = 1620043325u;
        Collect out;
        SessionCsvExport::writeRows(snap, select({"bvp"}), out);
        // Both locales are put back before the checks, because a failing QCOMPARE returns at once
        // and the tests after it would run in French.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        QCOMPARE(QByteArray(probe), QByteArray("0,5")); // the French locale really took effect
        // Sample 1 is 16 ms after the start at 14:02:05 Paris time. A decimal comma in 2.500000
        // would also split the cell in two, as the comma separates the columns.
        QCOMPARE(out.signalRows[2], QStringLiteral("03/05/2021 14:02:05:16,00:00:00,2.500000"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_SessionCsvExport)
#include "tst_SessionCsvExport.moc"
