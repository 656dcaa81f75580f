// The examination report without widgets: its HTML building blocks and their escaping, the
// signal overview picture, and the whole document rendered from the scripted exam's pinned
// evidence, saved through the service and checked with the tools a user has (sqlite3,
// sha256sum, pdftotext, pdfinfo).
#include "ExamFixture.h"
#include "ServiceTestSupport.h"
#include "app/ApplicationUiTranslator.h"
#include "evidence/InterfaceText.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/TypedTableDumps.h"
#include "next/store/analysis/pinned/PinnedReportAccess.h"
#include "workflow/admin/VocabularyLabels.h"
#include "workflow/exam/ReportDocument.h"
#include "workflow/exam/ReportHtml.h"
#include "workflow/exam/ReportSignalOverview.h"
#include "workflow/shell/ReportPdf.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Runs an external tool to its end, with no time limit, and gives back its standard output
// followed by its standard error, so an error text shows up in the string a test compares.
// Arguments go to the program as a list without a shell, which is why the pipes and redirections
// below name sh -c themselves. If the program can't be started, the result is the text "<timeout>"
// and exitCode keeps the value the caller had in it.
QString run(const QString &program, const QStringList &arguments, const QString &folder = QString(),
            int *exitCode = nullptr)
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        return QStringLiteral("<timeout>");
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Builds one cell in the stored form that typedCellText reads: an object with a type number and
// the value as text. Ids are passed as text as well, so the row builder below converts the number
// first.
QJsonObject typedCell(const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), 3}, {QStringLiteral("text"), text}};
}

// One row of the question analytics with the four columns that the report's table shows. The
// interpretation state carries markup on purpose: a table that printed cells unescaped would let
// "<i>reaction</i>" through as a tag.
QJsonObject analyticsRow(int eventId)
{
    return QJsonObject{{QStringLiteral("event_id"), typedCell(QString::number(eventId))},
                       {QStringLiteral("question_id"), typedCell(QStringLiteral("7"))},
                       {QStringLiteral("quality_state"), typedCell(QStringLiteral("usable"))},
                       {QStringLiteral("interpretation_state"), typedCell(QStringLiteral("<i>reaction</i>"))}};
}

// A layer with a run, counts and a full receipt, but without plot data or input digests, which the
// overview tests add themselves. The run id contains angle brackets and the digest an ampersand,
// so that the run line must escape both.
PinnedAnalysisLayer summaryLayer(const QString &state, const QString &physiological)
{
    PinnedAnalysisLayer layer;
    layer.state = state;
    layer.run_uuid = QStringLiteral("6f1c1b9e-0000-4000-8000-<run>");
    layer.output_sha256 = QStringLiteral("ab&cd");
    // Two of the counts are stored as doubles and one as an integer. The section must print them
    // alike, 3600 and not 3600.0.
    layer.input_manifest = QJsonObject{{QStringLiteral("raw_count"), 3600.0},
                                       {QStringLiteral("heart_count"), 120.0},
                                       {QStringLiteral("event_count"), 30}};
    layer.receipt = QJsonObject{{QStringLiteral("physiological_summary"), physiological},
                                {QStringLiteral("data_quality_summary"), QStringLiteral("dq")},
                                {QStringLiteral("procedural_quality_summary"), QStringLiteral("pq")},
                                {QStringLiteral("machine_interpretation"), QStringLiteral("mi")},
                                {QStringLiteral("limitations_text"), QStringLiteral("line one\nline two")}};
    return layer;
}

// One consumed row: every bucket and marker sits at the middle column.
DecodedPlotSource oneRowPlot()
{
    // Minimum and maximum are equal in each bucket, 100 for the first channel up to 104 for the
    // fifth, so a lane has no value range to scale by. Tests that need more rows raise rowCount
    // and the buckets' last row afterwards, and both have to agree.
    DecodedPlotSource plot;
    plot.rowCount = 1;
    plot.firstPackageNumber = 40;
    plot.lastPackageNumber = 40;
    for (int c = 0; c < 5; ++c) {
        PlotBucket bucket;
        bucket.minimum = quint16(100 + c);
        bucket.maximum = quint16(100 + c);
        bucket.rowCount = 1;
        plot.channels[c] = {bucket};
    }
    // Event 3, located at row 0, with kind 0. The overview's text writes this kind as Q and kind 1
    // as A, so the marker reads "E3:Q@0".
    PlotMarker marker;
    marker.eventId = 3;
    marker.locatedRow = 0;
    marker.kind = 0;
    plot.markers = {marker};
    plot.markerTotal = 1;
    return plot;
}

// Anything but opaque pure white counts as ink, including a faint edge pixel left by smoothing.
bool isInk(QRgb pixel)
{
    return pixel != qRgb(255, 255, 255);
}

}

// Tests that need the scripted exam take the same path: copy the seeded database into a temporary
// folder, sign in as examiner, load the workspace and the latest finding, then build the report.
// Sign-in has to come first, because a signed-out service yields no evidence. The other tests work
// on layers built by the helpers above. A slot ending in _data supplies the rows for the slot of
// the same name, which QtTest then runs once per row.
class tst_ReportDocument : public QObject
{
    Q_OBJECT

private:
    // Owned by this class: created once before the first test and deleted after the last. Tests
    // work on copies taken from it, so what one of them saves can't reach another.
    ExamFixture::SeededCopies *m_seeded = nullptr;

    // Lays the HTML out as a PDF in the caller's folder and reads its text back; the "-" makes
    // pdftotext write to standard output, where run picks it up. A failed write returns "<no
    // pdf>", so that the caller's search fails with a readable reason.
    QString pdfText(const QString &html, QTemporaryDir &folder)
    {
        QTextDocument document;
        document.setHtml(html);
        const QString path = folder.filePath(QStringLiteral("layer.pdf"));
        if (!writePdfFile(document, path))
            return QStringLiteral("<no pdf>");
        return run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    }

private slots:
    void initTestCase()
    {
        m_seeded = new ExamFixture::SeededCopies();
        QVERIFY2(m_seeded->error().isEmpty(), qPrintable(m_seeded->error()));
    }

