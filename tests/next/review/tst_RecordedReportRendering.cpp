/*
 * Renders recorded review reports as HTML, as SVG charts and as PDF, and checks the text tables,
 * the refusals and the files written. One report is built before the tests and shared by them;
 * tests that need other content build their own. Much of the output is judged by separate programs
 * (sha256sum, python3, pdfinfo, pdftotext, pdftoppm), which have to be installed, so that a
 * mistake in the renderer is not repeated in its check. Files go to temporary folders, and
 * pictures are copied out only when KESTRILON_REPORT_PICTURES names a folder.
 */
#include "ReviewTestSupport.h"

#include "evidence/InterfaceLanguage.h"
#include "next/review/RecordedReportHtml.h"
#include "next/review/RecordedReportLabels.h"
#include "next/review/RecordedReportPdf.h"
#include "next/review/RecordedReviewRecords.h"
#include "next/review/ReviewDialogText.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <clocale>
#include <cstdio>

#include <sys/stat.h>

using namespace KestrilonNext;
using namespace ReviewTest;

namespace {

// Has to equal the text failureOf gives when nothing is thrown, because the data-driven tests
// compare the two directly.
const QString okRecordedReportRendering = QStringLiteral("<no error>");
const QStringList languages = {"en", "he", "ar", "ru", "fr", "es"};

// Returns standard output only and waits without a time limit. If the program cannot start, the
// result is a null string and exitCode is left untouched, so callers set it to -1 beforehand to
// tell that case from success.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        return QString();
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Gives the values consecutive frame numbers starting at first. A null value still takes up its
// number, which is how the tests place a gap inside a channel.
QJsonObject channelEntry(const QList<QJsonValue> &values, int first)
{
    QJsonArray samples;
    for (int i = 0; i < values.size(); ++i)
        samples.append(QJsonObject{{"frame", first + i}, {"value", values.at(i)}});
    return QJsonObject{{"channel", "GSR"}, {"samples", samples}};
}

}

class tst_RecordedReportRendering : public QObject
{
    Q_OBJECT

    QByteArray bytes = recording(300);
    // Set by initTestCase, which Qt Test runs before the other slots. The object is const, so no
    // test can change what the next one sees.
    std::shared_ptr<const RecordedReviewReport> report;
    // Kept for the whole run, unlike the folders made inside single tests, so the tests writing
    // here need distinct names: one.pdf, ar.pdf and he.pdf.
    QTemporaryDir out;

    // The review and the report get separate bindings with the same number of questions, the
    // report's one carrying "Reporter B". The hash is taken from the same bytes that are handed
    // over as the copy.
    std::shared_ptr<const RecordedReviewReport> make(const QJsonArray &windows, int questions, const QStringList &channels,
                                                     const QString &reason = QStringLiteral("Purpose and limits"))
    {
        const QJsonObject r = review(bytes, binding(questions), windows, reason);
        return buildRecordedReviewReport(copyOf(bytes), rawSha256(bytes), r, binding(questions, "Reporter B"), channels,
                                         nullptr);
    }

private slots:
    void initTestCase()
    {
        useTemporaryFolders();
        // The note holds markup to show that it is escaped. GSR has a chart and MMHG has none, so
        // both outcomes of a channel appear in the shared report.
        report = make(QJsonArray{window("q1", {10, 40, 70, 80, 110, 150}, "<b>x</b>")}, 2, {"GSR", "MMHG"});
    }

