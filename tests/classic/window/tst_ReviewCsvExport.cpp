/*
 * Runs the complete CSV export against a scripted recording and a scripted user, then judges it by
 * what lands on disk: names, modes, bytes, messages and the presence of manifest.json. Most tests
 * follow one path: fill() loads a Source, an AskReviewCsvExport names the target folder,
 * CompleteCsvExport::run() does the work, and the folder is listed and read back. Failures come
 * from hooks that make one file step fail, kill the process at a step, or swap the loaded
 * recording in the middle of a run. The hooks outlive a single test, so cleanup() resets them. The
 * manifest marks a finished export, which is why the failure tests check that it is absent.
 */
#include "classic/window/ReviewCsvExport.h"

#include "classic/AskUser.h"
#include "platform/NewFile.h"
#include "tests/KilledChild.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <clocale>
#include <functional>
#include <future>
#include <limits>

#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using ReviewCsvExport::csvField;

namespace {

// Plays the user. Every text shown is kept, so a test can also prove that nothing was said. A
// default-constructed one has an empty folder and therefore behaves like a cancelled chooser.
class AskReviewCsvExport : public AskUser
{
public:
    void warn(const QString &text) override { warnings << text; }
    void inform(const QString &text) override { messages << text; }
    bool confirm(const QString &) override { return true; }
    bool chooseFolder(const QString &current, QString &chosen) override
    {
        // Recorded before anything else, so an empty 'starts' proves that the chooser was not
        // opened at all.
        starts << current;
        // The hook runs while the export is waiting for its answer, which lets a test start a
        // second export from inside the first.
        if (onChoose)
            onChoose();
        // On cancel 'chosen' keeps whatever the caller put in it; only the return value tells the
        // two cases apart.
        if (folder.isEmpty())
            return false;
        chosen = folder;
        return true;
    }
    QStringList warnings;
    QStringList messages;
    QStringList starts;
    QString folder;
    std::function<void()> onChoose;
};

// A loaded legacy recording as the window would lend it.
class Source : public CompleteCsvSource
{
public:
    LoadedReview loadedReview() const override
    {
        // Runs before 'loaded' is copied out, so a hook that changes the recording is already
        // visible in the value this same call returns.
        if (onLoaded)
            onLoaded();
        return loaded;
    }
    QStringList channelNames() const override { return names; }
    // The pointers refer to the vectors inside 'channels' and hold only as long as that list is
    // not changed.
    QVector<const QVector<float> *> channelSamples() const override
    {
        QVector<const QVector<float> *> out;
        for (const QVector<float> &c : channels)
            out << &c;
        return out;
    }
    const std::vector<std::uint8_t> &sampleKeys() const override { return keys; }
    std::mutex &hrvLock() override { return lock; }
    const std::vector<PulseRecord> &pulseRecords() const override { return pulses; }
    QVector<QuestionMark> questionMarks() const override { return questions; }
    QVector<QuestionMark> answerMarks() const override { return answers; }
    // Notes the path and writes nothing, so computer-camera.csv does not appear on disk in these
    // tests. The result is set by the test, which makes this the way to fail the camera step after
    // the evidence file has been copied.
    bool writeCameraSamplesCsv(const QString &path) override
    {
        cameraCsv << path;
        return cameraCsvOk;
    }
    bool writeSessionSummary(const QString &folder) override
    {
        summaries << folder;
        return true;
    }

