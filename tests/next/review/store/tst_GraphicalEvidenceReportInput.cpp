/*
 * Checks that the graphical evidence report builder accepts consistent pairs of summary and
 * analysis and refuses inconsistent ones with an exact message. One setup step fills three stored
 * reports, which the later tests share and copy but do not alter. The table test takes a base and
 * a change from its row, edits local copies of the JSON, writes the nested parts back and compares
 * the message that comes out. Two further tests cover what an accepted input yields and what a
 * refused PDF render leaves behind.
 */
#include "ReportFixture.h"
#include "tests/next/OfficeTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/review/store/GraphicalEvidenceReport.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>
#include <limits>

using namespace ReportFixture;
using KestrilonNext::buildGraphicalEvidenceReport;
using KestrilonNext::jsonDigest;

namespace {

const QString okGraphicalEvidenceReportInput = QStringLiteral("<no error>");
const QString changedEvidence = QStringLiteral("Report selected-analysis evidence changed");
const QString bindingDiffers =
    QStringLiteral("Matched opinion binding differs from the graphical report's exact analysis/recording");
const QString notReproducible = QStringLiteral(
    "Stored descriptive analysis is not reproducible from its preserved recording. Preserve the historical result and "
    "explicitly reanalyze; no saved analysis was changed.");

// Yields an empty object when the key is missing or holds something else, since toObject() falls
// back to that; callers can test the result with isEmpty().
QJsonObject member(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toObject();
}

// Changes one key of a nested object, with an undefined value meaning removal. QJsonObject hands
// out copies, so the edited inner object has to be inserted again; without that last step the
// caller's object would stay as it was.
void setMember(QJsonObject &object, const char *key, const char *inner, const QJsonValue &value)
{
    QJsonObject o = member(object, key);
    if (value.isUndefined())
        o.remove(QLatin1String(inner));
    else
        o.insert(QLatin1String(inner), value);
    object.insert(QLatin1String(key), o);
}

// A recording over the question ids whose shape the row asks for.
QJsonObject shapedRecording(const QStringList &ids, int channels, int presentations, double lastRecoveryEnd)
{
    QJsonObject recording = RecordingTest::regularRecording(ids, channels, 1, presentations);
    // Zero means leave the times alone. A positive value moves just the end of the last
    // presentation, so the time range can be stretched to 1e9 without adding samples or
    // presentations. last() needs a nonempty list.
    if (lastRecoveryEnd > 0) {
        QJsonArray list = recording.value("presentations").toArray();
        QJsonObject last = list.last().toObject();
        last.insert("recovery_end", lastRecoveryEnd);
        list.replace(list.size() - 1, last);
        recording.insert("presentations", list);
    }
    return recording;
}

}

// The reports are members because Qt Test runs the slots on one object: initTestCase() fills them
// and the other slots depend on that having succeeded.
class tst_GraphicalEvidenceReportInput : public QObject
{
    Q_OBJECT

    StoredReport plain;
    StoredReport matched;
    // Made without a recording, so it serves as the summary that stands alone.
    StoredReport summaryOnly;

private slots:
    // Runs once before the other slots, and Qt Test skips those if a check in here fails. For the
    // bound report the order matters: the examiner is registered and assigned first, then the
    // opinion is appended with the digest of the finished analysis, and the summary is read last
    // so that it contains the draft.
    void initTestCase()
    {
        make(plain, [](const QStringList &ids) { return RecordingTest::regularRecording(ids, 2, 20, 3, 9); });
        QVERIFY(!plain.analysis.isEmpty());
        make(summaryOnly, nullptr);

        QString examiner;
        make(matched, [](const QStringList &ids) { return RecordingTest::regularRecording(ids, 2, 10, 2); },
             [&](Store &store, const StoreTest::Scene &scene) {
                 examiner = OfficeTest::registerExaminer(store, "Avi Cohen", "ST-A");
                 OfficeTest::assign(store, scene.examId, examiner);
             });
        Store &store = *matched.store;
        QJsonObject request = OfficeTest::opinionRequest(examiner, "Bound draft");
        request.insert("analysis_id", matched.analysisId);
        request.insert("expected_analysis_digest", jsonDigest(matched.analysis));
        request.insert("analysis_binding_confirmed", true);
        store.appendOfficeOpinion(matched.scene.examId, OfficeTest::latestAssignmentId(store, matched.scene.examId),
                                  request, "Examiner E", OfficeTest::latestOpinionId(store, matched.scene.examId));
        matched.summary = store.examReviewSummary(matched.scene.examId, matched.analysisId);
        // Guards the base itself: if the binding did not come out as matched, the rows that break
        // it would be refused for the wrong reason.
        QCOMPARE(member(matched.summary, "examiner_opinion_draft").value("analysis_binding_status").toString(),
                 QStringLiteral("matched"));
    }

