/*
 * Checks how a stored analysis is turned into text and HTML, and how a recording file is imported
 * into the store. The display tests feed hand-built JSON to the formatting functions and compare
 * strings, so a change in markup or rounding shows here. The import tests follow a fixed order of
 * calls: question ids are read from the store, the file is analysed with those ids but without the
 * store, and the result is saved in a separate step that can refuse it.
 */
#include "tests/next/AnalysisTestSupport.h"

#include "next/workspace/AnalysisDisplay.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QThreadPool>

#include <atomic>
#include <clocale>

using namespace KestrilonNext;

namespace {

// Undefined leaves the key out, while null is stored as a null value. The page must read both as
// "Unavailable", so the two cases are kept apart here.
QJsonObject window(const QJsonValue &median, const QJsonValue &change, const QJsonValue &range, const QString &status)
{
    QJsonObject w{{"status", status}};
    if (!median.isUndefined())
        w.insert("median", median);
    if (!change.isUndefined())
        w.insert("median_change_from_baseline", change);
    if (!range.isUndefined())
        w.insert("range", range);
    return w;
}

// One presentation with one measure over all five windows.
QJsonObject smallAnalysis(const QString &channel, const QString &unit)
{
    // Between them the windows cover the display cases: a missing change, exponent form, no
    // numbers at all, nulls, and zero beside a very large change. The brackets, ampersands and
    // quotes in the other texts are there to be escaped.
    const QJsonObject measure{
        {"channel", channel},
        {"unit", unit},
        {"baseline", window(0.123456789, QJsonValue::Undefined, 0.000000001, "available")},
        {"question", window(12345678.0, -2.5, 100.0, "partial")},
        {"waiting_for_answer", QJsonObject{{"status", "not_applicable"}}},
        {"answer", window(QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, "unavailable")},
        {"recovery", window(0.0, 1e21, -0.00012345678, "available")},
    };
    return QJsonObject{{"engine", "descriptive-signals-1"},
                       {"source_kind", "synthetic <lab> & bench"},
                       {"presentations", QJsonArray{QJsonObject{{"presentation_id", "p<1>"},
                                                                {"question_id", "q1"},
                                                                {"measures", QJsonArray{measure}}}}},
                       {"limitations", "Not a \"finding\" & never a score"}};
}

const QString header = "<tr><th>Channel / unit</th><th>Phase</th><th>Median</th><th>Change from baseline</th>"
                       "<th>Range</th><th>Quality</th></tr>";

// Joins the cells without escaping anything, so the caller passes the channel text already
// escaped, as it should stand in the HTML.
QString cellRow(const QString &channel, const char *phase, const QString &median, const QString &change,
                const QString &range, const QString &status)
{
    return "<tr><td>" + channel + "</td><td>" + phase + "</td><td>" + median + "</td><td>" + change + "</td><td>"
           + range + "</td><td>" + status + "</td></tr>";
}

}

