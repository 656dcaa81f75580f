/*
 * Checks how the recording review page turns an analysis held as JSON into channel plots, a list
 * of presentations and a visible time window. The tests feed it RecordingFixture::analysis() or
 * altered copies, drive it through setAnalysis(), setView(), setMediaCursor() and button clicks,
 * then read back window() and child widgets found by object name, so those names are part of what
 * is tested. The Hebrew tests change state shared by the whole process, the installed translator
 * and the kestrilonUiLocale property. They set both before building a page and undo both at the
 * end.
 */
#include "RecordingFixture.h"

#include "next/workspace/ui/RecordingReviewWidget.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>
#include "tests/next/InterfaceRowsTranslator.h"

using KestrilonNext::RecordingReviewWidget;

namespace {

// Searches the whole tree below the page by type and object name, so a widget with the right name
// but another type counts as missing. The page keeps ownership of the result.
template <typename T>
T *childRecordingReviewWidget(const QWidget &page, const char *name)
{
    T *found = page.findChild<T *>(QString::fromLatin1(name));
    // Ends the whole test program, because callers dereference the result at once and a null
    // pointer would crash without telling which name was wrong.
    if (!found)
        qFatal("missing child %s", name);
    return found;
}

QString identity(const RecordingReviewWidget &page)
{
    return childRecordingReviewWidget<QLabel>(page, "recordingReviewIdentity")->text();
}

// Recognises plots by the prefix of their object names, at any depth. Hidden plots count too, so
// the result tells how many were built, not how many can be seen.
int plotCount(const RecordingReviewWidget &page)
{
    int count = 0;
    for (QWidget *w : page.findChildren<QWidget *>())
        if (w->objectName().startsWith(QLatin1String("recordingChannel_")))
            ++count;
    return count;
}

void click(const RecordingReviewWidget &page, const char *name)
{
    childRecordingReviewWidget<QPushButton>(page, name)->click();
}

// Writes a picture only when the environment names a folder, so an ordinary run shows no window
// here. A failed check ends this helper alone: the test is marked as failed, but its caller goes
// on.
void saveShot(QWidget &page, const QString &name)
{
    const QByteArray shots = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (shots.isEmpty())
        return;
    page.resize(1280, 900);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(page.grab().save(QFile::decodeName(shots) + QLatin1Char('/') + name));
}

// Holds wording for one question. The second presentation of the fixture finds no entry here,
// which is how the tests reach the "wording unavailable" text.
const QJsonObject wording{{"q-0001-aaaa-bbbb", "Did you take the money from the safe?"}};

}

class TestRecordingReviewWidget : public QObject
{
    Q_OBJECT

private slots:
    void startsEmptyAndDisabled()
    {
        RecordingReviewWidget page;
        QCOMPARE(page.objectName(), QStringLiteral("recordingReviewWorkspace"));
        QVERIFY(!page.isEnabled());
        QCOMPARE(identity(page),
                 QStringLiteral("No imported analysis selected. No default or unrelated recording is loaded."));
        // Ids and wording come from data, so both labels must show them literally; with automatic
        // format detection, text that looks like markup would be rendered instead.
        QCOMPARE(childRecordingReviewWidget<QLabel>(page, "recordingReviewIdentity")->textFormat(), Qt::PlainText);
        QCOMPARE(childRecordingReviewWidget<QLabel>(page, "recordingSavedQuestionWording")->textFormat(), Qt::PlainText);
        QCOMPARE(plotCount(page), 0);
    }

