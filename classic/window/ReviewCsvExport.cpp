/*
 * Writes a loaded recording as a new folder of CSV files and seals it with a manifest published
 * last, so a folder without manifest.json is an unfinished export. run() takes a snapshot of what
 * is loaded, builds the operator event rows in memory, asks for a folder, then writes one file
 * after another through NewCsvFile. Dialogs and calls into the window can let the loaded recording
 * change or destroy the export object, so the snapshot is compared again between steps. The
 * operator rows are accepted only when receipt, save result and host replay agree on one clock.
 * Leftovers of earlier killed exports are settled before the new folder is created.
 */
#include "classic/window/ReviewCsvExport.h"

#include "camera/ClockContracts.h"
#include "classic/AskUser.h"
#include "classic/NativeHostReplay.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/handoff/PreparedMarkers.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"
#include "evidence/SentenceIsolates.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ReviewCsvExport {

namespace {

// Guards the function nameSource() holds; both the setter and run() take it before touching that
// function.
QMutex nameMutex;
// Hands out a reference to the one shared function, so a caller must keep nameMutex locked for as
// long as it uses the result.
std::function<QString(int)> &nameSource()
{
    static std::function<QString(int)> source;
    return source;
}

QByteArray decimal(std::uint64_t value)
{
    return QByteArray::number(qulonglong(value));
}

// A missing or non-numeric value counts as 0, and so does a NaN or infinity. Halves round away
// from zero: 2.5 gives 3 and -2.5 gives -3.
QByteArray rounded(const QJsonValue &value)
{
    const double v = value.toDouble(0);
    return QByteArray::number(qlonglong(std::isfinite(v) ? std::llround(v) : 0));
}

// Indexed by the kind of a replay location, 0 to 4, so the order of the names carries their
// meaning.
const char *const rowRelations[] = {"no_records", "before_first", "admission", "gap", "tail"};

// Answers true with both outputs untouched when the session has neither a replay nor a clocked
// receipt. Having only one of the two is a failure. The validation helpers are called without
// looking at a result, so their refusal arrives as an exception, which buildOperatorEventsCsv()
// turns into false.
bool buildRows(const LoadedReview &loaded, const EvidenceReviewSnapshot &snapshot, QByteArray &csv,
               QJsonObject &member)
{
    const QJsonObject &evidence = snapshot.evidence;
    const QJsonObject receipt = evidence.value(QStringLiteral("receipt")).toObject();
    const QString contract = receipt.value(QStringLiteral("contract")).toString();
    // The mere presence of either clock key marks the receipt as clocked, whatever its value. A
    // receipt with source_clock_required set to false therefore does not slip through as an
    // unclocked one: it counts as clocked here and is then rejected below.
    const bool clockRequired = contract == QLatin1String("native-prepared-session-5")
                               || contract == QLatin1String("native-prepared-session-6")
                               || receipt.contains(QStringLiteral("source_clock_required"))
                               || receipt.contains(QStringLiteral("source_clock"));
    const NativeHostReplay *replay = snapshot.hostReplay.get();
    if (!replay)
        return !clockRequired;
    if (!clockRequired)
        return false;
    (void)loaded;

    validatePreparedReceiptMetadata(receipt);
    // The comparison is with a JSON true, so the text "true" or the number 1 does not pass. A
    // missing session id reads as -1, which cannot equal the positive id run() insists on.
    if (receipt.value(QStringLiteral("session_id")).toInt(-1) != snapshot.sessionId
        || receipt.value(QStringLiteral("source_clock_required")) != QJsonValue(true))
        return false;
    buildPreparedPresentations(receipt, evidence); // a journal that cannot be presented fails here
    const QJsonObject clock = receipt.value(QStringLiteral("source_clock")).toObject();
    const QJsonObject saveResult = evidence.value(QStringLiteral("save_result")).toObject();
    requireNativeSourceClock(clock);
    const QString clockId = clock.value(QStringLiteral("clock_id")).toString();
    // Three sources must tell the same story: the receipt's clock, the replay and the save result.
    // Clock id, origin, frequency and gate have to match, and both saved counts must equal the
    // replay's records. An absent count reads as -1 rather than 0, so it cannot pass for an empty
    // recording.
    if (clockId != replay->clockId() || readCanonicalTicks(clock, QStringLiteral("origin_ticks")) != replay->originTicks()
        || readCanonicalTicks(clock, QStringLiteral("frequency")) != replay->frequency()
        || saveResult.value(QStringLiteral("success")) != QJsonValue(true)
        || saveResult.value(QStringLiteral("source_clock_required")) != QJsonValue(true)
        || qint64(saveResult.value(QStringLiteral("accepted_chart_records")).toDouble(-1)) != replay->recordCount()
        || qint64(saveResult.value(QStringLiteral("source_clock_rows")).toDouble(-1)) != replay->recordCount()
        || readCanonicalTicks(saveResult, QStringLiteral("source_gate_ticks")) != replay->gateTicks())
        return false;

    const std::uint64_t origin = replay->originTicks();
    const std::uint64_t gate = replay->gateTicks();
    // The byte order mark lets spreadsheet programs recognise UTF-8. The column order here is
    // repeated by hand where each row is put together, so the two must change as a pair.
    QByteArray out("\xEF\xBB\xBF"
                   "sequence,event,question_index,answer,source_clock_id,host_counter_ticks,host_offset_ticks,"
                   "gate_relation,seekable,row_relation,selected_record_index,selected_admission_ticks,"
                   "legacy_display_position,operator_host_elapsed_ms\r\n");
    const QByteArray clockCell = csvField(replay->clockId()).toUtf8();
    const QJsonArray events = evidence.value(QStringLiteral("events")).toArray();
    qint64 postGate = 0;
    // One bad event rejects the whole file instead of being skipped, which is what lets the
    // manifest say that all parsed events are preserved. Refusing ticks before the origin also
    // keeps the unsigned subtraction tick - origin from wrapping to a huge offset.
    for (const QJsonValue &value : events) {
        const QJsonObject event = value.toObject();
        const std::uint64_t tick = readCanonicalTicks(event, QStringLiteral("host_counter_ticks"));
        if (event.value(QStringLiteral("source_clock_id")) != clock.value(QStringLiteral("clock_id")) || tick < origin)
            return false;
        const QString kind = event.value(QStringLiteral("kind")).toString();
        QByteArray gateRelation;
        QByteArray seekable;
        QByteArray rowRelation;
        QByteArray selectedIndex;
        QByteArray selectedTicks;
        // The gate itself still belongs to the recording. With origin 1000 and gate 5000, tick
        // 1000 is "at_origin", 3000 "within_gate", 5000 "at_gate" with offset 4000, and 5001
        // "after_gate". If origin and gate coincide, that one tick gets the combined name.
        if (tick <= gate) {
            gateRelation = tick == origin && tick == gate ? "at_origin_and_gate"
                           : tick == origin              ? "at_origin"
                           : tick == gate                ? "at_gate"
                                                         : "within_gate";
            seekable = "1";
            const NativeHostReplay::Location location = replay->locate(tick);
            // A kind outside the table falls back to the first name, so the index never leaves the
            // array.
            rowRelation = rowRelations[location.kind >= 0 && location.kind <= 4 ? location.kind : 0];
            // A negative held record means no row was selected; both selection cells then stay
            // empty, while the row keeps its full number of columns.
            if (location.heldRecord >= 0) {
                selectedIndex = QByteArray::number(location.heldRecord);
                selectedTicks = decimal(replay->admissionTick(location.heldRecord));
            }
        } else {
            // Events after the gate are kept in the file but not looked up in the replay, since no
            // chart row belongs to them. Their selection cells stay empty.
            ++postGate;
            gateRelation = "after_gate";
            seekable = "0";
            rowRelation = "outside_admission_gate";
        }
        // The answer is written only for "answer_selected" events; for other kinds the cell is an
        // empty quoted string. Text goes through csvField(), while numbers and the fixed relation
        // words contain nothing that needs quoting.
        out += QByteArray::number(qlonglong(event.value(QStringLiteral("sequence")).toDouble(0))) + ','
               + csvField(kind).toUtf8() + ','
               + QByteArray::number(qlonglong(event.value(QStringLiteral("question_index")).toDouble(0))) + ','
               + csvField(kind == QLatin1String("answer_selected") ? event.value(QStringLiteral("answer")).toString()
                                                                   : QString())
                     .toUtf8()
               + ',' + clockCell + ',' + decimal(tick) + ',' + decimal(tick - origin) + ',' + gateRelation + ','
               + seekable + ',' + rowRelation + ',' + selectedIndex + ',' + selectedTicks + ','
               + rounded(event.value(QStringLiteral("display_position"))) + ','
               + rounded(event.value(QStringLiteral("host_elapsed_ms"))) + "\r\n";
        // Tested after each row, so the buffer passes the bound by one row at most before the
        // build gives up. Too large a journal fails the export; it is not cut short.
        if (out.size() > operatorEventsBound)
            return false;
    }

    QJsonObject m;
    m.insert(QStringLiteral("contract"), QStringLiteral("native-operator-events-export-1"));
    m.insert(QStringLiteral("file"), QStringLiteral("native-operator-events.csv"));
    m.insert(QStringLiteral("rows"), events.size());
    // The hash covers the exact bytes of the file, byte order mark and line ends included, so the
    // caller has to write them unchanged.
    m.insert(QStringLiteral("sha256"),
             QString::fromLatin1(QCryptographicHash::hash(out, QCryptographicHash::Sha256).toHex()));
    if (evidence.contains(QStringLiteral("status")))
        m.insert(QStringLiteral("journal_status"), evidence.value(QStringLiteral("status")));
    m.insert(QStringLiteral("source_clock_id"), replay->clockId());
    // Tick values go in as text because a JSON number is held as a double, exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    m.insert(QStringLiteral("origin_ticks"), QString::fromLatin1(decimal(origin)));
    m.insert(QStringLiteral("frequency"), QString::fromLatin1(decimal(replay->frequency())));
    m.insert(QStringLiteral("source_gate_ticks"), QString::fromLatin1(decimal(gate)));
    // Both counts come from one counter, because a row is marked not seekable in the after-gate
    // branch and nowhere else.
    m.insert(QStringLiteral("post_gate_rows"), double(postGate));
    m.insert(QStringLiteral("nonseekable_rows"), double(postGate));
    m.insert(QStringLiteral("all_parsed_journal_events_preserved"), true);
    m.insert(QStringLiteral("projection_scope"), QStringLiteral("validated_parsed_events_not_encrypted_journal_or_torn_tail"));
    m.insert(QStringLiteral("sha256_scope"), QStringLiteral("exported_csv_bytes_not_original_journal"));
    m.insert(QStringLiteral("gate_interval"), QStringLiteral("inclusive_origin_to_source_admission_gate"));
    m.insert(QStringLiteral("timing_scope"),
             QStringLiteral("operator_host_qpc_marks_including_pauses_not_speech_or_device_or_media_time"));
    m.insert(QStringLiteral("row_selection"), QStringLiteral("last_admission_at_or_before_tick_not_measurement_at_marker"));
    // These are fixed at false whatever the data holds: the export checks none of them, and a
    // reader of the manifest must not infer them from the ticks.
    for (const char *key : {"physical_coverage_verified", "media_synchronization_verified", "speech_timing_verified",
                            "device_time_verified", "professional_ready"})
        m.insert(QLatin1String(key), false);
    // The outputs are set only here, so a failed build never hands back half a file.
    csv = out;
    member = m;
    return true;
}

}

