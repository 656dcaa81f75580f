/*
 * Reads the evidence of one recorded session in the background while the application's main thread
 * waits, then lets the caller check that evidence against the open store. A request is built first
 * and pins the exam, person and case ids and two canonical paths. A run carries it to the worker,
 * which loads the evidence through a store of its own and leaves it in a mutex-guarded slot for
 * the waiting side to take. One process-wide flag admits a single read at a time. Inside, failures
 * are exceptions with one fixed text; the run functions turn them into false and an empty result.
 */
#include "evidence/recordingread/NativeRecordingReadJob.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>

#include <climits>
#include <cmath>
#include <stdlib.h>
#include <sys/stat.h>
#include <vector>

namespace KestrilonNext {

namespace {

// Size limits in bytes, handed to LockedEvidenceFile together with the path when the files are
// held.
constexpr qint64 receiptBound = 16777216;
constexpr qint64 eventsBound = 134217728;
constexpr qint64 saveResultBound = 16777216;
constexpr qint64 chartBound = 13000000;       // 500,000 records of 26 bytes
constexpr qint64 cameraBound = 40000000;      // 500,000 records of 80 bytes
constexpr qint64 sourceClockBound = 36000072; // a 72-byte header and 500,000 rows of 72 bytes

// True while a read is reserved anywhere in the process. Reservation::acquire() sets it and the
// Reservation destructor clears it.
std::atomic<bool> readReserved{false};

// One text for all refusals, so a caller cannot tell a changed file from a cancelled read or a
// mismatched id.
[[noreturn]] void unavailable()
{
    throw Error(NativeRecordingReadJob::failureMessage());
}

void requireNativeRecordingRead(bool condition)
{
    if (!condition)
        unavailable();
}

// An empty query counts as not cancelled. A cancelled read ends through the same exception as a
// failed one, which unwinds the locks and the store on the way out.
void checkReadCancelled(const NativeAudioFileWork::CancelQuery &cancelled)
{
    if (cancelled && cancelled())
        unavailable();
}

// An existing regular file named without a final link, in its canonical form. Only the name is
// looked at: the database is open in this process, and closing a descriptor of it would drop
// SQLite's locks.
QString canonicalEvidenceFilePath(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st{};
    // lstat() does not follow a final link, so a symbolic link fails S_ISREG here even if it
    // points at a regular file. Links in the parent directories pass this test and are resolved by
    // realpath() below.
    requireNativeRecordingRead(!path.isEmpty() && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode));
    // With a null buffer realpath() allocates the result, which has to be released with free();
    // the text is copied into a QString first. A null result becomes an empty string and is
    // refused.
    char *resolved = ::realpath(native.constData(), nullptr);
    const QString canonical = resolved ? QFile::decodeName(resolved) : QString();
    ::free(resolved);
    requireNativeRecordingRead(!canonical.isEmpty());
    return canonical;
}

// Compares as JSON values, so a missing field or a number never equals the expected text. The ids
// must also be non-empty: makeRequest() takes the person and case from the exam itself, where
// toString() turns a missing or non-text field into an empty string, and that is refused here.
void verifyExamBinding(const QJsonObject &exam, const QString &examId, const QString &personId,
                       const QString &caseId)
{
    requireNativeRecordingRead(!examId.isEmpty() && !personId.isEmpty() && !caseId.isEmpty());
    requireNativeRecordingRead(exam.value(QStringLiteral("id")) == QJsonValue(examId)
                               && exam.value(QStringLiteral("person_id")) == QJsonValue(personId)
                               && exam.value(QStringLiteral("case_id")) == QJsonValue(caseId));
}

// The receipt's own session number: a JSON integer from 1 to INT_MAX.
qint64 receiptSessionId(const QJsonObject &receipt)
{
    const QJsonValue value = receipt.value(QStringLiteral("session_id"));
    requireNativeRecordingRead(value.isDouble());
    const double number = value.toDouble();
    // The range is tested before the cast, so the conversion to an integer cannot overflow.
    // 2147483647 passes, while 0, 2147483648 and 1.5 are refused.
    requireNativeRecordingRead(number >= 1 && number <= double(INT_MAX) && std::floor(number) == number);
    return qint64(number);
}

// Replaces whatever the call throws, including errors of the store, the parser or an allocation,
// with the one read failure. No return is needed after the handler because unavailable() never
// returns.
template <typename Call>
auto asReadFailure(Call &&call) -> decltype(call())
{
    try {
        return call();
    } catch (...) {
        unavailable();
    }
}

}

