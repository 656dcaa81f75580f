/*
 * Renders evidence reports to PDF and checks them from outside, by running PDF tools on the saved
 * file and searching the text they give back. The tests get a summary and analysis from a stored
 * report, pass them to renderGraphicalEvidencePdf, save the bytes in a temporary directory and
 * read them again page by page or whole. One report, built before the first test, is shared and
 * only read; tests that need other data build their own or change a copy of the summary. Two tests
 * expect the renderer to fail and check the error text instead.
 */
#include "ReportFixture.h"

#include "evidence/JsonDigest.h"
#include "next/review/store/GraphicalEvidenceReport.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>

using namespace ReportFixture;
using KestrilonNext::renderGraphicalEvidencePdf;

namespace {

// Drawn with two blanks around the slash; pdftotext reads one.
const QString header = QStringLiteral("TARNOVELLE / EXAMINATION EVIDENCE REVIEW");
// Searched in the raw page text, so it has to come out on one line with single blanks, unlike the
// header.
const QString footer = QStringLiteral("DEVELOPMENT DRAFT | Not a validated truth/deception determination");
const QString noObservation = QStringLiteral("NO VALID OBSERVATIONS IN THIS WINDOW");

// For tokens without blanks that were wrapped over lines. Only line feeds go; a blank inside the
// token would still break the match. The parameter is by value because remove() changes the string
// in place.
QString joined(QString text)
{
    return text.remove(QLatin1Char('\n'));
}

// Lines joined by blanks, runs of white space as one blank (pdftotext does not keep two blanks).
QString flat(const QString &text)
{
    // simplified() also folds tabs and form feeds and trims both ends, so a phrase search runs
    // across line and page breaks: "A  /\n B" becomes "A / B".
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
}

// A channel of constant value over the whole recording (every presentation of regularRecording).
QJsonObject constantChannel(const QString &name, double value, int presentations)
{
    QJsonArray samples;
    // Ten seconds for each presentation plus two, at ten samples a second: 2 presentations give
    // 220 samples, from t = 0 to 21.9. Multiplying the index, not adding 0.1 each time, keeps
    // rounding errors from piling up.
    for (int i = 0; i < (10 * presentations + 2) * 10; ++i)
        samples.append(QJsonObject{{"t", i * 0.1}, {"v", value}});
    // The presentation count given here must match the one used to build the recording, or the
    // channel ends too early or too late.
    return RecordingTest::channel(name, samples);
}

}

class tst_GraphicalEvidenceReport : public QObject
{
    Q_OBJECT

    QTemporaryDir out;
    // Filled once in initTestCase and shared by several tests, so a test must not modify it;
    // QJsonObject copies are independent, which makes changing a copied summary harmless.
    StoredReport plain;

    // The command line tools need a file, not bytes. Returning the path lets the call sit directly
    // inside pdfText().
    QString save(const QString &name, const QByteArray &pdf)
    {
        const QString path = out.filePath(name);
        write(path, pdf);
        return path;
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs this slot first and skips the tests if it fails, so they may rely on the
        // directory and on the shared report.
        QVERIFY(out.isValid());
        make(plain, [](const QStringList &ids) { return RecordingTest::regularRecording(ids, 2, 20, 3, 9); });
    }

