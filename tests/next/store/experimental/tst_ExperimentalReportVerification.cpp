/*
 * Checks three verifications of a stored experimental analysis: the saved analysis in the
 * database, a report candidate compared with it in memory, and both joined. One recorded session
 * is analysed in initTestCase and stored as three analyses, which all later tests share through
 * the same database file. Two table-driven tests then change one thing per row and compare the
 * exact refusal message; the database test undoes its change before the next row runs. File hashes
 * taken around the database reads show that verification writes nothing.
 */
#include "DesignedRecording.h"
#include "tests/next/store/UndecryptableText.h"
#include "ReviewedInputFixture.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/DescriptiveSlopeFit.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"
#include "next/store/experimental/ExperimentalReportVerification.h"

#include <QFileInfo>
#include <QProcess>
#include <QJsonArray>
#include <QTest>

using namespace PreparedFixture;
using namespace KestrilonNext;

namespace {

// Refusals are compared as whole strings, so a changed word in a message fails the rows that
// expect it. The last constant is the expected result of a call that does not fail.
const QString owner = QStringLiteral("Native owner read is unavailable or changed");
const QString inconsistent = QStringLiteral("Experimental report input is inconsistent; no export or approval is allowed");
const QString joined = QStringLiteral("Joined experimental report verification is unavailable or changed; no export is allowed");
const QString attributionMessage = QStringLiteral("Native reviewed attribution is inconsistent; retain the preserved source");
const QString ok = QStringLiteral("<no error>");

// The real sha256sum in its own process: opening and closing the live database here would drop
// the SQLite locks this process holds on it.
QByteArray sha256sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    // The marker is 18 characters long, so the callers' check for 64 hex digits fails. Without
    // that check two failed runs would compare equal and pass as an unchanged file.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QByteArray("<sha256sum failed>");
    // sha256sum prints the digest, spaces and then the path; the part before the first space is
    // the digest.
    return process.readAllStandardOutput().split(' ').value(0);
}

// Builds the report candidate that matches a saved analysis under the given ids. Tests start from
// this agreeing candidate and then break one member.
QJsonObject candidateOf(const QJsonObject &saved, const QString &analysisId, const QString &examId)
{
    const QJsonObject recording = saved.value("source_recording").toObject();
    QJsonObject selected;
    // Members are copied as they are. Inserting an undefined value removes the key in QJsonObject,
    // so a member absent from the saved analysis stays absent here too.
    for (const char *member : {"engine", "slope_method", "recording_id", "source_kind", "source_digest", "opinion_status",
                               "clinical_scoring_enabled", "presentations", "coverage"})
        selected.insert(member, saved.value(member));
    selected.insert("preserved_recording_digest", jsonDigest(recording));
    // The binding comes from verifying the recording rather than from copying its member, so a
    // recording that fails attribution cannot be turned into a candidate here.
    return QJsonObject{{"contract", "experimental-native-v2-report-candidate-1"},
                       {"analysis_id", analysisId},
                       {"exam_id", examId},
                       {"raw_analysis_digest", jsonDigest(saved)},
                       {"selected_analysis", selected},
                       {"native_source_binding",
                        verifyNativeReviewedAttribution(recording, examId).value("source_binding")},
                       {"frozen_questions", recording.value("native_frozen_questions")}};
}