// The formula test looks at the trimmed text but the apostrophe goes before the original, blanks
// included: a cell of space, =1+1 becomes "' =1+1". Inner quotes are doubled, so say "hi" becomes
// "say ""hi""". A blank value gets no apostrophe. Since a leading minus counts as well, numeric
// columns are written without this function.
QString csvField(const QString &value)
{
    QString cell = value;
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty()) {
        const QChar c = trimmed.at(0);
        if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@'))
            cell.prepend(QLatin1Char('\''));
    }
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

// Clears both outputs first, so after false they are empty and nothing from an earlier call can be
// mistaken for a result. Any exception from the validation or tick reading counts as a failure and
// does not reach the caller.
bool buildOperatorEventsCsv(const LoadedReview &loaded, const EvidenceReviewSnapshot &snapshot, QByteArray &csv,
                            QJsonObject &manifestMember)
{
    csv.clear();
    manifestMember = QJsonObject();
    if (!EvidenceReviewRules::isSnapshotCurrent(loaded, snapshot, loaded.sampleCount, loaded.sessionFolder))
        return false;
    try {
        QByteArray bytes;
        QJsonObject member;
        if (!buildRows(loaded, snapshot, bytes, member))
            return false;
        csv = bytes;
        manifestMember = member;
        return true;
    } catch (...) {
        return false;
    }
}

