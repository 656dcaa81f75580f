/*
 * Lists the prepared-session receipts lying directly in one folder for one exam, and later checks
 * that a chosen row still belongs to the same database, exam and folder. On the main thread,
 * makeRequest freezes canonical paths and device/inode pairs into a Request. Away from that
 * thread, scan reopens the folder, compares it with the Request and turns receipts into rows and
 * counters. Back on the main thread, the verify calls and selectedReceiptPath take that same
 * Request with its Result and read the Store again. Failures share one message, while scan turns
 * its own into summary flags.
 */
#include "next/evidence/indexed/NativeRecordingHistory.h"

#include "evidence/JsonDigest.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/store/NativeOwnerRead.h"
#include "platform/HeldFile.h"
#include "platform/StrictPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <stdexcept>

namespace KestrilonNext {

namespace {

constexpr int maximumPathLength = 32699;
// Optical media: their contents can be swapped under a mounted path, as Windows' CD-ROM drive type.
constexpr unsigned long iso9660Magic = 0x9660UL;
constexpr unsigned long udfMagic = 0x15013346UL;

class HistoryError : public std::runtime_error
{
public:
    HistoryError() : std::runtime_error(NativeRecordingHistory::errorMessage()) {}
};

// Thrown as control flow and kept apart from HistoryError, so that readCandidate and scan can tell
// a stop request from a bad receipt.
struct Cancelled
{
    // True when the predicate itself threw; scan then reports both cancelled and scan_failed.
    bool failed = false;
};

[[noreturn]] void refuse()
{
    throw HistoryError();
}

// Unlike assert, this runs in every build, so callers may put calls with needed effects, such as
// lstat filling st, inside the condition.
void require(bool condition)
{
    if (!condition)
        refuse();
}

// Every refusal of the unit is the one message, whatever the callee threw.
template <typename Call>
auto asHistoryFailure(Call &&call) -> decltype(call())
{
    try {
        return call();
    } catch (...) {
        // The caught exception is dropped here and replaced by a HistoryError, so its type and
        // text do not reach the caller.
        refuse();
    }
}

bool onMainThread()
{
    // Without an application object the answer is false, which is why scan tests instance()
    // separately before trusting a "not main thread" result.
    const QCoreApplication *application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread();
}

QString strictHistoryPath(const QString &text)
{
    const QString path = QDir::fromNativeSeparators(text);
    // The root is let through before the general check because it is the one accepted path that
    // ends in a slash.
    if (path == QLatin1String("/"))
        return path;
    require(StrictPath::check(path, 1, maximumPathLength) == StrictPath::Problem::None);
    return path;
}

QString realPathOf(const QString &path)
{
    // A null second argument makes realpath allocate the result, which this function must free. A
    // failed lookup gives an empty string, so callers have to test for that.
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    const QString canonical = resolved ? QFile::decodeName(resolved) : QString();
    ::free(resolved);
    return canonical;
}

// Names only: the database is open in this process, and closing any ordinary descriptor of it
// would drop SQLite's locks.
QString canonicalLocalFile(const QString &text)
{
    const QString path = strictHistoryPath(text);
    struct stat st{};
    // lstat does not follow a final link, so a database name that is itself a symbolic link is
    // refused. Links in the parent folders are resolved by realPathOf just below.
    require(::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode));
    const QString canonical = realPathOf(path);
    require(!canonical.isEmpty());
    // The resolved text can be longer than the given one, so it has to pass the path rule again.
    return strictHistoryPath(canonical);
}

FileIdentity localFileIdentity(const QString &path)
{
    struct stat st{};
    // Inode 0 is refused because it is also the value of an unset FileIdentity, and the two could
    // not be told apart.
    require(::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino != 0);
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

FileIdentity identityOf(const HeldFile::Identity &held)
{
    return FileIdentity{held.device, held.inode};
}

// Every folder from "/" down to one folder, held as path descriptors reached one name at a time
// without following a link, so that a link anywhere on the way is refused. Linux cannot keep
// these folders from being moved; the identity re-checks of the callers notice it.
class HeldFolderChain
{
public:
    explicit HeldFolderChain(const QString &text)
    {
        const QString path = strictHistoryPath(text);
        HeldFile::Fault fault = HeldFile::Fault::None;
        // The root is the starting point of the walk; for the path "/" it stays the only
        // descriptor. For "/a/b" the chain ends up holding three: the root, a and b.
        m_folders.push_back(HeldFile::openRoot(fault));
        require(fault == HeldFile::Fault::None && m_folders.back().isValid());
        if (path != QLatin1String("/")) {
            // mid(1) drops the leading slash, which would otherwise make split return an empty
            // first component.
            for (const QString &component : path.mid(1).split(QLatin1Char('/'))) {
                // Each name is opened relative to the folder held last, so the walk does not
                // resolve the whole path again at each step.
                HeldFile next = HeldFile::openFolder(m_folders.back(), QFile::encodeName(component), fault);
                require(fault == HeldFile::Fault::None && next.isValid());
                m_folders.push_back(std::move(next));
            }
        }
        // The reference is taken after the last push_back, because growth of the vector would
        // invalidate it.
        const HeldFile &last = m_folders.back();
        require(last.kind() == HeldFile::Kind::Folder && last.opened().inode != 0);
        // The drive test: no network file system and no optical medium.
        require(HeldFile::isOnLocalFileSystem(last.descriptor(), last.opened()));
        // Asked through the descriptor, so the answer is about the folder that was opened and not
        // about whatever its name now leads to.
        struct statfs fs{};
        require(::fstatfs(last.descriptor(), &fs) == 0);
        // f_type is a signed type on common platforms; the cast brings it to the type of the
        // constants before comparing.
        const unsigned long type = static_cast<unsigned long>(fs.f_type);
        require(type != iso9660Magic && type != udfMagic);
        m_identity = identityOf(last.opened());
    }

    const FileIdentity &identity() const { return m_identity; }
    const HeldFile &folder() const { return m_folders.back(); }

private:
    std::vector<HeldFile> m_folders;
    FileIdentity m_identity;
};

struct BoundExam
{
    QString databaseName;
    QJsonObject exam;
};

BoundExam readBoundExam(Store &store, const QString &examId, const QString &personId, const QString &caseId)
{
    // The database name and the exam come from one call, so the name returned belongs to the same
    // read as the ids checked here. A missing id is an undefined JSON value, equal to no string,
    // and so is refused.
    const NativeOwnerRead::OwnerExamRead read = NativeOwnerRead::readExamWithDatabase(store, examId);
    require(read.exam.value(QStringLiteral("id")) == QJsonValue(examId)
            && read.exam.value(QStringLiteral("person_id")) == QJsonValue(personId)
            && read.exam.value(QStringLiteral("case_id")) == QJsonValue(caseId));
    return BoundExam{read.databaseName, read.exam};
}

void throwIfCancelled(const NativeRecordingHistory::CancelPredicate &isCancelled)
{
    // An empty predicate means that the scan cannot be cancelled.
    if (!isCancelled)
        return;
    bool cancelled = false;
    try {
        cancelled = isCancelled();
    } catch (...) {
        throw Cancelled{true};
    }
    // Thrown outside the try block, since the catch-all above would turn an ordinary cancellation
    // into a failed one.
    if (cancelled)
        throw Cancelled{false};
}

// Session number of a candidate name, or 0 when the name is no candidate.
qint32 candidateSession(const QString &name)
{
    // The anchors cover the whole name, and \z does not tolerate a trailing newline as $ would.
    // "session-12.native-prepared" matches with 12; "session-012.native-prepared" and
    // "session-0.native-prepared" do not, so one session number has one spelling.
    static const QRegularExpression pattern(QStringLiteral("\\Asession-([1-9][0-9]*)\\.native-prepared\\z"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return 0;
    const QString digits = match.captured(1);
    bool ok = false;
    const int number = digits.toInt(&ok, 10);
    // toInt reports digits beyond the int range through ok: "session-2147483648.native-prepared"
    // matches the pattern but ends as 0, no candidate.
    if (!ok || number <= 0 || QString::number(number) != digits)
        return 0;
    return number;
}

QString joinPath(const QString &folder, const QString &name)
{
    // The root already ends in a slash, so "/" and "x" give "/x" and not "//x".
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

// Running totals of one scan. Foreign receipts are counted but get no row, so the rows number
// declared plus unverified. A candidate cut off by the byte budget or by cancellation is counted
// in candidates alone.
struct ScanCounters
{
    // Counts direct children of any kind except "." and "..", not only receipts.
    int visited = 0;
    int candidates = 0;
    int declared = 0;
    int unverified = 0;
    int foreign = 0;
    qint64 bytesRead = 0;
    bool enumerationCompleted = false;
    bool limitReached = false;
    bool cancelled = false;
    bool scanFailed = false;
};

QJsonObject summaryOf(const ScanCounters &c)
{
    // Only the counters and the four flags taken from them vary. The other entries are constants
    // that state the limits of a scan, so a reader of the JSON cannot take a declared row for a
    // verified recording. The byte count stays within byteBudget, far below 2^53, so the double
    // holds it exactly.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-recording-history-1")},
        {QStringLiteral("scope"),
         QStringLiteral("explicit_folder_point_in_time_declared_metadata_not_recording_qualification")},
        {QStringLiteral("visited_direct_children"), c.visited},
        {QStringLiteral("candidate_leaves"), c.candidates},
        {QStringLiteral("declared_rows"), c.declared},
        {QStringLiteral("unverified_rows"), c.unverified},
        {QStringLiteral("foreign_filtered_count"), c.foreign},
        {QStringLiteral("ciphertext_bytes_read"), double(c.bytesRead)},
        {QStringLiteral("enumeration_completed"), c.enumerationCompleted},
        {QStringLiteral("limit_reached"), c.limitReached},
        {QStringLiteral("cancelled"), c.cancelled},
        {QStringLiteral("scan_failed"), c.scanFailed},
        {QStringLiteral("finalization"), QStringLiteral("not_checked")},
        {QStringLiteral("point_in_time"), true},
        {QStringLiteral("may_not_include_all_recordings"), true},
        {QStringLiteral("read_only"), true},
        {QStringLiteral("all_recordings_discovered"), false},
        {QStringLiteral("directory_namespace_immutable"), false},
        {QStringLiteral("snapshot_binding_checked"), false},
        {QStringLiteral("full_readback_checked"), false},
        {QStringLiteral("current_original_files_checked"), false},
        {QStringLiteral("authenticated"), false},
        {QStringLiteral("source_write_performed"), false},
        {QStringLiteral("lifecycle_completed"), false},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("activation_allowed"), false},
    };
}

// Declared and Unverified yield a row, Foreign only a count, and BudgetStop ends the scan without
// judging the receipt.
enum class Outcome { Declared, Unverified, Foreign, BudgetStop };

// One candidate receipt. Cancellation passes through; every other failure makes the row unverified.
Outcome readCandidate(const NativeRecordingHistory::Request &request, int listedFolder, const QByteArray &entryName,
                      NativeRecordingHistory::Row &row, ScanCounters &counters,
                      const NativeRecordingHistory::CancelPredicate &isCancelled)
{
    try {
        struct stat st{};
        // The lookup goes through the descriptor being listed and the raw name bytes, so it
        // concerns the entry just enumerated. With AT_SYMLINK_NOFOLLOW a link shows up as a link,
        // and the next line can refuse it.
        require(::fstatat(listedFolder, entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0);
        require(!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode));
        throwIfCancelled(isCancelled);

        LockedEvidenceFile file(row.path, NativeRecordingHistory::receiptBound);
        const qint64 size = file.size();
        // An empty receipt is a failure. The upper bound also keeps the size within an int, which
        // the casts below rely on.
        require(size >= 1 && size <= NativeRecordingHistory::receiptBound);
        // Compares with what is left of the budget, before reading anything. With 60000000 bytes
        // already read, 7108864 remain, so a receipt of 8000000 bytes stops the scan, while one of
        // 7000000 is read.
        if (size > NativeRecordingHistory::byteBudget - counters.bytesRead)
            return Outcome::BudgetStop;

        QByteArray bytes;
        bytes.reserve(int(size));
        QByteArray chunk(int(NativeRecordingHistory::chunkSize), Qt::Uninitialized);
        // Reads until the size taken at the start is reached. If each read is filled, 150000 bytes
        // take three rounds of 65536, 65536 and 18928, with a cancellation check before each.
        while (bytes.size() < size) {
            throwIfCancelled(isCancelled);
            const qint64 want = std::min<qint64>(NativeRecordingHistory::chunkSize, size - bytes.size());
            const qint64 got = file.read(chunk.data(), want);
            // Zero would mean that the file ended early; accepting it would keep this loop running
            // without progress.
            require(got > 0);
            // Counted at once: bytes of receipts that fail later stay within the budget.
            counters.bytesRead += got;
            require(counters.bytesRead <= NativeRecordingHistory::byteBudget);
            bytes.append(chunk.constData(), int(got));
        }
        // Checked once the bytes are in memory, and again just before Foreign or Declared is
        // returned. An exception from it makes the row unverified.
        file.verifyIdentity();

        const QJsonObject envelope = SealedJsonEnvelope::open(bytes);
        require(envelope.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("next-device-diagnostic-1"))
                && envelope.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("native-session-sidecar-1"))
                && envelope.value(QStringLiteral("record")).isObject());
        const QJsonObject record = envelope.value(QStringLiteral("record")).toObject();
        // Runs before the single fields are used, so a record it rejects becomes unverified and is
        // not sorted as foreign.
        validatePreparedReceiptMetadata(record);
        // The number inside the receipt must equal the one in the file name, so a receipt renamed
        // to another session becomes unverified.
        require(record.value(QStringLiteral("session_id")) == QJsonValue(double(row.sessionId)));

        // toObject gives an empty object for a missing or mistyped part, so the comparisons below
        // fail without a separate presence check.
        const QJsonObject transfer = record.value(QStringLiteral("transfer")).toObject();
        const QJsonObject binding = transfer.value(QStringLiteral("binding")).toObject();
        const QJsonValue sourceDatabase = transfer.value(QStringLiteral("source_database"));
        // Linux paths are case-sensitive: two names differing in case are two databases.
        if (!sourceDatabase.isString()
            || QDir::fromNativeSeparators(sourceDatabase.toString()) != request.sourceDatabase
            || binding.value(QStringLiteral("exam_id")) != QJsonValue(request.examId)) {
            file.verifyIdentity();
            throwIfCancelled(isCancelled);
            return Outcome::Foreign;
        }

        row.snapshotId = binding.value(QStringLiteral("snapshot_id")).toString();
        const QUuid snapshot = QUuid::fromString(row.snapshotId);
        // Malformed text gives a null UUID. The length is limited as well because the text itself,
        // not the parsed UUID, is kept and compared later.
        require(!snapshot.isNull() && row.snapshotId.size() <= 64);
        row.snapshotDigest = binding.value(QStringLiteral("snapshot_digest")).toString();
        static const QRegularExpression digestPattern(QStringLiteral("\\A[0-9a-f]{64}\\z"));
        require(digestPattern.match(row.snapshotDigest).hasMatch());
        // The digest covers the record object, not the envelope or the raw file bytes.
        // verifyFullReadback compares it with session_receipt_digest of the evidence.
        row.receiptDigest = jsonDigest(record);
        row.receiptContract = record.value(QStringLiteral("contract")).toString();
        row.declared = true;

        file.verifyIdentity();
        throwIfCancelled(isCancelled);
        return Outcome::Declared;
    } catch (const Cancelled &) {
        // This handler must stand before the catch-all; otherwise a cancellation would be booked
        // as an unverified row and the scan would go on.
        throw;
    } catch (...) {
        // The last identity check can throw after declared was set, so it is reset here. Other
        // fields may stay filled in, which is why readers must look at declared first.
        row.declared = false;
        return Outcome::Unverified;
    }
}

// closedir also closes the descriptor that was handed to fdopendir, so scan must not close it a
// second time.
struct DirectoryCloser
{
    void operator()(DIR *directory) const
    {
        if (directory)
            ::closedir(directory);
    }
};

}

