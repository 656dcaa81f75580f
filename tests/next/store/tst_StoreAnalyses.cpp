/*
 * Checks how a Store saves descriptive analyses and attaches reviews to them, reading much of the
 * outcome straight from the database file instead of trusting the Store's own answer. Most review
 * tests start from saveImported, which builds a scene and returns the ids and the digest that a
 * review has to quote. GuardedStore supplies the access guard, so a test can count authorisations,
 * make one throw, or use one to re-enter or destroy the store. A review request is first checked
 * on its own values, then authorised by the guard; a row is kept only if the caller's context
 * callback and the record checks agree as well.
 */
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/store/UndecryptableText.h"

#include "evidence/JsonDigest.h"
#include "next/store/NativeOwnerRead.h"

#include <thread>

using namespace StoreTest;
using namespace AnalysisTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;
namespace OwnerRead = KestrilonNext::NativeOwnerRead;

namespace {

// Has to equal what messageOf returns when nothing is thrown. That lets success and failure share
// one message column in the tables.
const QString noErrorStoreAnalyses = QStringLiteral("<no error>");
// One of the four decisions the store accepts. It must be the full word: commitRefusals_data shows
// that "accept" alone is refused.
const QString decision = QStringLiteral("accept_description");
const QString reason = QStringLiteral("Windows match the marked questions");
const QString reviewer = QStringLiteral("Reviewer R");

// A store whose access guard counts its calls and, once armed, runs the given action.
struct GuardedStore
{
    // Runs on from construction, so calls made during setup may be included. Tests therefore
    // compare it with a value taken just before the step they examine.
    int guardCalls = 0;
    // Empty by default, in which case the guard only counts. Tests set it after saveImported, so
    // that the action cannot disturb the setup.
    std::function<void()> onGuard;
    // Held by pointer so that a test can destroy the store from inside one of its own callbacks.
    std::unique_ptr<Store> store;

    void open(const QString &path)
    {
        // The lambda keeps a pointer to this object, so a GuardedStore must stay at its address
        // while its store lives. The count goes up before the action runs, so a guard that throws
        // is still counted; the "guard refuses" row relies on that.
        store = std::make_unique<Store>([this] {
            ++guardCalls;
            if (onGuard)
                onGuard();
        });
        store->open(path, false);
    }
};

// What a test needs to quote in a review request: the owning exam, the id of the analysis and the
// digest of its content.
struct SavedScene
{
    Scene scene;
    QString analysisId;
    QString digest;
    QString recordingPath;
};

// Freezes a manual plan, imports a recording written under the given folder and saves the result.
// The caller keeps ownership of the store, which must already be open.
SavedScene saveImported(Store &store, const QString &folder)
{
    SavedScene saved;
    saved.scene = makeScene(store);
    PlanTest::freezeManual(store, saved.scene, 3);
    saved.recordingPath = folder + QStringLiteral("/recording.json");
    const QJsonObject analysis = importedAnalysis(store, saved.scene.examId, saved.recordingPath);
    saved.analysisId = store.saveAnalysis(saved.scene.examId, analysis);
    // Taken from the document as it was handed to saveAnalysis, without an id.
    // savedImportIsSealedAndAttributed shows that the owner read reports the same digest for such
    // a document.
    saved.digest = jsonDigest(analysis);
    return saved;
}

// A minimal document that saveAnalysis accepts, with no presentations. The default source digest
// is 64 characters long, and the refusal rows spoil one field of it at a time.
QJsonObject descriptive(const QString &sourceDigest = QString(64, 'b'))
{
    return QJsonObject{{"engine", "descriptive-signals-1"},
                       {"opinion_status", "not_assessable"},
                       {"source_digest", sourceDigest},
                       {"presentations", QJsonArray()}};
}

// Works on its own copy, so the caller's object stays as it was. An Undefined value removes the
// key, anything else adds or replaces it: setting "engine" to Undefined on descriptive() leaves
// three of its four keys.
QJsonObject withStoreAnalyses(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// A context check that agrees at once, for tests whose point lies elsewhere.
const auto always = [] { return true; };

}

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for its
// namesake, which then runs once per row. Each run creates its own Folders and database, so no row
// depends on what another one left behind.
class tst_StoreAnalyses : public QObject
{
    Q_OBJECT

private slots:
    // Follows one recording from file to database and back: the digest column must match the
    // recording file, the payload must not be readable in the raw database, and the owner read
    // must return the same document.
    void savedImportIsSealedAndAttributed()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        PlanTest::freezeManual(*store, scene, 2);
        const QStringList ids = questionIds(*store, scene.examId);
        QJsonObject document = RecordingTest::regularRecording(ids, 2, 20, 2);
        // A marker unlikely to occur by chance, planted in the recording so that the raw database
        // file can be searched for it below.
        document.insert("recording_id", "recording-probe-ZQX7731");
        const QString path = folders.path("recording.json");
        QVERIFY(RecordingTest::writeJson(path, document));
        const QJsonObject analysis = KestrilonNext::analyzeRecordingFile(path, ids);
        const QString id = store->saveAnalysis(scene.examId, analysis);
        // 36 is the length of a UUID written without braces: 32 hex digits and 4 hyphens.
        QCOMPARE(id.size(), 36);