// Passing an empty function brings the generated names back, because run() falls back to them when
// no source is set or the source returns an empty name.
void setFolderNameSourceForTesting(std::function<QString(int)> source)
{
    QMutexLocker lock(&nameMutex);
    nameSource() = std::move(source);
}

// Works on two levels: the export folders directly under the base, then the camera media folders
// inside each. Names must match in full before anything is touched, so a user's folder or file of
// another form is left alone.
int settleLeftovers(const QString &baseFolder)
{
    // Only folders of the form the export names them; any other folder there is the user's.
    static const QRegularExpression exportFolder(QStringLiteral("^session-[0-9]+-[0-9]{8}T[0-9]{9}Z-[0-9a-f]{8}\\z"));
    // These names have to follow NewCsvFile::open(), which writes signals.csv as
    // .signals.csv.part; a new export file needs its name added here or its leftovers stay. The \z
    // ends the match at the very last character, where $ would also accept a name with a trailing
    // newline.
    static const QRegularExpression exportPending(QStringLiteral(
        "^\\.(?:(?:signals|hrv|events|native-operator-events)\\.csv|manifest\\.json|camera-evidence\\.jsonl)\\.part\\z"
        "|^\\.(?:computer-camera\\.csv|computer-camera-summary\\.json)\\.[0-9a-f]{32}\\.pending\\z"));
    static const QRegularExpression mediaFolder(QStringLiteral("^camera-media-[0-9]+\\z"));
    static const QRegularExpression mediaPending(QStringLiteral("^\\.session-[0-9]+_[^/]+\\.[0-9a-f]{32}\\.pending\\z"));
    int settled = 0;
    // Links are not followed: settleCopiesIn() opens each folder without following one.
    const QStringList folders = QDir(baseFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : folders) {
        if (!exportFolder.match(name).hasMatch())
            continue;
        const QString folder = baseFolder + QLatin1Char('/') + name;
        settled += LeftoverFile::settleCopiesIn(folder, exportPending);
        const QStringList media = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QString &copy : media) {
            if (mediaFolder.match(copy).hasMatch())
                settled += LeftoverFile::settleCopiesIn(folder + QLatin1Char('/') + copy, mediaPending);
        }
    }
    return settled;
}

}

