// The isolated read-only views of a natively recorded and reviewed exam: what they give against
// what the owner reads, what they refuse, and that the owner, its file and its lock are left as
// they were.
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"

#include "tests/ToolDigests.h"
#include "tests/next/AnalysisTestSupport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/review/store/ExaminerGuideProjection.h"
#include "next/store/DescriptiveSlopeFit.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/NativeOwnerReadSupport.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"
#include "tests/next/store/SecondOwnerProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace PreparedFixture;
using namespace KestrilonNext;
using ToolDigests::sha256sum;

using namespace SecondOwnerProcess;

namespace {

// Tests set side by side what an open Store reads and what the isolated views return for the same
// exam. One recording, one Store and a fixed series of saved analyses are made in initTestCase and
// shared by the tests, so each change to the database file is undone before the next row runs.
// Most checks follow one pattern: hash the file, call the view, compare the result with the
// owner's own read, then confirm hash, journal and lock. Refusals are provoked by editing or
// moving the file from outside the Store, or through a hook that runs at named steps inside the
// view. The order in which analyses are saved matters, because the newest one is chosen by rowid.
const QString unavailable = QStringLiteral("Native owner read is unavailable or changed");
// This text reaches the caller when the refusal is thrown out of the view's step; a refusal
// swallowed there ends in the general message above instead.
const QString refusedPolicy = QStringLiteral("Policy-gated actions are unavailable in a read-only projection");
// What StoreTest::messageOf gives when the call throws nothing, so rows that must succeed fit the
// same table as refusals.
const QString ok = QStringLiteral("<no error>");

// Clears the hook on each way out of a test. A failing QVERIFY or QCOMPARE returns early, and a
// hook left behind would act on the next view that is opened.
struct HookReset
{
    ~HookReset() { OwnerReadSupport::setIsolatedViewHook({}); }
};

}

// The slots run in the order they are declared and share one open Store. A test that adds an
// analysis to the main exam must come after those that expect four analyses with m_second as the
// newest.
class tst_IsolatedViews : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    Session m_session;
    std::unique_ptr<Store> m_store;
    // Counts calls of the policy given to the owner's Store. Comparing it before and after a view
    // shows whether the view reached the owner's policy.
    int m_ownerPolicyCalls = 0;
    QString m_plain;        // a descriptive analysis of a recording that makes no native claim
    QString m_experimental; // a second-engine analysis of the native recording
    QString m_first;        // the native analysis, saved twice
    QString m_second;
    QString m_otherExam;    // an exam of the same case with one analysis of its own
    QString m_otherAnalysis;
    QString m_emptyExam;    // an exam without analyses

    QString path() const { return m_session.prepDatabase; }
    // Works on the file by its path, not through m_store, so a test can read or change rows behind
    // the owner's back.
    QString sqlite(const QString &sql) { return StoreTest::sqlite(path(), sql).trimmed(); }
    // Takes the digest from the owner's read and looks in the main exam. An analysis of another
    // exam needs its own readAnalysis call with that exam's id.
    QString digestOf(const QString &analysisId)
    {
        return NativeOwnerRead::readAnalysis(*m_store, m_session.examId, analysisId).payloadDigest;
    }
    // Nothing written, no journal left, and the owner still holds its lock against a second process.
    void requireOwnerUntouched(const QString &before)
    {
        // Equal hashes mean that not one byte of the file changed, which is stricter than
        // comparing rows.
        QCOMPARE(sha256sum(path()), before);
        QVERIFY(!QFileInfo::exists(path() + "-journal"));
        QCOMPARE(childOpen(path()), QString::fromLatin1(ownedMessage));
    }

