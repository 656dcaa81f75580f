// The graphical evidence report of an analysis made from a natively recorded and reviewed
// session: its native section, the admission-time quality counts, the waveforms of a recording
// with invalid stretches, flat channels and lone valid samples, and the native refusals.
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/review/store/GraphicalEvidenceReport.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace PreparedFixture;
using namespace KestrilonNext;

namespace {

// Result of failure() for a call that did not throw. A data row that expects success carries it as
// its message, so it passes through the same comparison as the refusals.
const QString ok = QStringLiteral("<no error>");

// Waits for the program to end and returns its standard output as UTF-8 text. A program that
// cannot be started gives an empty string and leaves exitCode untouched, so a caller has to preset
// it to something other than 0.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // -1 means no time limit; the default of waitForFinished would stop waiting after 30 seconds.
    if (!process.waitForFinished(-1))
        return QString();
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Turns the outcome of a call into text that can be compared: what() of a std::exception, or ok.
// Something thrown that does not derive from std::exception is not caught here.
template <typename Call>
QString failure(Call &&call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return ok;
}

}

// One session is recorded, reviewed and analysed in initTestCase, and both tests work from the
// summary and analysis kept from it. nativeReport renders them to a PDF and reads it back with the
// poppler tools; nativeRefusals changes one thing in a copy of the summary per row and compares
// the refusal.
class tst_GraphicalEvidenceReportNative : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    Session m_session;
    std::unique_ptr<Store> m_store;
    // Shared by all rows, so a test changes a copy and leaves this as built.
    QJsonObject m_summary;
    QJsonObject m_analysis;
    QTemporaryDir m_out;