    // In Hebrew the ids of a presentation stay whole left to right and the saved wording keeps its
    // own direction, so its question mark stays at its end.
    void idsAndWordingIsolatedInHebrew()
    {
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        RecordingReviewWidget page;
        page.setAnalysis(RecordingFixture::analysis(), wording);
        // Both texts are copied out before the locale is restored, and the comparisons come last:
        // a failing QCOMPARE returns at once and would leave the Hebrew locale set for later
        // tests.
        const QString item = childRecordingReviewWidget<QComboBox>(page, "recordingPresentation")->itemText(0);
        const QString shown = childRecordingReviewWidget<QLabel>(page, "recordingSavedQuestionWording")->text();
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&translator);
        // Unicode direction marks: LRI starts a left-to-right isolate, FSI one that takes its
        // direction from its first strong character, and PDI closes either.
        const QString lri(QChar(0x2066)), fsi(QChar(0x2068)), pdi(QChar(0x2069));
        // The question id is cut to its first eight characters, so q-0001-aaaa-bbbb reads
        // q-0001-a. Each id has its own isolate, which keeps the Hebrew around it from reordering
        // its parts.
        QCOMPARE(item, lri + "p1" + pdi + QString::fromUtf8(" | שאלה ") + lri + "q-0001-a" + pdi);
        QCOMPARE(shown, QString::fromUtf8("נוסח השאלה השמור (לא דיבור שזוהה): ") + fsi
                            + "Did you take the money from the safe?" + pdi);
    }

    void showsAnalysis()
    {
        RecordingReviewWidget page;
        page.setAnalysis(RecordingFixture::analysis(), wording);
        QVERIFY(page.isEnabled());
        QCOMPARE(plotCount(page), 3);
        QCOMPARE(identity(page), QStringLiteral("Read-Only recording: rec-synthetic-1 | Source: synthetic | 3 channels | "
                                                "Time: host_receipt_monotonic | Manual marks are not detected speech. "
                                                "Device clock/calibration not verified."));
        auto *box = childRecordingReviewWidget<QComboBox>(page, "recordingPresentation");
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), QStringLiteral("p1 | question q-0001-a"));
        QCOMPARE(box->currentIndex(), 0);
        // Loading selects the first presentation and moves the window to it, without waiting for a
        // click.
        QCOMPARE(page.window().start, 1.0);
        QCOMPARE(page.window().end, 11.0);
        QCOMPARE(childRecordingReviewWidget<QLabel>(page, "recordingSavedQuestionWording")->text(),
                 QStringLiteral("Saved question wording (not detected speech): Did you take the money from the safe?"));
        QVERIFY(childRecordingReviewWidget<QTextEdit>(page, "recordingPresentationMeasures")->toPlainText().contains("EDA [uS]"));
        for (const char *name : {"recordingChannel_EDA", "recordingChannel_Pneumo", "recordingChannel_Cardio"}) {
            QWidget *plot = childRecordingReviewWidget<QWidget>(page, name);
            QCOMPARE(plot->height(), 155);
            QCOMPARE(plot->minimumWidth(), 640);
            // Set on the plot itself, so that time runs from left to right even when the page
            // around it is laid out from right to left.
            QCOMPARE(plot->layoutDirection(), Qt::LeftToRight);
        }

        click(page, "recordingNext");
        QCOMPARE(box->currentIndex(), 1);
        QCOMPARE(page.window().start, 13.0);
        QCOMPARE(page.window().end, 23.0);
        QCOMPARE(childRecordingReviewWidget<QLabel>(page, "recordingSavedQuestionWording")->text(),
                 QStringLiteral("Saved question wording unavailable — not inferred from signal data."));
        click(page, "recordingNext"); // the last: nothing happens
        QCOMPARE(box->currentIndex(), 1);
        // Fit shows the whole recording, which gives the limits, 0 and 25 seconds, that the zoom
        // and pan checks below run into.
        click(page, "recordingFit");
        QCOMPARE(page.window().start, 0.0);
        QCOMPARE(page.window().end, 25.0);
        page.setView(15, 25);
        // Zooming in halves the width around the middle: 15 to 25 is 10 wide around 20, which
        // leaves 5 seconds, 17.5 to 22.5.
        click(page, "recordingZoomIn");
        QCOMPARE(page.window().start, 17.5);
        QCOMPARE(page.window().end, 22.5);
        page.setView(15, 25);
        // Zooming out doubles the width: 15 to 25 would become 10 to 30. That passes the end at
        // 25, so the window is shifted back to 5 to 25 and keeps its 20 seconds instead of being
        // cut.
        click(page, "recordingZoomOut");
        QCOMPARE(page.window().start, 5.0);
        QCOMPARE(page.window().end, 25.0);
        click(page, "recordingPrevious");
        QCOMPARE(box->currentIndex(), 0);
        click(page, "recordingPrevious");
        QCOMPARE(box->currentIndex(), 0);
        // The width of 10 shows that going back to p1 replaced the zoomed-out window of 20
        // seconds. From 1 to 11 the pan stops at the start of the recording and moves the end
        // along, so the width survives.
        click(page, "recordingPanLeft");
        QCOMPARE(page.window().start, 0.0);
        QCOMPARE(page.window().end, 10.0);

        // Hiding a channel keeps the others and their window.
        childRecordingReviewWidget<QCheckBox>(page, "recordingShow_Pneumo")->setChecked(false);
        QVERIFY(childRecordingReviewWidget<QWidget>(page, "recordingChannel_Pneumo")->isHidden());
        QVERIFY(!childRecordingReviewWidget<QWidget>(page, "recordingChannel_EDA")->isHidden());
        QCOMPARE(page.window().end, 10.0);
    }

    void mediaCursor()
    {
        RecordingReviewWidget page;
        QVERIFY(!page.setMediaCursor("rec-synthetic-1", 2)); // nothing shown
        page.setAnalysis(RecordingFixture::analysis(), wording);
        // Another id, an empty id and times outside 0 to 25 are refused, and the refusals leave no
        // trace: the cursor keeps -1, its value while none is set.
        QVERIFY(!page.setMediaCursor("rec-other", 2));
        QVERIFY(!page.setMediaCursor("", 2));
        QVERIFY(!page.setMediaCursor("rec-synthetic-1", -1));
        QVERIFY(!page.setMediaCursor("rec-synthetic-1", 25.01));
        QCOMPARE(page.window().cursor, -1.0);
        // An accepted cursor outside the window brings the window along: the width of 10 from p1
        // is kept and centred on 20, giving 15 to 25.
        QVERIFY(page.setMediaCursor("rec-synthetic-1", 20));
        QCOMPARE(page.window().cursor, 20.0);
        QCOMPARE(page.window().start, 15.0);
        QCOMPARE(page.window().end, 25.0);

        // Here the id matches and 2 lies inside the recording, so the time source alone decides:
        // with device_declared the charts are still shown, but a media cursor is refused.
        RecordingReviewWidget declared;
        declared.setAnalysis(
            RecordingFixture::withRecording(RecordingFixture::analysis(), "sample_time_source", "device_declared"), {});
        QVERIFY(declared.isEnabled());
        QVERIFY(!declared.setMediaCursor("rec-synthetic-1", 2));
    }

    // Rows start from the valid analysis and spoil one thing, so the expected message can have one
    // cause. Changing a copied QJsonObject leaves the original as it was.
    void failuresBuildNoPlot_data()
    {
        QTest::addColumn<QJsonObject>("analysis");
        QTest::addColumn<QString>("message");
        using RecordingFixture::withRecording;
        const QJsonObject good = RecordingFixture::analysis();
        QJsonObject otherEngine = good;
        otherEngine.insert("engine", "other");
        QTest::newRow("engine") << otherEngine << "Unsupported recording review contract";
        QJsonArray channels = good.value("source_recording").toObject().value("channels").toArray();
        // The bad channel is the third, behind two valid ones, so a page that adds plots while it
        // is still checking would be caught with two left over.
        QJsonObject refused = channels.at(2).toObject();
        refused.insert("samples", QJsonArray{QJsonObject{{"t", 1}}});
        QJsonArray late = channels;
        late.replace(2, refused);
        QTest::newRow("channel refused after two built")
            << withRecording(good, "channels", late)
            << "Invalid chart sample or source time (supported range 0..1e9 seconds)";
        QJsonArray twins = channels;
        twins.append(channels.at(0));
        QTest::newRow("duplicate") << withRecording(good, "channels", twins) << "Duplicate chart channel";
        QJsonObject p = RecordingFixture::presentation("p1", "q", 1);
        // The answer starts and ends at 6.5, which gives it a length of zero.
        p.insert("answer_offset", 6.5);
        p.insert("answer_onset", 6.5);
        QTest::newRow("empty answer") << withRecording(good, "presentations", QJsonArray{p})
                                      << "Invalid presentation duration for chart";
        p = RecordingFixture::presentation("p1", "q", 1);
        // Converting a JSON null to a number quietly gives 0, a valid time, so null has to be
        // recognised before the conversion.
        p.insert("question_onset", QJsonValue::Null);
        QTest::newRow("null time") << withRecording(good, "presentations", QJsonArray{p})
                                   << "Invalid presentation time for chart";
    }
    void failuresBuildNoPlot()
    {
        QFETCH(QJsonObject, analysis);
        QFETCH(QString, message);
        RecordingReviewWidget page;
        // A good analysis goes in first, so the refused one has plots, list entries and a
        // recording id to clear away. On a fresh page the checks for zero would prove little.
        page.setAnalysis(RecordingFixture::analysis(), wording);
        QCOMPARE(plotCount(page), 3);
        page.setAnalysis(analysis, wording);
        QCOMPARE(identity(page), QStringLiteral("Recording charts Unverified / unavailable — ") + message);
        QVERIFY(!page.isEnabled());
        QCOMPARE(plotCount(page), 0);
        QCOMPARE(childRecordingReviewWidget<QComboBox>(page, "recordingPresentation")->count(), 0);
        QVERIFY(!page.setMediaCursor("rec-synthetic-1", 2));
        // Showing a good analysis again recovers.
        page.setAnalysis(RecordingFixture::analysis(), wording);
        QVERIFY(page.isEnabled());
        QCOMPARE(plotCount(page), 3);
    }

    void unchangedAnalysisIsNotReloaded()
    {
        RecordingReviewWidget page;
        page.setAnalysis(RecordingFixture::analysis(), wording);
        QWidget *plot = childRecordingReviewWidget<QWidget>(page, "recordingChannel_EDA");
        QVERIFY(page.setMediaCursor("rec-synthetic-1", 4));
        // The fixture is built anew, so the page must compare by content. The same plot pointer
        // and the cursor still at 4 show that equal data did not rebuild the page or reset the
        // view.
        page.setAnalysis(RecordingFixture::analysis(), wording);
        QCOMPARE(childRecordingReviewWidget<QWidget>(page, "recordingChannel_EDA"), plot);
        QCOMPARE(page.window().cursor, 4.0);
        // An empty analysis differs from the one shown and clears the page.
        page.setAnalysis(QJsonObject(), QJsonObject());
        QVERIFY(!page.isEnabled());
        QCOMPARE(plotCount(page), 0);
    }

    void screenshotsEnglishAndHebrew()
    {
        {
            RecordingReviewWidget page;
            page.setAnalysis(RecordingFixture::analysis(), wording);
            QVERIFY(page.setMediaCursor("rec-synthetic-1", 5.5));
            saveShot(page, "recording-review-en.png");
            // Every plot paints, including a window with no valid samples (the EDA dropout).
            page.setView(12.05, 12.45);
            saveShot(page, "recording-review-dropout-en.png");
            // Grabbing renders the widget even when it is not on screen, so the dropout window is
            // painted also in runs without a screenshot folder.
            QImage image = childRecordingReviewWidget<QWidget>(page, "recordingChannel_EDA")->grab().toImage();
            QVERIFY(!image.isNull());
        }
        RowsTranslator hebrew(1);
        QVERIFY(!hebrew.isEmpty());
        QCoreApplication::installTranslator(&hebrew);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        {
            RecordingReviewWidget page;
            QCOMPARE(page.layoutDirection(), Qt::RightToLeft);
            page.setAnalysis(RecordingFixture::analysis(), wording);
            QCOMPARE(childRecordingReviewWidget<QWidget>(page, "recordingChannel_EDA")->layoutDirection(), Qt::LeftToRight);
            QCOMPARE(childRecordingReviewWidget<QPushButton>(page, "recordingFit")->text(), hebrew.value("Fit recording"));
            // The part of the translated template before its first placeholder is compared, since
            // the values filled in after it vary.
            QVERIFY(identity(page).startsWith(hebrew.value("Read-Only recording: %1 | Source: %2 | %3 channels | Time: %4 | "
                                                          "Manual marks are not detected speech. Device clock/calibration "
                                                          "not verified.").section('%', 0, 0)));
            QVERIFY(identity(page).contains(hebrew.value("synthetic")));
            QVERIFY(page.setMediaCursor("rec-synthetic-1", 5.5));
            saveShot(page, "recording-review-he.png");
            QJsonObject otherEngine = RecordingFixture::analysis();
            otherEngine.insert("engine", "other");
            page.setAnalysis(otherEngine, wording);
            // The reason is translated on its own before it goes into the translated frame, so an
            // English reason inside a Hebrew sentence would fail here.
            QCOMPARE(identity(page), hebrew.value("Recording charts Unverified / unavailable — %1")
                                         .replace("%1", hebrew.value("Unsupported recording review contract")));
        }
        QCoreApplication::removeTranslator(&hebrew);
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }
};

// The page is a widget and needs a full QApplication, which this macro creates. The moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestRecordingReviewWidget)
#include "tst_RecordingReviewWidget.moc"