private slots:
    // Builds the shared state once. Analyses of the main exam are saved in the order plain,
    // experimental, first, second, which gives them ascending rowids; the summary tests rely on
    // plain being the oldest and second the newest.
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        // The policy lambda counts its calls and answers with a principal, so the owner's own
        // actions succeed while the counter records them.
        m_store = std::make_unique<Store>(StoreAccessGuard(), [this](const QString &, const QString &) {
            ++m_ownerPolicyCalls;
            return QJsonObject{{"principal", "Examiner A"}};
        });
        m_store->open(path(), false);
        const auto evidence = NativeRecordingEvidence::load(*m_store, m_session.examId,
                                                            preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId));
        // The same reviewed input feeds both engines below, so the native and experimental
        // analyses differ by engine and not by evidence.
        const QJsonObject input = ReviewedInputFixture::reviewedInput(evidence, {"bvpAmp", "gsrAmp", "co2"}, 0, 999);
        const QStringList questions = ReviewedInputFixture::frozenQuestionIds(evidence->evidence());
        // Stops the setup if the input carries no native claim. Without one the checked view would
        // refuse for the reason tested in the "plain" row, and later failures would mislead.
        QVERIFY(!verifyNativeReviewedAttribution(input, m_session.examId).isEmpty());

        m_plain = m_store->saveAnalysis(
            m_session.examId, AnalysisTest::importedAnalysis(*m_store, m_session.examId, m_exam.folders->path("plain.json")));
        const QJsonObject experimental = analyzeWithEngine(input, questions, descriptiveEngineV2, centeredScaledSlopeMethod);
        // Inserted as a bare record with its index columns given by hand, including a fixed
        // created_at. Selection of the newest goes by rowid, so this timestamp doesn't affect
        // which analysis is chosen.
        m_experimental = m_store->insertRecord(
            QStringLiteral("analyses"), experimental,
            {QStringLiteral("exam_id"), QStringLiteral("source_digest"), QStringLiteral("created_at")},
            {m_session.examId, experimental.value("source_digest").toString(), QStringLiteral("2026-12-14T07:00:00.000Z")});
        // Two analyses from the same input make a requested analysis distinguishable from the
        // newest one by id.
        m_first = m_store->saveAnalysis(m_session.examId, analyzeRecordingV1(input, questions));
        m_second = m_store->saveAnalysis(m_session.examId, analyzeRecordingV1(input, questions));

        const QJsonObject exam = m_store->loadRecord(QStringLiteral("exams"), m_session.examId);
        // The further exams reuse this case and person, so they differ from the main exam in
        // nothing but the exam itself.
        const QString caseId = exam.value("case_id").toString();
        const QString personId = exam.value("person_id").toString();
        m_otherExam = m_store->createExam(caseId, personId, QJsonObject{{"title", "B"}});
        m_otherAnalysis = m_store->saveAnalysis(m_otherExam, analyzeRecordingV1(input, questions));
        m_emptyExam = m_store->createExam(caseId, personId, QJsonObject{{"title", "C"}});
    }
    // The Store is closed before the exam fixture is released, because its database lies in the
    // fixture's session.
    void cleanupTestCase()
    {
        m_store.reset();
        m_exam.release();
    }
    // Qt Test calls this after each test function and each data row, which also covers tests that
    // set no HookReset of their own.
    void cleanup()
    {
        OwnerReadSupport::setIsolatedViewHook({});
    }

    // Reads one analysis through the owner, hands the digest of that read to the checked view, and
    // requires the same analysis, guide and question texts back.
    void checkedViewMatchesTheOwner()
    {
        const QString before = sha256sum(path());
        // A failed sha256sum would give an empty string both before and after, and the two would
        // agree. The length check rules that out.
        QCOMPARE(before.size(), 64);
        const NativeOwnerRead::OwnerAnalysisRead owned = NativeOwnerRead::readAnalysis(*m_store, m_session.examId, m_second);
        // Taken after the owner's read, so calls made by that read aren't charged to the view.
        const int ownerPolicyCalls = m_ownerPolicyCalls;
        const IsolatedAnalysisView view =
            NativeOwnerRead::readIsolatedAnalysisChecked(*m_store, m_session.examId, m_second, owned.payloadDigest);
        // Neither the isolated refusing policy (the view would have failed) nor the owner's was reached.
        QCOMPARE(m_ownerPolicyCalls, ownerPolicyCalls);
        QCOMPARE(view.analysis, owned.analysis);
        // The view's analysis carries the id of its row.
        QCOMPARE(view.analysis.value("id").toString(), m_second);
        QCOMPARE(view.examinerGuide, buildExaminerGuideProjection(*m_store, m_session.examId, m_second));

        const QJsonObject summary = m_store->examReviewSummary(m_session.examId, m_second);
        const QJsonArray questions = summary.value("questions").toArray();
        QCOMPARE(questions.size(), 3);
        QCOMPARE(view.questionTextById.size(), 3);
        for (const QJsonValue &q : questions) {
            // Two empty texts would also compare equal, so the owner's text must first be shown to
            // exist.
            QVERIFY(!q.toObject().value("text").toString().isEmpty());
            QCOMPARE(view.questionTextById.value(q.toObject().value("id").toString()), q.toObject().value("text"));
        }
        requireOwnerUntouched(before);
        // The read transaction ended with the call: the owner writes at once.
        const QJsonObject exam = m_store->loadRecord(QStringLiteral("exams"), m_session.examId);
        // This write comes after the hash comparison because it changes the file. The added exam
        // has no analyses, so the counts in later tests stay as they are.
        const QString created = m_store->createExam(exam.value("case_id").toString(), exam.value("person_id").toString(),
                                                    QJsonObject{{"title", "D"}});
        QVERIFY(!created.isEmpty());
    }

    // The two guide calls must equal a guide built directly on the owner's Store. The view without
    // an analysis id must return that guide and leave the analysis and question texts empty.
    void verifiedAnalysisBuildsTheGuideOnly()
    {
        const QString before = sha256sum(path());
        QCOMPARE(NativeOwnerRead::readVerifiedAnalysis(*m_store, m_session.examId, m_second),
                 buildExaminerGuideProjection(*m_store, m_session.examId, m_second));
        QCOMPARE(NativeOwnerRead::readExaminerGuide(*m_store, m_session.examId, m_second),
                 buildExaminerGuideProjection(*m_store, m_session.examId, m_second));
        // Without an analysis id no analysis row is read: an unreadable newest payload does not matter.
        const IsolatedAnalysisView view = NativeOwnerRead::readIsolatedAnalysisView(*m_store, m_session.examId, QString(), QString(), false);
        QVERIFY(view.analysis.isEmpty());
        QVERIFY(view.questionTextById.isEmpty());
        QCOMPARE(view.examinerGuide, buildExaminerGuideProjection(*m_store, m_session.examId, QString()));
        requireOwnerUntouched(before);
    }

    // An empty analysis id asks for the newest analysis. The expected one is read with SQL by
    // descending rowid, independently of the view.
    void summaryViewSelectsTheNewest()
    {
        const QString before = sha256sum(path());
        const ReadOnlySummaryView view = NativeOwnerRead::readSummaryView(*m_store, m_session.examId, QString());
        const QString newest = sqlite(QStringLiteral("SELECT id FROM analyses WHERE exam_id='%1' ORDER BY rowid DESC LIMIT 1")
                                          .arg(m_session.examId));
        // Confirms the setup before the view is judged: m_second was saved last into this exam.
        QCOMPARE(newest, m_second);
        QCOMPARE(view.selectedAnalysisId, newest);
        QVERIFY(!view.experimental);
        QCOMPARE(view.analysisDigest, digestOf(m_second));
        QCOMPARE(view.analysis, NativeOwnerRead::readAnalysis(*m_store, m_session.examId, m_second).analysis);
        QCOMPARE(view.summary, m_store->examReviewSummary(m_session.examId, m_second));
        QCOMPARE(view.summary.value("selected_analysis").toObject().value("id").toString(), m_second);

        // Every analysis of the exam, oldest first, as stored; none of the other exam.
        const QStringList stored = sqlite(QStringLiteral("SELECT id||' '||created_at FROM analyses WHERE exam_id='%1' ORDER BY rowid")
                                              .arg(m_session.examId))
                                       .split('\n');
        // Plain, experimental, first and second make four. The analysis saved into m_otherExam
        // must not appear.
        QCOMPARE(stored.size(), 4);
        QCOMPARE(view.analyses.size(), 4);
        for (int i = 0; i < stored.size(); ++i) {
            const QJsonObject row = view.analyses.at(i).toObject();
            // A list entry holds id and created_at and nothing more, so no payload gets out
            // through the list.
            QCOMPARE(row.size(), 2);
            // Joined with a blank in the same way as the SQL above, so one comparison covers both
            // fields and the position.
            QCOMPARE(row.value("id").toString() + ' ' + row.value("created_at").toString(), stored.at(i));
        }
        QCOMPARE(view.analyses.at(0).toObject().value("id").toString(), m_plain);
        requireOwnerUntouched(before);
    }

    // Asks for an older analysis by id, first a native one and then an experimental one. The
    // request must win over the newest.
    void summaryViewOfARequestedAnalysis()
    {
        const ReadOnlySummaryView first = NativeOwnerRead::readSummaryView(*m_store, m_session.examId, m_first);
        QCOMPARE(first.selectedAnalysisId, m_first);
        QCOMPARE(first.analysis.value("id").toString(), m_first);
        QCOMPARE(first.summary, m_store->examReviewSummary(m_session.examId, m_first));

        // An experimental selection: its digest, but neither its payload nor a summary.
        const ReadOnlySummaryView experimental = NativeOwnerRead::readSummaryView(*m_store, m_session.examId, m_experimental);
        QCOMPARE(experimental.selectedAnalysisId, m_experimental);
        QVERIFY(experimental.experimental);
        QVERIFY(experimental.analysis.isEmpty());
        QVERIFY(experimental.summary.isEmpty());
        QCOMPARE(experimental.analysisDigest, digestOf(m_experimental));
        // The list doesn't depend on the selection: it still holds the four analyses, with the
        // experimental one among them.
        QCOMPARE(experimental.analyses.size(), 4);
    }

    // With nothing to select, the selection fields stay empty and this isn't an error. The summary
    // is still built, and it must equal the owner's summary for an empty id.
    void summaryViewOfAnExamWithoutAnalyses()
    {
        const ReadOnlySummaryView view = NativeOwnerRead::readSummaryView(*m_store, m_emptyExam, QString());
        QVERIFY(view.analyses.isEmpty());
        QVERIFY(view.selectedAnalysisId.isEmpty());
        QVERIFY(view.analysisDigest.isEmpty());
        QVERIFY(view.analysis.isEmpty());
        QVERIFY(!view.experimental);
        QVERIFY(!view.summary.isEmpty());
        QCOMPARE(view.summary, m_store->examReviewSummary(m_emptyExam, QString()));
    }

    // The fourteen shared rows run against both views and six more against the checked view, 34 in
    // all. The second column is the key that refusals() turns into a change; the third is the
    // exact message expected.
    void refusals_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        for (const char *view : {"checked", "summary"}) {
            // Puts the view's name before the row's name, for example "summary: unknown exam", so
            // rows made in the two passes stay distinct.
            auto row = [&](const char *name, const char *change, const QString &message) {
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(view), QLatin1String(name))))
                    << QString::fromLatin1(view) << QString::fromLatin1(change) << message;
            };
            // The control row: with no change the same steps must succeed, so the refusals below
            // come from their changes.
            row("unchanged", "", ok);
            row("reached through a symbolic link", "link", unavailable);
            row("renamed away before the call", "renamed", unavailable);
            row("moved once pinned", "move pinned", unavailable);
            row("moved before the closing checks", "move read", unavailable);
            row("application id 1", "app id", unavailable);
            row("schema version 1", "schema 1", unavailable);
            row("schema version 6", "schema 6", unavailable);
            // Versions 1 and 6 are refused while 2 is accepted, so an older schema isn't refused
            // merely for being older.
            row("schema version 2", "schema 2", ok);
            row("policy reached and the refusal caught", "policy caught", unavailable);
            row("policy reached and refused", "policy thrown", refusedPolicy);
            row("from a worker thread", "thread", unavailable);
            row("unknown exam", "exam", unavailable);
            row("analysis of another exam", "other exam", unavailable);
        }
        // These rows change the analysis id, the digest or the stored columns that go with them.
        // readSummaryView takes no digest, so they apply to the checked view.
        auto checked = [](const char *name, const char *change, const QString &message) {
            QTest::newRow(qPrintable(QStringLiteral("checked: %1").arg(QLatin1String(name))))
                << QStringLiteral("checked") << QString::fromLatin1(change) << message;
        };
        checked("empty analysis id", "empty id", unavailable);
        checked("digest in upper case", "upper digest", unavailable);
        checked("digest of another payload", "other digest", unavailable);
        checked("source_digest column changed", "source column", unavailable);
        checked("recording without a native claim", "plain", unavailable);
        // The summary fails on it too, with its own message: the view's refusal comes first.
        checked("snapshot digest column changed", "snapshot column", unavailable);
    }
    // Applies one change, makes the call, restores the file and then judges the message. Restoring
    // comes first because the database is shared: a failed comparison returns at once and would
    // leave the change in place for the following rows.
    void refusals()
    {
        QFETCH(QString, view);
        QFETCH(QString, change);
        QFETCH(QString, message);
        HookReset resetHook;
        const QString moved = path() + ".moved";
        QString examId = m_session.examId;
        QString analysisId = m_second;
        // Read before any change, as the value the owner must still give at the end.
        const QString ownDigest = digestOf(m_second);
        QString digest = ownDigest;
        // The stored values are fetched now because the changes below overwrite them, and they are
        // written back after the call.
        const QString schema = sqlite("SELECT value FROM metadata WHERE key='schema_version'");
        const QString appId = sqlite("PRAGMA application_id");
        const QString sourceColumn = sqlite(QStringLiteral("SELECT source_digest FROM analyses WHERE id='%1'").arg(m_second));
        const QString snapshotColumn =
            sqlite(QStringLiteral("SELECT digest FROM snapshots WHERE exam_id='%1'").arg(m_session.examId));
        auto moveAway = [&] { QVERIFY(QFile::rename(path(), moved)); };

        // The branches act on the file, the hook or the call's arguments. Changes to the file's
        // name are made here or inside the hook; for the schema rows, mid(7) drops "schema " so
        // that "schema 6" writes the value 6.
        if (change == "link") {
            moveAway();
            QVERIFY(QFile::link(moved, path()));
        } else if (change == "renamed")
            moveAway();
        else if (change == "move pinned" || change == "move read") {
            // The view announces its steps by name to the hook. Moving the file at "pinned" or at
            // "read" tests two different moments within one call.
            const QString at = change == "move pinned" ? QStringLiteral("pinned") : QStringLiteral("read");
            OwnerReadSupport::setIsolatedViewHook([=](const QString &step, Store *) {
                // Throwing ends the call when the rename fails; otherwise the view would run on
                // with the file still in place and the row would test nothing.
                if (step == at && !QFile::rename(path(), moved))
                    throw std::runtime_error("cannot move the database");
            });
        } else if (change == "app id")
            QCOMPARE(sqlite("PRAGMA application_id=1; PRAGMA application_id;"), QStringLiteral("1"));
        else if (change.startsWith("schema "))
            sqlite(QStringLiteral("UPDATE metadata SET value='%1' WHERE key='schema_version'").arg(change.mid(7)));
        else if (change == "policy caught" || change == "policy thrown") {
            // One hook serves both rows: it either swallows the refusal, as careless code inside
            // the view might, or lets it pass on.
            const bool caught = change == "policy caught";
            OwnerReadSupport::setIsolatedViewHook([=](const QString &step, Store *isolated) {
                if (step != "read")
                    return;
                try {
                    // Calls the policy of the isolated Store, not the owner's, with an action that
                    // this policy must refuse.
                    isolated->officePolicy()(QStringLiteral("approve"), QStringLiteral("exam"));
                } catch (const Error &) {
                    if (!caught)
                        throw;
                }
            });
        } else if (change == "exam")
            examId = QStringLiteral("0123456789abcdef0123456789abcdef");
        else if (change == "other exam") {
            // Both the id and the digest are genuine. What is wrong is the exam they are asked for
            // under.
            analysisId = m_otherAnalysis;
            digest = NativeOwnerRead::readAnalysis(*m_store, m_otherExam, m_otherAnalysis).payloadDigest;
        } else if (change == "empty id")
            analysisId.clear();
        else if (change == "upper digest")
            digest = digest.toUpper();
        else if (change == "other digest")
            digest = digestOf(m_experimental);
        else if (change == "source column")
            sqlite(QStringLiteral("UPDATE analyses SET source_digest='%1' WHERE id='%2'").arg(QString(64, 'a'), m_second));
        else if (change == "snapshot column") {
            // Also shows that the exam has a single snapshot, since a second row would add a
            // second line. The update and its reversal go by exam_id and would otherwise give
            // several rows one digest.
            QCOMPARE(snapshotColumn.size(), 64);
            sqlite(QStringLiteral("UPDATE snapshots SET digest='%1' WHERE exam_id='%2'").arg(QString(64, 'a'), m_session.examId));
        } else if (change == "plain") {
            // The digest is the right one for this analysis, so the refusal must come from the
            // missing native claim.
            analysisId = m_plain;
            digest = digestOf(m_plain);
        }
        // Hashed after the change and before the call, so the comparison covers what the view did.
        // For "renamed" the file is already at its other name; a link is followed to the same
        // bytes.
        const QString before = sha256sum(QFileInfo::exists(path()) ? path() : moved);
        QCOMPARE(before.size(), 64);

        auto call = [&] {
            // The summary is asked for the newest analysis except in the "other exam" row, where
            // it needs the foreign id to have something to refuse.
            if (view == "checked")
                NativeOwnerRead::readIsolatedAnalysisChecked(*m_store, examId, analysisId, digest);
            else
                NativeOwnerRead::readSummaryView(*m_store, examId, change == "other exam" ? analysisId : QString());
        };
        QString failure;
        if (change == "thread") {
            // The exception is turned into text inside the worker, since it must not leave the
            // thread. wait() comes before failure is read.
            QThread *worker = QThread::create([&] { failure = StoreTest::messageOf(call); });
            worker->start();
            QVERIFY(worker->wait(30000));
            delete worker;
        } else
            failure = StoreTest::messageOf(call);

        // Put the file back as it was, then prove the owner never noticed.
        OwnerReadSupport::setIsolatedViewHook({});
        // The link has to go first, because QFile::rename doesn't replace an existing name.
        if (QFileInfo(path()).isSymLink())
            QVERIFY(QFile::remove(path()));
        // True for the rows that renamed the file before or during the call. The bytes are
        // compared under the moved name before it goes back.
        if (QFileInfo::exists(moved)) {
            QCOMPARE(sha256sum(moved), before);
            QVERIFY(QFile::rename(moved, path()));
        } else
            QCOMPARE(sha256sum(path()), before);
        QVERIFY(!QFileInfo::exists(path() + "-journal"));
        // Undone only after the hash was compared, since these writes change the file again.
        if (change == "app id")
            sqlite("PRAGMA application_id=" + appId);
        else if (change.startsWith("schema "))
            sqlite(QStringLiteral("UPDATE metadata SET value='%1' WHERE key='schema_version'").arg(schema));
        else if (change == "source column")
            sqlite(QStringLiteral("UPDATE analyses SET source_digest='%1' WHERE id='%2'").arg(sourceColumn, m_second));
        else if (change == "snapshot column")
            sqlite(QStringLiteral("UPDATE snapshots SET digest='%1' WHERE exam_id='%2'").arg(snapshotColumn, m_session.examId));
        // The verdict on the message waits until the shared database is whole again.
        QCOMPARE(failure, message);
        QCOMPARE(childOpen(path()), QString::fromLatin1(ownedMessage));
        // The owner reads its exam as before.
        QCOMPARE(NativeOwnerRead::readAnalysis(*m_store, m_session.examId, m_second).payloadDigest, ownDigest);
    }

    // Runs last: it saves one more analysis, which becomes the exam's newest.
    void checkedViewOfAPayloadWithItsOwnId()
    {
        QJsonObject payload = NativeOwnerRead::readAnalysis(*m_store, m_session.examId, m_second).analysis;
        // The payload now has an id member that disagrees with the row id it will get, which shows
        // which of the two a reader sees.
        payload.insert(QStringLiteral("id"), QStringLiteral("an-id-inside-the-payload"));
        const QString id = m_store->saveAnalysis(m_session.examId, payload);
        const NativeOwnerRead::OwnerAnalysisRead owned = NativeOwnerRead::readAnalysis(*m_store, m_session.examId, id);
        // The digest covers the payload as it was saved, with its inner id, and not the form in
        // which the row id has taken that place.
        QCOMPARE(owned.payloadDigest, jsonDigest(payload));
        const IsolatedAnalysisView view =
            NativeOwnerRead::readIsolatedAnalysisChecked(*m_store, m_session.examId, id, owned.payloadDigest);
        QCOMPARE(view.analysis, owned.analysis);
        // The row id replaces the inner one in the view, just as in the owner's read.
        QCOMPARE(view.analysis.value("id").toString(), id);
        QCOMPARE(StoreTest::messageOf([&] {
                     NativeOwnerRead::readIsolatedAnalysisChecked(*m_store, m_session.examId, id, digestOf(m_second));
                 }),
                 unavailable);
    }
};

int main(int argc, char **argv)
{
    // Started with childOption and a database path, this program plays the second process and runs
    // no tests.
    if (argc == 3 && std::strcmp(argv[1], childOption) == 0)
        return runChild(argv[2]);
    QCoreApplication app(argc, argv);
    tst_IsolatedViews test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_IsolatedViews.moc"