private slots:
    // Qt Test runs this once before the tests, and a failed check here keeps them from running.
    void initTestCase()
    {
        QVERIFY(m_out.isValid());
        m_exam.make(3);
        m_exam.useFolders();
        // The plot design: records 100 to 109 alternate full packets with packets that do not
        // supply pressure2 and pressure3 (lone valid samples in the first presentation, records
        // 105 to 165), 230 to 239 and 300 to 399 do not supply them at all (a broken trace in the
        // second presentation, none in the third), pressure3 holds one value wherever supplied
        // (flat), bvpAmp is 700 over 200 to 299. Half a millisecond between packets spreads the
        // host admission times evenly.
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, [](int i, DevicePacket &packet) {
            QThread::usleep(500);
            // plotDesign stands first so that it still works on the packet of records 230 to 239;
            // the second condition then turns the result to false for them. 229 and 240 keep the
            // answer of plotDesign.
            return DesignedRecording::plotDesign(i, packet) && !(i >= 230 && i < 240);
        });
        m_store = std::make_unique<Store>();
        m_store->open(m_session.prepDatabase, false);
        // The evidence is read through the store, which therefore has to be open by now, together
        // with the receipt of the session.
        const auto evidence = NativeRecordingEvidence::load(*m_store, m_session.examId,
                                                            preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId));
        // The 105 comes back in nativeReport as baseline_start_record=105, so the two places have
        // to change together.
        const QJsonObject input = ReviewedInputFixture::reviewedInput(evidence, {"bvpAmp", "pressure2", "pressure3"}, 105, 999);
        const QStringList questions = ReviewedInputFixture::frozenQuestionIds(evidence->evidence());
        const QString analysisId = m_store->saveAnalysis(m_session.examId, analyzeRecordingV1(input, questions));
        // The analysis is read back from the store, so the report gets the preserved record and
        // not the object that was passed to saveAnalysis.
        m_analysis = m_store->loadRecord("analyses", analysisId);
        m_summary = m_store->examReviewSummary(m_session.examId, analysisId);
        // An empty attribution would leave the attribution rows of nativeRefusals with nothing
        // preserved to differ from, so the run stops here.
        QVERIFY(!m_summary.value("selected_analysis").toObject().value("native_recording_attribution").toObject().isEmpty());
    }
    void cleanupTestCase()
    {
        // The store goes first, because it has a database of this exam open.
        m_store.reset();
        m_exam.release();
    }

    void nativeReport()
    {
        // Starts as false, so the check below shows that rendering set it.
        bool observed = false;
        const QByteArray pdf = renderGraphicalEvidencePdf(m_summary, m_analysis, &observed);
        QVERIFY(observed);
        const QString path = m_out.filePath("native.pdf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pdf);
        // Closing writes out what QFile still buffers; pdftotext and pdftoppm are processes of
        // their own and read the file from disk.
        file.close();

        const QString text = run("pdftotext", {path, "-"});
        // Line breaks become spaces and runs of white space shrink to one, so a phrase that is
        // wrapped in the PDF is still found as one string.
        const QString flat = QString(text).replace('\n', ' ').simplified();
        for (const char *expected :
             {"Native frozen questions and recorded operator selections",
              "Examinee and case header metadata are current Store metadata",
              "Explicit window reviewer: Examiner A", "Recorded operator selection / state: ",
              "Explicit reviewed record bounds: baseline_start_record=105; question_onset_record=115; "
              "question_offset_record=125; answer_onset_record=125; answer_offset_record=135; recovery_end_record=165",
              "Preserved JSON self-consistency only", "duplicate admission times=",
              "Host-admission seconds from session origin - NOT device or speech time", "9. pressure3 / "})
            QVERIFY2(flat.contains(QLatin1String(expected)), expected);
        // Absent on one line too: a text pdftotext breaks over two lines is still there.
        QVERIFY(!flat.contains("duplicate receipt times="));
        // Three channels in three presentations give nine numbered waveforms: number 9 is expected
        // above and number 10 must not exist.
        QVERIFY(!text.contains("10. "));
        // One notice each for pressure2 and pressure3 in the third presentation. The lone samples
        // of the first and the broken trace of the second are still observations, and bvpAmp is
        // supplied in the third.
        QCOMPARE(flat.count("NO VALID OBSERVATIONS IN THIS WINDOW"), 2);

        // If pdftoppm cannot be run, the -1 stays and the comparison with 0 fails.
        int code = -1;
        const QString prefix = m_out.filePath("native");
        run("pdftoppm", {"-r", "60", "-png", path, prefix}, &code);
        QCOMPARE(code, 0);
        // pdftoppm adds a hyphen and the page number to the prefix, padded to equal length, so the
        // order by name is the page order and the first entry is page one.
        const QStringList pngs = QDir(m_out.path()).entryList({"native-*.png"}, QDir::Files, QDir::Name);
        QVERIFY(pngs.size() >= 3);
        // A page at 60 dpi is 496 x 702 pixels.
        const QImage first(m_out.filePath(pngs.first()));
        QCOMPARE(first.width(), 496);
        // Naming a folder in this variable keeps the pages and the PDF after the temporary folder
        // is gone. QFile::copy does not replace existing files, so an empty folder is needed to
        // get the new ones.
        const QByteArray keep = qgetenv("KESTRILON_KEEP_REPORT_PAGES");
        if (!keep.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(keep));
            for (const QString &png : pngs)
                QFile::copy(m_out.filePath(png), QString::fromLocal8Bit(keep) + "/" + png);
            QFile::copy(path, QString::fromLocal8Bit(keep) + "/native.pdf");
        }
    }

    void nativeRefusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // The control row: the summary is taken apart and put together again without a change and
        // must be accepted, so the other refusals come from their change.
        QTest::newRow("as built") << "" << ok;
        QTest::newRow("attribution reviewer changed") << "attribution" << "Native report attribution differs from its preserved recording";
        QTest::newRow("attribution removed") << "no attribution" << "Native report attribution differs from its preserved recording";
        QTest::newRow("other snapshot id") << "snapshot id" << "Native report uses a different frozen snapshot";
        QTest::newRow("other snapshot digest") << "snapshot digest" << "Native report uses a different frozen snapshot";
        QTest::newRow("two questions share an id nobody refers to") << "duplicate" << "Duplicate native report question";
        QTest::newRow("frozen question reworded") << "text" << "Native report question wording differs from the selected source frozen question";
        QTest::newRow("frozen question of another type") << "type" << "Native report question wording differs from the selected source frozen question";
        QTest::newRow("matching wording outside the frozen set") << "scope" << "Native report question wording differs from the selected source frozen question";
        QTest::newRow("current question wording scope") << "wording scope" << "Native report question wording differs from the selected source frozen question";
        QTest::newRow("frozen question missing") << "missing" << "Native report question wording differs from the selected source frozen question";
        QTest::newRow("attribution for another exam") << "exam" << "Native reviewed attribution is inconsistent; retain the preserved source";
    }
    // The value of a JSON object is a copy. The nested objects are therefore taken out, changed by
    // one branch and put back before the report is built.
    void nativeRefusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QJsonObject summary = m_summary;
        QJsonObject selected = summary.value("selected_analysis").toObject();
        QJsonObject attribution = selected.value("native_recording_attribution").toObject();
        QJsonObject snapshot = summary.value("snapshot").toObject();
        QJsonArray questions = summary.value("questions").toArray();
        QJsonObject first = questions.at(0).toObject();
        if (change == "attribution") {
            attribution.insert("reviewer", "Examiner B");
            selected.insert("native_recording_attribution", attribution);
        } else if (change == "no attribution") {
            selected.remove("native_recording_attribution");
        } else if (change == "snapshot id") {
            snapshot.insert("id", "00000000-0000-4000-8000-000000000000");
        } else if (change == "snapshot digest") {
            snapshot.insert("digest", QString(64, QLatin1Char('0')));
        } else if (change == "duplicate") {
            // Both entries are appended, so the frozen questions stay in place and the shared id
            // is the one thing wrong with the list.
            questions.append(QJsonObject{{"id", "spare"}, {"text", "A"}});
            questions.append(QJsonObject{{"id", "spare"}, {"text", "B"}});
        } else if (change == "text") {
            first.insert("text", first.value("text").toString() + " today");
        } else if (change == "type") {
            first.insert("type", "irrelevant-other");
        } else if (change == "scope") {
            // The wording stays the same here; a matching text must not be enough when the scope
            // differs.
            first.insert("scope", "current_set");
        } else if (change == "wording scope") {
            first.insert("wording_scope", "current_question_text");
        } else if (change == "missing") {
            questions.removeFirst();
        } else if (change == "exam") {
            // The attribution keeps the recorded exam while the summary now names another one.
            QJsonObject exam = summary.value("exam").toObject();
            exam.insert("id", "0123456789abcdef0123456789abcdef");
            summary.insert("exam", exam);
        }
        // The changed copy goes back to place 0. After "missing" this would undo the row: A, B, C
        // has become B, C, and writing A over B would give A, C. The list of "duplicate" needs no
        // replacement.
        if (change != "missing" && change != "duplicate" && !questions.isEmpty())
            questions.replace(0, first);
        summary.insert("questions", questions);
        summary.insert("snapshot", snapshot);
        summary.insert("selected_analysis", selected);
        // Building is enough to meet the refusals, so no PDF is rendered.
        QCOMPARE(failure([&] { buildGraphicalEvidenceReport(summary, m_analysis); }), message);
    }
};

// With Qt Gui linked this main creates a GUI application, which drawing text with fonts needs.
QTEST_MAIN(tst_GraphicalEvidenceReportNative)
#include "tst_GraphicalEvidenceReportNative.moc"