    void cleanupTestCase() { delete m_seeded; }

    // QtTest calls this after each test function and data row. Setting an invalid QVariant removes
    // the property, so a test that switches the interface language, like the Hebrew one, can leave
    // it set without affecting the next.
    void cleanup()
    {
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

    void escapesEveryLineAndMarkup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("plain") << "abc" << "abc";
        QTest::newRow("markup") << "<b>x</b>" << "&lt;b&gt;x&lt;/b&gt;";
        QTest::newRow("ampersand") << "a & b" << "a &amp; b";
        QTest::newRow("quote") << "say \"hi\"" << "say &quot;hi&quot;";
        // Each newline becomes a break, the last one too: two newlines in, two breaks out. The
        // text is not trimmed.
        QTest::newRow("lines") << "one\ntwo\n" << "one<br/>two<br/>";
        QTest::newRow("empty") << "" << "";
    }

    void escapesEveryLineAndMarkup()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(htmlEscapeMultiline(text), html);
    }

    // Both helpers escape the label or title but insert the second argument as finished HTML.
    // Callers therefore have to escape a stored value before passing it, as the vocabulary test
    // does with htmlEscapeMultiline; escaping it inside as well would show entities to the reader.
    void labelAndSectionEscapeOnlyTheirOwnText()
    {
        QCOMPARE(htmlLabelLine(QStringLiteral("A<B"), QStringLiteral("<i>v</i>")),
                 QStringLiteral("<b>A&lt;B:</b> <i>v</i><br/>"));
        QCOMPARE(htmlSection(QStringLiteral("T&T"), QStringLiteral("<br/>")),
                 QStringLiteral("<h3>T&amp;T</h3><p><br/></p>"));
    }

    // The first two states have no run behind them, the third has a run but no preserved outputs,
    // and only the fourth shows the table.
    void layerStatesShowTheirText_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("withRun");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("table");
        QTest::newRow("not recorded") << "not_recorded" << false
                                      << "No analysis recorded in this finding revision." << false;
        QTest::newRow("unattributed") << "unattributed" << false
                                      << "Legacy analysis has no attributable run; current results are not substituted."
                                      << false;
        QTest::newRow("summary only") << "summary_only" << true
                                      << "Summary receipt only; detailed outputs were not preserved." << false;
        QTest::newRow("archived") << "archived" << true << "Archived analysis outputs verified by checksum." << true;
    }

    void layerStatesShowTheirText()
    {
        QFETCH(QString, state);
        QFETCH(bool, withRun);
        QFETCH(QString, text);
        QFETCH(bool, table);
        // The layer is filled in the same way for every state, receipt and counts included. A
        // section that lacks them has held them back because of its state or missing run id, not
        // because there was nothing to print.
        PinnedAnalysisLayer layer = summaryLayer(state, QStringLiteral("phys"));
        if (!withRun)
            layer.run_uuid.clear();
        // Rows are present even for "summary_only", so the missing table there comes from the
        // state and not from an empty output.
        layer.output.insert(QStringLiteral("question_analytics"), QJsonArray{analyticsRow(1)});
        const QString html = analysisLayerSectionHtml(layer, false);
        QVERIFY(html.startsWith(QStringLiteral("<h4>Machine pass</h4><p>") + text + QStringLiteral("</p>")));
        // The counts line belongs to a layer with a run: it has to be there for the last two
        // states and absent for the first two.
        QCOMPARE(html.contains(QStringLiteral("Decoded packets: 3600 | Heart rows: 120 | Question events: 30")), withRun);
        QCOMPARE(html.contains(QStringLiteral("<table")), table);
        // Without a run the section is exactly the heading and one paragraph. Comparing the whole
        // string also catches an empty run line or table left behind.
        if (!withRun)
            QCOMPARE(html, QStringLiteral("<h4>Machine pass</h4><p>") + text + QStringLiteral("</p>"));
    }

    // A stored summary holding markup is shown literally, never interpreted.
    void storedMarkupStaysLiteral()
    {
        const QString hostile = QStringLiteral("<b>x</b> <img src='file:///etc/hostname'> a & b");
        PinnedAnalysisLayer layer = summaryLayer(QStringLiteral("archived"), hostile);
        // The reviewed pass keeps its rows under its own key, and the true passed below selects
        // that key. With the machine pass's key the table would have no rows and the check on
        // "<i>reaction</i>" would prove nothing.
        layer.output.insert(QStringLiteral("reviewed_question_analytics"), QJsonArray{analyticsRow(5)});
        const QString html = analysisLayerSectionHtml(layer, true);
        QVERIFY(!html.contains(QStringLiteral("<b>x</b>")));
        QVERIFY(!html.contains(QStringLiteral("<img")));
        QVERIFY(!html.contains(QStringLiteral("<i>reaction</i>")));
        QVERIFY(html.contains(QStringLiteral("Run 6f1c1b9e-0000-4000-8000-&lt;run&gt; | Output SHA-256 ab&amp;cd")));
        QVERIFY(html.contains(QStringLiteral("line one<br/>line two")));

        QTextDocument document;
        // Parsing the section and reading its plain text shows that the value was escaped exactly
        // once. Unescaped, the tags would vanish from the text; escaped twice, "&lt;" would appear
        // in it.
        document.setHtml(QStringLiteral("<html><body>") + html + QStringLiteral("</body></html>"));
        const QString shown = document.toPlainText();
        QVERIFY2(shown.contains(hostile), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("<i>reaction</i>")));

        QTemporaryDir folder;
        // The PDF font joins "fi" into one ligature glyph.
        const QString text = pdfText(document.toHtml(), folder).replace(QChar(0xfb01), QStringLiteral("fi"));
        // The stored text is looked for in three pieces, so a line break that the page layout puts
        // between them doesn't matter.
        QVERIFY2(text.contains(QStringLiteral("<b>x</b>")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<img src='file:///etc/hostname'>")));
        QVERIFY(text.contains(QStringLiteral("a & b")));
    }

    // Both sides of the limit, plus the empty table. The note about the first 200 rows must appear
    // at 201 and not yet at 200.
    void archivedTableStopsAtTwoHundredRows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("note");
        QTest::newRow("200") << 200 << false;
        QTest::newRow("201") << 201 << true;
        QTest::newRow("none") << 0 << false;
    }

    void archivedTableStopsAtTwoHundredRows()
    {
        QFETCH(int, rows);
        QFETCH(bool, note);
        PinnedAnalysisLayer layer = summaryLayer(QStringLiteral("archived"), QStringLiteral("p"));
        QJsonArray analytics;
        // Event ids count from 1, so id 201 is exactly the first row past the limit.
        for (int i = 1; i <= rows; ++i)
            analytics.append(analyticsRow(i));
        layer.output.insert(QStringLiteral("question_analytics"), analytics);
        const QString html = analysisLayerSectionHtml(layer, false);
        // The extra one is the header row: 200 rows give 201, 201 rows give 201 as well, and an
        // empty array still gives a table with its header alone.
        QCOMPARE(html.count(QStringLiteral("<tr>")), qMin(rows, 200) + 1);
        QCOMPARE(html.contains(QStringLiteral("<td dir='ltr'>201</td>")), false);
        QCOMPARE(html.contains(QStringLiteral("This report shows the first 200 event rows.")), note);
    }

    // QFontInfo tells which family is really used, not which was asked for. The test needs a
    // machine where Arial is replaced by an installed Liberation font; on another font the layout
    // and the glyphs read back from the PDF could differ.
    void reportFontsResolveToInstalledFamilies()
    {
        const QFontInfo arial{QFont(QStringLiteral("Arial"))};
        QVERIFY2(arial.family().startsWith(QStringLiteral("Liberation")), qPrintable(arial.family()));
    }

    // Checks the picture pixel by pixel, so it fixes the geometry: five lanes 192 pixels apart,
    // each 133 high, between x 210 and x 1640. The middle column is (210 + 1640) / 2 = 925. With
    // one row there is no row span to divide by, and the row has to land there instead of at an
    // edge.
    void oneRowRecordingSitsAtTheMiddleColumn()
    {
        const QImage image = renderSignalOverviewImage(oneRowPlot());
        QCOMPARE(image.size(), QSize(1700, 1070));
        const QRgb frame = qRgb(0xcb, 0xd3, 0xdc);
        for (int c = 0; c < 5; ++c) {
            // Gives 35, 227, 419, 611 and 803 for the five lanes.
            const int top = 35 + 192 * c;
            // Frame edges, away from the middle column and the middle line.
            QCOMPARE(image.pixel(400, top), frame);
            QCOMPARE(image.pixel(1640, top + 30), frame);
            QCOMPARE(image.pixel(210, top + 30), frame);
            QCOMPARE(image.pixel(400, top + 133), frame);
            // Inside the lane only the middle column (marker and bucket) carries ink away from
            // the middle line.
            for (int x : {300, 600, 915, 935, 1200, 1500})
                QCOMPARE(image.pixel(x, top + 20), qRgb(255, 255, 255));
            QVERIFY(isInk(image.pixel(925, top + 20)));
        }
        QVERIFY(image.pixel(5, 5) == qRgb(255, 255, 255));
    }

    // Covers the two ends of marker handling: a marker at the very first row and one that has no
    // row. The first half checks the picture, the second the text that goes with it.
    void markersAtRowZeroAndUnresolved()
    {
        DecodedPlotSource plot = oneRowPlot();
        // Rows now run from 0 to 100. The buckets' last row is raised with the count so that they
        // span the whole recording, and row 0 moves from the middle column to the left edge at x
        // 210.
        plot.rowCount = 101;
        for (int c = 0; c < 5; ++c)
            plot.channels[c].first().lastRow = 100;
        PlotMarker unresolved;
        unresolved.eventId = 9;
        // A row of -1 means that the event was not located. It can't be placed in the picture, and
        // the text writes its row as a question mark.
        unresolved.locatedRow = -1;
        unresolved.kind = 1;
        plot.markers = {plot.markers.first(), unresolved};
        // The total is larger than the list of two on purpose: the "of 5" in the text has to come
        // from this field and not from the list's length.
        plot.markerTotal = 5;
        const QImage image = renderSignalOverviewImage(plot);
        // The row-0 question marker is drawn on the left frame line, blue over grey.
        const QRgb left = image.pixel(210, 35 + 40);
        // The bare frame colour already has more blue than red, 220 against 203, a difference of
        // 17. Asking for more than 40 makes sure that the marker's blue is seen and not the frame.
        QVERIFY(qBlue(left) > qRed(left) + 40);

        PinnedAnalysisLayer layer = summaryLayer(QStringLiteral("archived"), QStringLiteral("p"));
        layer.decoded_inputs_sha256 = QStringLiteral("d1");
        layer.plot_source_sha256 = QStringLiteral("p1");
        layer.plot_source = plot;
        const QString html = signalOverviewSectionHtml(layer, false);
        // Of the two listed entries, the one at row 0 counts as displayed and the one at -1 as
        // unresolved.
        QVERIFY(html.contains(QStringLiteral("Marker entries displayed: 1 of 5; unresolved among them: 1.")));
        QVERIFY(html.contains(QStringLiteral("E3:Q@0; E9:A@?")));
        QVERIFY(html.contains(QStringLiteral("Rows: 101 | Package coordinates: 40 to 40 | Non-consecutive steps: 0")));
        // The digests are wrapped in the Unicode left-to-right isolate and its end mark, which
        // keeps them in reading order inside a right-to-left report.
        QVERIFY(html.contains(QStringLiteral("\u2066d1\u2069")));
        QVERIFY(html.contains(QStringLiteral("\u2066p1\u2069")));
        // The 1700 by 1070 picture is shown 660 wide; 660 * 1070 / 1700 is 415.4, given as 416.
        // Its bytes sit in the document itself, so the saved HTML needs no image file beside it.
        QVERIFY(html.contains(QStringLiteral("<img width='660' height='416' src='data:image/png;base64,")));
    }

    // A channel whose minimum equals its maximum has no range to scale by, so its value can't be
    // placed by proportion and belongs on the middle line. One bucket covers rows 0 to 2; its
    // centre, row 1, is again at x 925.
    void flatChannelIsAPointOnTheMiddleLine()
    {
        DecodedPlotSource plot = oneRowPlot();
        plot.rowCount = 3;
        PlotBucket bucket;
        bucket.minimum = 512;
        bucket.maximum = 512;
        bucket.firstRow = 0;
        bucket.lastRow = 2;
        for (int c = 0; c < 5; ++c)
            plot.channels[c] = {bucket};
        // A marker is a vertical line through the lane and would put ink above and below the
        // point, which the last two checks forbid.
        plot.markers.clear();
        const QImage image = renderSignalOverviewImage(plot);
        // The first lane runs from y 35 to 35 + 133 = 168, so the middle line is at 203 / 2 = 101
        // in whole pixels.
        const int middle = (35 + 35 + 133) / 2;
        // Channel colour on the middle line at the bucket's column, nothing above or below.
        const QRgb point = image.pixel(925, middle);
        QVERIFY(qBlue(point) > qRed(point));
        QCOMPARE(image.pixel(925, middle - 10), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(925, middle + 10), qRgb(255, 255, 255));
    }

    // The picture is shared only when both passes were computed from the same decoded input,
    // judged by its digest. Then there is one heading and a note; different digests give two. A
    // summary-only pass keeps its heading but says that no input was preserved, while a pass that
    // was not recorded gets no heading at all.
    void overviewSectionsPerLayer_data()
    {
        QTest::addColumn<QString>("reviewedState");
        QTest::addColumn<QString>("reviewedDigest");
        QTest::addColumn<int>("headings");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("noInput");
        QTest::newRow("same input") << "archived" << "d1" << 1 << true << false;
        QTest::newRow("other input") << "archived" << "d2" << 2 << false << false;
        QTest::newRow("summary only") << "summary_only" << "" << 2 << false << true;
        QTest::newRow("not recorded") << "not_recorded" << "" << 1 << false << false;
    }

    void overviewSectionsPerLayer()
    {
        QFETCH(QString, reviewedState);
        QFETCH(QString, reviewedDigest);
        QFETCH(int, headings);
        QFETCH(bool, shared);
        QFETCH(bool, noInput);
        PinnedReportEvidence evidence;
        evidence.machine = summaryLayer(QStringLiteral("archived"), QStringLiteral("p"));
        evidence.machine.decoded_inputs_sha256 = QStringLiteral("d1");
        evidence.machine.plot_source = oneRowPlot();
        evidence.reviewed = summaryLayer(reviewedState, QStringLiteral("p"));
        evidence.reviewed.decoded_inputs_sha256 = reviewedDigest;
        // The reviewed layer has plot data in every data row, so differences in the result come
        // from its state and digest and not from missing data.
        evidence.reviewed.plot_source = oneRowPlot();
        const QString html = signalOverviewHtml(evidence);
        QCOMPARE(html.count(QStringLiteral("Archived decoded signal overview")), headings);
        QCOMPARE(html.contains(QStringLiteral("the shared overview is shown once")), shared);
        QCOMPARE(html.contains(QStringLiteral("No preserved decoded signal input is available for this analysis.")),
                 noInput);
    }

    // A default plot source has no rows. The renderer answers with a null image, and the section
    // must turn that into a sentence and not into an empty picture.
    void noRowsGivesTheNoRowsParagraph()
    {
        PinnedAnalysisLayer layer = summaryLayer(QStringLiteral("archived"), QStringLiteral("p"));
        layer.decoded_inputs_sha256 = QStringLiteral("d1");
        QVERIFY(renderSignalOverviewImage(layer.plot_source).isNull());
        const QString html = signalOverviewSectionHtml(layer, true);
        QVERIFY(html.endsWith(QStringLiteral("<p>The preserved input contains no raw signal rows.</p>")));
        QVERIFY(!html.contains(QStringLiteral("<img")));
    }

    // The scripted exam: rendered, saved as a draft and checked from outside.
    void fixtureReportSavesAndVerifies()
    {
        QTemporaryDir folder;
        // A fresh copy holds no saved report yet, which the check for version 1 below depends on.
        // An empty path means that the copy failed.
        const QString path = m_seeded->copy(folder);
        QVERIFY(!path.isEmpty());
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kExaminer));
        const ExamFixture::Exam &exam = m_seeded->exam();
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, workspace).ok);
        FindingRecord finding;
        QVERIFY(service.getLatestFinding(exam.examId, finding).ok);
        // The scripted exam ends with a second revision of the finding. The sentences checked in
        // this test and in the PDF test have that number written into them.
        QCOMPARE(finding.revision, 2);
        QVector<ChartScoreRecord> scores;
        QVERIFY(service.listChartScores(exam.examId, scores).ok);

        const ReportRendering first = buildExamReportHtml(service, workspace, exam.examId, finding, scores);
        QVERIFY2(first.ready, qPrintable(first.html.left(300)));
        QVERIFY(!first.reviewedMismatch);
        QVERIFY(first.html.startsWith(QStringLiteral("<html lang='en' dir='ltr'>")));
        // The marker is derived from the binding text, which ties the HTML to the evidence it was
        // made from. Further down the same marker is read back out of the stored report and
        // compared with the digest of the stored binding.
        QVERIFY(first.html.contains(pinnedReportMarker(first.bindingText)));
        QVERIFY(first.html.contains(QStringLiteral("Analysis is pinned to finding %1, revision 2.").arg(finding.finding_id)));
        QVERIFY(first.html.contains(htmlEscapeMultiline(workspace.incident.case_number)));
        QVERIFY(first.html.contains(QStringLiteral("Kestrilon examination report")));
        QVERIFY(first.html.endsWith(QStringLiteral("</body></html>")));
        QVERIFY(first.html.contains(QStringLiteral("data:image/png;base64,")));
        // Again: the same evidence gives the same binding and marker.
        const ReportRendering second = buildExamReportHtml(service, workspace, exam.examId, finding, scores);
        QCOMPARE(second.bindingText, first.bindingText);

        ReportSnapshotRecord record;
        record.incident_id = exam.incidentId;
        record.exam_id = exam.examId;
        record.finding_id = finding.finding_id;
        record.finding_revision = finding.revision;
        record.report_status = QStringLiteral("draft");
        record.snapshot_html = first.html;
        record.binding_json = first.bindingText;
        // The digest is taken over the UTF-8 bytes of exactly the HTML being stored. Any change to
        // the HTML after this line would make the two disagree.
        record.html_sha256 = sha256HexOfBytes(first.html.toUtf8());
        record.governance_summary_snapshot = reportGovernanceSummaryText(service, workspace, exam.examId);
        QVERIFY(record.governance_summary_snapshot.startsWith(QStringLiteral("Overall governance state: ")));
        const WorkflowResult saved = service.saveReportSnapshot(record);
        QVERIFY2(saved.ok, qPrintable(saved.message));
        // The record never sets a version itself; saving fills it in, so it is read from the same
        // object after the call.
        QCOMPARE(record.report_version, 1);

        // What a user runs: the stored HTML hashes to its digest and carries its binding's digest.
        const QString out = folder.path();
        int code = -1;
        // writefile is a function of the sqlite3 shell: it writes into the working folder and
        // returns the number of bytes. The output is thus "bytes|bytes|digest", and section 2
        // keeps the digest. The digest comes from the binding table and the HTML from the snapshot
        // table, so the comparison below spans both. The timeout lets the tool wait up to ten
        // seconds for a lock, as the service still has the database in use.
        const QString digest = run(QStringLiteral("sqlite3"),
            {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), path, QStringLiteral("SELECT writefile('r.html', s.snapshot_html), writefile('b.json', b.binding_json), "
                                  "b.html_sha256 FROM report_snapshots s JOIN report_analysis_bindings b "
                                  "ON b.report_snapshot_id=s.report_snapshot_id WHERE s.report_version=1")},
            out, &code).trimmed().section(QLatin1Char('|'), 2);
        QCOMPARE(code, 0);
        QCOMPARE(digest, record.html_sha256);
        // The workflow database stores text as UTF-16le, so writefile gives UTF-16 bytes; the
        // digests are over UTF-8.
        const auto utf8Digest = [&](const char *file) {
            // sha256sum prints the digest, spaces and then the file name, so the part before the
            // first space is the digest.
            return run(QStringLiteral("sh"), {QStringLiteral("-c"),
                       QStringLiteral("iconv -f UTF-16LE -t UTF-8 %1 | sha256sum").arg(QLatin1String(file))}, out)
                .section(QLatin1Char(' '), 0, 0);
        };
        QCOMPARE(utf8Digest("r.html"), digest);
        const QString bindingDigest = utf8Digest("b.json");
        QCOMPARE(bindingDigest, sha256HexOfBytes(first.bindingText.toUtf8()));
        // run also returns what the tool wrote to standard error, so an empty result means that
        // iconv converted the file without complaint.
        QCOMPARE(run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("iconv -f UTF-16LE -t UTF-8 r.html > u.html")},
                     out), QString());
        // With -o, grep prints each match on a line of its own. Comparing the whole output
        // therefore also proves that the marker occurs exactly once.
        const QString marker = run(QStringLiteral("grep"), {QStringLiteral("-o"),
                                   QStringLiteral("native-pinned-analysis-report-1:[0-9a-f]*"), QStringLiteral("u.html")},
                                   out).trimmed();
        QCOMPARE(marker, QStringLiteral("native-pinned-analysis-report-1:") + bindingDigest);
        // The name is appended directly, so logsFolder has to end with a separator.
        QFile log(service.logsFolder() + QStringLiteral("WorkflowReportExport.log"));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        QVERIFY(log.readAll().contains("Report snapshot saved: version=1, status=draft"));

        // A saved pinned report is never changed or deleted.
        const QString update = run(QStringLiteral("sqlite3"),
                                   {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), path, QStringLiteral("UPDATE report_snapshots SET snapshot_html='x'")}, out, &code);
        QVERIFY(code != 0);
        // More than one rule protects the row, and either message may be the one that is reported.
        QVERIFY2(update.contains(QStringLiteral("Pinned report is immutable"))
                     || update.contains(QStringLiteral("Report with preserved finding attribution is immutable")),
                 qPrintable(update));
        const QString removal = run(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), path, QStringLiteral("DELETE FROM report_snapshots")},
                                    out, &code);
        QVERIFY(code != 0);
        QVERIFY2(removal.contains(QStringLiteral("is retained")), qPrintable(removal));

        // A second draft is version 2.
        ReportSnapshotRecord again = record;
        // An id of 0 makes this a new record instead of the one already saved. The copy still
        // carries version 1, which saving must replace with 2.
        again.report_snapshot_id = 0;
        QVERIFY(service.saveReportSnapshot(again).ok);
        QCOMPARE(again.report_version, 2);
    }

    // Prints the same report the way the application does, through a QTextDocument and
    // writePdfFile, and examines the file from outside. It passes no chart scores, so a report
    // must also be ready without them.
    void fixtureReportAsPdf()
    {
        QTemporaryDir folder;
        const QString path = m_seeded->copy(folder);
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kExaminer));
        const ExamFixture::Exam &exam = m_seeded->exam();
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, workspace).ok);
        FindingRecord finding;
        QVERIFY(service.getLatestFinding(exam.examId, finding).ok);
        const ReportRendering rendering = buildExamReportHtml(service, workspace, exam.examId, finding, {});
        QVERIFY(rendering.ready);
        QTextDocument document;
        document.setHtml(rendering.html);
        const QString pdf = folder.filePath(QStringLiteral("report.pdf"));
        QVERIFY(writePdfFile(document, pdf));
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(5), QByteArray("%PDF-"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(pdf).constData(), &info), 0);
        // The mask drops the file type bits and leaves the permissions. Only the owner may read
        // and write the file, since it holds the case number and findings.
        QCOMPARE(int(info.st_mode & 0777), 0600);
        const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.contains(QStringLiteral("Kestrilon examination report")));
        QVERIFY(text.contains(workspace.incident.case_number));
        QVERIFY(text.contains(QStringLiteral("Pinned analysis evidence")));
        QVERIFY(text.contains(QStringLiteral("Analysis is pinned to finding %1, revision 2.").arg(finding.finding_id)));
        const QString info2 = run(QStringLiteral("pdfinfo"), {pdf});
        // pdfinfo prints one line for the page count, and the group captures its number. The match
        // is checked first, because an empty capture would turn into 0 pages and hide the real
        // cause.
        const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info2);
        QVERIFY(pages.hasMatch());
        QVERIFY2(pages.captured(1).toInt() >= 3, qPrintable(info2));
        // Keeps a copy for looking at by eye when the variable is set. The outcome of the test
        // doesn't depend on it.
        if (!qEnvironmentVariableIsEmpty("KESTRILON_SCREENSHOT_DIR"))
            QFile::copy(pdf, QDir(qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR")).filePath(QStringLiteral("report-en.pdf")));
    }

    // Stored codes reach the report by their vocabulary labels.
    void storedCodesShownByTheirLabels()
    {
        QTemporaryDir folder;
        const QString path = m_seeded->copy(folder);
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kExaminer));
        const ExamFixture::Exam &exam = m_seeded->exam();
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, workspace).ok);
        FindingRecord finding;
        QVERIFY(service.getLatestFinding(exam.examId, finding).ok);
        const ReportRendering rendering = buildExamReportHtml(service, workspace, exam.examId, finding, {});
        QVERIFY(rendering.ready);
        QVector<LookupValue> vocabulary;
        QVERIFY(service.listLookupValues(vocabulary).ok);
        // Looks a code up together with its category, since the same code could stand in more than
        // one. An empty result means that the vocabulary doesn't know the code, which callers have
        // to check before using the label.
        const auto labelOf = [&vocabulary](const char *category, const QString &code) {
            for (const LookupValue &value : qAsConst(vocabulary))
                if (value.category_key == QLatin1String(category) && value.value_code == code)
                    return lookupValueLabel(value);
            return QString();
        };
        // Points into workspace.exams, so the workspace must not be changed while record is in
        // use.
        const ExamRecord *record = nullptr;
        for (const ExamRecord &e : workspace.exams)
            if (e.exam_id == exam.examId)
                record = &e;
        QVERIFY(record);
        const QString status = labelOf("exam_status", record->exam_status);
        // The label has to differ from the code. If they were equal, the next two checks would ask
        // for the same text to be both present and absent.
        QVERIFY2(!status.isEmpty() && status != record->exam_status, qPrintable(record->exam_status));
        // The exam's date and time are included to pin the status to this exam's own line, as the
        // bare word could occur elsewhere in the report.
        QVERIFY(rendering.html.contains(htmlEscapeMultiline(record->exam_datetime + QStringLiteral(" | ") + status)));
        QVERIFY(!rendering.html.contains(htmlEscapeMultiline(record->exam_datetime + QStringLiteral(" | ")
                                                             + record->exam_status)));
        const QString result = labelOf("finding_result", finding.final_result);
        QVERIFY2(!result.isEmpty() && result != finding.final_result, qPrintable(finding.final_result));
        QVERIFY(rendering.html.contains(htmlLabelLine(trInterface("Final result"), htmlEscapeMultiline(result))));
        GovernanceSummary summary;
        // Called for its last argument, which receives the summary in parts. The status there is
        // the stored code "warning", while the HTML must show the interface's word for it.
        reportGovernanceSummaryText(service, workspace, exam.examId, &summary);
        QCOMPARE(summary.status, QStringLiteral("warning"));
        QVERIFY(rendering.html.contains(htmlEscapeMultiline(
            interfaceTextArgs("Overall governance state: %1", {trInterface("Warning")}))));
        // The recorded per-event states of the archived outputs stay the stored text.
        QVERIFY(rendering.html.contains(QStringLiteral(">low_confidence_alignment<")));
        QVERIFY(!rendering.html.contains(QStringLiteral(">Low-confidence alignment<")));
        // This one is optional: if the vocabulary has no entry for the incident's type, there is
        // no label to look for.
        const QString incidentType = labelOf("incident_type", workspace.incident.incident_type);
        if (!incidentType.isEmpty())
            QVERIFY(rendering.html.contains(htmlLabelLine(trInterface("Type"), htmlEscapeMultiline(incidentType))));
    }

    // The archived analytics table and the run line carry exactly what is stored, whatever the
    // interface language: a frozen report must not hold labels of the language it was made in,
    // and an id or digest copied from it must compare equal to the stored one.
    void pinnedRowsAndDigestsAreTheStoredText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
        QTest::newRow("fr") << "fr";
    }

    void pinnedRowsAndDigestsAreTheStoredText()
    {
        QFETCH(QString, language);
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        const QVariant before = qApp->property("kestrilonUiLocale");
        qApp->setProperty("kestrilonUiLocale", language);
        // A failing check returns from the function at once, so the restoring is left to a guard.
        // It is declared after the translator and so runs before the translator is destroyed.
        const auto restore = qScopeGuard([&] {
            QCoreApplication::removeTranslator(&translator);
            qApp->setProperty("kestrilonUiLocale", before);
        });
        QTemporaryDir folder;
        const QString path = m_seeded->copy(folder);
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kExaminer));
        const ExamFixture::Exam &exam = m_seeded->exam();
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, workspace).ok);
        FindingRecord finding;
        QVERIFY(service.getLatestFinding(exam.examId, finding).ok);
        PinnedReportEvidence evidence;
        // Loads the evidence separately from the report, so that the rendered rows and digests are
        // compared with the stored values and not with themselves.
        QVERIFY(loadPinnedReportEvidence(service, exam.incidentId, exam.examId, finding.finding_id, finding.revision,
                                         evidence));
        const ReportRendering rendering = buildExamReportHtml(service, workspace, exam.examId, finding, {});
        QVERIFY(rendering.ready);
        // These two characters open and close a left-to-right embedding. They are invisible, but
        // would be copied along with an id and make it unequal to the stored one.
        QVERIFY(!rendering.html.contains(QChar(0x202A)));
        QVERIFY(!rendering.html.contains(QChar(0x202C)));

        QTextDocument document;
        document.setHtml(rendering.html);
        const QString shown = document.toPlainText();
        int cells = 0;
        for (const PinnedAnalysisLayer *layer : {&evidence.machine, &evidence.reviewed}) {
            if (layer->run_uuid.isEmpty())
                continue;
            // Each id or digest stands alone between spaces or at the line's end.
            for (const QString &value : {layer->run_uuid, layer->output_sha256}) {
                QVERIFY(!value.isEmpty());
                // The multiline option lets ^ and $ match at each line of the plain text. Only
                // white space or a line's end may touch the value, so an invisible direction mark
                // next to it fails the check too.
                const QRegularExpression whole(QStringLiteral("(^|\\s)") + QRegularExpression::escape(value)
                                                   + QStringLiteral("(\\s|$)"),
                                               QRegularExpression::MultilineOption);
                QVERIFY2(shown.contains(whole), qPrintable(value));
            }
            if (layer->state != QLatin1String("archived"))
                continue;
            // The two passes keep their rows under different keys; the layer's address tells which
            // one is meant.
            const QJsonArray rows = layer->output
                                        .value(layer == &evidence.reviewed ? QStringLiteral("reviewed_question_analytics")
                                                                           : QStringLiteral("question_analytics"))
                                        .toArray();
            for (const QJsonValue &row : rows) {
                QString line;
                // The order must be that of the table's columns, because the four cells are joined
                // and searched as one complete row.
                for (const char *column : {"event_id", "question_id", "quality_state", "interpretation_state"}) {
                    const QString stored = typedCellText(row.toObject(), QLatin1String(column));
                    QVERIFY2(!stored.isEmpty(), column);
                    line += QStringLiteral("<td dir='ltr'>") + htmlEscapeMultiline(stored) + QStringLiteral("</td>");
                    ++cells;
                }
                QVERIFY2(rendering.html.contains(QStringLiteral("<tr>") + line + QStringLiteral("</tr>")),
                         qPrintable(line));
            }
        }
        // The scripted exam archives both passes with their rows.
        QVERIFY(cells >= 8);
        QVERIFY(shown.contains(QStringLiteral("fully_usable")) || shown.contains(QStringLiteral("low_confidence_alignment")));
    }

    // What the report writes does not follow Qt's default locale, which follows the interface
    // language: under each of them the same evidence gives the same bytes, digits and all.
    void reportBytesIgnoreTheDefaultLocale_data()
    {
        QTest::addColumn<QString>("locale");
        for (const char *code : {"ar", "he", "fr", "ru", "es"})
            QTest::newRow(code) << QString::fromLatin1(code);
    }

    void reportBytesIgnoreTheDefaultLocale()
    {
        QFETCH(QString, locale);
        QTemporaryDir folder;
        const QString path = m_seeded->copy(folder);
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kExaminer));
        const ExamFixture::Exam &exam = m_seeded->exam();
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, workspace).ok);
        FindingRecord finding;
        QVERIFY(service.getLatestFinding(exam.examId, finding).ok);
        // The reference is built before the default locale changes; the order matters, as the
        // comparison below would otherwise set two localized reports against each other.
        const ReportRendering plain = buildExamReportHtml(service, workspace, exam.examId, finding, {});
        const QString governance = reportGovernanceSummaryText(service, workspace, exam.examId);
        QLocale::setDefault(QLocale(locale));
        // Sets the C locale again even when a check below returns early, so that the following
        // data rows and tests don't inherit this one.
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        // The locale took effect: it writes numbers its own way.
        QVERIFY(QLocale().toString(1234.5) != QStringLiteral("1234.5"));
        const ReportRendering localized = buildExamReportHtml(service, workspace, exam.examId, finding, {});
        QVERIFY(plain.ready && localized.ready);
        // Compares the whole HTML, so one digit or separator that followed the locale is enough to
        // fail. The binding text must match as well, because its digest is part of the stored
        // report.
        QCOMPARE(localized.html, plain.html);
        QCOMPARE(localized.bindingText, plain.bindingText);
        QCOMPARE(reportGovernanceSummaryText(service, workspace, exam.examId), governance);
    }

    void hebrewReportRunsRightToLeft()
    {
        // Language and direction need both settings: the translator supplies the texts, the
        // property names the interface locale. The property is not reset here; cleanup does that
        // after the test.
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("he"));
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        QTemporaryDir folder;
        const QString path = m_seeded->copy(folder);
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kExaminer));
        const ExamFixture::Exam &exam = m_seeded->exam();
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, workspace).ok);
        FindingRecord finding;
        QVERIFY(service.getLatestFinding(exam.examId, finding).ok);
        const ReportRendering rendering = buildExamReportHtml(service, workspace, exam.examId, finding, {});
        // The translator is needed only while the report is built, so it is taken out before the
        // checks.
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(rendering.ready);
        QVERIFY(rendering.html.startsWith(QStringLiteral("<html lang='he' dir='rtl'>")));
        // The English title must be gone, which shows that the translated texts were used and not
        // just the direction switched.
        QVERIFY(!rendering.html.contains(QStringLiteral("Kestrilon examination report")));
        if (!qEnvironmentVariableIsEmpty("KESTRILON_SCREENSHOT_DIR")) {
            QTextDocument document;
            document.setHtml(rendering.html);
            QVERIFY(writePdfFile(document, QDir(qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR"))
                                               .filePath(QStringLiteral("report-he.pdf"))));
        }
    }

    // Nothing to pin: the single unavailable paragraph, nothing to save.
    void unavailableEvidence_data()
    {
        // Only the sign of this value counts: a negative one gives finding id 0, any other the
        // exam's real finding.
        QTest::addColumn<int>("findingShift");
        QTest::addColumn<int>("revision");
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("no finding") << -1 << 0 << false;
        // The finding exists, but its latest revision is 2, so there is no revision 7 to load.
        QTest::newRow("unknown revision") << 0 << 7 << false;
        // Finding and revision are both valid here, which leaves the missing session as the only
        // reason for the refusal.
        QTest::newRow("signed out") << 0 << 2 << true;
    }

    void unavailableEvidence()
    {
        QFETCH(int, findingShift);
        QFETCH(int, revision);
        QFETCH(bool, signedOut);
        QTemporaryDir folder;
        const QString path = m_seeded->copy(folder);
        WorkflowService service(path);
        QVERIFY(ExamFixture::signIn(service, ExamFixture::kExaminer));
        const ExamFixture::Exam &exam = m_seeded->exam();
        IncidentWorkspaceSnapshot workspace;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, workspace).ok);
        // The workspace is loaded before signing out, because loading it needs the session. The
        // report must still refuse, even though the caller holds a filled workspace.
        if (signedOut)
            QVERIFY(service.signOut().ok);
        FindingRecord finding;
        finding.finding_id = findingShift < 0 ? 0 : exam.findingId;
        finding.revision = revision;
        const ReportRendering rendering = buildExamReportHtml(service, workspace, exam.examId, finding, {});
        QVERIFY(!rendering.ready);
        QVERIFY(rendering.bindingText.isEmpty());
        // The three cases give the same paragraph, without the document frame around it, so the
        // reader isn't told which reason applied. The empty binding text leaves a caller with
        // nothing to save.
        QCOMPARE(rendering.html,
                 QStringLiteral("<p>Pinned report evidence changed or is unavailable. Reload before saving.</p>"));
    }

    // A setup-bypass session passes other role checks but never sees pinned evidence.
    void developerBypassSeesNoEvidence()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        QVERIFY(service.login(QString(), QString(), true).ok);
        // Shows that this session does pass an ordinary admin check. The refusal on the next line
        // is therefore a rule of its own for pinned evidence and not a missing role.
        QVERIFY(service.authorize(QStringLiteral("report finalization"), {QStringLiteral("admin")}).ok);
        QVERIFY(!hasPinnedReportEvidenceAccess(service));
        FindingRecord finding;
        finding.finding_id = 1;
        finding.revision = 1;
        IncidentWorkspaceSnapshot workspace;
        workspace.incident.incident_id = 1;
        QVERIFY(!buildExamReportHtml(service, workspace, 1, finding, {}).ready);
    }

    // The case number goes into a file name, so the rows cover what must not get there. In
    // "../../planted/C-7" the slashes and the leading dot become underscores while the other dots
    // stay, giving "_._.._planted_C-7". Control characters are replaced one for one, an empty
    // number becomes "Report", and a long one is cut to 200 characters.
    void saveMessagesAndProposedNames_data()
    {
        QTest::addColumn<QString>("caseNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("case") << "C-2026-7" << "Kestrilon_Report_C-2026-7.pdf";
        QTest::newRow("empty") << "" << "Kestrilon_Report_Report.pdf";
        QTest::newRow("traversal") << "../../planted/C-7" << "Kestrilon_Report__._.._planted_C-7.pdf";
        QTest::newRow("slash") << "C/2026/7" << "Kestrilon_Report_C_2026_7.pdf";
        QTest::newRow("controls") << "C-7\r\n\t" << "Kestrilon_Report_C-7___.pdf";
        QTest::newRow("300 characters") << QString(300, QLatin1Char('c'))
                                        << "Kestrilon_Report_" + QString(200, QLatin1Char('c')) + ".pdf";
    }

    void saveMessagesAndProposedNames()
    {
        QFETCH(QString, caseNumber);
        QFETCH(QString, name);
        QCOMPARE(reportPdfProposedName(caseNumber), name);
        // A message that the function doesn't recognise must come back unchanged, so that an
        // unexpected refusal still reaches the user.
        QCOMPARE(reportSaveMessage(QStringLiteral("Some other refusal.")), QStringLiteral("Some other refusal."));
    }
};

// Fonts, images and text documents need a GUI application object, which this macro creates when
// the GUI module is linked. The class is declared in a source file, so its moc output has to be
// included after it.
QTEST_MAIN(tst_ReportDocument)
#include "tst_ReportDocument.moc"