const char *NativeRecordingHistory::errorMessage()
{
    return "native_recording_history_unavailable_or_changed";
}

bool NativeRecordingHistory::isStrictHistoryPath(const QString &path)
{
    try {
        // Uses the same check as makeRequest, so the two cannot disagree about the form of a path.
        strictHistoryPath(path);
        return true;
    } catch (...) {
        return false;
    }
}

NativeRecordingHistory::RequestPtr NativeRecordingHistory::makeRequest(Store &store, const QString &examId,
                                                                       const QString &folder)
{
    return asHistoryFailure([&] {
        require(onMainThread());
        // This first read only learns the person and case ids; the bound reads that follow require
        // the exam to still carry them.
        const NativeOwnerRead::OwnerExamRead first = NativeOwnerRead::readExamWithDatabase(store, examId);
        const QString personId = first.exam.value(QStringLiteral("person_id")).toString();
        const QString caseId = first.exam.value(QStringLiteral("case_id")).toString();
        // toString turns a missing id into an empty string, which is refused here.
        require(!examId.isEmpty() && !personId.isEmpty() && !caseId.isEmpty());
        const QString database = canonicalLocalFile(readBoundExam(store, examId, personId, caseId).databaseName);

        const QString chosen = strictHistoryPath(folder);
        FileIdentity folderIdentity;
        QString canonicalFolder;
        {
            // Opening the chain refuses a chosen path with a link in it. It stays open while the
            // canonical name is resolved and compared.
            const HeldFolderChain chosenChain(chosen);
            struct stat st{};
            require(::lstat(QFile::encodeName(chosen).constData(), &st) == 0 && S_ISDIR(st.st_mode));
            canonicalFolder = realPathOf(chosen);
            require(!canonicalFolder.isEmpty());
            const HeldFolderChain canonicalChain(canonicalFolder);
            // Both names must lead to the same device and inode, or the folder was exchanged
            // between the two walks.
            require(canonicalChain.identity() == chosenChain.identity());
            canonicalFolder = strictHistoryPath(canonicalFolder);
        }
        // Opened once more from the final text, so the identity stored is that of the very path
        // scan will open later.
        const HeldFolderChain held(canonicalFolder);
        folderIdentity = held.identity();
        const FileIdentity databaseIdentity = localFileIdentity(database);

        // The exam and database are read again after the folder work. A database that was switched
        // or replaced meanwhile differs in name or identity, and no request is made.
        require(canonicalLocalFile(readBoundExam(store, examId, personId, caseId).databaseName) == database);
        require(localFileIdentity(database) == databaseIdentity);
        // The initializer is positional: several neighbouring members are strings, so a changed
        // field order in Request would compile and mix them up.
        return RequestPtr(std::make_shared<const Request>(
            Request{database, examId, personId, caseId, canonicalFolder, databaseIdentity, folderIdentity}));
    });
}