    // A key below the count must give text in all six languages. The numbered checks pin the parts
    // of a translation that code depends on: placeholders, line breaks, the file filter at the end
    // and a trailing blank.
    void dialogTextTables()
    {
        for (const QString &language : languages) {
            for (int key = 0; key < reviewStatusTextCount; ++key)
                QVERIFY2(!reviewStatusText(language, key).isEmpty(), qPrintable(language));
            for (int key = 0; key < reviewLabelTextCount; ++key)
                QVERIFY(!reviewLabelText(language, key).isEmpty());
            const QString raw5 = reviewStatusText(language, 5);
            // A translation that loses a placeholder would silently drop a value, and one too many
            // would show a raw "%4" to the user. That is why keys 12 and 13 are also checked for
            // what they must not contain.
            for (const char *p : {"%1", "%2", "%3", "%4"})
                QVERIFY2(raw5.contains(QLatin1String(p)), qPrintable(language));
            for (const char *p : {"%1", "%2", "%3"})
                QVERIFY(reviewStatusText(language, 12).contains(QLatin1String(p)));
            QVERIFY(!reviewStatusText(language, 12).contains("%4"));
            QVERIFY(reviewStatusText(language, 13).contains("%1") && reviewStatusText(language, 13).contains("%2"));
            QVERIFY(!reviewStatusText(language, 13).contains("%3"));
            for (int key = 5; key <= 10; ++key)
                QCOMPARE(reviewLabelText(language, key).count(QLatin1Char('\n')), 1);
            QVERIFY(reviewStatusText(language, 17).endsWith("(*.ksnreview)"));
            QVERIFY(reviewLabelText(language, 12).endsWith(QLatin1Char(' ')));
        }
        QCOMPARE(reviewStatusText("english", 13, {"300", "1200"}),
                 QStringLiteral("Preview contains only 300 original frames starting at index 1200. It never fills "
                                "review boundaries, invents missing values or changes the playback cursor."));
        // Two arguments for four placeholders: %3 and %4 stay as they are, and the "%1" inside the
        // reviewer's name is not filled in again. Replacing the arguments one after another over
        // the whole text could break this.
        const QString partial = reviewStatusText("en", 5, {"3", "Reviewer %1"});
        QVERIFY(partial.startsWith("Exact frozen set: 3 questions | Reviewer: Reviewer %1 | Source: %3 packets"));
        QVERIFY(partial.contains("SHA-256: %4"));
        // Unknown keys and languages give an empty string here, whereas recordedReportLabel throws
        // for them.
        QCOMPARE(reviewStatusText("en", 27), QString());
        QCOMPARE(reviewLabelText("de", 0), QString());
        QCOMPARE(reviewLabelText("he", 4), QString::fromUtf8(u8"שאלה קבועה"));
    }

    void reportLabelTable()
    {
        for (const QString &language : languages) {
            QSet<QString> distinct;
            for (int i = 0; i < recordedReportLabelCount; ++i) {
                const QString text = recordedReportLabel(language, i);
                QVERIFY(!text.trimmed().isEmpty());
                distinct.insert(text);
            }
            // Index 28 is accepted and 29 refused, so with 28 distinct texts one repeat is
            // allowed. A higher number of repeats would point to a row copied by mistake.
            QVERIFY2(distinct.size() >= 28, qPrintable(language)); // fr/ru repeat a word or two at most
            QVERIFY(recordedReportLabel(language, 28).contains("[start,end)"));
            QVERIFY(recordedReportLabel(language, 24).contains("HTML"));
        }
        QCOMPARE(recordedReportLabel("ru", 19), QString::fromUtf8(u8"Недоступно"));
        QCOMPARE(recordedReportLabel("he", 0), QString::fromUtf8(u8"סקירת אותות מוקלטים"));
        // Only the exact codes are accepted. The alias "english" is refused here although the HTML
        // renderer takes it, so the renderer has to turn it into "en" before it looks up a label.
        for (const QString &bad : {QStringLiteral("EN"), QStringLiteral("english"), QStringLiteral("de")})
            QCOMPARE(failureOf([&] { recordedReportLabel(bad, 0); }), QStringLiteral("recorded_report_label_contract"));
        QCOMPARE(failureOf([] { recordedReportLabel("en", 29); }), QStringLiteral("recorded_report_label_contract"));
        QCOMPARE(failureOf([] { recordedReportLabel("en", -1); }), QStringLiteral("recorded_report_label_contract"));
    }