// Called from the work once the read has succeeded and was not cancelled.
void NativeRecordingReadJob::ResultSlot::put(EvidencePtr evidence)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_evidence = std::move(evidence);
}

// Moves the evidence out and leaves the slot empty, so a second take() yields null.
NativeRecordingReadJob::EvidencePtr NativeRecordingReadJob::ResultSlot::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EvidencePtr evidence = std::move(m_evidence);
    m_evidence.reset();
    return evidence;
}

std::shared_ptr<NativeRecordingReadJob::Reservation> NativeRecordingReadJob::Reservation::acquire()
{
    bool expected = false;
    // Test and set are one atomic step: of two callers arriving together, one sees false and gets
    // the reservation, the other gets null at once instead of waiting.
    if (!readReserved.compare_exchange_strong(expected, true))
        return nullptr;
    try {
        return std::shared_ptr<Reservation>(new Reservation);
    } catch (...) {
        // If the object cannot be allocated, no destructor will run to clear the flag, and without
        // this line later reads would be turned away.
        readReserved.store(false);
        throw;
    }
}

// Runs when the last share is dropped, which may be the one kept by the work and not the one of
// the waiting function.
NativeRecordingReadJob::Reservation::~Reservation()
{
    readReserved.store(false);
}

QString NativeRecordingReadJob::failureMessage()
{
    return QStringLiteral("Native recording read is unavailable or changed; retain the original evidence");
}

QString NativeRecordingReadJob::progressText()
{
    return QStringLiteral(
        "Reading original recording evidence in the background. Leaving this operation does not accept a result.");
}

// Builds the immutable request that a run later carries to the worker. The store is read before
// and after the two paths are resolved, so an exam or database that changes in between gives no
// request. Throws the read failure on any refusal.
NativeRecordingReadJob::RequestPtr NativeRecordingReadJob::makeRequest(Store &store, const QString &examId,
                                                                       const QString &receiptPath)
{
    return asReadFailure([&] {
        const NativeOwnerRead::OwnerExamRead first = NativeOwnerRead::readExamWithDatabase(store, examId);
        const QString personId = first.exam.value(QStringLiteral("person_id")).toString();
        const QString caseId = first.exam.value(QStringLiteral("case_id")).toString();
        verifyExamBinding(first.exam, examId, personId, caseId);
        const QString database = canonicalEvidenceFilePath(first.databaseName);
        const QString receipt = canonicalEvidenceFilePath(receiptPath);
        // The examiner's path itself must be the canonical one: a link anywhere on it, "." or "..",
        // or a relative path is refused rather than silently followed.
        requireNativeRecordingRead(receipt == receiptPath);
        // The second read must still show the ids of the first and lead to the same database file.
        const NativeOwnerRead::OwnerExamRead again = NativeOwnerRead::readExamWithDatabase(store, examId);
        verifyExamBinding(again.exam, examId, personId, caseId);
        requireNativeRecordingRead(canonicalEvidenceFilePath(again.databaseName) == database);
        return RequestPtr(std::make_shared<const Request>(Request{database, examId, receipt, personId, caseId}));
    });
}

// Holding means that the receipt and its side files are locked and checked before the load, and
// that their leases stay with the returned evidence.
bool NativeRecordingReadJob::runHoldingEvidence(QWidget *parent, const RequestPtr &request, EvidencePtr &out,
                                                const QString &progress)
{
    return execute(parent, request, out, progress, true);
}

// Skips the locking and the receipt checks made under it. The path, exam and cancel checks still
// apply, and the evidence gets no leases from this read.
bool NativeRecordingReadJob::runWithoutHoldingEvidence(QWidget *parent, const RequestPtr &request, EvidencePtr &out,
                                                       const QString &progress)
{
    return execute(parent, request, out, progress, false);
}