        // The expected digest comes from an outside program, so an error in the project's own
        // hashing cannot hide itself. The test needs sha256sum on the search path.
        QProcess sha256sum;
        sha256sum.start("sha256sum", {path});
        QVERIFY(sha256sum.waitForFinished(-1));
        // The tool prints the digest, spaces and then the file name, so the first field is the
        // digest. The length check that follows catches a run that printed nothing useful.
        const QString fileDigest = QString::fromLatin1(sha256sum.readAllStandardOutput()).section(' ', 0, 0);
        QCOMPARE(fileDigest.size(), 64);
        QCOMPARE(sqlite(db, QStringLiteral("SELECT source_digest FROM analyses WHERE id='%1'").arg(id)), fileDigest);
        QCOMPARE(sqlite(db, QStringLiteral("SELECT exam_id FROM analyses WHERE id='%1'").arg(id)), scene.examId);
        // SQLite reports the storage class of the value itself, so this fails if the payload was
        // written as JSON text instead of bytes.
        QCOMPARE(sqlite(db, QStringLiteral("SELECT typeof(payload) FROM analyses WHERE id='%1'").arg(id)), QStringLiteral("blob"));
        QVERIFY(QDateTime::fromString(sqlite(db, QStringLiteral("SELECT created_at FROM analyses WHERE id='%1'").arg(id)),
                                      Qt::ISODateWithMs).isValid());
        QCOMPARE(sqlite(db, QStringLiteral("SELECT action FROM audit WHERE entity_id='%1'").arg(id)), QStringLiteral("create_analyses"));
        // Collects the printable runs of the whole database file, which also covers places that a
        // query would not show.
        const QString strings = [&] {
            QProcess process;
            process.start("strings", {db});
            process.waitForFinished(-1);
            return QString::fromUtf8(process.readAllStandardOutput());
        }();
        // The id is stored in plain form, so finding it proves that the scan really read this
        // database. Without this check, empty output would satisfy the two negative checks below.
        QVERIFY(strings.contains(id));
        QVERIFY(!strings.contains("recording-probe-ZQX7731"));
        QVERIFY(!strings.contains("descriptive-signals-1"));

        // Stored unchanged: the owner read opens exactly the saved document.
        const OwnerRead::OwnerAnalysisRead read = OwnerRead::readAnalysis(*store, scene.examId, id);
        QCOMPARE(read.payloadDigest, jsonDigest(analysis));
        // The read adds the record's id to the document. It has to come off again before the
        // comparison with what was saved.
        QCOMPARE(withStoreAnalyses(read.analysis, "id", QJsonValue(QJsonValue::Undefined)), analysis);
        QCOMPARE(read.analysis.value("id").toString(), id);
    }