namespace {

using ReviewCsvExport::csvField;

// The lookup key is the English text together with the context and the disambiguation string, so
// rewording a message in the code detaches it from its translation.
QString windowTextReviewCsvExport(const char *source)
{
    return QCoreApplication::translate("MainWindow", source, "kestrilon-interface-1");
}

// One export file: a new 0600 file under a pending name, written in large pieces, published
// under its name without replacing anything; discarded when not committed.
class NewCsvFile
{
public:
    // Covers each early return between open() and commit(): the pending file is discarded without
    // the caller having to clean up.
    ~NewCsvFile()
    {
        if (m_file.isOpen() && !m_committed)
            m_file.discard();
    }
    // The pending name is the final name with a leading dot and .part added, in the same folder.
    // If creation fails, m_ok stays false and later writes are dropped, so commit() cannot
    // succeed.
    bool open(const QString &folder, const QString &name)
    {
        m_name = name;
        NewFile::Status status = NewFile::Status::Ok;
        m_file = NewFile::create(folder + QStringLiteral("/.") + name + QStringLiteral(".part"), 0600, status);
        return m_ok = status == NewFile::Status::Ok;
    }
    // Collects rows until 1 MiB is reached and then hands them on in one piece. A write error is
    // not reported here but kept in m_ok, so callers can write a whole file and check commit()
    // alone.
    void write(const QByteArray &bytes)
    {
        m_buffer += bytes;
        if (m_buffer.size() >= (1 << 20))
            flush();
    }
    // The buffer is emptied even after a failure, so a long loop that goes on writing does not
    // pile up memory. Once m_ok is false nothing more is written.
    bool flush()
    {
        if (m_ok && !m_buffer.isEmpty())
            m_ok = m_file.write(m_buffer) == NewFile::Status::Ok;
        m_buffer.clear();
        return m_ok;
    }
    // The last rows must be flushed before the file gets its public name. m_committed is set only
    // after publishing has worked, so a name already taken leaves the file uncommitted and the
    // destructor discards it.
    bool commit()
    {
        if (!flush())
            return false;
        if (m_file.publishAs(m_name) != NewFile::Status::Ok)
            return false;
        m_committed = true;
        m_file.close();
        return true;
    }

private:
    NewFile m_file;
    QString m_name;
    QByteArray m_buffer;
    bool m_ok = false;
    bool m_committed = false;
};

// Nine significant digits are enough to get the same float back when the text is read: the float
// nearest 0.1 is written as 0.100000001.
QByteArray number9(double value)
{
    return QByteArray::number(value, 'g', 9);
}

// Creates the missing folders of `path` (0700); the existing part may be reached through links.
bool makeBase(const QString &path, QString &canonical)
{
    // Walks up to the nearest existing ancestor and remembers the names passed on the way. For
    // /data/a/b with only /data present, missing becomes a, b, which is the order in which they
    // must be created.
    QString existing = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        if (info.isRoot() || existing == QLatin1String("/"))
            return false;
        missing.prepend(info.fileName());
        existing = info.absolutePath();
    }
    if (!QFileInfo(existing).isDir())
        return false;
    // Links are resolved once, in the existing part, and the missing names are appended to that
    // result, so later steps use the real location and not the path as typed.
    canonical = QFileInfo(existing).canonicalFilePath();
    for (const QString &name : missing) {
        canonical += QLatin1Char('/') + name;
        const NewFile::Status status = NewFile::createFolder(canonical, 0700);
        // An existing entry is accepted if it is a folder, since something else may have created
        // it after the check above. A file under that name is a failure.
        if (status != NewFile::Status::Ok && !(status == NewFile::Status::Exists && QFileInfo(canonical).isDir()))
            return false;
    }
    return !canonical.isEmpty();
}