    // What a user reads back with poppler's tools.
    void documentAndEveryPage()
    {
        bool observed = false;
        const QByteArray pdf = renderGraphicalEvidencePdf(plain.summary, plain.analysis, &observed);
        QVERIFY(observed);
        const QString path = save("plain.pdf", pdf);
        // The temporary directory is deleted together with the test object; this variable names a
        // directory that keeps a copy of the PDF for looking at.
        if (!qgetenv("KESTRILON_KEEP_REPORT_PAGES").isEmpty())
            write(QString::fromLocal8Bit(qgetenv("KESTRILON_KEEP_REPORT_PAGES")) + "/plain.pdf", pdf);
        const QString info = run("pdfinfo", {path});
        // The line feed at the end of the pattern makes the title end there, so extra words after
        // it fail the test.
        QVERIFY2(info.contains(QRegularExpression(
                     "Title:\\s+Tarnovelle Examination Evidence Review - Development Draft\n")), qPrintable(info));
        QVERIFY(info.contains(QRegularExpression("Creator:\\s+Tarnovelle graphical-evidence-report-1\n")));
        const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
        QVERIFY(size.hasMatch());
        // A4 is 210 x 297 mm, about 595.28 x 841.89 points, hence 595 and 842 after rounding.
        QCOMPARE(qRound(size.captured(1).toDouble()), 595);
        QCOMPARE(qRound(size.captured(2).toDouble()), 842);
        const int pages = pdfPages(path);
        QVERIFY2(pages >= 3 && pages <= 256, qPrintable(QString::number(pages)));
        for (int page = 1; page <= pages; ++page) {
            const QString text = pdfText(path, page);
            QVERIFY2(flat(text).contains(header), qPrintable(QStringLiteral("page %1").arg(page)));
            QVERIFY(text.contains(footer));
            // The page number must end some line and stand alone: on page 1 a line ending in 11
            // does not match, because a digit and not white space comes before the last 1.
            // MultilineOption makes ^ and $ work at each line.
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("(^|\\s)%1\\s*$").arg(page),
                                                      QRegularExpression::MultilineOption)),
                     qPrintable(text.right(200)));
        }
        const QString all = pdfText(path);
        // Compared after flattening, since long sentences wrap at places that depend on the
        // layout.
        for (const char *expected :
             {"Examination Evidence Review", "DEVELOPMENT DRAFT - NOT A PROFESSIONAL KESTRILON REPORT No automated truth/deception conclusion, "
              "validated-method score, final approval or authenticated signature.",
              "Selected analysis: ", "Reproducibility: Descriptive results recomputed from preserved recording",
              "Objective recording checks only", "duplicate receipt times=", "Question-indexed waveform appendix",
              "1. ch1 / uS", "6. ch2 / uS", "Recording time (s) - not verified speech or device-clock timing",
              "Baseline 1-3 s | Question 3-4.5 s | Wait 4.5-5 s | Answer 5-6 s | Recovery 6-9 s",
              "Complete descriptive phase measurements", "Provenance and release status",
              "Preserved recording canonical digest", "No saved examiner review for the selected analysis."})
            QVERIFY2(flat(all).contains(QLatin1String(expected)), expected);
        // Absent on one line too: a text pdftotext breaks over two lines is still there.
        QVERIFY(!flat(all).contains("duplicate admission times="));
        QVERIFY(!flat(all).contains("SYNTHETIC DATA ONLY"));
        QVERIFY(!flat(all).contains(noObservation));
        // Searched without flattening or joining, so the digest must be printed unbroken on one
        // line.
        QVERIFY(all.contains(KestrilonNext::jsonDigest(plain.summary)));
        // The measurements start a page of their own.
        int measurements = 0;
        // The last page with the heading wins. If the heading stood on two pages in a row, the
        // check of the page before would fail.
        for (int page = 1; page <= pages; ++page)
            if (pdfText(path, page).contains("Complete descriptive phase measurements"))
                measurements = page;
        // 0 means the heading was not found, and 1 would leave no page before it to look at.
        QVERIFY(measurements > 1);
        QVERIFY(!flat(pdfText(path, measurements - 1)).contains("Complete descriptive"));
    }

    // A token wider than the text box wraps instead of running off the page.
    void longTokenStaysWhole()
    {
        QString chain;
        // Each link hashes a different number, so a lost, repeated or swapped piece changes the
        // text. The loop stops at 400 characters or more and truncate() cuts to exactly 400.
        for (int i = 0; chain.size() < 400; ++i)
            chain += KestrilonNext::jsonDigest(QJsonObject{{"link", i}});
        chain.truncate(400);
        QJsonObject summary = plain.summary;
        summary.insert("limitations", chain);
        const QString path = save("chain.pdf", renderGraphicalEvidencePdf(summary, plain.analysis));
        const QString text = joined(pdfText(path));
        // With the line feeds removed, the pieces must follow each other directly and in order. A
        // chain split over two pages would fail too, as footer and header would come between.
        QCOMPARE(text.count(chain), 1);
    }

    void summaryAlone()
    {
        StoredReport alone;
        // A null builder means no recording, so the renderer gets only the summary and an empty
        // analysis object.
        make(alone, nullptr);
        bool observed = true;
        const QString path = save("alone.pdf", renderGraphicalEvidencePdf(alone.summary, QJsonObject(), &observed));
        QVERIFY(!observed);
        const QString text = flat(pdfText(path));
        for (const char *expected :
             {"Selected analysis: None", "Recording: Not available", "Declared source: Not available",
              "Reproducibility: Original recording not supplied: waveform appendix unavailable",
              "No selected analysis. Missing measurements are unavailable, never zero.",
              "Waveforms unavailable: this rendering received a minimized summary, not an exact preserved recording.",
              "Complete descriptive phase measurements", "Examiner opinion draft - not released",
              "No saved examiner opinion was supplied.", "Summary SHA-256: "})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
        QVERIFY(!text.contains("Preserved recording canonical digest"));
        QVERIFY(!text.contains("Objective recording checks only"));
    }

    // Windows without a valid sample: the notice, and the flag false when every window is so.
    void windowsWithoutObservations_data()
    {
        // The column name must equal the variable name in QFETCH; the test runs once for each row.
        QTest::addColumn<bool>("allInvalid");
        QTest::newRow("one channel invalid") << false;
        QTest::newRow("every channel invalid") << true;
    }
    void windowsWithoutObservations()
    {
        QFETCH(bool, allInvalid);
        StoredReport r;
        make(r, [&](const QStringList &ids) {
            QJsonObject recording = RecordingTest::regularRecording(ids, 2, 5, 2);
            QJsonArray channels = recording.value("channels").toArray();
            // Starting at 1 leaves ch1 as it is and replaces only ch2; starting at 0 replaces
            // both.
            for (int c = allInvalid ? 0 : 1; c < 2; ++c)
                channels.replace(c, RecordingTest::channel(QStringLiteral("ch%1").arg(c + 1),
                                                           RecordingTest::wave(5, 22, 0, 1)));
            // value() returned a copy of the array, so the changed one has to be put back.
            recording.insert("channels", channels);
            return recording;
        });
        bool observed = !allInvalid;
        const QString path = save("invalid.pdf", renderGraphicalEvidencePdf(r.summary, r.analysis, &observed));
        QCOMPARE(observed, !allInvalid);
        const QString text = pdfText(path);
        // Each of the two channels has a window for each of the two presentations: 2 x 2 = 4
        // notices, or 2 when only ch2 is invalid.
        QCOMPARE(text.count(noObservation), allInvalid ? 4 : 2);
        QVERIFY(text.contains("status=unavailable"));
    }

    // Flat channels: the widened range 5 +- 0.08 and 1000 +- 1.6 labels the axis; synthetic
    // banner; a question approved only as text is not approved.
    void flatChannelsAndSyntheticSource()
    {
        StoredReport r;
        make(r, [](const QStringList &ids) {
            QJsonObject recording = RecordingTest::recording(
                {constantChannel("five", 5.0, 2), constantChannel("thousand", 1000.0, 2)},
                RecordingTest::presentations(ids, 2));
            recording.insert("source_kind", "synthetic");
            return recording;
        });
        QJsonObject summary = r.summary;
        QJsonArray questions = summary.value("questions").toArray();
        QJsonObject first = questions.at(0).toObject();
        // The string "true" against the boolean true below: the JSON type decides, so exactly one
        // of the two questions may read as approved.
        first.insert("current_review", QJsonObject{{"approved", "true"}});
        questions.replace(0, first);
        QJsonObject second = questions.at(1).toObject();
        second.insert("current_review", QJsonObject{{"approved", true}});
        questions.replace(1, second);
        summary.insert("questions", questions);
        const QString path = save("flat.pdf", renderGraphicalEvidencePdf(summary, r.analysis));
        const QString text = pdfText(path);
        // White space or a text end is required on both sides, so 4.92 is not found inside 14.92;
        // escape() keeps the dot from matching any character.
        for (const char *label : {"5.08", "4.92", "1001.6", "998.4"})
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("(^|\\s)%1(\\s|$)").arg(QRegularExpression::escape(label)))),
                     label);
        QVERIFY(flat(text).contains(
            "SYNTHETIC DATA ONLY - No real examination, person assessment or physical device validation."));
        QCOMPARE(text.count("Current review: not currently approved"), 1);
        QCOMPARE(text.count("Current review: approved wording declaration"), 1);
        QVERIFY(text.contains("flat window=yes"));
    }

    // 1e308 and -1e308 in one window: the range overflows and nothing is returned.
    void amplitudeBeyondDrawableRange()
    {
        StoredReport r;
        make(r, [](const QStringList &ids) {
            QJsonArray samples;
            // Samples 20 and 21 lie at 2.0 and 2.1 s. Each value fits a double, but their
            // difference, 2e308, is above the largest double of about 1.8e308 and becomes
            // infinite.
            for (int i = 0; i < 120; ++i)
                samples.append(QJsonObject{{"t", i * 0.1}, {"v", i == 20 ? 1e308 : i == 21 ? -1e308 : 1.0}});
            return RecordingTest::recording({RecordingTest::channel("wide", samples)}, RecordingTest::presentations(ids, 1));
        });
        // If the renderer throws, the assignment never happens and the marker text survives.
        QByteArray pdf("untouched");
        QCOMPARE(failure([&] { pdf = renderGraphicalEvidencePdf(r.summary, r.analysis); }),
                 QStringLiteral("Channel amplitude exceeds safe graphical range"));
        QCOMPARE(pdf, QByteArray("untouched"));
    }

    // The builder admits 512 windows, but two windows take a page and the measurements of each
    // window more: such a report runs into the page bound and nothing is returned.
    void windowBoundRunsIntoPageBound()
    {
        StoredReport r;
        make(r, [](const QStringList &ids) { return RecordingTest::regularRecording(ids, 32, 1, 16); });
        // 32 x 16 = 512 windows still pass the builder, so the error below comes from rendering.
        // At two windows a page the waveforms alone take 256 pages, before any other section.
        QCOMPARE(failure([&] { KestrilonNext::buildGraphicalEvidenceReport(r.summary, r.analysis); }),
                 QStringLiteral("<no error>"));
        QByteArray pdf("untouched");
        QCOMPARE(failure([&] { pdf = renderGraphicalEvidencePdf(r.summary, r.analysis); }),
                 QStringLiteral("Report page bound exceeded; no completed export published"));
        QCOMPARE(pdf, QByteArray("untouched"));
    }

    // Numbers on the pages ignore a French locale of the process.
    void frenchLocale()
    {
        // setlocale() returns null when the locale is not installed; without this check the test
        // would run in the old locale and prove nothing.
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "fr_FR.UTF-8 must be generated (scripts/deps does it)");
        char probe[16];
        // Two separate settings are probed while French is active: snprintf follows the C locale,
        // QLocale() the Qt default.
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        const QString asText = QLocale().toString(0.5);
        const QByteArray pdf = renderGraphicalEvidencePdf(plain.summary, plain.analysis);
        // Both locales are reset before the first comparison, because a failing QCOMPARE or
        // QVERIFY leaves the function at once and would otherwise leave French on.
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
        QCOMPARE(QByteArray(probe), QByteArray("0,5"));
        QCOMPARE(asText, QStringLiteral("0,5"));
        const QString text = pdfText(save("fr.pdf", pdf));
        QVERIFY(text.contains("Question 3-4.5 s"));
        QVERIFY(text.contains(QRegularExpression("median=\\d+\\.\\d+")));
        // Rules out a decimal comma as well as a comma between thousands.
        QVERIFY(!text.contains(QRegularExpression("\\d,\\d")));
    }
};

// Creates the application object, which drawing text with Qt needs, and then runs the slots. The
// moc output is included below because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_MAIN(tst_GraphicalEvidenceReport)
#include "tst_GraphicalEvidenceReport.moc"