    void htmlHead_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("direction");
        QTest::newRow("en") << "en" << "en" << "ltr";
        QTest::newRow("he") << "he" << "he" << "rtl";
        QTest::newRow("ar") << "ar" << "ar" << "rtl";
        QTest::newRow("ru") << "ru" << "ru" << "ltr";
        QTest::newRow("fr") << "fr" << "fr" << "ltr";
        QTest::newRow("es") << "es" << "es" << "ltr";
        QTest::newRow("alias english") << "english" << "en" << "ltr";
    }

    void htmlHead()
    {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QString, direction);
        const QString html = QString::fromUtf8(renderRecordedReviewReportHtml(*report, language, nullptr, false));
        // The head is compared as one string, so the order of its parts counts too. The policy
        // blocks everything but data: images and inline styles, which is enough because the charts
        // and the style sheet are embedded in the page. The title is looked up with the code, not
        // with the alias that was passed in.
        QVERIFY(html.startsWith(QStringLiteral("<!doctype html><html lang='%1' dir='%2'><head><meta charset='utf-8'>"
                                               "<meta http-equiv='Content-Security-Policy' content=\"default-src "
                                               "'none'; img-src data:; style-src 'unsafe-inline'\"><title>")
                                    .arg(code, direction)
                                + recordedReportLabel(code, 0).toHtmlEscaped() + "</title><style>body{font:15px"));
        QVERIFY(html.endsWith("</body></html>"));
    }

    // Reads the page as text and hands its hash and its images to other programs. The plain form
    // is checked first, then the rich-text form of the same report.
    void htmlContent()
    {
        QTemporaryDir dir;
        const QString sourcePath = dir.filePath("source.bin");
        {
            // The inner block ends the file's life, which flushes and closes it before sha256sum
            // reads it from disk.
            QFile f(sourcePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const QString html = QString::fromUtf8(renderRecordedReviewReportHtml(*report, "en", nullptr, false));
        QVERIFY(html.contains("&lt;b&gt;x&lt;/b&gt;"));
        QVERIFY(!html.contains("<b>x</b>"));
        QCOMPARE(html.count("<script"), 0);
        QVERIFY(html.contains("<figure><h3>GSR</h3>"));
        // MMHG is not carried by this kind of device: no chart, "Unavailable" in its place.
        QVERIFY(html.contains("<figure><h3>MMHG</h3><p>Unavailable</p>"));
        // sha256sum prints the digest first and then the file name; the first 64 characters are
        // the hex digits of the digest.
        QVERIFY(html.contains(QStringLiteral("<b>Original content SHA-256</b>: ") + run("sha256sum", {sourcePath}).left(64)));
        // The fourth and fifth numbers of the shared window, 80 and 110, bound one region. The end
        // is exclusive.
        QVERIFY(html.contains("<td dir='ltr' class='numeric'>[80, 110)</td>"));

        // Every embedded image is SVG that an independent XML parser accepts.
        const QRegularExpression image("src='data:image/svg\\+xml;base64,([A-Za-z0-9+/=]+)'");
        auto it = image.globalMatch(html);
        int images = 0;
        while (it.hasNext()) {
            const QByteArray svg = QByteArray::fromBase64(it.next().captured(1).toLatin1());
            const QString file = dir.filePath(QStringLiteral("chart%1.svg").arg(images++));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(svg);
            f.close();
            // Stays -1 if python3 cannot be started, so a missing interpreter fails the test
            // instead of passing as a parsed file.
            int code = -1;
            const QString root = run("python3", {"-c", "import sys,xml.etree.ElementTree as E;print(E.parse(sys.argv[1]).getroot().tag)", file}, &code);
            QCOMPARE(code, 0);
            QCOMPARE(root.trimmed(), QStringLiteral("{http://www.w3.org/2000/svg}svg"));
        }
        // One image for two channels, because MMHG has no chart. The count also catches a pattern
        // that matched nothing, in which case the loop above would have checked nothing.
        QCOMPARE(images, 1);

        // The rich form avoids figures, h3 headings and percentage widths and gives the image a
        // fixed size instead. The chart's 980 x 215 view box scaled to 560 wide is 215 * 560 / 980
        // = 122.9 high, written as 123.
        const QString rich = QString::fromUtf8(renderRecordedReviewReportHtml(*report, "en", nullptr, true));
        for (const char *absent : {"<figure", "<figcaption", "<h3", "img{width:100%;height:auto}", "width='840'"})
            QVERIFY2(!rich.contains(QLatin1String(absent)), absent);
        QVERIFY(rich.contains("<div><p><b>GSR</b></p><p dir='ltr' align='center'><img width='560' height='123'"));
        QVERIFY(rich.contains("margin:0;padding:0"));
    }

    void htmlRefusals()
    {
        QCOMPARE(failureOf([&] { renderRecordedReviewReportHtml(*report, "de", nullptr, false); }),
                 QStringLiteral("recorded_report_unsupported_locale"));
        // The NUL is put in with QChar(0), as a NUL inside a plain C string literal would end the
        // text there. Building such a report succeeds; it is the rendering that refuses it.
        const auto nul = make(QJsonArray{window("q1", {0, 1, 2, 2, 3, 4}, QStringLiteral("a") + QChar(0) + "b")}, 1, {"BVP"});
        QCOMPARE(failureOf([&] { renderRecordedReviewReportHtml(*nul, "en", nullptr, false); }),
                 QStringLiteral("recorded_report_nul_text_refused"));
        // The flag is already set when the call starts, so the renderer has to look at it at least
        // once while working and throw, not return a partial page.
        std::atomic<bool> cancel{true};
        QCOMPARE(failureOf([&] { renderRecordedReviewReportHtml(*report, "en", &cancel, false); }),
                 QStringLiteral("recorded_report_cancelled"));
    }

    // The window covers frames 0 to 8 and the plot starts at x = 75 with 110 per frame, so frame 3
    // sits at 75 + 3 * 110 = 405. Neighbouring numbers form a run, a null ends it, and a run of
    // one is drawn as a circle because a polyline of one point would show nothing.
    void svgRuns()
    {
        const QJsonObject w = window("q1", {0, 2, 4, 4, 6, 8});
        QCOMPARE(renderChannelSvg(channelEntry({QJsonValue(), QJsonValue()}, 0), w), QString());
        QCOMPARE(renderChannelSvg(QJsonObject{{"samples", QJsonArray()}}, w), QString());
        // The runs are 1-2, 3 and 4-5: two polylines and one circle.
        const QString svg = renderChannelSvg(channelEntry({1.0, 2.0, QJsonValue(), 3.0, QJsonValue(), 4.0, 5.0}, 0), w);
        QCOMPARE(svg.count("<polyline"), 2);
        QCOMPARE(svg.count("<circle"), 1);
        QVERIFY(svg.contains("<circle cx='405' cy='"));
        QVERIFY(svg.startsWith("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 980 215' role='img' direction='ltr'>"));
        // Equal values have no range to scale by. The limits are widened by one on each side, 7 to
        // 6 and 8, which avoids a division by zero and puts the line at mid-height, 102.5.
        const QString flat = renderChannelSvg(channelEntry({7.0, 7.0, 7.0}, 0), w);
        QVERIFY(flat.contains("<text x='65' y='35' text-anchor='end'>8</text><text x='65' y='177' text-anchor='end'>6</text>"));
        QVERIFY(flat.contains("points='75,102.5 185,102.5 295,102.5 '"));
    }

    // The markup without charts must equal the rich text with its image tags cut out, character
    // for character, so a change of wording or structure has to reach both. The second half checks
    // the chart geometry as numbers, with the same values as the SVG test.
    void pdfHtmlIsTheRichTextWithoutImages()
    {
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("he")}) {
            QString rich = QString::fromUtf8(renderRecordedReviewReportHtml(*report, language, nullptr, true));
            QCOMPARE(rich.count("<img "), 1); // GSR has a chart, MMHG none
            // The pattern stops at the first ">", which works because the image data is base64 and
            // cannot contain that character.
            rich.remove(QRegularExpression("<img [^>]*>"));
            QCOMPARE(QString::fromUtf8(renderRecordedReviewReportHtmlWithoutCharts(*report, language, nullptr)), rich);
        }
        const QJsonObject w = window("q1", {0, 2, 4, 4, 6, 8});
        const ChannelChart chart = channelChart(channelEntry({1.0, 2.0, QJsonValue(), 3.0, QJsonValue(), 4.0, 5.0}, 0), w);
        QCOMPARE(int(chart.runs.size()), 3);
        QCOMPARE(int(chart.runs[1].size()), 1);
        // The value 3 is halfway between the minimum 1 and the maximum 5, hence the middle height.
        QCOMPARE(chart.runs[1].front(), QPointF(405, 102.5));
        // Frame 4 lies at 75 + 4 * 110 = 515, and a band two frames wide measures 2 * 110 = 220.
        QCOMPARE(chart.bandStart[2], 515.0);
        QCOMPARE(chart.bandWidth[3], 220.0);
        QVERIFY(channelChart(channelEntry({QJsonValue()}, 0), w).empty);
    }

    // Renders the same report under the C locale and under a French one and expects identical
    // bytes. A decimal comma would otherwise reach the numbers and, worse, the SVG coordinates,
    // where a comma separates x from y.
    void numbersIgnoreTheLocale()
    {
        const QByteArray inC = renderRecordedReviewReportHtml(*report, "fr", nullptr, false);
        // The C library and Qt keep separate locales, so both are switched: snprintf follows this
        // one, QLocale the default set below.
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "fr_FR.UTF-8 must be generated (scripts/deps does it)");
        char probe[16];
        // The two probes show that the French settings really took effect. Without them, equal
        // output could just mean that the locale never changed.
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        const QString probeQt = QLocale().toString(0.5);
        const QByteArray inFrench = renderRecordedReviewReportHtml(*report, "fr", nullptr, false);
        // Both locales go back before the first comparison, because a failing QCOMPARE leaves the
        // function at once and the later tests would then run with French numbers.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        QCOMPARE(QByteArray(probe), QByteArray("0,5"));
        QCOMPARE(probeQt, QStringLiteral("0,5"));
        QCOMPARE(inFrench, inC);
        QVERIFY(QRegularExpression("<td class='numeric'>\\d+\\.\\d+</td>").match(QString::fromUtf8(inFrench)).hasMatch());
    }

    // Writes a PDF file and looks at it through separate tools: permissions, document information,
    // the text of each page and whether it can be drawn. The only channel has no chart, so page 3
    // must say "Unavailable".
    void pdfAsAUserSeesIt()
    {
        const auto one = make(QJsonArray{window("q1", {10, 40, 70, 80, 110, 150}, "Note")}, 1, {"MMHG"});
        const QString path = out.filePath("one.pdf");
        writeNewPdfReportFile(*one, path, "en", nullptr, [] { return true; });
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // Only the owner may read or write the file, whatever the umask of the user running the
        // test.
        QCOMPARE(int(info.st_mode & 0777), 0600);
        const QString pdfInfo = run("pdfinfo", {path});
        QVERIFY2(pdfInfo.contains(QRegularExpression("Title:\\s+Recorded signal review\n")), qPrintable(pdfInfo));
        QVERIFY(pdfInfo.contains(QRegularExpression("Creator:\\s+Tarnovelle recorded-frame-review-report-1 / development only\n")));
        QVERIFY(pdfInfo.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 842(\\.\\d+)? pts")));
        QVERIFY(pdfInfo.contains(QRegularExpression("Pages:\\s+3\n")));
        // The footer of each page carries only the first 16 characters of the digest, enough to
        // match a loose sheet to its report.
        const QString digest16 = one->reportDocument.value("review_digest").toString().left(16);
        for (int page = 1; page <= 3; ++page) {
            const QString text = run("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), path, "-"});
            // pdftotext joins the narrow spaces of " / " in the page-number box.
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\b%1 ?/ ?3\\b").arg(page))), qPrintable(text));
            QVERIFY(text.contains("Tarnovelle / recorded-frame-review-report-1 / " + digest16));
            QVERIFY(text.contains("Development review only."));
        }
        QVERIFY(run("pdftotext", {"-f", "3", "-l", "3", path, "-"}).contains("Unavailable"));
        int code = -1;
        // Drawing the pages tests more than reading their text, since fonts and graphics have to
        // be usable too. The exit code is the check; the pictures are for a person to look at.
        run("pdftoppm", {"-r", "60", "-png", path, out.filePath("one")}, &code);
        QCOMPARE(code, 0);
        const QByteArray keep = qgetenv("KESTRILON_REPORT_PICTURES");
        if (!keep.isEmpty())
            for (const QString &png : QDir(out.path()).entryList({"one*.png"}))
                QFile::copy(out.filePath(png), QString::fromLocal8Bit(keep) + "/" + png);
    }

    // Both languages run right to left, but the chart's numbers must still come out as plain text
    // at the same place on page 3.
    void pdfInArabicAndHebrew()
    {
        for (const QString &language : {QStringLiteral("ar"), QStringLiteral("he")}) {
            const QByteArray pdf = renderRecordedReviewReportPdf(*report, language, nullptr);
            QVERIFY(pdf.startsWith("%PDF-"));
            const QString path = out.filePath(language + ".pdf");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pdf);
            f.close();
            QVERIFY(run("pdfinfo", {path}).contains(QRegularExpression("Pages:\\s+4\n")));
            // The chart's four labels are real text inside the chart box, whatever the report language.
            const QJsonObject firstWindow = report->reportDocument.value("selected_windows").toArray().at(0).toObject();
            const ChannelChart chart = channelChart(firstWindow.value("channels").toArray().at(0).toObject(),
                                                    firstWindow.value("window").toObject());
            QVERIFY(!chart.empty);
            QStringList expected{QString::number(chart.first), QString::number(chart.last),
                                 reportNumber(chart.maximum), reportNumber(chart.minimum)};
            // The crop is given in points, as pdftotext works at 72 dpi unless told otherwise. A
            // chart 505 wide is 215 * 505 / 980 = 110.8 high, hence 111. Any other word inside the
            // box would add an entry and fail the comparison.
            QStringList found = run("pdftotext", {"-f", "3", "-l", "3", "-x", "45", "-y", "155", "-W", "505", "-H",
                                                  "111", path, "-"})
                                    .split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
            // The order in which pdftotext lists the labels depends on their layout, so both lists
            // are sorted. Repeated values are kept and still count.
            expected.sort();
            found.sort();
            QCOMPARE(found, expected);
            const QByteArray keep = qgetenv("KESTRILON_REPORT_PICTURES");
            if (!keep.isEmpty())
                run("pdftoppm", {"-r", "60", "-png", path, QString::fromLocal8Bit(keep) + "/" + language});
        }
    }

    // Each of the 32 questions has 13 * 1260 = 16380 characters, enough to pass the page limit.
    // The report itself is built outside failureOf, so the refusal must come from the PDF
    // renderer.
    void pageLimit()
    {
        QJsonArray windows;
        QJsonObject b = binding(32);
        QJsonArray questions;
        for (int i = 1; i <= 32; ++i) {
            questions.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)},
                                         {"text", QString("Long wording ").repeated(1260)}, {"type", "neutral"}});
            windows.append(window(QStringLiteral("q%1").arg(i), {i, i + 1, i + 2, i + 2, i + 3, i + 4}));
        }
        // The questions are replaced before the review is made, and the same binding is used for
        // review and report, so the ids q1 to q32 match the windows.
        b.insert("questions", questions);
        const QJsonObject r = review(bytes, b, windows);
        const auto big = buildRecordedReviewReport(copyOf(bytes), rawSha256(bytes), r, b, {"BVP"}, nullptr);
        QCOMPARE(failureOf([&] { renderRecordedReviewReportPdf(*big, "en", nullptr); }),
                 QStringLiteral("recorded_report_pdf_page_limit"));
    }

    // Every measured piece of a page, on a writer set up as the renderer sets up its own: what
    // fits is taken, what would spill out of its box is refused with the box's code.
    void pdfLayoutBounds_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("code");
        const QString row = QStringLiteral("<tr><td>Question region</td><td class='numeric'>12.5</td></tr>");
        const QString table = QStringLiteral("<p>Statistics</p><table><thead><tr><th>Region</th><th>Mean</th></tr></thead>"
                                             "<tbody>%1</tbody></table>");
        QTest::newRow("text that wraps") << "text" << "<p>" + QString("Long wording ").repeated(60) + "</p>"
                                         << okRecordedReportRendering;
        // With white-space:pre the 120 wide letters stay on one line, which cannot fit the page
        // width. The paragraph above, though far longer, fits because it may wrap.
        QTest::newRow("line that may not wrap")
            << "text" << "<p style='white-space:pre'>" + QString(120, QLatin1Char('W')) + "</p>"
            << "recorded_report_pdf_width_bound";
        QTest::newRow("table of four regions") << "table" << table.arg(row.repeated(4)) << okRecordedReportRendering;
        // The same row 4 or 40 times: only the height differs from the case above, so the code
        // must be the table's and not the width's.
        QTest::newRow("table past its page") << "table" << table.arg(row.repeated(40)) << "recorded_report_pdf_table_bound";
        QTest::newRow("table that may not wrap")
            << "table" << table.arg("<tr><td style='white-space:nowrap'>" + QString("Region ").repeated(40) + "</td></tr>")
            << "recorded_report_pdf_width_bound";
        // The notice differs in length between languages, so each translation has to fit the
        // footer. A longer wording will show up here first.
        for (const QString &language : languages)
            QTest::newRow(qPrintable("footer notice " + language))
                << "footer" << recordedReportLabel(language, 1) << okRecordedReportRendering;
        QTest::newRow("footer of six notices") << "footer" << recordedReportLabel("en", 1).repeated(6)
                                                << "recorded_report_pdf_footer_bound";
    }

    // Each piece is laid out on its own, without a report around it, so the code tells which
    // measurement refused it.
    void pdfLayoutBounds()
    {
        QFETCH(QString, piece);
        QFETCH(QString, content);
        QFETCH(QString, code);
        // Declared before the buffer and the writer, since locals are destroyed in reverse order:
        // the writer may still write while it ends, and needs both alive.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QPdfWriter writer(&buffer);
        // At 72 dpi one device unit is one point. Together with the zero margins this makes the
        // paintable area the full A4 page, 595 x 842.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        QCOMPARE(failureOf([&] {
                     if (piece == QLatin1String("text"))
                         makePdfTextDocument(&writer, content, 680);
                     else if (piece == QLatin1String("table"))
                         makePdfTableDocument(&writer, content);
                     else
                         makePdfFooterDocument(&writer, content);
                 }),
                 code);
    }

    // The suffix is matched without regard to case, .htm counts as HTML, and each format refuses
    // the other's suffix.
    void exportPaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("code");
        QTest::newRow(".txt as HTML") << "r.txt" << false << "recorded_report_html_destination_required";
        QTest::newRow(".HTML") << "r.HTML" << false << okRecordedReportRendering;
        QTest::newRow(".htm") << "r.htm" << false << okRecordedReportRendering;
        QTest::newRow(".PDF") << "r.PDF" << true << okRecordedReportRendering;
        QTest::newRow(".html as PDF") << "r.html" << true << "recorded_report_pdf_destination_required";
    }

    void exportPaths()
    {
        QFETCH(QString, name);
        QFETCH(bool, pdf);
        QFETCH(QString, code);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QCOMPARE(failureOf([&] {
                     if (pdf)
                         writeNewPdfReportFile(*report, path, "en", nullptr);
                     else
                         writeNewHtmlReportFile(*report, path, "en", nullptr);
                 }),
                 code);
        QCOMPARE(QFile::exists(path), code == okRecordedReportRendering);
        // Hidden files are counted too, so a temporary file left beside the report fails the test,
        // after a refusal as well as after a success.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), code == okRecordedReportRendering ? 1 : 0);
    }

    // An existing file is never overwritten, and a callback that answers no stops the export
    // before anything appears in the folder.
    void exportNeverReplacesAndAsksFirst()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.html");
        writeNewHtmlReportFile(*report, path, "en", nullptr);
        QCOMPARE(readFile(path), renderRecordedReviewReportHtml(*report, "en", nullptr, false));
        const QString before = sha256Hex(path);
        // The second export asks for Arabic, so its content would differ. An unchanged hash
        // therefore proves that the first file was left alone, which a repeat in English could not
        // show.
        QCOMPARE(failureOf([&] { writeNewHtmlReportFile(*report, path, "ar", nullptr); }),
                 QStringLiteral("recorded_report_new_file_required"));
        QCOMPARE(sha256Hex(path), before);
        const QString denied = dir.filePath("denied.pdf");
        QCOMPARE(failureOf([&] { writeNewPdfReportFile(*report, denied, "en", nullptr, [] { return false; }); }),
                 QStringLiteral("recorded_report_context_denied"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.html"});
        const QByteArray keep = qgetenv("KESTRILON_REPORT_PICTURES");
        if (!keep.isEmpty()) {
            for (const QString &language : {QStringLiteral("en"), QStringLiteral("ar")})
                writeNewHtmlReportFile(*report, QString::fromLocal8Bit(keep) + "/report-" + language + ".html", language, nullptr);
        }
    }
};

// Creates a GUI application, which the fonts and text documents behind the PDF pages need.
QTEST_MAIN(tst_RecordedReportRendering)
#include "tst_RecordedReportRendering.moc"