namespace {

// execute() over whichever way the GUI thread waits.
template <typename Wait>
bool executeRead(Wait &&wait, const NativeRecordingReadJob::RequestPtr &request,
                 NativeRecordingReadJob::EvidencePtr &out, const QString &progress, bool holding)
{
    try {
        // Cleared first, so that no early return leaves the evidence of a previous read with the
        // caller.
        out.reset();
        if (!request)
            return false;
        // Must be called on the thread that owns the application object; any other thread gets
        // false before a reservation is taken.
        const QCoreApplication *application = QCoreApplication::instance();
        if (!application || application->thread() != QThread::currentThread())
            return false;
        const std::shared_ptr<NativeRecordingReadJob::Reservation> reservation =
            NativeRecordingReadJob::Reservation::acquire();
        if (!reservation)
            return false;
        // Shared with the work, so the slot still exists for a worker that outlives this call.
        const auto slot = std::make_shared<NativeRecordingReadJob::ResultSlot>();
        NativeAudioFileWork::Result result;
        const QString text = progress.isEmpty() ? NativeRecordingReadJob::progressText() : progress;
        // The work keeps its own share of the reservation: a read left pending keeps the next one
        // out until its worker has ended.
        const NativeAudioFileWork::Work work = [request, slot, reservation,
                                                holding](const NativeAudioFileWork::CancelQuery &cancelled) {
            checkReadCancelled(cancelled);
            NativeRecordingReadJob::EvidencePtr evidence =
                NativeRecordingReadJob::readPreparedRecording(request, cancelled, holding);
            // A cancel that arrives during the read is caught here, before the evidence reaches
            // the slot.
            checkReadCancelled(cancelled);
            slot->put(std::move(evidence));
            NativeAudioFileWork::Result done;
            done.success = true;
            return done;
        };
        // The slot is read only after the wait has reported completion and the work has reported
        // success.
        if (!wait(work, result, text) || !result.success)
            return false;
        NativeRecordingReadJob::EvidencePtr evidence = slot->take();
        requireNativeRecordingRead(evidence != nullptr);
        out = std::move(evidence);
        return true;
    } catch (...) {
        out.reset();
        return false;
    }
}

}

// Waits through a parent widget. The overload below does the same through a BusyWait supplied by
// the caller; both share executeRead().
bool NativeRecordingReadJob::execute(QWidget *parent, const RequestPtr &request, EvidencePtr &out,
                                     const QString &progress, bool holding)
{
    return executeRead(
        [parent](const NativeAudioFileWork::Work &work, NativeAudioFileWork::Result &result, const QString &text) {
            return NativeAudioFileWork::run(parent, work, result, text);
        },
        request, out, progress, holding);
}

bool NativeRecordingReadJob::execute(NativeAudioFileWork::BusyWait &busyWait, const RequestPtr &request,
                                     EvidencePtr &out, const QString &progress, bool holding)
{
    return executeRead(
        [&busyWait](const NativeAudioFileWork::Work &work, NativeAudioFileWork::Result &result, const QString &text) {
            return NativeAudioFileWork::run(busyWait, work, result, text);
        },
        request, out, progress, holding);
}