NativeRecordingHistory::ResultPtr NativeRecordingHistory::scan(const RequestPtr &request,
                                                               const CancelPredicate &isCancelled)
{
    // Created before the try block, so that a failed or cancelled scan still returns a Result with
    // a summary.
    auto result = std::make_shared<Result>();
    result->request = request;
    ScanCounters counters;
    try {
        require(request != nullptr && QCoreApplication::instance() && !onMainThread());
        const Request &r = *request;
        throwIfCancelled(isCancelled);
        const HeldFolderChain chain(r.folder);
        // The folder may have been replaced since makeRequest; the same path with another inode
        // fails the scan.
        require(chain.identity() == r.folderIdentity);

        // The listing reads the held folder itself, never the name again.
        const int listed = ::openat(chain.folder().descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The chain holds path descriptors, which cannot be listed, so "." is opened through the
        // last one to get a readable descriptor.
        require(listed >= 0);
        std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listed));
        // fdopendir takes ownership of the descriptor only on success, so on failure it must be
        // closed by hand.
        if (!directory) {
            ::close(listed);
            refuse();
        }
        struct stat folderNow{};
        require(::fstat(listed, &folderNow) == 0
                && FileIdentity{quint64(folderNow.st_dev), quint64(folderNow.st_ino)} == r.folderIdentity);

        bool stop = false;
        while (!stop) {
            throwIfCancelled(isCancelled);
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It must be cleared before each call because the work on the previous entry
            // may have set it.
            errno = 0;
            const struct dirent *entry = ::readdir(directory.get());
            if (!entry) {
                require(errno == 0);
                counters.enumerationCompleted = true;
                break;
            }
            const QByteArray rawName(entry->d_name);
            if (rawName == "." || rawName == "..")
                continue;
            // Tested before counting, so a folder with exactly 10000 children still completes;
            // child 10001 sets limit_reached.
            if (counters.visited >= visitBound) {
                counters.limitReached = true;
                break;
            }
            ++counters.visited;
            const QString name = QFile::decodeName(rawName);
            const qint32 sessionId = candidateSession(name);
            if (sessionId == 0)
                continue;
            // Likewise, 128 candidates are allowed and the 129th ends the scan. Other names after
            // the 128th do not matter.
            if (counters.candidates >= candidateBound) {
                counters.limitReached = true;
                break;
            }
            ++counters.candidates;
            Row row;
            row.sessionId = sessionId;
            row.path = joinPath(r.folder, name);
            switch (readCandidate(r, listed, rawName, row, counters, isCancelled)) {
            case Outcome::Declared:
                ++counters.declared;
                result->rows.push_back(row);
                break;
            case Outcome::Unverified:
                ++counters.unverified;
                result->rows.push_back(row);
                break;
            case Outcome::Foreign:
                ++counters.foreign;
                break;
            case Outcome::BudgetStop:
                counters.limitReached = true;
                // The break below leaves only the switch, so this flag is what ends the loop.
                // enumerationCompleted stays false.
                stop = true;
                break;
            }
        }
        directory.reset();
        throwIfCancelled(isCancelled);
        // Walks the path by name again, so a folder moved or replaced during the listing is
        // noticed, although the held descriptor still reads the old one.
        const HeldFolderChain again(r.folder);
        require(again.identity() == r.folderIdentity && chain.identity() == r.folderIdentity);
    } catch (const Cancelled &cancelled) {
        // Rows gathered so far are kept; isCleanScan is what stops them from being selected.
        counters.cancelled = true;
        counters.scanFailed = cancelled.failed;
    } catch (...) {
        counters.scanFailed = true;
    }
    if (!request || !QCoreApplication::instance() || (counters.scanFailed && onMainThread())) {
        // A refused start reports nothing it might have counted.
        counters = ScanCounters();
        counters.scanFailed = true;
        result->rows.clear();
    }
    result->summary = summaryOf(counters);
    return result;
}