    LoadedReview loaded;
    QStringList names;
    QVector<QVector<float>> channels;
    std::vector<std::uint8_t> keys;
    // A mutex cannot be copied, so neither can a Source; fill() changes one in place for this
    // reason.
    std::mutex lock;
    std::vector<PulseRecord> pulses;
    QVector<QuestionMark> questions;
    QVector<QuestionMark> answers;
    QStringList cameraCsv;
    QStringList summaries;
    bool cameraCsvOk = true;
    std::function<void()> onLoaded;
};

// The flag matters for answers, where it becomes yes or no in events.csv. Questions leave that
// cell empty.
QuestionMark markReviewCsvExport(int sample, const QString &label, bool flag = false)
{
    QuestionMark m;
    m.sample = sample;
    m.label = label;
    m.flag = flag;
    return m;
}

// Builds a recording of 62 samples, rows 0 to 61, whose parts deliberately differ in length. A
// channel or key list that ends early must give empty cells, not shortened rows or repeated
// values. 'sessionsFolder' is where the export looks for the camera sidecar of session 42.
void fill(Source &source, const QString &sessionsFolder)
{
    source.loaded.reviewLoaded = true;
    source.loaded.sessionId = 42;
    source.loaded.sampleCount = 62;
    source.loaded.sessionFolder = sessionsFolder;
    // A fresh generation object stands for one particular load. Replacing it later is how tests
    // say that another recording has been loaded, even when every other field is the same.
    source.loaded.reviewGeneration = std::make_shared<const ReviewGeneration>();
    // The second name needs both treatments at once: an apostrophe because it starts with an
    // equals sign, and doubled quotes around raw.
    source.names = QStringList{QStringLiteral("BVP"), QStringLiteral("=GSR \"raw\""), QStringLiteral("TEMP")};
    // The second channel has values for rows 0 to 29 only, so its cells are empty from row 30 on.
    source.channels = {QVector<float>(62, 1.5f), QVector<float>(30, 0.375f), QVector<float>(62, 2.0f)};
    // Neither NaN nor infinity may reach the CSV as text; rows 3 and 4 are expected to end in an
    // empty TEMP cell.
    source.channels[2][3] = std::numeric_limits<float>::quiet_NaN();
    source.channels[2][4] = std::numeric_limits<float>::infinity();
    // One key fewer than there are samples, so row 61 has an empty key cell while row 60 still
    // shows 0.
    source.keys = std::vector<std::uint8_t>(61, 0);
    source.keys[1] = 9;
    PulseRecord pulse;
    // Sample 61 at 60 samples a second is 61 * 1000 / 60 = 1016.67 ms, written as 1016 because the
    // fraction is dropped.
    pulse.time = 61;
    pulse.iterval = 800;
    pulse.hr = 72;
    pulse.stats.meanRrEpoch = 812.5f;
    source.pulses = {pulse};
    // Sample 61 stands before 60 on purpose: events.csv must keep the order of the list and not
    // sort by time.
    source.questions = {markReviewCsvExport(61, QStringLiteral("R1, \"a\"")), markReviewCsvExport(60, QStringLiteral("@C2"))};
    source.answers = {markReviewCsvExport(1, QStringLiteral("R1"), true), markReviewCsvExport(60, QStringLiteral("C2"), false)};
}

// Hidden names are included, so a pending file, whose name starts with a dot, makes an exact
// comparison fail. Sorting by name gives the comparisons a fixed order.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives the permission bits without the file type, or -1 when the path is missing, which equals no
// real mode. lstat() looks at a link itself and not at its target.
int modeOfReviewCsvExport(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A file that can't be opened and an empty file both give an empty array, so use this only against
// content that is not empty, or check that the file exists as well.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the files with Python's csv module, so the quoting is judged by a parser that shares no
// code with the export. If the script fails or can't start, the error text is returned in place of
// the output, and the caller's comparison then prints it. There is no time limit on the wait.
QString python(const QString &script, const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Every entry under 'folder', at any depth, relative to it.
QStringList treeOfReviewCsvExport(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Compared as a whole with the warning shown, so a change of wording in the export has to be
// repeated here.
const char *const changedText = "Export stopped because the loaded recording changed. Any incomplete export folder "
                                "has no completion manifest; original recording files were not modified.";

}

// Qt Test runs each private slot as a test, and a slot ending in _data supplies rows to the slot
// of the same name, one run for each row. Every test that exports has its own temporary folder,
// Source and user, so none depends on what another left on disk.
class tst_ReviewCsvExport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when a failed check has
    // returned early. A hook left in place would otherwise change the exports of later tests.
    void cleanup()
    {
        ReviewCsvExport::setFolderNameSourceForTesting(nullptr);
        NewFile::setFaultForTesting(nullptr);
    }

    // A cell whose first character after any blanks is =, +, - or @ gets an apostrophe in front,
    // since spreadsheets may take it for a formula. The apostrophe goes before the blanks, so the
    // text itself stays whole. Cells are quoted even when empty.
    void quoting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("cell");
        QTest::newRow("equals") << "=1+2" << "\"'=1+2\"";
        QTest::newRow("blanks then minus") << "  -12" << "\"'  -12\"";
        QTest::newRow("plus") << "+x" << "\"'+x\"";
        QTest::newRow("at") << "@x" << "\"'@x\"";
        QTest::newRow("quotes") << "a \"b\"" << "\"a \"\"b\"\"\"";
        QTest::newRow("empty") << "" << "\"\"";
        QTest::newRow("blanks only") << "   " << "\"   \"";
        QTest::newRow("plain") << "BVP" << "\"BVP\"";
    }

    void quoting()
    {
        QFETCH(QString, value);
        QFETCH(QString, cell);
        QCOMPARE(csvField(value), cell);
    }

    // A legacy recording (no host replay, no clock requirement) has nothing to add.
    void operatorEventsOfLegacyRecording()
    {
        LoadedReview loaded;
        loaded.reviewLoaded = true;
        loaded.sessionId = 5;
        loaded.sampleCount = 10;
        loaded.reviewGeneration = std::make_shared<const ReviewGeneration>();
        const EvidenceReviewSnapshot snapshot = EvidenceReviewRules::captureEvidenceSnapshot(loaded);
        // Both outputs start with content, which shows that success with nothing to add clears
        // them and does not merely leave them alone.
        QByteArray csv("junk");
        QJsonObject member{{QStringLiteral("x"), 1}};
        QVERIFY(ReviewCsvExport::buildOperatorEventsCsv(loaded, snapshot, csv, member));
        QVERIFY(csv.isEmpty());
        QVERIFY(member.isEmpty());

        // A receipt that asks for a source clock without a host replay must not export.
        LoadedReview prepared = loaded;
        prepared.evidence.insert(QStringLiteral("receipt"),
                                 QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-prepared-session-5")}});
        QVERIFY(!ReviewCsvExport::buildOperatorEventsCsv(prepared, EvidenceReviewRules::captureEvidenceSnapshot(prepared),
                                                         csv, member));
        // A snapshot of another load is stale.
        LoadedReview reloaded = loaded;
        // Every field but the generation equals the one captured, so the refusal can only come
        // from the generation.
        reloaded.reviewGeneration = std::make_shared<const ReviewGeneration>();
        QVERIFY(!ReviewCsvExport::buildOperatorEventsCsv(reloaded, snapshot, csv, member));
    }

    void legacyExport()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/sessions")));
        Source source;
        fill(source, dir.path() + QStringLiteral("/sessions"));
        AskReviewCsvExport ask;
        // Neither 'out' nor 'nested' exists yet, so the export has to create the chosen folder
        // itself.
        ask.folder = dir.path() + QStringLiteral("/out/nested");
        // The last argument supplies the folder the chooser opens in, which comes back through
        // ask.starts. Most other tests pass an empty function.
        CompleteCsvExport exporter(&source, &ask, [&] { return dir.path() + QStringLiteral("/start"); });
        QVERIFY(exporter.run());
        QVERIFY(!exporter.exportInProgress());
        QCOMPARE(ask.starts, QStringList{dir.path() + QStringLiteral("/start")});
        QVERIFY(ask.warnings.isEmpty());
        const QStringList made = entries(ask.folder);
        QCOMPARE(made.size(), 1);
        // The name carries the session id, a UTC-style stamp of 8 and 9 digits and 8 hex digits.
        // Leftover settling works on folders with names of this form, so the two have to change
        // together.
        QVERIFY2(QRegularExpression(QStringLiteral("^session-42-\\d{8}T\\d{9}Z-[0-9a-f]{8}$")).match(made[0]).hasMatch(),
                 qPrintable(made[0]));
        const QString folder = ask.folder + QLatin1Char('/') + made[0];
        QCOMPARE(entries(folder), (QStringList{QStringLiteral("events.csv"), QStringLiteral("hrv.csv"),
                                               QStringLiteral("manifest.json"), QStringLiteral("signals.csv")}));
        // The folders and files hold personal measurements and must be open to their owner alone:
        // 0700 for folders, the chosen one included when the export made it, and 0600 for files.
        QCOMPARE(modeOfReviewCsvExport(folder), 0700);
        QCOMPARE(modeOfReviewCsvExport(ask.folder), 0700);
        for (const QString &name : entries(folder))
            QCOMPARE(modeOfReviewCsvExport(folder + QLatin1Char('/') + name), 0600);
        QVERIFY(source.cameraCsv.isEmpty()); // no camera sidecar, no camera files
        QCOMPARE(ask.messages.size(), 1);
        QVERIFY(ask.messages[0].startsWith(QStringLiteral("Complete sensor CSV exported to:\n") + folder));
        QVERIFY(ask.messages[0].contains(QStringLiteral("Camera evidence: copied if available.")));

        const QByteArray signalBytes = readAll(folder + QStringLiteral("/signals.csv"));
        // The file starts with a UTF-8 byte order mark. The fixed column names are unquoted, while
        // channel names pass through the cell quoting.
        QVERIFY(signalBytes.startsWith("\xEF\xBB\xBF" "sample_index,recorded_time_ms,key,\"BVP\",\"'=GSR \"\"raw\"\"\",\"TEMP\"\r\n"));
        // One header and 62 rows, each ended by CR LF, the last one too.
        QCOMPARE(signalBytes.count("\r\n"), 63);
        // Row 1 is at 1000 / 60 = 16.67 ms, written as 16, and carries the only key that is not 0.
        QVERIFY(signalBytes.contains("\r\n0,0,0,1.5,0.375,2\r\n1,16,9,1.5,"));
        // Rows 3 and 4 are at 50 and 66 ms; their last cell is empty because the TEMP values are
        // NaN and infinity.
        QVERIFY(signalBytes.contains("\r\n3,50,0,1.5,0.375,\r\n4,66,0,1.5,0.375,\r\n"));
        // Both rows lie past the end of the second channel, and row 61 lies past the end of the
        // keys as well, hence its two empty cells.
        QVERIFY(signalBytes.contains("\r\n60,1000,0,1.5,,2\r\n61,1016,,1.5,,2\r\n"));

        // The script also asserts that hrv.csv has no byte order mark, unlike the other two files.
        // It prints cells by position, so adding or moving an hrv column changes the expected 53
        // or the values picked from columns 0, 1, 11, 16 and the last one.
        const QString rows = python(
            QStringLiteral("import csv,sys\n"
                           "f=sys.argv[1]\n"
                           "s=list(csv.reader(open(f+'/signals.csv',encoding='utf-8-sig',newline='')))\n"
                           "h=open(f+'/hrv.csv','rb').read()\n"
                           "assert not h.startswith(b'\\xef\\xbb\\xbf')\n"
                           "hr=list(csv.reader(open(f+'/hrv.csv',encoding='utf-8',newline='')))\n"
                           "e=list(csv.reader(open(f+'/events.csv',encoding='utf-8-sig',newline='')))\n"
                           "print(len(s), s[0][4], len(hr[0]), len(hr[1]), hr[1][0], hr[1][1], hr[1][11], hr[1][16], hr[1][-1], repr(e))"),
            {folder});
        // The label @C2 has an apostrophe as a question but the answer label C2 has none, since
        // only the former starts like a formula.
        QCOMPARE(rows, QStringLiteral("63 '=GSR \"raw\" 53 53 61 800 72 812.5 1016 "
                                      "[['event', 'sample_index', 'recorded_time_ms', 'label', 'answer'], "
                                      "['question', '61', '1016', 'R1, \"a\"', ''], ['question', '60', '1000', \"'@C2\", ''], "
                                      "['answer', '1', '16', 'R1', 'yes'], ['answer', '60', '1000', 'C2', 'no']]"));

        const QJsonObject manifest = QJsonDocument::fromJson(readAll(folder + QStringLiteral("/manifest.json"))).object();
        QCOMPARE(manifest.value(QStringLiteral("contract")).toString(), QStringLiteral("kestrilon-review-export-1.0.0"));
        QCOMPARE(manifest.value(QStringLiteral("sample_rate_hz")).toInt(), 60);
        QCOMPARE(manifest.value(QStringLiteral("sample_count")).toInt(), 62);
        QCOMPARE(manifest.value(QStringLiteral("session_id")).toInt(), 42);
        QCOMPARE(manifest.value(QStringLiteral("complete")).toBool(), true);
        QVERIFY(!manifest.contains(QStringLiteral("host_clock")));
        QVERIFY(!manifest.contains(QStringLiteral("native_operator_events")));
        // Checks the raw bytes, because parsing would hide a change of indentation or key order.
        QVERIFY(readAll(folder + QStringLiteral("/manifest.json")).startsWith("{\n    \"complete\": true,\n"));
    }

    // The fear column holds each record's 20 / p1 (0 for p1 = 0), the value the window draws as
    // the Fear trend; stress, relax and thoughs are the record's zero bytes.
    void fearColumnHoldsTheRecordsValue_data()
    {
        // The expected texts are single-precision results with up to nine significant digits,
        // enough to give the same float back when read. For example 20 / 7 is stored as
        // 2.85714293, and p1 = 0 gives 0 in place of a division by zero.
        QTest::addColumn<int>("p1");
        QTest::addColumn<QString>("fear");
        QTest::newRow("p1 40") << 40 << QStringLiteral("0.5");
        QTest::newRow("p1 0") << 0 << QStringLiteral("0");
        QTest::newRow("p1 7") << 7 << QStringLiteral("2.85714293");
        QTest::newRow("p1 1") << 1 << QStringLiteral("20");
        QTest::newRow("p1 65535") << 65535 << QStringLiteral("0.000305180438");
    }
    void fearColumnHoldsTheRecordsValue()
    {
        QFETCH(int, p1);
        QFETCH(QString, fear);
        QTemporaryDir dir;
        Source source;
        fill(source, dir.path());
        // The row under test between two others, so that a column taken from a neighbour shows.
        PulseRecord before = source.pulses.front();
        before.time = 10;
        before.p1 = 40;
        // The derived value has to be computed again after each change of p1; 20 / 40 gives the
        // 0.5 expected for this row.
        before.deriveInverseP1();
        PulseRecord row = source.pulses.front();
        row.time = 20;
        row.p1 = std::uint16_t(p1);
        row.deriveInverseP1();
        // Starts as a copy that still holds the 0.5 of 'before', so it must derive its own value
        // once p1 is 4: 20 / 4 = 5.
        PulseRecord after = before;
        after.time = 30;
        after.p1 = 4;
        after.deriveInverseP1();
        source.pulses = {before, row, after};
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        CompleteCsvExport exporter(&source, &ask, {});
        QVERIFY(exporter.run());
        const QString folder = ask.folder + QLatin1Char('/') + entries(ask.folder).value(0);
        const QString read = python(
            QStringLiteral("import csv,sys\n"
                           "r=list(csv.DictReader(open(sys.argv[1]+'/hrv.csv',encoding='utf-8',newline='')))\n"
                           "print('|'.join(x['packageNum']+':'+x['p1']+':'+x['stress']+','+x['relax']+','"
                           "+x['thoughs']+','+x['fear'] for x in r))"),
            {folder});
        QCOMPARE(read, QStringLiteral("10:40:0,0,0,0.5|20:%1:0,0,0,%2|30:4:0,0,0,5").arg(p1).arg(fear));
    }

    void cameraEvidenceIsCopied()
    {
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        QVERIFY(QDir().mkpath(sessions));
        // The sidecar's name holds the session id, and its presence in the session folder is what
        // brings in the camera steps. Without it, as in legacyExport(), no camera file is asked
        // for.
        QFile sidecar(sessions + QStringLiteral("/camera-v1-42.jsonl"));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.write("{\"a\":1}\n{\"b\":2}\n");
        sidecar.close();
        Source source;
        fill(source, sessions);
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        CompleteCsvExport exporter(&source, &ask, {});
        QVERIFY(exporter.run());
        const QString folder = ask.folder + QLatin1Char('/') + entries(ask.folder).value(0);
        // The evidence must be the same bytes as the sidecar, not parsed and written again.
        QCOMPARE(readAll(folder + QStringLiteral("/camera-evidence.jsonl")), QByteArray("{\"a\":1}\n{\"b\":2}\n"));
        QCOMPARE(source.cameraCsv, QStringList{folder + QStringLiteral("/computer-camera.csv")});
        QCOMPARE(source.summaries, QStringList{folder});

        // A camera step that fails leaves the folder without manifest and shows nothing.
        source.cameraCsvOk = false;
        AskReviewCsvExport second;
        second.folder = dir.path() + QStringLiteral("/out2");
        CompleteCsvExport again(&source, &second, {});
        QVERIFY(!again.run());
        const QString incomplete = second.folder + QLatin1Char('/') + entries(second.folder).value(0);
        QVERIFY(!QFile::exists(incomplete + QStringLiteral("/manifest.json")));
        // The evidence copy comes before the step that failed, so it has already been published
        // and stays.
        QVERIFY(QFile::exists(incomplete + QStringLiteral("/camera-evidence.jsonl")));
        QVERIFY(second.warnings.isEmpty());
        QVERIFY(second.messages.isEmpty());
        QVERIFY(!entries(incomplete).join(QLatin1Char(' ')).contains(QStringLiteral(".part")));
    }

    void failingCameraCopy()
    {
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        QVERIFY(QDir().mkpath(sessions));
        QFile sidecar(sessions + QStringLiteral("/camera-v1-42.jsonl"));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.write("{}\n");
        sidecar.close();
        Source source;
        fill(source, sessions);
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        NewFile::setFaultForTesting([](NewFile::Operation op, const QByteArray &name) {
            // The hook returns an errno value to make the step fail, or 0 to let it go on. The
            // name is matched by a part of it, because the write goes to a pending file with a
            // longer name than the final one.
            return op == NewFile::Operation::Write && name.contains("camera-evidence") ? EIO : 0;
        });
        CompleteCsvExport exporter(&source, &ask, {});
        QVERIFY(!exporter.run());
        NewFile::setFaultForTesting(nullptr);
        const QString folder = ask.folder + QLatin1Char('/') + entries(ask.folder).value(0);
        // The three CSV files were published before the camera copy began and stay. The list
        // includes hidden names, so it also proves that the pending files of the copy and the
        // manifest were removed.
        QCOMPARE(entries(folder), (QStringList{QStringLiteral("events.csv"), QStringLiteral("hrv.csv"),
                                               QStringLiteral("signals.csv")}));
        QVERIFY(ask.warnings.isEmpty());
    }

    // A FIFO under the camera sidecar's name is refused at once, never waited on.
    void cameraSidecarThatIsAFifoIsRefused()
    {
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        QVERIFY(QDir().mkpath(sessions));
        const QByteArray fifo = QFile::encodeName(sessions + QStringLiteral("/camera-v1-42.jsonl"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // A reader stuck in open() is let go after two minutes, so that the old fault fails this test
        // instead of hanging it; a loaded machine is far from needing that long.
        std::promise<void> returned;
        // Waits until run() has returned or two minutes have passed, whichever is first.
        std::thread release([fifo, done = returned.get_future()] {
            done.wait_for(std::chrono::minutes(2));
            // A non-blocking open for writing succeeds only if some reader has the FIFO open or is
            // waiting in open(), and that is what frees such a reader. With no reader it fails at
            // once and there is nothing to close.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
        Source source;
        fill(source, sessions);
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        CompleteCsvExport exporter(&source, &ask, {});
        QElapsedTimer took;
        took.start();
        const bool ran = exporter.run();
        const qint64 elapsed = took.elapsed();
        // The thread is told to finish and joined before the first check. A failed QVERIFY returns
        // from the function, and destroying a thread that is still joinable ends the whole
        // process.
        returned.set_value();
        release.join();
        QVERIFY(!ran);
        // Well below the two minutes of the helper thread, so a run that was stuck and then let go
        // still fails here.
        QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
        const QString folder = ask.folder + QLatin1Char('/') + entries(ask.folder).value(0);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/camera-evidence.jsonl")));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/manifest.json")));
    }

    void existingFolderIsNotReused()
    {
        QTemporaryDir dir;
        Source source;
        fill(source, dir.path());
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(ask.folder + QStringLiteral("/session-42-taken")));
        QFile old(ask.folder + QStringLiteral("/session-42-taken/signals.csv"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
        old.close();
        // Gives the same taken name at every request, so trying again can't find a free one and
        // the export has to give up.
        ReviewCsvExport::setFolderNameSourceForTesting([](int) { return QStringLiteral("session-42-taken"); });
        CompleteCsvExport exporter(&source, &ask, {});
        QVERIFY(!exporter.run());
        // Nothing may be added to the existing folder, and the next check shows that its file was
        // not overwritten.
        QCOMPARE(entries(ask.folder + QStringLiteral("/session-42-taken")), QStringList{QStringLiteral("signals.csv")});
        QCOMPARE(readAll(ask.folder + QStringLiteral("/session-42-taken/signals.csv")), QByteArray("earlier"));
        QVERIFY(ask.warnings.isEmpty());
    }

    // An export killed (a power cut) at each step leaves pending files in its folder; the next
    // export into the same base folder takes them away, and leaves what the killed one had
    // published as it was.
    void killedExportIsSettledByTheNext_data()
    {
        // Each row names an operation and which occurrence of it, counted over the whole export,
        // is the point of the kill. A file is written, synced, published by Rename, then its
        // folder is synced and its pending name removed. Adding a file or a step to the export
        // shifts these numbers.
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("occurrence");
        QTest::newRow("signals created, nothing written") << int(NewFile::Operation::Write) << 1;
        QTest::newRow("signals written, not published") << int(NewFile::Operation::SyncFile) << 1;
        // The first folder sync is of the new export folder.
        QTest::newRow("signals published, pending name left") << int(NewFile::Operation::SyncFolder) << 2;
        QTest::newRow("hrv written, not published") << int(NewFile::Operation::Rename) << 2;
        QTest::newRow("events published, pending name left") << int(NewFile::Operation::Remove) << 3;
        // Creates: the export folder, then each file.
        QTest::newRow("manifest pending, camera copy next") << int(NewFile::Operation::Create) << 6;
        // The fourth file sync belongs to the camera copy, after signals, hrv and events. The
        // manifest is created before that copy but synced and published after it, so it is fifth
        // in the Rename count below.
        QTest::newRow("camera copy written, not published") << int(NewFile::Operation::SyncFile) << 4;
        QTest::newRow("manifest written, not published") << int(NewFile::Operation::Rename) << 5;
    }

    void killedExportIsSettledByTheNext()
    {
        QFETCH(int, operation);
        QFETCH(int, occurrence);
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        QVERIFY(QDir().mkpath(sessions));
        QFile sidecar(sessions + QStringLiteral("/camera-v1-42.jsonl"));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.write("{\"a\":1}\n");
        sidecar.close();
        Source source;
        fill(source, sessions);
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(ask.folder));
        // Has the same form as a real export folder name, so the next export recognises it as its
        // own, and the test knows where to look.
        const QString killedName = QStringLiteral("session-42-20260101T000000000Z-0000000a");
        const QString killed = ask.folder + QLatin1Char('/') + killedName;

        // The kill point and the fixed name are set inside the child process and die with it. The
        // export made later in this process therefore runs without faults and picks its own folder
        // name.
        QVERIFY2(diedKilled([&] {
                     killAtNewFileStep(operation, occurrence);
                     ReviewCsvExport::setFolderNameSourceForTesting([&](int) { return killedName; });
                     CompleteCsvExport exporter(&source, &ask, {});
                     exporter.run();
                 }),
                 "the export was not cut off");
        // At least one pending file must be there, otherwise the row would prove nothing about
        // cleaning up.
        const QStringList left = entries(killed);
        QVERIFY2(!left.filter(QRegularExpression(QStringLiteral("^\\..*\\.part$"))).isEmpty(), qPrintable(left.join(' ')));
        QStringList published;
        QHash<QString, QByteArray> bytes;
        // Keeps the bytes of each published file from before the second export, to show later that
        // settling did not touch them.
        for (const QString &name : left) {
            if (!name.startsWith(QLatin1Char('.'))) {
                published << name;
                bytes.insert(name, readAll(killed + QLatin1Char('/') + name));
            }
        }

        CompleteCsvExport exporter(&source, &ask, {});
        QVERIFY(exporter.run());
        QCOMPARE(ask.warnings, QStringList());
        const QStringList tree = treeOfReviewCsvExport(ask.folder);
        for (const QString &path : tree)
            QVERIFY2(!QFileInfo(path).fileName().startsWith(QLatin1Char('.')), qPrintable(path));
        // Equal lists mean that the pending files are gone, no published file was lost and no
        // manifest was added to the unfinished export.
        QStringList visible = entries(killed);
        QCOMPARE(visible, published);
        const QStringList folders = entries(ask.folder);
        QCOMPARE(folders.size(), 2);
        // With exactly two folders, the new one is whichever is not the killed one.
        const QString next = ask.folder + QLatin1Char('/') + folders.value(folders.indexOf(killedName) == 0 ? 1 : 0);
        QVERIFY(QFile::exists(next + QStringLiteral("/manifest.json")));
        // What the killed export published is whole and untouched.
        for (const QString &name : published) {
            QCOMPARE(readAll(killed + QLatin1Char('/') + name), bytes.value(name));
            // Both exports read the same recording, so a published file has to match its
            // counterpart byte for byte; a file cut short would differ. No row lets the killed
            // export publish its manifest, so that is not compared.
            QCOMPARE(bytes.value(name), readAll(next + QLatin1Char('/') + name));
        }
    }

    // Only names this export makes, in folders it names, are taken; a pending file a live export
    // in another process holds stays, and so does a second name's data.
    void leftoverSettlingKeepsWhatIsNotALeftover()
    {
        QTemporaryDir dir;
        const QString base = dir.path() + QStringLiteral("/out");
        const QString exportFolder = base + QStringLiteral("/session-7-20260101T000000000Z-0000000b");
        const QString media = exportFolder + QStringLiteral("/camera-media-7");
        const QString users = base + QStringLiteral("/notes");
        const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
        for (const QString &path : {media, users, elsewhere})
            QVERIFY(QDir().mkpath(path));
        // The link has the name of an export folder but leads outside the base. Settling must not
        // follow it, which the file in 'elsewhere' shows.
        QVERIFY(QFile::link(elsewhere, base + QStringLiteral("/session-8-20260101T000000000Z-0000000c")));
        const auto make = [](const QString &path, const QByteArray &content) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        const QString hex(32, QLatin1Char('e'));
        QVERIFY(make(exportFolder + QStringLiteral("/signals.csv"), "finished"));
        QVERIFY(make(exportFolder + QStringLiteral("/.hrv.csv.part"), "Dana,72"));
        QVERIFY(make(exportFolder + QStringLiteral("/.computer-camera.csv.") + hex + QStringLiteral(".pending"), "rows"));
        // Differs from a pending name only in its ending, so it catches a match on the beginning
        // alone.
        QVERIFY(make(exportFolder + QStringLiteral("/.hrv.csv.partial"), "not ours"));
        // A second hard link to signals.csv. Taking this name away is right and leaves the data
        // reachable under signals.csv, which is read back below.
        QCOMPARE(::link(QFile::encodeName(exportFolder + QStringLiteral("/signals.csv")).constData(),
                        QFile::encodeName(exportFolder + QStringLiteral("/.removing-") + hex).constData()),
                 0);
        QVERIFY(make(media + QStringLiteral("/session-7_face.mp4"), "video"));
        QVERIFY(make(media + QStringLiteral("/.session-7_face.mp4.") + hex + QStringLiteral(".pending"), "video copy"));
        // The file name is one the export uses, but the folder name is not, so the file belongs to
        // the user and stays.
        QVERIFY(make(users + QStringLiteral("/.hrv.csv.part"), "the user's"));
        QVERIFY(make(elsewhere + QStringLiteral("/.hrv.csv.part"), "behind a link"));
        NewFile::Status status;
        // Kept open by this process until discard(), so that it counts as the pending file of a
        // running export.
        NewFile live = NewFile::create(exportFolder + QStringLiteral("/.events.csv.part"), 0600, status);
        QCOMPARE(int(status), int(NewFile::Status::Ok));
        QVERIFY(live.write(QByteArray("live")) == NewFile::Status::Ok);

        // Settling runs in a child process because the file has to be held by a process other than
        // the one that settles. The child ends with _exit(), which skips the exit handlers and
        // buffers it shares with the test program.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0)
            ::_exit(ReviewCsvExport::settleLeftovers(base) == 4 ? 0 : 1);
        int code = -1;
        QCOMPARE(::waitpid(child, &code, 0), child);
        QVERIFY(WIFEXITED(code));
        QCOMPARE(WEXITSTATUS(code), 0);
        QCOMPARE(entries(exportFolder), (QStringList{QStringLiteral(".events.csv.part"), QStringLiteral(".hrv.csv.partial"),
                                                     QStringLiteral("camera-media-7"), QStringLiteral("signals.csv")}));
        QCOMPARE(readAll(exportFolder + QStringLiteral("/signals.csv")), QByteArray("finished"));
        QCOMPARE(entries(media), QStringList{QStringLiteral("session-7_face.mp4")});
        QCOMPARE(entries(users), QStringList{QStringLiteral(".hrv.csv.part")});
        QCOMPARE(entries(elsewhere), QStringList{QStringLiteral(".hrv.csv.part")});
        QVERIFY(live.discard() == NewFile::Status::Ok);
        // With the live file discarded nothing is left to take, so a second pass finds 0 and the
        // names that must stay are still not counted.
        QCOMPARE(ReviewCsvExport::settleLeftovers(base), 0);
    }

    void signalsFailureIsReported()
    {
        QTemporaryDir dir;
        Source source;
        fill(source, dir.path());
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        NewFile::setFaultForTesting([](NewFile::Operation op, const QByteArray &name) {
            // For Rename the hook is given the final name, so an exact match works here, unlike
            // for the write in failingCameraCopy().
            return op == NewFile::Operation::Rename && name == "signals.csv" ? EIO : 0;
        });
        CompleteCsvExport exporter(&source, &ask, {});
        QVERIFY(!exporter.run());
        NewFile::setFaultForTesting(nullptr);
        QCOMPARE(ask.warnings, QStringList{QStringLiteral("Export failed; original recording is unchanged.")});
        const QString folder = ask.folder + QLatin1Char('/') + entries(ask.folder).value(0);
        // The export folder itself stays but is empty: neither the final file nor its pending one
        // remains. Unlike a failed camera step, this failure is told to the user.
        QCOMPARE(entries(folder), QStringList());
    }

    // The recording changes at each re-check in turn: the export stops there, says so, and
    // leaves no manifest.
    void recordingChanges_data()
    {
        // Check i changes the recording on call i + 1, so row 8 needs a ninth call to
        // loadedReview(). If the export made fewer calls, the run would succeed and the row would
        // fail.
        QTest::addColumn<int>("check");
        for (int i = 1; i <= 8; ++i)
            QTest::newRow(qPrintable(QStringLiteral("check %1").arg(i))) << i;
    }

    void recordingChanges()
    {
        QFETCH(int, check);
        QTemporaryDir dir;
        const QString sessions = dir.path() + QStringLiteral("/sessions");
        QVERIFY(QDir().mkpath(sessions));
        // The sidecar brings the camera steps into the run, so the checks around them are reached
        // too.
        QFile sidecar(sessions + QStringLiteral("/camera-v1-42.jsonl"));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.write("{}\n");
        sidecar.close();
        Source source;
        fill(source, sessions);
        int calls = 0;
        // Call 1 captures the start; calls 2.. are the re-checks (the operator events build reads once more).
        source.onLoaded = [&] {
            if (++calls == check + 1)
                source.loaded.reviewGeneration = std::make_shared<const ReviewGeneration>();
        };
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        CompleteCsvExport exporter(&source, &ask, {});
        const bool ok = exporter.run();
        QVERIFY(!exporter.exportInProgress());
        // The special case depends on the order of the calls: check 2 is the third one, made by
        // the operator events build, which reports a plain failure and not a change. A re-check
        // added before it moves this number.
        if (check == 2) {
            // The operator events build sees the change first.
            QVERIFY(!ok);
            QCOMPARE(ask.warnings, QStringList{QStringLiteral("Export failed; original recording is unchanged.")});
        } else {
            QVERIFY(!ok);
            QCOMPARE(ask.warnings, QStringList{QString::fromUtf8(changedText)});
        }
        const QStringList made = entries(ask.folder);
        // A change seen early can stop the run before any folder exists, so an empty list is
        // accepted.
        if (!made.isEmpty())
            QVERIFY(!QFile::exists(ask.folder + QLatin1Char('/') + made[0] + QStringLiteral("/manifest.json")));
    }

    void busyAndNothingLoaded()
    {
        QTemporaryDir dir;
        Source source;
        fill(source, dir.path());
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        CompleteCsvExport exporter(&source, &ask, {});
        // A second export started from the chooser's event loop is refused.
        bool second = true;
        bool nested = false;
        ask.onChoose = [&] {
            // Stops endless recursion should the second export be let through to the chooser; the
            // flag is set before run() for the same reason.
            if (nested)
                return;
            nested = true;
            second = exporter.run();
        };
        QVERIFY(exporter.run());
        QVERIFY(!second);
        QCOMPARE(ask.warnings,
                 QStringList{QStringLiteral("An export is already in progress. No additional export was started.")});
        // The refused export made no folder of its own, and the first one finished in spite of it.
        QCOMPARE(entries(ask.folder).size(), 1);

        // While a recording is running the export refuses without a word and before asking for a
        // folder, hence no start folder and no warning.
        source.loaded.recordingInProgress = true;
        AskReviewCsvExport quiet;
        quiet.folder = ask.folder;
        CompleteCsvExport idle(&source, &quiet, {});
        QVERIFY(!idle.run());
        QVERIFY(quiet.starts.isEmpty());
        QVERIFY(quiet.warnings.isEmpty());
    }

    void cancelledChooser()
    {
        QTemporaryDir dir;
        Source source;
        fill(source, dir.path());
        AskReviewCsvExport ask; // answers no folder
        CompleteCsvExport exporter(&source, &ask, {});
        // Cancelling is not an error, so nothing is shown. The busy mark must be cleared on this
        // way out too, or no later export could start.
        QVERIFY(!exporter.run());
        QVERIFY(ask.warnings.isEmpty());
        QVERIFY(!exporter.exportInProgress());
    }

    void frenchLocale()
    {
        // Both the C library's locale and Qt's default are switched, since number formatting can
        // go through either. A decimal comma would split one value into two cells.
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "fr_FR.UTF-8 must be generated (scripts/deps does it)");
        char probe[16];
        // Shows that the locale really took effect: with a decimal point here the test would pass
        // without proving anything.
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        QTemporaryDir dir;
        Source source;
        fill(source, dir.path());
        AskReviewCsvExport ask;
        ask.folder = dir.path() + QStringLiteral("/out");
        CompleteCsvExport exporter(&source, &ask, {});
        const bool ok = exporter.run();
        // Both locales are set back before the first check on the result, because a failed check
        // returns at once and cleanup() does not restore them.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        QCOMPARE(QByteArray(probe), QByteArray("0,5"));
        QVERIFY(ok);
        const QString folder = ask.folder + QLatin1Char('/') + entries(ask.folder).value(0);
        QVERIFY(readAll(folder + QStringLiteral("/signals.csv")).contains("\r\n0,0,0,1.5,0.375,2\r\n"));
        QVERIFY(readAll(folder + QStringLiteral("/hrv.csv")).contains(",812.5,"));
    }
};

// The guiless main needs no display. The moc output is included below because the class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ReviewCsvExport)
#include "tst_ReviewCsvExport.moc"