// The reviewed input with the first question worded differently everywhere it is carried, its
// digests made consistent again: only the frozen snapshot in the database disagrees.
QJsonObject rewordedInput(QJsonObject input)
{
    // The same wording has to go into every copy of the first question below; a copy left out
    // would make the input contradict itself.
    const QString text = QStringLiteral("Did you take the money from the safe on Friday?");
    QJsonObject summary = input.value("native_evidence_summary").toObject();
    QJsonArray questions = summary.value("frozen_questions").toArray();
    // Values taken out of a QJsonObject or QJsonArray are copies. Each changed level must
    // therefore be put back into its parent, from the innermost outwards.
    QJsonObject q = questions.at(0).toObject();
    q.insert("text", text);
    questions.replace(0, q);
    summary.insert("frozen_questions", questions);
    QJsonArray actual = summary.value("presentations").toArray();
    QJsonObject a = actual.at(0).toObject();
    a.insert("text", text);
    actual.replace(0, a);
    summary.insert("presentations", actual);
    input.insert("native_evidence_summary", summary);
    QJsonArray native = input.value("native_frozen_questions").toArray();
    QJsonObject n = native.at(0).toObject();
    n.insert("text", text);
    native.replace(0, n);
    input.insert("native_frozen_questions", native);
    QJsonArray presentations = input.value("presentations").toArray();
    QJsonObject p = presentations.at(0).toObject();
    // Reuses the presentation already changed inside the summary, so that both places carry the
    // identical object.
    p.insert("native_operator_presentation", a);
    presentations.replace(0, p);
    input.insert("presentations", presentations);

    // The digests depend on each other and must be renewed in this order: the summary digest goes
    // into the binding and the review, the binding goes into the draft, the draft digest goes into
    // the review, and the review digest comes last. Renewing one too early would leave a stale
    // digest in the next.
    const QString e = jsonDigest(summary);
    QJsonObject binding = input.value("native_source_binding").toObject();
    binding.insert("source_evidence_summary_digest", e);
    input.insert("native_source_binding", binding);
    QJsonObject draft = input.value("native_source_draft").toObject();
    draft.insert("binding", binding);
    input.insert("native_source_draft", draft);
    const QString d = jsonDigest(draft);
    QJsonObject review = input.value("native_explicit_review").toObject();
    review.insert("source_draft_digest", d);
    review.insert("source_evidence_summary_digest", e);
    input.insert("native_explicit_review", review);
    const QString r = jsonDigest(review);
    input.insert("native_source_draft_digest", d);
    input.insert("native_review_digest", r);
    // The recording id is derived from the draft and review digests, so it changes with the
    // wording as well.
    input.insert("recording_id", "native-reviewed-" + jsonDigest(QJsonObject{{"source_draft_digest", d}, {"explicit_review_digest", r}}));
    return input;
}

}

// Holds the recorded exam, its open store and the three stored analyses for the whole run. The
// members are set once in initTestCase; tests work on copies of the JSON and put back the database
// rows they change, because later rows expect the original state.
class tst_ExperimentalReportVerification : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    // Supplies the exam id, the session id, the sessions folder and the path of the database under
    // test.
    Session m_session;
    QJsonObject m_saved;    // the experimental analysis as stored
    QString m_analysisId;
    // Stored under its own id, it serves both as an analysis with the wrong engine and as a source
    // of a digest and an id that belong to something else.
    QJsonObject m_savedV1;  // a first-engine analysis of the same recording
    QString m_analysisV1;
    QJsonObject m_reworded; // consistent in itself, but its first question is not the frozen wording
    QString m_analysisReworded;
    // Opened on the session's database in initTestCase and closed before the exam is released.
    std::unique_ptr<Store> m_store;

    // Stores an analysis for the session's exam and returns its record id. The source_digest
    // column is filled from the payload's own member, since verification refuses a row where the
    // two differ. The creation time is fixed, so it does not vary between runs.
    QString insertAnalysis(const QJsonObject &analysis)
    {
        return m_store->insertRecord(QStringLiteral("analyses"), analysis,
                                     {QStringLiteral("exam_id"), QStringLiteral("source_digest"), QStringLiteral("created_at")},
                                     {m_session.examId, analysis.value("source_digest").toString(),
                                      QStringLiteral("2026-12-14T07:00:00.000Z")});
    }

    // Runs SQL on the database file by path, not through m_store. The result is trimmed, so a
    // statement without output gives an empty string, which callers take as success.
    QString sqlite(const QString &sql) { return StoreTest::sqlite(m_session.prepDatabase, sql).trimmed(); }