    // The first row shows that the untouched document is accepted. Each row expecting the
    // "attributed" message differs from it in one field, so the refusal can be traced to that
    // field.
    void saveRefusals_data()
    {
        QTest::addColumn<QJsonObject>("analysis");
        QTest::addColumn<bool>("unknownExam");
        QTest::addColumn<QString>("message");
        const QString refused = QStringLiteral("Only attributed descriptive results accepted");
        QTest::newRow("accepted") << descriptive() << false << noErrorStoreAnalyses;
        // The analysis itself is valid here, so only the missing exam can cause the refusal.
        QTest::newRow("unknown exam") << descriptive() << true << "Record not found";
        QTest::newRow("scored") << withStoreAnalyses(descriptive(), "opinion_status", "deceptive") << false << refused;
        QTest::newRow("no opinion status") << withStoreAnalyses(descriptive(), "opinion_status", QJsonValue(QJsonValue::Undefined)) << false << refused;
        QTest::newRow("experimental engine") << withStoreAnalyses(descriptive(), "engine", "descriptive-signals-2") << false << refused;
        QTest::newRow("empty digest") << descriptive(QString()) << false << refused;
        QTest::newRow("no digest") << withStoreAnalyses(descriptive(), "source_digest", QJsonValue(QJsonValue::Undefined)) << false << refused;
        QTest::newRow("numeric digest") << withStoreAnalyses(descriptive(), "source_digest", 7) << false << refused;
    }

    // A refused save must leave no trace. Comparing the hash of the whole file is stricter than
    // counting rows, since it would also show a stray audit entry or a changed page.
    void saveRefusals()
    {
        QFETCH(QJsonObject, analysis);
        QFETCH(bool, unknownExam);
        QFETCH(QString, message);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        // Taken after makeScene, so the scene's own writes are already part of the reference.
        const QByteArray before = fileSha256(db);
        const QString examId = unknownExam ? QStringLiteral("00000000-0000-0000-0000-000000000000") : scene.examId;
        QCOMPARE(messageOf([&] { store->saveAnalysis(examId, analysis); }), message);
        // The state of the exam does not matter: a draft exam takes an analysis.
        if (message == noErrorStoreAnalyses) {
            QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM analyses"), QStringLiteral("1"));
        } else {
            QCOMPARE(fileSha256(db), before);
        }
    }