// The body of the work. It rechecks the request's paths, locks and checks the files if asked to
// hold them, loads through a private store, and then repeats the binding and path checks. Cancel
// is polled between the larger steps, not inside the load.
NativeRecordingReadJob::EvidencePtr NativeRecordingReadJob::readPreparedRecording(
    const RequestPtr &request, const NativeAudioFileWork::CancelQuery &cancelled, bool holding)
{
    return asReadFailure([&] {
        requireNativeRecordingRead(request != nullptr);
        const Request &r = *request;
        checkReadCancelled(cancelled);
        // Time may have passed since makeRequest(), so a path that now resolves elsewhere, or is
        // no longer a regular file, is refused before anything is opened.
        requireNativeRecordingRead(canonicalEvidenceFilePath(r.databasePath) == r.databasePath);
        requireNativeRecordingRead(canonicalEvidenceFilePath(r.receiptPath) == r.receiptPath);
        const QString folder = QFileInfo(r.receiptPath).path();

        // The room audio is proved by this read and again by each finalization check of the load;
        // over files still held and unchanged, the later proofs take the first one's outcome.
        const ClosedRoomAudioProofReuse roomAudioProofs;
        // Declared before the Store: on every way out the Store closes first, then the files.
        std::vector<std::unique_ptr<LockedEvidenceFile>> held;
        // Filled by the room audio check and passed to the evidence at the end. A failure before
        // that drops the leases with the other locals.
        RoomAudioEvidenceLeases roomLeases;
        QJsonObject receipt;
        if (holding) {
            checkReadCancelled(cancelled);
            // The lock is taken before the receipt is read, and the identity check after it ties
            // the parsed content to the locked file.
            held.push_back(std::make_unique<LockedEvidenceFile>(r.receiptPath, receiptBound));
            receipt = readSessionSidecar(r.receiptPath);
            // What was read is what is held.
            held.front()->verifyIdentity();
            validatePreparedReceiptMetadata(receipt);
            const QJsonObject transfer = receipt.value(QStringLiteral("transfer")).toObject();
            requireNativeRecordingRead(
                transfer.value(QStringLiteral("binding")).toObject().value(QStringLiteral("exam_id"))
                == QJsonValue(r.examId));
            const QJsonValue sourceDatabase = transfer.value(QStringLiteral("source_database"));
            // Paths compare exactly: Linux file names are case-sensitive.
            requireNativeRecordingRead(sourceDatabase.isString()
                                       && QDir::fromNativeSeparators(sourceDatabase.toString()) == r.databasePath);
            const qint64 sessionId = receiptSessionId(receipt);
            // The receipt must lie at the path that its own session number gives in this folder,
            // so a receipt copied under another name is refused.
            requireNativeRecordingRead(preparedReceiptPath(folder, sessionId) == r.receiptPath);

            const QString number = QString::number(sessionId);
            // Names follow from the receipt path and session number. For session 42 the folder
            // must hold "42" and "cam42", next to the receipt's own ".events" and ".save-result"
            // files.
            std::vector<std::pair<QString, qint64>> sideFiles = {
                {r.receiptPath + QStringLiteral(".events"), eventsBound},
                {r.receiptPath + QStringLiteral(".save-result"), saveResultBound},
                {folder + QLatin1Char('/') + number, chartBound},
                {folder + QStringLiteral("/cam") + number, cameraBound},
            };
            // Needs the JSON value true; a missing field, or the text "true", adds no source clock
            // file to the list.
            if (receipt.value(QStringLiteral("source_clock_required")) == QJsonValue(true))
                sideFiles.emplace_back(folder + QStringLiteral("/session-%1.native-source-clock").arg(number),
                                       sourceClockBound);
            for (const auto &file : sideFiles) {
                checkReadCancelled(cancelled);
                held.push_back(std::make_unique<LockedEvidenceFile>(file.first, file.second));
            }
            if (receipt.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-prepared-session-6"))) {
                checkReadCancelled(cancelled);
                // Gives the room audio check a query that is always callable, answering false when
                // the caller supplied none.
                const std::function<bool()> cancel = [&cancelled] { return cancelled && cancelled(); };
                verifyRoomAudioEvidence(folder, receipt, cancel, &roomLeases);
            }
        }

        checkReadCancelled(cancelled);
        // The worker opens its own connection instead of using the caller's Store, which stays
        // with the waiting side.
        Store store;
        store.openIsolatedReadOnly(r.databasePath);
        checkReadCancelled(cancelled);
        verifyExamBinding(store.loadRecord(QStringLiteral("exams"), r.examId), r.examId, r.personId, r.caseId);
        checkReadCancelled(cancelled);
        const EvidencePtr evidence = NativeRecordingEvidence::load(store, r.examId, r.receiptPath);
        requireNativeRecordingRead(evidence && evidence->receiptPath() == r.receiptPath
                                   && evidence->evidence().value(QStringLiteral("exam_id")) == QJsonValue(r.examId));
        checkReadCancelled(cancelled);
        if (holding) {
            // The evidence was loaded separately, so its recorded digest is compared with that of
            // the receipt read under the lock. This shows that both come from the same receipt
            // content.
            requireNativeRecordingRead(evidence->evidence().value(QStringLiteral("session_receipt_digest"))
                                       == QJsonValue(jsonDigest(receipt)));
            // Handed over before the local list is destroyed on return.
            for (const auto &file : held)
                evidence->holdLease(file->holdLease());
            for (const auto &lease : roomLeases)
                evidence->holdLease(lease);
        }
        // Repeats the checks made before the load, so an exam rebound or a path redirected while
        // it ran does not yield evidence.
        verifyExamBinding(store.loadRecord(QStringLiteral("exams"), r.examId), r.examId, r.personId, r.caseId);
        requireNativeRecordingRead(canonicalEvidenceFilePath(store.connectionDatabaseName()) == r.databasePath);
        requireNativeRecordingRead(canonicalEvidenceFilePath(r.receiptPath) == r.receiptPath);
        return evidence;
    });
}