private slots:
    // Runs once before the tests. The order matters: the session must be recorded before its
    // database can be opened, the evidence is loaded from that store, and the analyses need the
    // input made from the evidence.
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        m_store = std::make_unique<Store>();
        m_store->open(m_session.prepDatabase, false);
        const auto evidence = NativeRecordingEvidence::load(*m_store, m_session.examId,
                                                            preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId));
        // The three channels named here are the channel_count of 3 expected from the candidate
        // verification.
        const QJsonObject input = ReviewedInputFixture::reviewedInput(evidence, {"bvpAmp", "gsrAmp", "co2"}, 0, 999);
        const QStringList questions = ReviewedInputFixture::frozenQuestionIds(evidence->evidence());
        // Both analyses come from the same input and questions, so they differ by engine and not
        // by recording.
        m_saved = analyzeWithEngine(input, questions, descriptiveEngineV2, centeredScaledSlopeMethod);
        m_savedV1 = analyzeRecordingV1(input, questions);
        m_analysisId = insertAnalysis(m_saved);
        m_analysisV1 = insertAnalysis(m_savedV1);
        const QJsonObject reworded = rewordedInput(input);
        // The reworded input has to pass attribution by itself. Otherwise its database row would
        // be refused for a broken digest instead of for the wording.
        QVERIFY(!verifyNativeReviewedAttribution(reworded, m_session.examId).isEmpty());
        m_reworded = analyzeWithEngine(reworded, questions, descriptiveEngineV2, centeredScaledSlopeMethod);
        m_analysisReworded = insertAnalysis(m_reworded);
    }
    void cleanupTestCase()
    {
        // The store is closed first, while the exam fixture that the session was recorded from
        // still exists.
        m_store.reset();
        m_exam.release();
    }

    // Follows the stored analysis through all three verifications in turn, feeding the same digest
    // and candidate to each, and checks what every result claims and what it declines to claim.
    void verificationsOfAStoredAnalysis()
    {
        // Taken before the first verification so that the comparison at the end spans all three.
        const QByteArray before = sha256sum(m_session.prepDatabase);
        QCOMPARE(before.size(), 64);
        const QString digest = jsonDigest(m_saved);

        const SavedExperimentalVerification saved =
            verifySavedExperimentalAnalysis(*m_store, m_session.examId, m_analysisId, digest);
        QCOMPARE(saved.analysis, m_saved);
        const QJsonObject s = saved.verification;
        // The exact member count is pinned along with selected values, so a member added to or
        // dropped from the result is noticed even when it is not named here.
        QCOMPARE(s.size(), 32);
        QCOMPARE(s.value("contract").toString(), QStringLiteral("experimental-saved-v2-verification-1"));
        QCOMPARE(s.value("status").toString(), QStringLiteral("read_only_verified_v2"));
        QCOMPARE(s.value("raw_analysis_digest").toString(), digest);
        QCOMPARE(s.value("engine").toString(), QStringLiteral("descriptive-signals-2"));
        QCOMPARE(s.value("snapshot_id"), m_saved.value("source_recording").toObject().value("native_source_binding").toObject().value("snapshot_id"));
        // Reproducing the numbers grants nothing: export stays disallowed and the result is not
        // marked professionally ready.
        QCOMPARE(s.value("numeric_reproduction_checked"), QJsonValue(true));
        QCOMPARE(s.value("report_export_allowed"), QJsonValue(false));
        QCOMPARE(s.value("professional_ready"), QJsonValue(false));

        const QJsonObject candidate = candidateOf(m_saved, m_analysisId, m_session.examId);
        // This call gets no store, only the analysis and the candidate, which is why it reports
        // database ownership as unchecked.
        const QJsonObject c = verifyExperimentalReportCandidate(m_saved, candidate, m_analysisId, m_session.examId, digest);
        QCOMPARE(c.size(), 37);
        QCOMPARE(c.value("contract").toString(), QStringLiteral("experimental-native-v2-report-verification-1"));
        QCOMPARE(c.value("question_count").toInt(), 3);
        QCOMPARE(c.value("presentation_count").toInt(), 3);
        QCOMPARE(c.value("channel_count").toInt(), 3);
        QCOMPARE(c.value("database_ownership_checked"), QJsonValue(false));

        const QJsonObject j = verifyJoinedExperimentalReport(*m_store, m_session.examId, m_analysisId, digest, candidate);
        // The joined result has 42 members, five more than the 37 of the candidate verification.
        QCOMPARE(j.size(), 37 + 3 + 2);
        QCOMPARE(j.value("contract").toString(), QStringLiteral("experimental-joined-native-v2-report-verification-1"));
        QCOMPARE(j.value("status").toString(), QStringLiteral("coherent_readonly_snapshot_and_candidate_consistent_only"));
        // Unlike the candidate alone, the joined verification reads the database, so ownership and
        // a coherent snapshot now count as checked. Authorization to export is still not granted.
        QCOMPARE(j.value("database_ownership_checked"), QJsonValue(true));
        QCOMPARE(j.value("coherent_database_snapshot_checked"), QJsonValue(true));
        QCOMPARE(j.value("export_authorization_granted"), QJsonValue(false));
        QCOMPARE(j.value("question_count").toInt(), 3);

        // Nothing written: the file is the same and no journal appeared beside it.
        QCOMPARE(sha256sum(m_session.prepDatabase), before);
        QVERIFY(!QFileInfo::exists(m_session.prepDatabase + "-journal"));
    }

    void candidate_data()
    {
        // The change column is a key that candidate() compares with its branches. A key without a
        // branch would leave the input as built, so new rows need a matching branch there.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("as built") << "" << ok;
        QTest::newRow("extra candidate member") << "extra member" << inconsistent;
        QTest::newRow("no frozen_questions") << "no frozen questions" << inconsistent;
        // The mere presence of this member is refused, even with the value false. The device clock
        // rows differ: there false is accepted and only true is refused.
        QTest::newRow("approved present") << "approved" << inconsistent;
        QTest::newRow("device_clock_verified false") << "device clock false" << ok;
        QTest::newRow("device_clock_verified true") << "device clock true" << inconsistent;
        QTest::newRow("analysis id 257") << "id 257" << inconsistent;
        QTest::newRow("exam id blank") << "exam blank" << inconsistent;
        QTest::newRow("upper-case digest") << "upper digest" << inconsistent;
        QTest::newRow("engine descriptive-signals-1") << "engine 1" << inconsistent;
        QTest::newRow("saved id of another analysis") << "saved id" << inconsistent;
        QTest::newRow("source digest differs") << "source digest" << inconsistent;
        QTest::newRow("binding of another session") << "binding" << inconsistent;
        QTest::newRow("selected analysis member differs") << "selected" << inconsistent;
        // The only row refused with the attribution message: the limit on questions belongs to the
        // verification of the recording, not to the candidate comparison.
        QTest::newRow("1,001 native frozen questions") << "1001 questions" << attributionMessage;
        QTest::newRow("payload over 32 MiB") << "large" << inconsistent;
    }

    void candidate()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        // Works on copies, so the changes of one row do not reach the shared analysis or the next
        // row.
        QJsonObject saved = m_saved;
        QString analysisId = m_analysisId;
        QString examId = m_session.examId;
        if (change == "approved") saved.insert("approved", false);
        if (change == "device clock false") saved.insert("device_clock_verified", false);
        if (change == "device clock true") saved.insert("device_clock_verified", true);
        if (change == "engine 1") saved = m_savedV1;
        if (change == "saved id") saved.insert("id", m_analysisV1);
        if (change == "source digest") saved.insert("source_digest", QString(64, 'a'));
        // The padding alone is 32 * 1024 * 1024 = 33554432 characters; the rest of the payload
        // takes it over the limit.
        if (change == "large") saved.insert("padding", QString(33554432, 'x'));
        if (change == "1001 questions") {
            QJsonObject recording = saved.value("source_recording").toObject();
            QJsonArray questions = recording.value("native_frozen_questions").toArray();
            // Fills the list up to exactly 1001 entries, numbering the added ids by their position
            // so that they stay distinct from each other.
            while (questions.size() < 1001)
                questions.append(QJsonObject{{"id", QStringLiteral("q%1").arg(questions.size())}, {"text", "Extra?"}, {"type", "relevant"}});
            recording.insert("native_frozen_questions", questions);
            saved.insert("source_recording", recording);
            // The recording has changed, so its digest is renewed; the question count is then what
            // is left to refuse.
            saved.insert("source_digest", jsonDigest(recording));
        }
        // Built from the unchanged analysis, because candidateOf verifies the recording and would
        // itself meet the 1001 questions. The digest of the changed analysis is then put in, so
        // that a plain digest mismatch does not hide the change under test.
        QJsonObject candidate = candidateOf(m_saved, analysisId, examId);
        candidate.insert("raw_analysis_digest", jsonDigest(saved));
        // Carries the longer list and both digests that depend on it into the candidate, keeping
        // the two sides in agreement.
        if (change == "1001 questions") {
            candidate.insert("frozen_questions", saved.value("source_recording").toObject().value("native_frozen_questions"));
            QJsonObject selected = candidate.value("selected_analysis").toObject();
            selected.insert("source_digest", saved.value("source_digest"));
            selected.insert("preserved_recording_digest", jsonDigest(saved.value("source_recording").toObject()));
            candidate.insert("selected_analysis", selected);
        }
        // Here the whole candidate is rebuilt from the first-engine analysis, so the two agree and
        // the engine itself is the reason for refusal.
        if (change == "engine 1") candidate = candidateOf(saved, analysisId, examId);
        if (change == "extra member") candidate.insert("note", "x");
        if (change == "no frozen questions") candidate.remove("frozen_questions");
        // The id is changed in the argument and in the candidate alike. They still match, which
        // leaves the length of 257 as the fault; the blank exam id below works the same way.
        if (change == "id 257") { analysisId = QString(257, 'a'); candidate.insert("analysis_id", analysisId); }
        if (change == "exam blank") { examId = "   "; candidate.insert("exam_id", examId); }
        // Only the candidate's binding is changed, so it no longer agrees with the one carried by
        // the saved recording.
        if (change == "binding") { QJsonObject b = candidate.value("native_source_binding").toObject(); b.insert("session_id", 99); candidate.insert("native_source_binding", b); }
        if (change == "selected") { QJsonObject s = candidate.value("selected_analysis").toObject(); s.insert("source_kind", "synthetic"); candidate.insert("selected_analysis", s); }
        QString digest = jsonDigest(saved);
        // Upper case on both sides keeps the digests equal to each other; the row shows that only
        // the lower-case form is accepted.
        if (change == "upper digest") { digest = digest.toUpper(); candidate.insert("raw_analysis_digest", digest); }
        QCOMPARE(failureOf([&] { verifyExperimentalReportCandidate(saved, candidate, analysisId, examId, digest); }), message);
    }

    // The database-reading verifications refuse what the database does not hold exactly.
    void database_data()
    {
        // Each change carries two expected messages, because the saved and the joined verification
        // can refuse the same state in different words.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("savedMessage");
        QTest::addColumn<QString>("joinedMessage");
        QTest::newRow("as stored") << "" << ok << ok;
        QTest::newRow("schema version 6") << "schema 6" << owner << joined;
        QTest::newRow("schema version 1") << "schema 1" << owner << joined;
        QTest::newRow("application id 1") << "application id" << owner << joined;
        QTest::newRow("another digest") << "digest" << owner << joined;
        QTest::newRow("upper-case digest") << "upper digest" << owner << joined;
        QTest::newRow("source_digest column") << "source column" << owner << joined;
        QTest::newRow("analysis of another exam") << "exam column" << owner << joined;
        // The joined verification reports this one as inconsistent input, not as an unavailable
        // verification as in the other refused rows.
        QTest::newRow("engine descriptive-signals-1") << "engine 1" << owner << inconsistent;
        // The unbounded read of the first verification reaches the payload's own refusal.
        QTest::newRow("payload over 33,554,432 bytes") << "large payload"
            << "@key-does-not-open" << joined;
        QTest::newRow("frozen question of another exam") << "question exam" << owner << joined;
        QTest::newRow("wording differs from the frozen snapshot") << "reworded" << owner << joined;
    }

    void database()
    {
        QFETCH(QString, change);
        QFETCH(QString, savedMessage);
        QFETCH(QString, joinedMessage);
        // The defaults describe the analysis as stored. Each branch below changes either the
        // database or the request, so that a row has one cause of refusal.
        QString analysisId = m_analysisId;
        QJsonObject saved = m_saved;
        QString digest = jsonDigest(saved);
        QString undo;
        // Applies a change to the database and remembers the statement that reverses it for the
        // end of the row. An empty reverse statement means that the row is restored another way.
        const auto run = [&](const QString &sql, const QString &back) {
            QCOMPARE(sqlite(sql), QString());
            undo = back;
        };
        // Keeps the stored payload bytes before a row can overwrite them. They are read and
        // written back as stored, without going through JSON.
        const QByteArray sealed =
            m_store->queryRow(QStringLiteral("SELECT payload FROM analyses WHERE id=?"), {m_analysisId}).value(0).toByteArray();
        const QString questionId = saved.value("source_recording").toObject().value("native_frozen_questions").toArray()
                                       .at(0).toObject().value("id").toString();
        // The stored version is 5, which the reverse statement puts back; both a newer and an
        // older number are refused.
        if (change == "schema 6") run("UPDATE metadata SET value='6' WHERE key='schema_version'", "UPDATE metadata SET value='5' WHERE key='schema_version'");
        if (change == "schema 1") run("UPDATE metadata SET value='1' WHERE key='schema_version'", "UPDATE metadata SET value='5' WHERE key='schema_version'");
        if (change == "application id") run("PRAGMA application_id=1", QStringLiteral("PRAGMA application_id=%1").arg(storeApplicationId));
        // The digest belongs to a real analysis, but not to the one whose id is asked for.
        if (change == "digest") digest = jsonDigest(m_savedV1);
        if (change == "upper digest") digest = digest.toUpper();
        // Only the column changes; the payload keeps its own source_digest, so the two disagree.
        if (change == "source column") run(QStringLiteral("UPDATE analyses SET source_digest='%1' WHERE id='%2'").arg(QString(64, 'b'), analysisId),
                                           QStringLiteral("UPDATE analyses SET source_digest='%1' WHERE id='%2'").arg(saved.value("source_digest").toString(), analysisId));
        if (change == "exam column") run(QStringLiteral("UPDATE analyses SET exam_id='other' WHERE id='%1'").arg(analysisId),
                                         QStringLiteral("UPDATE analyses SET exam_id='%1' WHERE id='%2'").arg(m_session.examId, analysisId));
        // Id, analysis and digest are switched together, so the request matches what is stored and
        // only the engine is refused. The reworded row below switches the same three.
        if (change == "engine 1") { analysisId = m_analysisV1; saved = m_savedV1; digest = jsonDigest(saved); }
        if (change == "reworded") { analysisId = m_analysisReworded; saved = m_reworded; digest = jsonDigest(saved); }
        // One byte over 33554432. No reverse SQL is given, because the original bytes are bound as
        // a parameter at the end of the row.
        if (change == "large payload") run(QStringLiteral("UPDATE analyses SET payload=zeroblob(33554433) WHERE id='%1'").arg(analysisId),
                                           QString());
        if (change == "question exam") run(QStringLiteral("UPDATE questions SET exam_id='other' WHERE id='%1'").arg(questionId),
                                           QStringLiteral("UPDATE questions SET exam_id='%1' WHERE id='%2'").arg(m_session.examId, questionId));
        // Hashed after the row's own change, so the later comparison covers the two verifications
        // and nothing else.
        const QByteArray before = sha256sum(m_session.prepDatabase);
        QCOMPARE(before.size(), 64);

        // The candidate agrees with the analysis held in memory, so the joined call has only the
        // state of the database or the requested digest to refuse.
        const QJsonObject candidate = candidateOf(saved, analysisId, m_session.examId);
        // The expected text passes through expandUndecryptable because one row holds a marker
        // starting with @ instead of a literal message. The joined messages are compared as they
        // stand.
        QCOMPARE(failureOf([&] { verifySavedExperimentalAnalysis(*m_store, m_session.examId, analysisId, digest); }),
                 expandUndecryptable(savedMessage));
        QCOMPARE(failureOf([&] { verifyJoinedExperimentalReport(*m_store, m_session.examId, analysisId, digest, candidate); }),
                 joinedMessage);
        // A refused verification must leave the file as untouched as a successful one.
        QCOMPARE(sha256sum(m_session.prepDatabase), before);

        // The next row uses the same database, so it must find the original state.
        if (!undo.isEmpty())
            QCOMPARE(sqlite(undo), QString());
        // Binding the saved bytes restores the payload exactly, so its digest and content are
        // again those of m_saved.
        if (change == "large payload")
            m_store->execute(QStringLiteral("UPDATE analyses SET payload=? WHERE id=?"), {sealed, m_analysisId});
    }
};

// Runs the tests without a GUI application. The moc output is included below because the Q_OBJECT
// class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_ExperimentalReportVerification)
#include "tst_ExperimentalReportVerification.moc"