    // Covers the limits on both sides: an owner of 256 characters passes and one of 257 does not,
    // while the digest needs exactly 64 lower-case hex characters. A wrong length or a missing
    // callback gives one message, a wrong alphabet at the right length another.
    void reviewRequestChecks_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<bool>("withContext");
        QTest::addColumn<QString>("message");
        const QString digest(64, 'a');
        const QString exact = QStringLiteral("An exact saved analysis and current context are required");
        QTest::newRow("empty owner") << QString() << digest << true << "An exact examination owner is required";
        QTest::newRow("blank owner") << QStringLiteral("  ") << digest << true << "An exact examination owner is required";
        QTest::newRow("257-character owner") << QString(257, 'e') << digest << true << "An exact examination owner is required";
        // The owner "exam" belongs to no examination in the database. Getting the digest message
        // instead of "Record not found" shows that the request is checked before the lookup.
        QTest::newRow("63-character digest") << QStringLiteral("exam") << digest.left(63) << true << exact;
        QTest::newRow("empty digest") << QStringLiteral("exam") << QString() << true << exact;
        QTest::newRow("no context check") << QStringLiteral("exam") << digest << false << exact;
        QTest::newRow("upper-case digest") << QStringLiteral("exam") << QString(64, 'A') << true << "Invalid saved analysis digest";
        // 63 letters plus the "g" make 64, so the length check passes and only the alphabet can be
        // at fault.
        QTest::newRow("non-hex digest") << QStringLiteral("exam") << QString(63, 'a') + 'g' << true << "Invalid saved analysis digest";
        // Passes the request checks; the commit finds no such analysis for that owner.
        QTest::newRow("256-character owner") << QString(256, 'e') << digest << true << "Record not found";
    }

    // Uses a real saved analysis, so that the owner, the digest or the absent callback is the only
    // thing wrong with a request.
    void reviewRequestChecks()
    {
        QFETCH(QString, owner);
        QFETCH(QString, digest);
        QFETCH(bool, withContext);
        QFETCH(QString, message);
        Folders folders;
        GuardedStore guarded;
        guarded.open(folders.path("case.ksnext"));
        const SavedScene saved = saveImported(*guarded.store, folders.path(""));
        const int callsBefore = guarded.guardCalls;
        const QByteArray before = fileSha256(folders.path("case.ksnext"));
        QCOMPARE(messageOf([&] {
                     guarded.store->saveAnalysisReview(saved.analysisId, owner, decision, reason, reviewer, digest,
                                                       withContext ? KestrilonNext::StoreContextCheck(always)
                                                                   : KestrilonNext::StoreContextCheck());
                 }),
                 message);
        // A request refused by its own checks never reaches the authorisation.
        if (message != QLatin1String("Record not found"))
            QCOMPARE(guarded.guardCalls, callsBefore);
        // Applies to the last row too: a request that gets as far as the lookup and fails there
        // must not write either.
        QCOMPARE(fileSha256(folders.path("case.ksnext")), before);
    }

    // The successful path: one guard call, one context call, one review row and its audit entry,
    // with the reviewed analysis left as it was.
    void reviewIsCommitted()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        GuardedStore guarded;
        guarded.open(db);
        Store &store = *guarded.store;
        const SavedScene saved = saveImported(store, folders.path(""));
        // Joins the sealed bytes, the digest and the time into one string, so that a single
        // comparison later shows whether the review touched the analysis row.
        const QString analysisRow = sqlite(db, QStringLiteral("SELECT hex(payload)||source_digest||created_at FROM analyses"));
        int contextCalls = 0;
        const int callsBefore = guarded.guardCalls;
        const QString reviewId = store.saveAnalysisReview(saved.analysisId, saved.scene.examId, decision, reason, reviewer,
                                                          saved.digest, [&] {
                                                              ++contextCalls;
                                                              return true;
                                                          });
        QCOMPARE(reviewId.size(), 36);
        QCOMPARE(contextCalls, 1);
        // The guard runs once, for the authorisation; the statements of the commit do not run it.
        QCOMPARE(guarded.guardCalls, callsBefore + 1);
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM reviews"), QStringLiteral("1"));
        QCOMPARE(sqlite(db, QStringLiteral("SELECT analysis_id FROM reviews WHERE id='%1'").arg(reviewId)), saved.analysisId);
        QCOMPARE(sqlite(db, QStringLiteral("SELECT action FROM audit WHERE entity_id='%1'").arg(reviewId)),
                 QStringLiteral("create_reviews"));
        QCOMPARE(sqlite(db, QStringLiteral("SELECT typeof(payload) FROM reviews")), QStringLiteral("blob"));
        QCOMPARE(sqlite(db, QStringLiteral("SELECT hex(payload)||source_digest||created_at FROM analyses")), analysisRow);
        // Reads the stored bytes and opens them with the same store. Comparing the whole object
        // means that a field added to the review payload also fails here.
        const QVariantList row = store.queryRow("SELECT payload FROM reviews WHERE id=?", {reviewId});
        QCOMPARE(store.unprotectPayload(row.value(0).toByteArray()),
                 (QJsonObject{{"decision", decision}, {"reason", reason}, {"reviewer", reviewer}}));
        // The flag marks a review in progress; left set, it would block later reviews.
        QVERIFY(!store.reviewBusyFlag()->load());

        // Reviews accumulate; none replaces another. Text is stored as typed.
        const QString second = store.reviewAnalysis(saved.analysisId, "defer", "  Need the raw file ", " Reviewer S");
        QVERIFY(second != reviewId);
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM reviews"), QStringLiteral("2"));
        QCOMPARE(store.unprotectPayload(store.queryRow("SELECT payload FROM reviews WHERE id=?", {second}).value(0).toByteArray())
                     .value("reason").toString(),
                 QStringLiteral("  Need the raw file "));
    }

    // Variant 0 leaves the scene alone, so the text fields decide the result. Variants 1 to 7
    // select one disturbance in the switch of commitRefusals and keep the texts valid.
    void commitRefusals_data()
    {
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("reviewer");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("message");
        const QString needs = QStringLiteral("Review needs a decision, reason and reviewer");
        for (const char *d : {"accept_description", "disagree", "defer", "request_reanalysis"})
            QTest::newRow(d) << QString::fromLatin1(d) << reason << reviewer << 0 << noErrorStoreAnalyses;
        QTest::newRow("bare accept") << "accept" << reason << reviewer << 0 << needs;
        // The decision is compared with case: "defer" is accepted, "Defer" is not.
        QTest::newRow("decision case") << "Defer" << reason << reviewer << 0 << needs;
        QTest::newRow("reason of spaces") << decision << "   " << reviewer << 0 << needs;
        QTest::newRow("no reviewer") << decision << reason << QString() << 0 << needs;
        QTest::newRow("context answers false") << decision << reason << reviewer << 1 << "Analysis review context changed";
        QTest::newRow("analysis of another exam") << decision << reason << reviewer << 2 << "Record not found";
        QTest::newRow("digest of other content") << decision << reason << reviewer << 3 << "Saved analysis changed before review";
        // The message is a placeholder that expandUndecryptable replaces in the test. The other
        // rows pass through the same call and rely on it leaving plain text alone.
        QTest::newRow("payload byte changed") << decision << reason << reviewer << 4
                                              << "@key-does-not-open";
        QTest::newRow("unknown analysis") << decision << reason << reviewer << 5 << "Record not found";
        QTest::newRow("guard refuses") << decision << reason << reviewer << 6 << "Workflow role required";
        QTest::newRow("context check throws") << decision << reason << reviewer << 7 << "Selection moved";
    }

    // Checks refusals that arise only after the request itself has passed. Whatever the cause, the
    // counts of reviews and audit entries must stay put and the busy flag must be cleared.
    void commitRefusals()
    {
        QFETCH(QString, decision);
        QFETCH(QString, reason);
        QFETCH(QString, reviewer);
        QFETCH(int, variant);
        QFETCH(QString, message);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        GuardedStore guarded;
        guarded.open(db);
        Store &store = *guarded.store;
        const SavedScene saved = saveImported(store, folders.path(""));
        QString owner = saved.scene.examId;
        QString digest = saved.digest;
        QString analysisId = saved.analysisId;
        bool answer = true;
        bool throwFromContext = false;
        switch (variant) {
        case 1:
            answer = false;
            break;
        case 2: {
            // The second exam exists in the same store but does not own the analysis. The answer
            // is the same as for an unknown analysis, so a caller cannot tell the two apart from
            // the message.
            const Scene other = makeScene(store);
            owner = other.examId;
            break;
        }
        case 3:
            // A well-formed digest of a different document. It passes the format check and fails
            // only when compared with the saved content.
            digest = jsonDigest(descriptive());
            break;
        case 4:
            // Changes the stored payload through the database file, behind the back of the open
            // store.
            QVERIFY(flipPayloadByte(db, "analyses", saved.analysisId));
            break;
        case 5:
            analysisId = QStringLiteral("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
            break;
        case 6:
            // Installed only now, because a guard that throws during saveImported could spoil the
            // setup.
            guarded.onGuard = [] { throw KestrilonNext::Error(QStringLiteral("Workflow role required")); };
            break;
        case 7:
            throwFromContext = true;
            break;
        default:
            break;
        }
        const int callsBefore = guarded.guardCalls;
        // Joins two counts as text, for example "0" and "12" to "012". It is taken after the
        // switch, so entries written while preparing variant 2 are already included.
        const QString before = sqlite(db, "SELECT COUNT(*) FROM reviews") + sqlite(db, "SELECT COUNT(*) FROM audit");
        QCOMPARE(messageOf([&] {
                     store.saveAnalysisReview(analysisId, owner, decision, reason, reviewer, digest, [&] {
                         if (throwFromContext)
                             throw KestrilonNext::Error(QStringLiteral("Selection moved"));
                         return answer;
                     });
                 }),
                 expandUndecryptable(message));
        // The authorisation ran in every case: these checks come after it.
        QVERIFY(guarded.guardCalls > callsBefore);
        QVERIFY(!store.reviewBusyFlag()->load());
        // A successful review adds rows, so the unchanged counts are expected only for refusals.
        if (message != noErrorStoreAnalyses)
            QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM reviews") + sqlite(db, "SELECT COUNT(*) FROM audit"), before);
        // The owner read must fail with the same message as the review did, so the changed payload
        // is reported alike on both paths.
        if (variant == 4)
            QCOMPARE(messageOf([&] { OwnerRead::readAnalysis(store, saved.scene.examId, saved.analysisId); }), expandUndecryptable(message));
    }

    // The engine is checked again at review time, not only on saving. A row that entered the table
    // by another route must not become reviewable.
    void onlyV1AnalysesTakeAReview()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        QString id;
        {
            // Written behind saveAnalysis, which refuses it, as an older build could have.
            StoreTransaction transaction(*store);
            // Column names and values are matched by position. The transaction is committed and
            // its scope closed before the review starts.
            id = store->insertRecord("analyses", withStoreAnalyses(descriptive(), "engine", "descriptive-signals-2"),
                                     {"exam_id", "source_digest", "created_at"},
                                     {scene.examId, QString(64, 'b'), "2026-01-01T00:00:00.000Z"});
            transaction.commit();
        }
        QCOMPARE(messageOf([&] { store->reviewAnalysis(id, decision, reason, reviewer); }),
                 QStringLiteral("Only saved v1 descriptive analyses may receive a review"));
    }

    void oneReviewAtATime_data()
    {
        QTest::addColumn<bool>("fromGuard");
        QTest::newRow("from the context check") << false;
        QTest::newRow("from the authorisation") << true;
    }

    // Starts a second review while the first is still inside one of its callbacks. The second must
    // be refused and the first must finish as if nothing had happened.
    void oneReviewAtATime()
    {
        QFETCH(bool, fromGuard);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        GuardedStore guarded;
        guarded.open(db);
        Store &store = *guarded.store;
        const SavedScene saved = saveImported(store, folders.path(""));
        QString nested;
        const auto startSecond = [&] {
            // messageOf keeps the refusal inside the callback. If it escaped, it would end the
            // outer review as a failed callback.
            nested = messageOf([&] {
                store.saveAnalysisReview(saved.analysisId, saved.scene.examId, "disagree", reason, reviewer, saved.digest,
                                         always);
            });
        };
        bool armed = true;
        if (fromGuard)
            guarded.onGuard = [&] {
                if (armed) {
                    // Disarmed before the nested call, not after it. Otherwise a nested review
                    // that reached the callback would start another one, and so on without end.
                    armed = false;
                    startSecond();
                }
            };
        const QString first = store.saveAnalysisReview(saved.analysisId, saved.scene.examId, decision, reason, reviewer,
                                                       saved.digest, [&] {
                                                           if (!fromGuard && armed) {
                                                               armed = false;
                                                               startSecond();
                                                           }
                                                           return true;
                                                       });
        QCOMPARE(nested, QStringLiteral("An analysis review is already in progress"));
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM reviews"), QStringLiteral("1"));
        // The one row must be that of the outer review; a count alone would not show which of the
        // two was written.
        QCOMPARE(sqlite(db, QStringLiteral("SELECT COUNT(*) FROM reviews WHERE id='%1'").arg(first)), QStringLiteral("1"));
        // Once the first ended, the next is accepted; also after a failed one.
        QCOMPARE(messageOf([&] { store.reviewAnalysis(saved.analysisId, "bad", reason, reviewer); }),
                 QStringLiteral("Review needs a decision, reason and reviewer"));
        QCOMPARE(messageOf([&] { store.reviewAnalysis(saved.analysisId, "defer", reason, reviewer); }), noErrorStoreAnalyses);
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM reviews"), QStringLiteral("2"));
    }

    void storeDestroyedDuringCallbacks_data()
    {
        QTest::addColumn<bool>("inGuard");
        QTest::addColumn<QString>("message");
        QTest::newRow("during authorisation") << true << "Analysis review owner changed during authorization";
        QTest::newRow("during context validation") << false << "Analysis review owner changed during context validation";
    }

    // The owner of the store may destroy it from either callback. The running call must notice
    // this, report it and write nothing.
    void storeDestroyedDuringCallbacks()
    {
        QFETCH(bool, inGuard);
        QFETCH(QString, message);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        GuardedStore guarded;
        guarded.open(db);
        const SavedScene saved = saveImported(*guarded.store, folders.path(""));
        // The shared pointer keeps the flag alive after the store is gone, so it can still be read
        // at the end.
        const std::shared_ptr<std::atomic<bool>> busy = guarded.store->reviewBusyFlag();
        const QString auditBefore = sqlite(db, "SELECT COUNT(*) FROM audit");
        if (inGuard)
            guarded.onGuard = [&] { guarded.store.reset(); };
        // A plain pointer, because guarded.store is emptied while the call is running. It must not
        // be used once the call has returned.
        Store *store = guarded.store.get();
        QCOMPARE(messageOf([&] {
                     store->saveAnalysisReview(saved.analysisId, saved.scene.examId, decision, reason, reviewer, saved.digest,
                                               [&] {
                                                   if (!inGuard)
                                                       guarded.store.reset();
                                                   return true;
                                               });
                 }),
                 message);
        QVERIFY(!guarded.store);
        QVERIFY(!busy->load());
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM reviews"), QStringLiteral("0"));
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM audit"), auditBefore);
        // The lock file beside the database has to disappear with the store, even though the store
        // was destroyed in the middle of a call.
        QVERIFY(!QFile::exists(db + ".next-lock"));
    }

    void ownerThreadAndConnection()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const SavedScene saved = saveImported(*store, folders.path(""));
        QString fromWorker;
        std::thread worker([&] {
            // The refusal is caught inside the worker: an exception leaving a thread function ends
            // the whole program. The join below makes the text ready to read on this thread.
            fromWorker = messageOf([&] {
                store->saveAnalysisReview(saved.analysisId, saved.scene.examId, decision, reason, reviewer, saved.digest, always);
            });
        });
        worker.join();
        QCOMPARE(fromWorker, QStringLiteral("Analysis review requires its database owner thread"));
        // A call refused for its thread must not leave the flag set, or the owner thread could no
        // longer review.
        QVERIFY(!store->reviewBusyFlag()->load());

        // Its database was not opened, so the request has to fail on that before the id or the
        // texts matter.
        Store unopened;
        QCOMPARE(messageOf([&] { unopened.reviewAnalysis(saved.analysisId, decision, reason, reviewer); }),
                 QStringLiteral("Analysis review database is unavailable"));
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM reviews"), QStringLiteral("0"));
    }

    void connectionIdentity()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        Store first;
        Store second;
        // Qt keeps database connections by name, so two stores alive at once need different names
        // to avoid replacing each other's connection.
        QVERIFY(first.connectionName() != second.connectionName());
        // A round trip through QUuid: text that is not a UUID in the plain form without braces
        // would come back different.
        QCOMPARE(QUuid(first.connectionName()).toString(QUuid::WithoutBraces), first.connectionName());
        QCOMPARE(first.connectionDatabaseName(), QString());
        first.open(db, false);
        // The canonical path has links resolved and is empty for a missing file, so it is computed
        // after open.
        QCOMPARE(first.connectionDatabaseName(), QFileInfo(db).canonicalFilePath());
        QVERIFY(first.isOwnerThread());
        // Starts as true, so the check fails if the worker does not write its answer.
        bool workerOwns = true;
        std::thread worker([&] { workerOwns = first.isOwnerThread(); });
        worker.join();
        QVERIFY(!workerOwns);
    }
};

// Provides a main function without a graphical interface. The moc file has to be included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_StoreAnalyses)
#include "tst_StoreAnalyses.moc"