// Checks loaded evidence against the caller's store and throws the read failure on any difference;
// returning normally means agreement. The exam is read before and after the comparison, as in
// makeRequest().
void verifyNativeIndexedEvidence(Store &store, const NativeRecordingReadJob::RequestPtr &request,
                                 const NativeRecordingReadJob::EvidencePtr &evidence)
{
    asReadFailure([&] {
        requireNativeRecordingRead(request && evidence);
        const NativeRecordingReadJob::Request &r = *request;
        const NativeOwnerRead::OwnerExamRead first = NativeOwnerRead::readExamWithDatabase(store, r.examId);
        verifyExamBinding(first.exam, r.examId, r.personId, r.caseId);
        requireNativeRecordingRead(canonicalEvidenceFilePath(first.databaseName) == r.databasePath);
        const QString receipt = canonicalEvidenceFilePath(r.receiptPath);
        requireNativeRecordingRead(receipt == r.receiptPath && receipt == evidence->receiptPath());

        const QJsonObject e = evidence->evidence();
        requireNativeRecordingRead(e.value(QStringLiteral("contract"))
                                       == QJsonValue(QStringLiteral("native-indexed-evidence-1"))
                                   && e.value(QStringLiteral("exam_id")) == QJsonValue(r.examId));
        const QJsonValue snapshotId = e.value(QStringLiteral("snapshot_id"));
        requireNativeRecordingRead(snapshotId.isString() && !snapshotId.toString().isEmpty());
        const QString snapshotDigest = e.value(QStringLiteral("snapshot_digest")).toString();

        // The evidence names its snapshot by id and digest, and the exam, person and case inside
        // that snapshot must match the request too.
        const QJsonObject snapshot =
            NativeOwnerRead::readFrozenSnapshot(store, r.examId, snapshotId.toString(), snapshotDigest);
        verifyExamBinding(snapshot.value(QStringLiteral("exam")).toObject(), r.examId, r.personId, r.caseId);
        requireNativeRecordingRead(
            snapshot.value(QStringLiteral("person")).toObject().value(QStringLiteral("id")) == QJsonValue(r.personId)
            && snapshot.value(QStringLiteral("case")).toObject().value(QStringLiteral("id")) == QJsonValue(r.caseId));
        const QJsonValue questions = snapshot.value(QStringLiteral("questions"));
        requireNativeRecordingRead(questions.isArray());
        // Reduces the snapshot's questions to the three fields the evidence keeps, so other
        // snapshot fields do not matter. The comparison below is exact and follows array order:
        // the same questions in another order are refused, as is a changed text.
        QJsonArray frozen;
        for (const QJsonValue &value : questions.toArray()) {
            const QJsonObject question = value.toObject();
            frozen.append(QJsonObject{{QStringLiteral("id"), question.value(QStringLiteral("id"))},
                                      {QStringLiteral("text"), question.value(QStringLiteral("text"))},
                                      {QStringLiteral("type"), question.value(QStringLiteral("type"))}});
        }
        requireNativeRecordingRead(e.value(QStringLiteral("frozen_questions")) == QJsonValue(frozen));

        const NativeOwnerRead::OwnerExamRead again = NativeOwnerRead::readExamWithDatabase(store, r.examId);
        verifyExamBinding(again.exam, r.examId, r.personId, r.caseId);
        requireNativeRecordingRead(canonicalEvidenceFilePath(again.databaseName) == r.databasePath);
    });
}

}