QJsonObject NativeRecordingHistory::Result::rowJson(int index) const
{
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    require(index >= 0 && std::size_t(index) < rows.size());
    const Row &row = rows[std::size_t(index)];
    // An unverified row shows null for its contract and snapshot id, even if readCandidate had
    // already filled them in.
    return QJsonObject{
        {QStringLiteral("session_id"), row.sessionId},
        {QStringLiteral("receipt_contract"), row.declared ? QJsonValue(row.receiptContract) : QJsonValue()},
        {QStringLiteral("short_snapshot_id"), row.declared ? QJsonValue(row.snapshotId.left(12)) : QJsonValue()},
        {QStringLiteral("state"), row.declared ? QStringLiteral("declared_same_exam_binding_not_full_readback")
                                               : QStringLiteral("unverified")},
        {QStringLiteral("finalization"), QStringLiteral("not_checked")},
        {QStringLiteral("full_readback_checked"), false},
        {QStringLiteral("professional_ready"), false},
    };
}

bool NativeRecordingHistory::isCleanScan(const QJsonObject &summary)
{
    // A missing key gives an undefined value, equal to neither true nor false, so an empty summary
    // is not clean. Unverified rows do not count against it.
    return summary.value(QStringLiteral("enumeration_completed")) == QJsonValue(true)
        && summary.value(QStringLiteral("limit_reached")) == QJsonValue(false)
        && summary.value(QStringLiteral("cancelled")) == QJsonValue(false)
        && summary.value(QStringLiteral("scan_failed")) == QJsonValue(false);
}