    void asBuilt()
    {
        const auto report = buildGraphicalEvidenceReport(plain.summary, plain.analysis);
        QCOMPARE(report.summary, plain.summary);
        QCOMPARE(report.analysis, plain.analysis);
        QCOMPARE(report.recording, plain.analysis.value("source_recording").toObject());
        QCOMPARE(report.channels.size(), 2);
        QCOMPARE(report.channels.at(1).name, QStringLiteral("ch2"));
        QCOMPARE(int(report.channels.at(0).samples.size()), 640);

        // A summary made without a recording is valid on its own; an empty object stands for the
        // analysis, and recording and channels stay empty.
        const auto alone = buildGraphicalEvidenceReport(summaryOnly.summary, QJsonObject());
        QVERIFY(alone.recording.isEmpty() && alone.analysis.isEmpty() && alone.channels.isEmpty());
        QCOMPARE(failure([&] { buildGraphicalEvidenceReport(matched.summary, matched.analysis); }), okGraphicalEvidenceReportInput);
    }

    // One row per refusal of the builder, in the order of its checks; every row changes one
    // thing of an accepted input.
    void badInput_data()
    {
        // The base names the report to copy, or "shape" for one built to order. The change is a
        // keyword that badInput() turns into an edit, so a new keyword needs a branch there too.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("other summary contract") << "plain" << "contract" << "Unsupported development summary";
        QTest::newRow("professional ready summary") << "plain" << "professional" << "Unsupported development summary";
        QTest::newRow("2,000 questions") << "plain" << "questions 2000" << okGraphicalEvidenceReportInput;
        QTest::newRow("2,001 questions") << "plain" << "questions 2001"
                                         << "Report question bound exceeded; use an attributed smaller exam";
        QTest::newRow("matched opinion without analysis")
            << "matched" << "no analysis"
            << "An explicitly matched opinion requires its exact analysis for graphical report validation";
        QTest::newRow("selected summary without analysis")
            << "plain" << "no analysis"
            << "A selected analysis requires its exact preserved analysis and recording for report validation";
        QTest::newRow("selected summary absent, no analysis") << "plain" << "no selection" << okGraphicalEvidenceReportInput;
        // Equal ids are not enough: two empty strings match each other and are still refused.
        QTest::newRow("selected id empty on both") << "plain" << "empty ids" << "Report analysis does not match the selected summary";
        QTest::newRow("selected id differs") << "plain" << "other id" << "Report analysis does not match the selected summary";
        QTest::newRow("differs only in coverage") << "plain" << "selected coverage" << changedEvidence;
        QTest::newRow("differs in engine") << "plain" << "selected engine" << changedEvidence;
        QTest::newRow("selected presentations missing") << "plain" << "selected presentations" << changedEvidence;
        QTest::newRow("source recording not an object")
            << "plain" << "recording text" << "Preserved recording content differs from the selected summary";
        QTest::newRow("preserved digest differs")
            << "plain" << "recording digest" << "Preserved recording content differs from the selected summary";
        QTest::newRow("native attribution {} on a non-native recording")
            << "plain" << "empty attribution" << "Non-native recording cannot claim native attribution";
        QTest::newRow("binding professional ready") << "matched" << "binding professional" << bindingDiffers;
        QTest::newRow("binding authenticated") << "matched" << "binding signature" << bindingDiffers;
        QTest::newRow("binding of another analysis digest") << "matched" << "binding digest" << bindingDiffers;
        QTest::newRow("binding of another scope") << "matched" << "binding scope" << bindingDiffers;
        QTest::newRow("binding of another exam") << "matched" << "binding exam" << bindingDiffers;
        QTest::newRow("analysis without clinical_scoring_enabled") << "matched" << "no clinical flag" << bindingDiffers;
        QTest::newRow("analysis of another exam") << "matched" << "analysis exam other" << bindingDiffers;
        QTest::newRow("analysis naming its exam") << "matched" << "analysis exam same" << okGraphicalEvidenceReportInput;
        // In the next three rows summary and analysis agree with each other, so the comparison
        // between them passes and the refusal has to come from checking the analysis against its
        // recording.
        QTest::newRow("engine changed on both sides") << "plain" << "engine both" << notReproducible;
        QTest::newRow("presentations changed on both sides") << "plain" << "presentations both" << notReproducible;
        QTest::newRow("recording changed with its digest") << "plain" << "recording edited" << notReproducible;
        QTest::newRow("recovery_end NaN reaches the analysis first")
            << "plain" << "nan" << "Missing/nonfinite number: recovery_end";
        // The bound is on channels times presentations: 32 x 16 = 512 passes and 27 x 19 = 513
        // does not, although the second has fewer channels.
        QTest::newRow("32 channels x 16 presentations") << "shape" << "512" << okGraphicalEvidenceReportInput;
        QTest::newRow("27 channels x 19 presentations")
            << "shape" << "513" << "Graphical report bound exceeded; select a smaller attributed recording segment";
        QTest::newRow("recovery_end 1e9") << "shape" << "1e9" << okGraphicalEvidenceReportInput;
        QTest::newRow("recovery_end 1e9 + 1") << "shape" << "1e9+1" << "Report time range exceeds the supported source range";
    }
    void badInput()
    {
        QFETCH(QString, base);
        QFETCH(QString, change);
        QFETCH(QString, message);

        // These rows need a recording of another size with an analysis that fits it, so a whole
        // report is built and passed on unedited. For example, "513" gives 27 channels, 19
        // presentations and unchanged times, while "1e9" gives 1 channel, 2 presentations and a
        // last end of 1e9.
        if (base == "shape") {
            StoredReport shaped;
            const int channels = change == "513" ? 27 : change == "512" ? 32 : 1;
            const int presentations = change == "513" ? 19 : change == "512" ? 16 : 2;
            const double end = change == "1e9" ? 1e9 : change == "1e9+1" ? 1e9 + 1 : 0;
            make(shaped, [&](const QStringList &ids) { return shapedRecording(ids, channels, presentations, end); });
            QCOMPARE(failure([&] { buildGraphicalEvidenceReport(shaped.summary, shaped.analysis); }), message);
            return;
        }

        const StoredReport &from = base == "matched" ? matched : plain;
        // Qt's JSON types are values, so the edits below touch copies and the shared reports stay
        // intact for the next row. For the same reason the nested objects taken out here have to
        // be put back before the call.
        QJsonObject summary = from.summary;
        QJsonObject analysis = from.analysis;
        QJsonObject selected = member(summary, "selected_analysis");
        QJsonObject opinion = member(summary, "examiner_opinion_draft");
        QJsonObject binding = member(opinion, "analysis_binding_evidence");
        QJsonObject recording = member(analysis, "source_recording");
        // Keeps the binding's analysis digest true to the changed analysis.
        auto rebind = [&] { binding.insert("analysis_digest", jsonDigest(analysis)); };

        if (change == "contract") {
            summary.insert("contract", "exam-review-summary-2");
        } else if (change == "professional") {
            // The number 0 is not the boolean false. A lenient toBool() would read it as false and
            // let it through, so this row shows that the type counts.
            summary.insert("professional_ready", 0);
        } else if (change.startsWith("questions")) {
            QJsonArray questions = summary.value("questions").toArray();
            // If the summary starts with 3 questions, a target of 2000 adds extra-3 to extra-1999,
            // so the added ids do not repeat. A start at or above the target adds nothing.
            const int target = change.endsWith("2001") ? 2001 : 2000;
            for (int i = questions.size(); i < target; ++i)
                questions.append(QJsonObject{{"id", QStringLiteral("extra-%1").arg(i)}, {"text", "Extra"}});
            summary.insert("questions", questions);
        } else if (change == "no analysis") {
            analysis = QJsonObject();
        } else if (change == "no selection") {
            analysis = QJsonObject();
            summary.remove("selected_analysis");
        } else if (change == "empty ids") {
            selected.insert("id", "");
            analysis.insert("id", "");
        } else if (change == "other id") {
            selected.insert("id", "0123456789abcdef0123456789abcdef");
        } else if (change == "selected coverage") {
            QJsonArray coverage = selected.value("coverage").toArray();
            QJsonObject first = coverage.at(0).toObject();
            first.insert("samples", first.value("samples").toDouble() + 1);
            coverage.replace(0, first);
            selected.insert("coverage", coverage);
        } else if (change == "selected engine") {
            selected.insert("engine", "descriptive-signals-2");
        } else if (change == "selected presentations") {
            selected.remove("presentations");
        } else if (change == "recording text") {
            analysis.insert("source_recording", "recording.json");
        } else if (change == "recording digest") {
            selected.insert("preserved_recording_digest", QString(64, QLatin1Char('0')));
        } else if (change == "empty attribution") {
            // The key's presence is what counts: an empty attribution is still refused as a claim.
            selected.insert("native_recording_attribution", QJsonObject());
        } else if (change == "binding professional") {
            binding.insert("professional_ready", true);
        } else if (change == "binding signature") {
            binding.insert("authenticated_signature", true);
        } else if (change == "binding digest") {
            binding.insert("analysis_digest", QString(64, QLatin1Char('a')));
        } else if (change == "binding scope") {
            binding.insert("source_digest_scope", "revalidated");
        } else if (change == "binding exam") {
            binding.insert("exam_id", "0123456789abcdef0123456789abcdef");
        } else if (change == "no clinical flag") {
            // Without the key the removal would change nothing and the row would test the
            // untouched report.
            QVERIFY(analysis.contains("clinical_scoring_enabled"));
            analysis.remove("clinical_scoring_enabled");
            // Has to follow the change to the analysis, since the digest is taken at the moment of
            // the call; a stale digest would by itself explain the refusal.
            rebind();
        } else if (change == "analysis exam other") {
            analysis.insert("exam_id", "0123456789abcdef0123456789abcdef");
            rebind();
        } else if (change == "analysis exam same") {
            analysis.insert("exam_id", summary.value("exam").toObject().value("id"));
            rebind();
        } else if (change == "engine both") {
            selected.insert("engine", "descriptive-signals-0");
            analysis.insert("engine", "descriptive-signals-0");
        } else if (change == "presentations both") {
            QJsonArray presentations = analysis.value("presentations").toArray();
            presentations.removeLast();
            analysis.insert("presentations", presentations);
            selected.insert("presentations", presentations);
        } else if (change == "recording edited" || change == "nan") {
            // The edited recording goes back into the analysis and its new digest into the
            // selection, which gets the row past the digest comparison. Adding 0.5 s to the last
            // recovery then makes the stored analysis disagree with its recording, while NaN fails
            // as a number.
            QJsonArray presentations = recording.value("presentations").toArray();
            QJsonObject last = presentations.last().toObject();
            last.insert("recovery_end", change == "nan" ? std::numeric_limits<double>::quiet_NaN()
                                                        : last.value("recovery_end").toDouble() + 0.5);
            presentations.replace(presentations.size() - 1, last);
            recording.insert("presentations", presentations);
            analysis.insert("source_recording", recording);
            selected.insert("preserved_recording_digest", jsonDigest(recording));
        } else {
            // A misspelled change would otherwise run the unedited input and could pass in a row
            // that expects no error.
            QFAIL(qPrintable("unknown change " + change));
        }
        // Writing the selection back unconditionally would restore the key that "no selection" has
        // just removed.
        if (summary.contains("selected_analysis"))
            summary.insert("selected_analysis", selected);
        // An empty binding means the summary had none; inserting it anyway would add an opinion to
        // rows that are about something else.
        if (!binding.isEmpty()) {
            opinion.insert("analysis_binding_evidence", binding);
            summary.insert("examiner_opinion_draft", opinion);
        }
        QCOMPARE(failure([&] { buildGraphicalEvidenceReport(summary, analysis); }), message);
    }

    // Refusals come before any page: no PDF bytes, the caller's objects unchanged.
    void refusedRenderReturnsNothing()
    {
        QJsonObject summary = plain.summary;
        setMember(summary, "selected_analysis", "coverage", QJsonArray());
        const QJsonObject analysis = plain.analysis;
        // The placeholder survives when the call throws, because the assignment never takes place;
        // returned bytes would overwrite it.
        QByteArray pdf("untouched");
        bool flag = true;
        QCOMPARE(failure([&] { pdf = KestrilonNext::renderGraphicalEvidencePdf(summary, analysis, &flag); }),
                 changedEvidence);
        QCOMPARE(pdf, QByteArray("untouched"));
        QVERIFY(flag);
        QCOMPARE(analysis, plain.analysis);
    }
};

QTEST_MAIN(tst_GraphicalEvidenceReportInput)
#include "tst_GraphicalEvidenceReportInput.moc"