// Copies the bytes unchanged through NewCsvFile, so a failed copy leaves nothing under the final
// name. A source that is itself a symbolic link is refused by O_NOFOLLOW.
bool copyNew(const QString &from, const QString &folder, const QString &name)
{
    // O_NONBLOCK: a FIFO under the sidecar's name must not hold the export in open().
    const int fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The type is checked on the open descriptor, not on the path, so the file examined is the
    // file that gets read.
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    NewCsvFile out;
    bool ok = out.open(folder, name);
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        // End of file leaves ok true and an error has just set it to false; only the first leads
        // to commit() below.
        if (n <= 0)
            break;
        out.write(QByteArray(buffer, int(n)));
    }
    ::close(fd);
    return ok && out.commit();
}

}

// Keeps both pointers without taking ownership, so the source and the dialogs must outlive each
// run.
CompleteCsvExport::CompleteCsvExport(CompleteCsvSource *source, AskUser *ask, std::function<QString()> startFolder)
    : m_source(source)
    , m_ask(ask)
    , m_startFolder(std::move(startFolder))
{
}

// Answers true only once the manifest is published. A refused start, a cancelled dialog, a changed
// recording and a failed write all give false, and not each of them shows a message.
bool CompleteCsvExport::run()
{
    const QString title = windowTextReviewCsvExport("CSV export");
    // A dialog's event loop can deliver the export command again while the first run is still on
    // the stack; the flag turns that second call away.
    if (m_inProgress) {
        m_ask->warnTitled(title, windowTextReviewCsvExport("An export is already in progress. No additional export was started."));
        return false;
    }
    const LoadedReview start = m_source->loadedReview();
    if (!start.reviewLoaded || start.recordingInProgress || start.sessionId <= 0 || start.sampleCount <= 0)
        return false;
    m_inProgress = true;
    // This object may be destroyed while a dialog is open. The weak pointer expires with m_life,
    // so the guard below resets the flag on every way out, but never in an object that is gone.
    const std::weak_ptr<int> alive = m_life;
    struct Clear
    {
        CompleteCsvExport *self;
        std::weak_ptr<int> alive;
        ~Clear()
        {
            if (!alive.expired())
                self->m_inProgress = false;
        }
    } clear{this, alive};

    // The run: what was loaded at the start, checked again after every nested event loop.
    const EvidenceReviewSnapshot snapshot = EvidenceReviewRules::captureEvidenceSnapshot(start);
    const std::int64_t sampleCount = start.sampleCount;
    const QString sessionFolder = start.sessionFolder;
    // The life check must come first: m_source is read through this object and may not be touched
    // once it has been destroyed.
    auto unchanged = [&] {
        return !alive.expired()
               && EvidenceReviewRules::isSnapshotCurrent(m_source->loadedReview(), snapshot, sampleCount, sessionFolder);
    };
    // Always gives false so callers can return it directly. The warning is skipped when the object
    // is gone, because m_ask is one of its members.
    auto stopped = [&] {
        if (!alive.expired())
            m_ask->warnTitled(title, windowTextReviewCsvExport("Export stopped because the loaded recording changed. Any incomplete "
                                                "export folder has no completion manifest; original recording files "
                                                "were not modified."));
        return false;
    };
    const QString failed = windowTextReviewCsvExport("Export failed; original recording is unchanged.");

    if (!unchanged())
        return stopped();
    QByteArray operatorCsv;
    QJsonObject operatorMember;
    // Done before the folder dialog, so a session whose operator journal does not hold together
    // ends the export before anything is created on disk.
    if (!ReviewCsvExport::buildOperatorEventsCsv(m_source->loadedReview(), snapshot, operatorCsv, operatorMember)) {
        m_ask->warnTitled(title, failed);
        return false;
    }
    QString base;
    try {
        const QString startFolder = m_startFolder ? m_startFolder() : QString();
        if (!m_ask->chooseFolderTitled(windowTextReviewCsvExport("Export original complete recording"), startFolder, base)
            || base.isEmpty())
            return false;
    } catch (...) {
        return false;
    }
    if (!unchanged())
        return stopped();
    QString baseFolder;
    if (!makeBase(base, baseFolder))
        return false;
    // Runs before this export's own folder exists, so none of its pending files can be among those
    // settled.
    ReviewCsvExport::settleLeftovers(baseFolder);
    QString name;
    {
        QMutexLocker lock(&ReviewCsvExport::nameMutex);
        if (ReviewCsvExport::nameSource())
            name = ReviewCsvExport::nameSource()(snapshot.sessionId);
    }
    // The generated form is the session id, the UTC time to the millisecond and eight lower-case
    // hex digits. settleLeftovers() recognises export folders by this form, so its pattern must
    // change along with it.
    if (name.isEmpty())
        name = QStringLiteral("session-%1-%2-%3")
                   .arg(QString::number(snapshot.sessionId),
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'")),
                        QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower());
    const QString folder = baseFolder + QLatin1Char('/') + name;
    // A slash in the name would put the folder somewhere other than directly under the base.
    // Unlike in makeBase(), an existing folder is refused here, so two exports never mix their
    // files.
    if (name.contains(QLatin1Char('/')) || NewFile::createFolder(folder, 0700) != NewFile::Status::Ok)
        return false;
    if (!unchanged())
        return stopped();

    const std::shared_ptr<const NativeHostReplay> replay = snapshot.hostReplay;
    // With a replay the row time is only an estimate from the index, and the column says so in
    // signals.csv, hrv.csv and events.csv alike.
    const QByteArray timeColumn = replay ? "legacy_index_60hz_estimate_ms" : "recorded_time_ms";
    const QStringList names = m_source->channelNames();
    // These pointers, like the key reference below, lead into the window's own data. No event loop
    // may run while the row loop reads them.
    const QVector<const QVector<float> *> channels = m_source->channelSamples();
    const std::vector<std::uint8_t> &keys = m_source->sampleKeys();

    {
        NewCsvFile file;
        if (!file.open(folder, QStringLiteral("signals.csv"))) {
            m_ask->warnTitled(title, failed);
            return false;
        }
        QByteArray header = "\xEF\xBB\xBF" "sample_index," + timeColumn + ",key";
        // The number of columns follows the channels, not the names; value() gives an empty name
        // where the list is shorter, so header and rows keep the same width.
        for (int c = 0; c < channels.size(); ++c)
            header += ',' + csvField(names.value(c)).toUtf8();
        if (replay)
            header += ",host_admission_ticks,host_admission_offset_ticks";
        file.write(header + "\r\n");
        QByteArray row;
        try {
            for (std::int64_t i = 0; i < sampleCount; ++i) {
                row = QByteArray::number(qlonglong(i)) + ',' + QByteArray::number(qlonglong(recordedSampleMs(i))) + ',';
                // Rows beyond the stored keys get an empty cell, not 0, which would look like a
                // recorded key.
                if (std::uint64_t(i) < keys.size())
                    row += QByteArray::number(keys[std::size_t(i)]);
                // The comma is written before the value is tested, so a null channel, one that
                // ends early or a NaN leaves an empty cell and later columns stay in place.
                // Channel values 1.5, NaN and 2 end the row as 1.5,,2.
                for (const QVector<float> *channel : channels) {
                    row += ',';
                    if (channel && i < channel->size() && std::isfinite(channel->at(int(i))))
                        row += number9(double(channel->at(int(i))));
                }
                if (replay) {
                    const std::uint64_t tick = replay->admissionTick(std::int32_t(i));
                    row += ',' + QByteArray::number(qulonglong(tick)) + ','
                           + QByteArray::number(qulonglong(tick - replay->originTicks()));
                }
                file.write(row + "\r\n");
            }
        } catch (...) {
            m_ask->warnTitled(title, failed);
            return false;
        }
        // Also reports any write that failed during the loop, since write() itself returns
        // nothing.
        if (!file.commit()) {
            m_ask->warnTitled(title, failed);
            return false;
        }
    }

    {
        NewCsvFile file;
        if (!file.open(folder, QStringLiteral("hrv.csv")))
            return false;
        // Cells are matched to these names by position alone. The order of timeDomainFields and
        // frequencyDomainFields decides which column each statistic lands in, so a change to
        // either list must be made here too.
        file.write("packageNum,interval,fake,t1,t2,t3,t4,s,p1,v,p2,hr,hr_raw,p1_direction,p1_power,spo2,mean_rr_epoch,"
                   "mean_rr_total,sdnn_epoch,sdnn_total,rmssd_epoch,rmssd_total,nn50_epoch,nn50_total,vlf_peak_epoch,"
                   "vlf_peak_total,lf_peak_epoch,lf_peak_total,hf_peak_epoch,hf_peak_total,vlf_power_epoch,"
                   "vlf_power_total,lf_power_epoch,lf_power_total,hf_power_epoch,hf_power_total,"
                   "vlf_power_prcnt_epoch,vlf_power_prcnt_total,lf_power_prcnt_epoch,lf_power_prcnt_total,"
                   "hf_power_prcnt_epoch,hf_power_prcnt_total,lf_div_hf_prcnt_epoch,lf_div_hf_prcnt_total,"
                   "lf_power_nu_epoch,lf_power_nu_total,hf_power_nu_epoch,hf_power_nu_total,stress,relax,thoughs,"
                   "fear,"
                   + timeColumn + "\r\n");
        // Held to the end of this block, commit included: an append by the acquisition could move
        // the vector's storage while the loop holds a reference into it.
        std::lock_guard<std::mutex> lock(m_source->hrvLock());
        for (const PulseRecord &r : m_source->pulseRecords()) {
            QByteArray row;
            // Each value brings its own trailing comma; the time cell is added separately as the
            // last one and closes the row.
            auto add = [&row](double v) { row += number9(v) + ','; };
            add(r.time);
            add(r.iterval);
            add(r.fake);
            for (const std::uint16_t v : {r.t1, r.t2, r.t3, r.t4, r.s, r.p1, r.v, r.p2, r.hr, r.hrRaw})
                add(v);
            // The pulse record keeps no direction or power of p1 (zero bytes in its form).
            add(0);
            add(0);
            add(r.spo2);
            for (const PulseStatistics::FloatField field : PulseStatistics::timeDomainFields)
                add(double(r.stats.*field));
            add(r.stats.nn50Epoch);
            add(r.stats.nn50Total);
            for (const PulseStatistics::FloatField field : PulseStatistics::frequencyDomainFields)
                add(double(r.stats.*field));
            // stress, relax and thoughs are the record's zero bytes; fear is its 20 / p1, the
            // value the window draws as the Fear trend.
            for (int k = 0; k < 3; ++k)
                add(0);
            add(double(r.inverseP1));
            row += QByteArray::number(qlonglong(recordedSampleMs(r.time))) + "\r\n";
            file.write(row);
        }
        if (!file.commit())
            return false;
    }

    {
        NewCsvFile file;
        if (!file.open(folder, QStringLiteral("events.csv")))
            return false;
        // The literal is split after the byte order mark because e is a hex digit: joined, \xBFe
        // would be read as one longer escape.
        file.write("\xEF\xBB\xBF" "event,sample_index," + timeColumn + ",label,answer\r\n");
        // All questions come first and then all answers, each in the order the window gives them,
        // so the rows as a whole are not sorted by sample. A question ends in an empty answer
        // cell; an answer carries yes or no from its flag.
        for (const QuestionMark &mark : m_source->questionMarks())
            file.write("question," + QByteArray::number(mark.sample) + ','
                       + QByteArray::number(qlonglong(recordedSampleMs(mark.sample))) + ','
                       + csvField(mark.label).toUtf8() + ",\r\n");
        for (const QuestionMark &mark : m_source->answerMarks())
            file.write("answer," + QByteArray::number(mark.sample) + ','
                       + QByteArray::number(qlonglong(recordedSampleMs(mark.sample))) + ','
                       + csvField(mark.label).toUtf8() + ',' + (mark.flag ? "yes" : "no") + "\r\n");
        if (!file.commit())
            return false;
    }

    // Empty means the session has no clocked operator events. A clocked session with no events
    // still has the header line and gets its file.
    if (!operatorCsv.isEmpty()) {
        if (!unchanged())
            return stopped();
        NewCsvFile file;
        if (!file.open(folder, QStringLiteral("native-operator-events.csv")))
            return false;
        file.write(operatorCsv);
        if (!file.commit())
            return false;
    }

    if (!unchanged())
        return stopped();
    // Opened under its pending name before the camera steps but published after them. Any return
    // in between discards it, so a failed camera step leaves the folder without a manifest.
    NewCsvFile manifestFile;
    if (!manifestFile.open(folder, QStringLiteral("manifest.json")))
        return false;
    QJsonObject manifest;
    manifest.insert(QStringLiteral("contract"), QStringLiteral("kestrilon-review-export-1.0.0"));
    manifest.insert(QStringLiteral("session_id"), snapshot.sessionId);
    manifest.insert(QStringLiteral("sample_rate_hz"), 60);
    manifest.insert(QStringLiteral("sample_count"), double(sampleCount));
    manifest.insert(QStringLiteral("time_basis"), QStringLiteral("recorded_sample_time_excludes_acquisition_pauses"));
    manifest.insert(QStringLiteral("legacy_camera_columns"),
                    QStringLiteral("legacy stored values only; not webcam or a deception result"));
    manifest.insert(QStringLiteral("source_files_modified"), false);
    manifest.insert(QStringLiteral("server_writes_performed"), false);
    manifest.insert(QStringLiteral("complete"), true);
    // insert() replaces a value already stored under the same key, so contract, sample_rate_hz and
    // time_basis set above are overwritten here. The rate becomes null because rows are timed by
    // admission ticks, not by a fixed step.
    if (replay) {
        manifest.insert(QStringLiteral("contract"), QStringLiteral("kestrilon-review-export-host-admission-1.0.0"));
        manifest.insert(QStringLiteral("sample_rate_hz"), QJsonValue::Null);
        manifest.insert(QStringLiteral("time_basis"), QStringLiteral("host_qpc_admission_ticks_not_device_or_media_time"));
        QJsonObject hostClock;
        hostClock.insert(QStringLiteral("clock_id"), replay->clockId());
        hostClock.insert(QStringLiteral("origin_ticks"), QString::number(replay->originTicks()));
        hostClock.insert(QStringLiteral("frequency"), QString::number(replay->frequency()));
        hostClock.insert(QStringLiteral("source_gate_ticks"), QString::number(replay->gateTicks()));
        manifest.insert(QStringLiteral("host_clock"), hostClock);
        manifest.insert(QStringLiteral("timing_scope"), QStringLiteral("native_chart_row_admission_only"));
        manifest.insert(QStringLiteral("camera_channel_timing"),
                        QStringLiteral("appended camera values are index-associated only; host admission ticks do not "
                                       "establish camera capture time"));
        manifest.insert(QStringLiteral("legacy_index_60hz_estimate_ms"),
                        QStringLiteral("row_index_divided_by_60_not_host_or_device_time"));
        manifest.insert(QStringLiteral("media_synchronization_verified"), false);
        manifest.insert(QStringLiteral("professional_ready"), false);
    }
    if (!operatorMember.isEmpty())
        manifest.insert(QStringLiteral("native_operator_events"), operatorMember);
    const QByteArray manifestBytes = QJsonDocument(manifest).toJson(QJsonDocument::Indented);

    const QString sidecar = QDir(sessionFolder).filePath(QStringLiteral("camera-v1-%1.jsonl").arg(snapshot.sessionId));
    QFileInfo sidecarInfo(sidecar);
    // exists() follows links and is false for a dangling one, so links are asked for separately. A
    // linked sidecar then counts as present, copyNew() refuses it, and the export fails instead of
    // leaving the evidence out unnoticed.
    const bool cameraEvidence = sidecarInfo.exists() || sidecarInfo.isSymLink();
    // True also when there is nothing to copy. A failure is held until the loaded recording has
    // been checked again, so a change of recording is reported as such first.
    const bool copied = !cameraEvidence || copyNew(sidecar, folder, QStringLiteral("camera-evidence.jsonl"));
    if (!unchanged())
        return stopped();
    if (cameraEvidence && !m_source->writeCameraSamplesCsv(folder + QStringLiteral("/computer-camera.csv")))
        return false;
    if (!unchanged())
        return stopped();
    if (cameraEvidence && !m_source->writeSessionSummary(folder))
        return false;
    if (!unchanged())
        return stopped();
    if (!copied)
        return false;
    // The bytes were fixed before the camera steps; writing them now, after the last check, is
    // what declares the folder complete.
    manifestFile.write(manifestBytes);
    if (!manifestFile.commit())
        return false;

    const QString shown = leftToRightValue(QDir::toNativeSeparators(folder));
    if (replay)
        m_ask->informTitled(title, windowTextReviewCsvExport("Sensor CSV exported to:\n%1\n\nHost-admission ticks are included. Legacy "
                                              "row/60 estimates are labeled separately. Audio/video timing remains "
                                              "independent. No source file or server record was modified.")
                                       .arg(shown));
    else
        m_ask->informTitled(title, windowTextReviewCsvExport("Complete sensor CSV exported to:\n%1\n\nCamera evidence: %2. Time is "
                                              "recorded sample time (60 Hz), not wall time during pauses. No source "
                                              "file or server record was modified.")
                                       .arg(shown, windowTextReviewCsvExport("copied if available")));
    return true;
}