void NativeRecordingHistory::verifyBinding(Store &store, const RequestPtr &request, const ResultPtr &result)
{
    asHistoryFailure([&] {
        // Compares pointers, not contents: the result must come from this very Request object, and
        // an equal copy is refused.
        require(onMainThread() && request && result && result->request.get() == request.get());
        const Request &r = *request;
        const auto databaseAndExam = [&] {
            require(canonicalLocalFile(readBoundExam(store, r.examId, r.personId, r.caseId).databaseName)
                    == r.sourceDatabase);
            require(localFileIdentity(r.sourceDatabase) == r.databaseIdentity);
        };
        databaseAndExam();
        {
            const HeldFolderChain chain(r.folder);
            require(chain.identity() == r.folderIdentity);
        }
        // The database check runs on both sides of the folder check, so a change that happens in
        // between is noticed.
        databaseAndExam();
    });
}

QString NativeRecordingHistory::selectedReceiptPath(Store &store, const RequestPtr &request, const ResultPtr &result,
                                                    int row)
{
    return asHistoryFailure([&] {
        // Must come first: it also refuses null pointers, which the lines below dereference.
        verifyBinding(store, request, result);
        require(isCleanScan(result->summary));
        require(row >= 0 && std::size_t(row) < result->rows.size());
        const Row &chosen = result->rows[std::size_t(row)];
        // An unverified row has a path too, but it is not handed out.
        require(chosen.declared);
        return chosen.path;
    });
}