class tst_AnalysisDisplay : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // The expected texts follow printf's %.7g: 12345678 has exponent 7 and turns to exponent
        // form, while 1234567 has exponent 6 and stays fixed. 9.99999996 rounds to 10.00000 and
        // then loses its trailing zeros.
        QTest::newRow("seven significant digits") << 0.123456789 << "0.1234568";
        QTest::newRow("tiny value in exponent form") << 0.000000001 << "1e-09";
        QTest::newRow("large value in exponent form") << 12345678.0 << "1.234568e+07";
        QTest::newRow("seven digits stay fixed") << 1234567.0 << "1234567";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative fraction") << -2.5 << "-2.5";
        QTest::newRow("no trailing zeros") << 100.0 << "100";
        QTest::newRow("small negative") << -0.00012345678 << "-0.0001234568";
        QTest::newRow("rounding up a digit") << 9.99999996 << "10";
    }

    // The table's numbers do not follow a French locale.
    void numbers()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        // setlocale returns null and changes nothing when the locale is not installed, so the test
        // stops here instead of passing under the C locale.
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "fr_FR.UTF-8 must be generated (scripts/deps does it)");
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        const QString text = analysisNumberText(value);
        const QString html = analysisDescriptionHtml(smallAnalysis("c", "u"));
        // Both locales go back before the first comparison, because a failing QCOMPARE returns
        // from the function at once and would leave French settings for the tests that follow.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        // The probe proves that the French locale was really in force, since printf wrote a
        // decimal comma. Without it the checks below could pass with no locale to resist.
        QCOMPARE(QByteArray(probe), QByteArray("0,5"));
        QCOMPARE(text, expected);
        QVERIFY(html.contains("<td>0.1234568</td>"));
        QVERIFY(!html.contains("0,1234568"));
    }

    // A change is shown for reading, never as the float noise of the subtraction that made it.
    void changes_data()
    {
        QTest::addColumn<double>("change");
        QTest::addColumn<double>("reference");
        QTest::addColumn<QString>("expected");
        // The reference sets the scale of the noise. This change is one step between neighbouring
        // doubles at 64, about 2.2e-16 of the reference. The large-median noise is about 1e-13 of
        // its reference and still reads 0, while 1e-9 against 1e-3 is a millionth of it and is
        // kept.
        QTest::newRow("noise of medians near 64") << -1.4210854715202004e-14 << 64.0 << "0";
        QTest::newRow("one unit in the last place of 1") << 2.220446049250313e-16 << 1.0 << "0";
        QTest::newRow("noise of large medians") << 1.1920928955078125e-07 << 1234567.0 << "0";
        QTest::newRow("negative zero") << -0.0 << 3.0 << "0";
        QTest::newRow("zero without reference") << 0.0 << 0.0 << "0";
        QTest::newRow("real change of large medians") << -2.5 << 12345678.0 << "-2.5";
        QTest::newRow("real small change of small medians") << 1e-9 << 1e-3 << "1e-09";
        QTest::newRow("seven significant digits") << 0.1234567891 << 5.0 << "0.1234568";
        // With a zero or non-finite reference there is no scale to judge noise by, so the change
        // is printed however small it is.
        QTest::newRow("tiny change without reference") << 1e-14 << 0.0 << "1e-14";
        QTest::newRow("reference not finite") << 1e-14 << qQNaN() << "1e-14";
        QTest::newRow("change not finite") << qInf() << 1.0 << "inf";
    }

    void changes()
    {
        QFETCH(double, change);
        QFETCH(double, reference);
        QFETCH(QString, expected);
        QCOMPARE(analysisChangeText(change, reference), expected);
    }

    // The table takes the reference from the medians the change was taken from; stored values
    // stay as they were.
    void noiseChangeReadsZeroInTheTable()
    {
        // JSON values are copied out at each level, so the edited measure has to be put back into
        // its presentation, and that into the analysis.
        QJsonObject analysis = smallAnalysis("HR", "bpm");
        QJsonArray presentations = analysis.value("presentations").toArray();
        QJsonObject presentation = presentations.at(0).toObject();
        QJsonObject measure = presentation.value("measures").toArray().at(0).toObject();
        // 64.00000000000001 is stored as the next double above 64, so 64.0 minus it gives the
        // change of -1.42e-14 used below. Both medians print as 64 at seven digits, and the change
        // must read 0 to agree with them.
        measure.insert("baseline", window(64.00000000000001, QJsonValue::Undefined, 1.0, "available"));
        measure.insert("question", window(64.0, -1.4210854715202004e-14, 1.0, "available"));
        presentation.insert("measures", QJsonArray{measure});
        analysis.insert("presentations", QJsonArray{presentation});
        // A copy taken before rendering, to show that the rounding to 0 happens in the page's text
        // alone and the analysis keeps its tiny number.
        const QJsonObject stored = analysis;
        const QString html = analysisDescriptionHtml(analysis);
        QVERIFY(html.contains(cellRow("HR / bpm", "question", "64", "0", "1", "available")));
        QVERIFY(!html.contains("e-14"));
        QCOMPARE(analysis, stored);
    }

    // The whole page for one presentation: escaped texts, the five windows in fixed order, a
    // missing or null number read as "Unavailable", the window name itself as the phase.
    void wholePage()
    {
        const QString html = analysisDescriptionHtml(smallAnalysis("<b>EDA</b>", "µS & more"));
        const QString channel = "&lt;b&gt;EDA&lt;/b&gt; / µS &amp; more";
        // QJsonObject keeps its keys sorted, which would put answer first and waiting_for_answer
        // last. The rows expected here run in order of time instead, so the page cannot simply
        // walk the measure's keys.
        const QString expected =
            "<h2>Descriptive changes around questions and answers</h2><p>synthetic &lt;lab&gt; &amp; bench — No truth / "
            "deception recommendation</p>"
            "<h3>p&lt;1&gt;</h3><table border='1' cellspacing='0' cellpadding='6'>"
            + header + cellRow(channel, "baseline", "0.1234568", "Unavailable", "1e-09", "available")
            + cellRow(channel, "question", "1.234568e+07", "-2.5", "100", "partial")
            + cellRow(channel, "waiting_for_answer", "Unavailable", "Unavailable", "Unavailable", "not_applicable")
            + cellRow(channel, "answer", "Unavailable", "Unavailable", "Unavailable", "unavailable")
            + cellRow(channel, "recovery", "0", "1e+21", "-0.0001234568", "available")
            + "</table><p>Not a &quot;finding&quot; &amp; never a score</p>";
        QCOMPARE(html, expected);
    }

    // An analysis without presentations still shows its heading and limitations; values that are
    // not text show as empty, never as markup.
    void emptyAndOddAnalyses()
    {
        // A number as source_kind and an array as limitations both come out as empty text, so
        // their paragraphs stay but show nothing of the values.
        QCOMPARE(analysisDescriptionHtml(QJsonObject{{"source_kind", 7}, {"limitations", QJsonArray{"<x>"}}}),
                 QStringLiteral("<h2>Descriptive changes around questions and answers</h2><p> — No truth / deception "
                                "recommendation</p><p></p>"));
        const QJsonObject noMeasures{{"presentations", QJsonArray{QJsonObject{{"presentation_id", "p9"}}}}};
        QVERIFY(analysisDescriptionHtml(noMeasures).contains("<h3>p9</h3><table border='1' cellspacing='0' cellpadding='6'>"
                                                             + header + "</table>"));
    }

    void displayableEngine_data()
    {
        QTest::addColumn<QJsonObject>("analysis");
        QTest::addColumn<bool>("displayable");
        // The engine text must match exactly: another version number, another letter case, a
        // number instead of text or no engine at all is refused.
        QTest::newRow("v1") << QJsonObject{{"engine", "descriptive-signals-1"}} << true;
        QTest::newRow("experimental") << QJsonObject{{"engine", "descriptive-signals-2"}} << false;
        QTest::newRow("no engine") << QJsonObject{} << false;
        QTest::newRow("engine not text") << QJsonObject{{"engine", 1}} << false;
        QTest::newRow("case differs") << QJsonObject{{"engine", "Descriptive-signals-1"}} << false;
    }

    void displayableEngine()
    {
        QFETCH(QJsonObject, analysis);
        QFETCH(bool, displayable);
        QCOMPARE(isDisplayableAnalysis(analysis), displayable);
    }

    void importRefusals()
    {
        StoreTest::Folders folders;
        Store store;
        store.open(folders.path("import.ksnext"), true);
        const StoreTest::Scene scene = StoreTest::makeScene(store);
        // The refusals are tried in turn: an empty exam id first, then an exam that has no
        // questions. Once questions exist, their ids come back in the order they were added.
        QCOMPARE(StoreTest::messageOf([&] { recordingImportQuestionIds(store, QString()); }), QStringLiteral("Select exam"));
        QCOMPARE(StoreTest::messageOf([&] { recordingImportQuestionIds(store, scene.examId); }),
                 QStringLiteral("No question identifiers to correlate"));
        const QString q1 = store.addManualQuestion(scene.examId, StoreTest::manualQuestion("Q one?"));
        const QString q2 = store.addManualQuestion(scene.examId, StoreTest::manualQuestion("Q two?", "neutral"));
        QCOMPARE(recordingImportQuestionIds(store, scene.examId), (QStringList{q1, q2}));
    }

    // The task body on the global thread pool: the file is only read, the result saves as one
    // new analysis on the owner thread, and the rendered page has a row per window.
    void importOnThePool()
    {
        StoreTest::Folders folders;
        const QString db = folders.path("import.ksnext");
        Store store;
        store.open(db, true);
        const StoreTest::Scene scene = StoreTest::makeScene(store);
        PlanTest::freezeManual(store, scene, 2);
        const QStringList ids = recordingImportQuestionIds(store, scene.examId);
        const QString recordingPath = folders.path("recording.json");
        QVERIFY(RecordingTest::writeJson(recordingPath, RecordingTest::regularRecording(ids, 2, 20, 3)));
        const QByteArray digestBefore = StoreTest::fileSha256(recordingPath);
        const QDateTime modifiedBefore = QFileInfo(recordingPath).lastModified();
        // With write permission gone, an import that tried to open the file for writing would fail
        // for an ordinary user. The digest and time checks below show the content was left alone.
        QVERIFY(QFile::setPermissions(recordingPath, QFile::ReadOwner));

        RecordingImportResult result;
        std::atomic<bool> done{false};
        // The task writes result and then done through references to locals of this function, so
        // neither may be read before waitForDone has returned true.
        QThreadPool::globalInstance()->start([&] {
            result = runRecordingImport(recordingPath, ids);
            done = true;
        });
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QVERIFY(done);
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(StoreTest::fileSha256(recordingPath), digestBefore);
        QCOMPARE(QFileInfo(recordingPath).lastModified(), modifiedBefore);

        // Running the import stores nothing. The row appears once saveRecordingImport is called
        // here, on the thread that opened the store.
        QCOMPARE(StoreTest::sqlite(db, "SELECT count(*) FROM analyses"), QStringLiteral("0"));
        const QString analysisId = saveRecordingImport(store, scene.examId, result);
        QCOMPARE(StoreTest::sqlite(db, "SELECT count(*) FROM analyses"), QStringLiteral("1"));
        QCOMPARE(StoreTest::sqlite(db, "SELECT id FROM analyses"), analysisId);

        const QString html = analysisDescriptionHtml(result.analysis);
        QCOMPARE(html.count("<table "), 3);
        // Three presentations give three tables, each with 2 measures over 5 windows, so 30 data
        // rows. Header rows begin with th cells and are not counted.
        QCOMPARE(html.count("<tr><td>"), 3 * 2 * 5);
        QCOMPARE(html.count("<td>waiting_for_answer</td>"), 3 * 2);
    }

    void failingImports_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::newRow("not JSON") << QByteArray("{not json") << true;
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("another contract") << QByteArray("{\"contract\":\"kestrilon-next-recording-0\"}") << true;
        QTest::newRow("missing file") << QByteArray() << false;
    }

    // A failing analysis comes back as a message; saving it refuses with that message and
    // nothing is written.
    void failingImports()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        StoreTest::Folders folders;
        const QString db = folders.path("import.ksnext");
        Store store;
        store.open(db, true);
        const StoreTest::Scene scene = StoreTest::makeScene(store);
        // Without a question recordingImportQuestionIds would throw, and the import itself would
        // not be reached.
        store.addManualQuestion(scene.examId, StoreTest::manualQuestion());
        const QString path = folders.path("bad.json");
        if (exists)
            QVERIFY(RecordingTest::writeBytes(path, content));
        const QByteArray digestBefore = exists ? StoreTest::fileSha256(path) : QByteArray();
        const RecordingImportResult result = runRecordingImport(path, recordingImportQuestionIds(store, scene.examId));
        QVERIFY(!result.ok);
        QVERIFY(!result.message.isEmpty());
        QVERIFY(result.analysis.isEmpty());
        // Counted after the setup has been stored, so the later comparison shows that the refused
        // save added no audit row either.
        const QString audit = StoreTest::sqlite(db, "SELECT count(*) FROM audit");
        QCOMPARE(StoreTest::messageOf([&] { saveRecordingImport(store, scene.examId, result); }), result.message);
        QCOMPARE(StoreTest::sqlite(db, "SELECT count(*) FROM analyses"), QStringLiteral("0"));
        QCOMPARE(StoreTest::sqlite(db, "SELECT count(*) FROM audit"), audit);
        if (exists)
            QCOMPARE(StoreTest::fileSha256(path), digestBefore);
        else
            QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_GUILESS_MAIN(tst_AnalysisDisplay)
#include "tst_AnalysisDisplay.moc"