void NativeRecordingHistory::verifyFullReadback(Store &store, const RequestPtr &request, const ResultPtr &result,
                                                int row, const std::shared_ptr<const NativeRecordingEvidence> &evidence)
{
    asHistoryFailure([&] {
        // Called for its checks alone: afterwards the pointers are set, the row index is in range
        // and the row is declared.
        selectedReceiptPath(store, request, result, row);
        require(evidence != nullptr);
        const Request &r = *request;
        const Row &chosen = result->rows[std::size_t(row)];
        const QJsonObject e = evidence->evidence();
        // Ties the evidence to the row by session, receipt digest and snapshot, so evidence read
        // from another receipt is refused even for the same exam.
        require(e.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-indexed-evidence-1"))
                && e.value(QStringLiteral("exam_id")) == QJsonValue(r.examId)
                && e.value(QStringLiteral("session_id")) == QJsonValue(double(chosen.sessionId))
                && e.value(QStringLiteral("session_receipt_digest")) == QJsonValue(chosen.receiptDigest)
                && e.value(QStringLiteral("snapshot_id")) == QJsonValue(chosen.snapshotId)
                && e.value(QStringLiteral("snapshot_digest")) == QJsonValue(chosen.snapshotDigest));
        const QJsonObject snapshot =
            NativeOwnerRead::readFrozenSnapshot(store, r.examId, chosen.snapshotId, chosen.snapshotDigest);
        const QJsonObject exam = snapshot.value(QStringLiteral("exam")).toObject();
        // The frozen snapshot names the person and the case twice, inside the exam and as objects
        // of their own; both places must agree with the request.
        require(exam.value(QStringLiteral("id")) == QJsonValue(r.examId)
                && exam.value(QStringLiteral("person_id")) == QJsonValue(r.personId)
                && exam.value(QStringLiteral("case_id")) == QJsonValue(r.caseId)
                && snapshot.value(QStringLiteral("person")).toObject().value(QStringLiteral("id"))
                       == QJsonValue(r.personId)
                && snapshot.value(QStringLiteral("case")).toObject().value(QStringLiteral("id"))
                       == QJsonValue(r.caseId));
        // Repeated at the end, so that a change of database, exam or folder during the snapshot
        // read is still refused.
        verifyBinding(store, request, result);
    });
}

}
