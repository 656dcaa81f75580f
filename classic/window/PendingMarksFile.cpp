/*
 * Keeps marks as a journal of JSON lines, one file per session: a header, then mark lines and the
 * lines that settle them. One object serves one file: create or openLeftover comes first, then
 * append, settle and sync, and at the end remove, or close, which leaves the file in place. The
 * open descriptor carries an flock that tells other windows that the file is in use. Lines are
 * written at m_length, the end of the last whole line, so that a torn write never joins the next
 * one. What encode writes, decode must accept, or openLeftover skips the line.
 */
#include "classic/window/PendingMarksFile.h"

#include "platform/DiskWrite.h"
#include "platform/PendingRecordSweep.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// These hooks belong to the whole process and not to one file object, so they have a lock of their
// own. They run while it is held, and std::mutex is not recursive: a hook must not set a hook
// itself. The write hook also runs under the file's m_lock, so it must not append to the same file
// either.
std::mutex faultLock;
PendingMarksFile::FaultFunction faultFunction;
std::function<int()> syncFaultFunction;

int injectedSyncFault()
{
    std::lock_guard<std::mutex> held(faultLock);
    return syncFaultFunction ? syncFaultFunction() : 0;
}

// A nonzero answer is taken as the errno of a write that failed before any byte went out. The hook
// gets the line as it would be written, so it can let some kinds of line pass and fail others.
int injectedFault(const QByteArray& line)
{
    std::lock_guard<std::mutex> held(faultLock);
    return faultFunction ? faultFunction(line) : 0;
}

// These words are what stands in the files. Changing one makes the lines already written with the
// old word undecodable, so a word stays once it has been used.
const char* kindName(PendingMark::Kind kind)
{
    switch (kind) {
    case PendingMark::Kind::Question:
        return "question";
    case PendingMark::Kind::Answer:
        return "answer";
    case PendingMark::Kind::AskEvent:
        return "ask_event";
    case PendingMark::Kind::AnswerEvent:
        return "answer_event";
    case PendingMark::Kind::StorageStop:
        return "storage_stop";
    case PendingMark::Kind::PreparedQuestion:
        return "prepared_question";
    case PendingMark::Kind::PreparedAnswer:
        return "prepared_answer";
    case PendingMark::Kind::DeviceOutage:
        return "device_outage";
    case PendingMark::Kind::DeviceOutageEnd:
        return "device_outage_end";
    case PendingMark::Kind::RecordingGap:
        return "recording_gap";
    case PendingMark::Kind::RawFill:
        return "raw_fill";
    case PendingMark::Kind::ExamCompletion:
        return "exam_completion";
    case PendingMark::Kind::Pulse:
        return "pulse";
    }
    return "";
}

// Goes through kindName, so that the words stand in one place only. A new kind has to be added to
// this list as well: without that, encode would write its lines but decode would refuse them.
bool kindOf(const QString& name, PendingMark::Kind& kind)
{
    for (PendingMark::Kind k :
         {PendingMark::Kind::Question, PendingMark::Kind::Answer, PendingMark::Kind::AskEvent,
          PendingMark::Kind::AnswerEvent, PendingMark::Kind::StorageStop, PendingMark::Kind::PreparedQuestion,
          PendingMark::Kind::PreparedAnswer, PendingMark::Kind::DeviceOutage, PendingMark::Kind::DeviceOutageEnd,
          PendingMark::Kind::RecordingGap, PendingMark::Kind::RawFill, PendingMark::Kind::ExamCompletion,
          PendingMark::Kind::Pulse}) {
        if (name == QLatin1String(kindName(k))) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Whole numbers only: a JSON number with a fraction or out of range is no row of ours.
bool integer(const QJsonObject& o, const char* key, qint64& value)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return false;
    // 12.5 becomes 12 as a whole number and is refused because the two differ. The bounds are
    // -2^47 and 2^47 - 65536, far inside the 2^53 up to which a double holds every whole number
    // exactly, so an accepted value has lost nothing.
    const double d = v.toDouble();
    if (d != double(qint64(d)) || d < -2147483648.0 * 65536 || d > 2147483647.0 * 65536)
        return false;
    value = qint64(d);
    return true;
}

bool int32(const QJsonObject& o, const char* key, int& value)
{
    // Narrows only after the range check, so a number too large for an int refuses the mark and is
    // never cut down to some other valid id.
    qint64 v = 0;
    if (!integer(o, key, v) || v < INT_MIN || v > INT_MAX)
        return false;
    value = int(v);
    return true;
}

bool text(const QJsonObject& o, const char* key, QString& value)
{
    // A missing key and a value of another type both fail here. toString alone would turn them
    // into an empty text that looks like a stored one.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return false;
    value = v.toString();
    return true;
}

// The outage's time as the row keeps it: nothing else is bound in its place.
bool lostAtText(const QJsonObject& o, QString& value)
{
    // A T in place of the space, or a fraction of a second, makes the whole mark undecodable. The
    // text is already in value when the form is checked, so a caller may use it only after a true
    // answer.
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"));
    return text(o, "lost_at", value) && form.match(value).hasMatch();
}

// A pulse record field by field in little-endian order, as the pulse table's row needs it: the
// time, the twelve shape and rate words, the 32 statistics (floats by their bits, so that they
// come back exact) and the epoch and fake words.
constexpr int pulseRecordBytes = 4 + 12 * 2 + 6 * 4 + 2 * 4 + 24 * 4 + 2 * 2;

QByteArray pulseBytes(const HrvRecord& r)
{
    // The sum is 4 + 24 + 24 + 8 + 96 + 4 = 160 bytes. It is only a reservation here, but
    // pulseFromBytes demands exactly this size: if either field list of PulseStatistics grows or
    // shrinks, the constant must follow, or no record written afterwards can be read back.
    QByteArray out;
    out.reserve(pulseRecordBytes);
    // Lowest byte first, whatever the machine's own order: 0x0102 in two bytes goes out as 02 01.
    const auto put = [&out](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    const auto putFloat = [&put](float value) {
        quint32 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        put(bits, 4);
    };
    // From here on the order is the format. pulseFromBytes takes the fields in the same sequence
    // and nothing in the bytes names them, so two swapped words would be read back without an
    // error, each in the other's place.
    put(quint32(r.time), 4);
    for (std::uint16_t word : {r.t1, r.t2, r.t3, r.t4, r.s, r.p1, r.v, r.p2, r.hr, r.p1_d, r.p1_p, r.spo2})
        put(word, 2);
    for (auto field : PulseStatistics::timeDomainFields)
        putFloat(r.stats.*field);
    put(quint32(r.stats.nn50Epoch), 4);
    put(quint32(r.stats.nn50Total), 4);
    for (auto field : PulseStatistics::frequencyDomainFields)
        putFloat(r.stats.*field);
    put(r.epochTime, 2);
    put(r.fake, 2);
    return out;
}

bool pulseFromBytes(const QByteArray& in, HrvRecord& r)
{
    // The one length check for all the reads below, which do not look at the end of the bytes
    // themselves.
    if (in.size() != pulseRecordBytes)
        return false;
    int at = 0;
    const auto get = [&in, &at](int bytes) {
        quint32 value = 0;
        // The step through quint8 matters where char is signed: a byte 0xff would otherwise widen
        // to 0xffffffff and set every higher bit of the value.
        for (int i = 0; i < bytes; ++i)
            value |= quint32(quint8(in[at + i])) << (8 * i);
        at += bytes;
        return value;
    };
    const auto getFloat = [&get] {
        const quint32 bits = get(4);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    // Clears the record first, so that a field the format does not carry has its default and not
    // something from an earlier record.
    r = HrvRecord();
    r.time = std::int32_t(get(4));
    for (std::uint16_t* word : {&r.t1, &r.t2, &r.t3, &r.t4, &r.s, &r.p1, &r.v, &r.p2, &r.hr, &r.p1_d, &r.p1_p, &r.spo2})
        *word = std::uint16_t(get(2));
    for (auto field : PulseStatistics::timeDomainFields)
        r.stats.*field = getFloat();
    r.stats.nn50Epoch = std::int32_t(get(4));
    r.stats.nn50Total = std::int32_t(get(4));
    for (auto field : PulseStatistics::frequencyDomainFields)
        r.stats.*field = getFloat();
    r.epochTime = std::uint16_t(get(2));
    r.fake = std::uint16_t(get(2));
    return true;
}

QByteArray headerLine(int sessionId, const PendingMarksFile::Identity& identity)
{
    // The compact form has no line breaks of its own, and one inside a text is escaped, so the
    // newline added here is the only one and a line can be found by it. openLeftover accepts no
    // header whose pending_marks is not 1.
    return QJsonDocument(QJsonObject{{QStringLiteral("pending_marks"), 1},
                                     {QStringLiteral("session"), sessionId},
                                     {QStringLiteral("database"), identity.database},
                                     {QStringLiteral("session_time"), identity.sessionTime}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

}

// Tells whether two marks stand for the same stored row, so the sequence numbers are left out: the
// same row noted under 4 and under 9 is equal. The kind must match first, so a Question never
// equals a PreparedQuestion although both compare the same fields. Fields that are written but not
// compared, such as performedBy or hrRaw, do not make two rows different.
bool PendingMark::sameRow(const PendingMark& o) const
{
    if (kind != o.kind || sessionId != o.sessionId)
        return false;
    switch (kind) {
    case Kind::Question:
    case Kind::PreparedQuestion:
        return sample == o.sample && questionId == o.questionId && seconds == o.seconds && gap == o.gap;
    case Kind::Answer:
    case Kind::PreparedAnswer:
        return sample == o.sample && questionId == o.questionId && seconds == o.seconds && yes == o.yes;
    case Kind::StorageStop:
    case Kind::RawFill:
        return true; // one per session
    case Kind::DeviceOutage:
        return row == o.row && lostAt == o.lostAt;
    case Kind::DeviceOutageEnd:
        return row == o.row && lostAt == o.lostAt && durationMs == o.durationMs;
    case Kind::RecordingGap:
        return row == o.row && framesLost == o.framesLost && lostMs == o.lostMs && cause == o.cause;
    case Kind::AskEvent:
        // An ask event is matched by legacy_question_id, the answer event below by question_id.
        // The two cases are not interchangeable.
        return event.exam_id == o.event.exam_id && event.legacy_question_id == o.event.legacy_question_id
               && event.sequence_no == o.event.sequence_no && event.asked_package_no == o.event.asked_package_no
               && event.operator_marker_time == o.event.operator_marker_time && event.asked_at == o.event.asked_at;
    case Kind::AnswerEvent:
        return event.exam_id == o.event.exam_id && event.question_id == o.event.question_id
               && event.sequence_no == o.event.sequence_no && event.answer_text == o.event.answer_text
               && event.answered_package_no == o.event.answered_package_no;
    case Kind::ExamCompletion:
        return event.exam_id == o.event.exam_id;
    case Kind::Pulse:
        return row == o.row; // one beat per chart row
    }
    return false;
}

// Closing gives up the lock but leaves the file and its lines, so the marks can still be opened as
// a leftover. Only remove takes the file away.
PendingMarksFile::~PendingMarksFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void PendingMarksFile::setFaultForTesting(FaultFunction fault)
{
    std::lock_guard<std::mutex> held(faultLock);
    faultFunction = std::move(fault);
}

void PendingMarksFile::setSyncFaultForTesting(std::function<int()> fault)
{
    std::lock_guard<std::mutex> held(faultLock);
    syncFaultFunction = std::move(fault);
}

QString PendingMarksFile::fileName(int sessionId)
{
    return QStringLiteral("marks-%1.pending").arg(sessionId);
}

// The reverse of fileName, with 0 for any name that is not one of these. "marks-12.pending" gives
// 12; "marks-012.pending" gives 0, because a leading zero would let two names stand for one
// session. Ten digits can exceed an int, so 9999999999 passes the pattern and is turned down by
// the range check.
int PendingMarksFile::sessionOfName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^marks-([1-9][0-9]{0,9})\\.pending$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 id = match.captured(1).toLongLong(&ok);
    return ok && id <= INT_MAX ? int(id) : 0;
}

bool PendingMarksFile::create(const QString& sessionsFolder, int sessionId, const Identity& identity)
{
    std::lock_guard<std::mutex> held(m_lock);
    // A file that names no database could never be told from another folder's.
    if (!identity.isValid() || identity.database.size() > 64) {
        m_error = EINVAL;
        return false;
    }
    m_identity = identity;
    QString folder = sessionsFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    m_path = folder + fileName(sessionId);
    m_session = sessionId;
    // O_EXCL makes an existing file of this session an error (EEXIST), so marks left from an
    // earlier run are never written over. O_NOFOLLOW refuses a symbolic link under the name, and
    // the mode gives access to the owner alone.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    ::flock(fd, LOCK_EX);
    // Blocks held for the marks of a disk that fills; a file system without the call has none.
    // Without room for the reserve the marks are still kept as long as the disk takes them.
    m_reservedEnd = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, reservedBytes) == 0 ? reservedBytes : 0;
    // Set before the header is written, because writeLineLocked writes through m_fd and at
    // m_length. The reserve does not change the file's size, so the first line starts at offset 0
    // and a later reader does not meet the reserved blocks as content.
    m_fd = fd;
    m_length = 0;
    // The header has to be on the disk before any mark follows, since a file without one cannot be
    // opened as a leftover. If that fails, the name is removed again, so that a later create does
    // not run into O_EXCL.
    if (!writeLineLocked(headerLine(sessionId, identity)) || ::fdatasync(fd) != 0) {
        if (m_error == 0)
            m_error = errno;
        const int error = m_error;
        ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
        m_fd = -1;
        m_error = error;
        return false;
    }
    // The file's name is an entry of the folder, and fdatasync on the file does not cover that
    // entry. Without this step a power loss could leave the synced lines without a name to find
    // them by.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        DiskWrite::syncFolder(folderFd);
        ::close(folderFd);
    }
    return true;
}

// Opens a file that an earlier run left, hands back its marks and stays ready to append to it.
// marks and settled run in parallel: settled[i] is the state of marks[i]. The checks go from the
// descriptor to the lock to the owner before a byte is read, and the file is changed only by the
// cut at the very end, so a refused file stays as it was.
PendingMarksFile::Leftover PendingMarksFile::openLeftover(const QString& path, QVector<PendingMark>& marks,
                                                         QVector<int>& settled)
{
    std::lock_guard<std::mutex> held(m_lock);
    marks.clear();
    settled.clear();
    m_path = path;
    m_identity = Identity();
    // O_NONBLOCK keeps the open from waiting on a special file that has this name; the fstat below
    // then turns it away as not regular. A symbolic link already fails here because of O_NOFOLLOW.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_error = errno;
        return errno == ENOENT ? Leftover::Missing : Leftover::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = errno ? errno : EINVAL;
        ::close(fd);
        return Leftover::Unreadable;
    }
    // A live writer (another window of this data folder) holds its file locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno;
        ::close(fd);
        return Leftover::Busy;
    }
    // What another account could have written is never taken for the examiner's own marks.
    if (!PendingRecordSweep::ownPrivateFile(fd)) {
        m_error = EPERM;
        ::close(fd);
        return Leftover::NotOwn;
    }
    QByteArray bytes;
    if (!PendingRecordSweep::readAll(fd, qint64(st.st_size), 64 * 1024 * 1024, bytes)) {
        m_error = EIO;
        ::close(fd);
        return Leftover::Unreadable;
    }
    // Only whole lines count; a torn last one was never a kept mark.
    const int whole = bytes.lastIndexOf('\n') + 1;
    // For "header\nmark\nto" whole is 12 of 14 bytes, and "to" is dropped. With no newline at all
    // lastIndexOf gives -1, whole is 0, no header is found and the file counts as unreadable.
    const QList<QByteArray> lines = bytes.left(whole).split('\n');
    // From a mark's sequence number to its index in marks and settled, so that a settling line
    // finds its mark without a search.
    QHash<qint64, int> bySequence;
    bool header = false;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        // A damaged line costs only itself: the marks after it are still read.
        if (error.error != QJsonParseError::NoError)
            continue;
        qint64 value = 0;
        if (!header) {
            int session = 0;
            // The first line that parses has to be the header. Without a session number no mark
            // could be checked against it, so reading stops here and does not go on with a guess.
            if (!integer(o, "pending_marks", value) || value != 1 || !int32(o, "session", session) || session < 1) {
                m_error = EINVAL;
                ::close(fd);
                marks.clear();
                settled.clear();
                return Leftover::Unreadable;
            }
            m_session = session;
            // An earlier version's header names no database: its identity stays empty.
            QString database;
            qint64 time = -1;
            // The identity is taken whole or not at all: a database name without a usable session
            // time leaves both at their reset values. The limit of 64 characters is the one create
            // keeps to.
            if (text(o, "database", database) && integer(o, "session_time", time) && time >= 0
                && !database.isEmpty() && database.size() <= 64) {
                m_identity.database = database;
                m_identity.sessionTime = time;
            }
            header = true;
            continue;
        }
        // Looked at before decode, as such a line has no kind and would be refused as a mark. It
        // counts only when its mark stands earlier in the file; a number not seen yet is passed
        // over. If a mark is settled twice, the later line decides, and a missing "stored" reads
        // as refused.
        if (integer(o, "settled", value)) {
            const auto at = bySequence.constFind(value);
            if (at != bySequence.constEnd())
                settled[*at] = o.value(QStringLiteral("stored")).toBool() ? Stored : Refused;
            continue;
        }
        PendingMark mark;
        // A mark of another session is skipped, and of two marks with one sequence number the
        // first is kept. Otherwise a settling line could not tell which of them it means.
        if (!decode(line, mark) || mark.sessionId != m_session || bySequence.contains(mark.sequence))
            continue;
        bySequence.insert(mark.sequence, marks.size());
        marks.append(mark);
        settled.append(NotSettled);
    }
    if (!header) {
        m_error = EINVAL;
        ::close(fd);
        return Leftover::Unreadable;
    }
    // In the example above this cuts the file from 14 bytes to 12. A shorter line written over the
    // torn rest would otherwise leave the end of that rest behind it.
    if (whole < bytes.size() && ::ftruncate(fd, whole) != 0) {
        m_error = errno;
        ::close(fd);
        marks.clear();
        settled.clear();
        return Leftover::Unreadable;
    }
    // The descriptor stays open and with it the lock, so from here on another window gets Busy for
    // this file. No reserve is counted yet; the first line written asks for one.
    m_fd = fd;
    m_length = whole;
    m_reservedEnd = whole;
    return Leftover::Opened;
}

// Leaves the file on the disk and releases its lock. Appending afterwards fails with EBADF.
void PendingMarksFile::close()
{
    std::lock_guard<std::mutex> held(m_lock);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Writes one line, newline included, and needs m_lock held by the caller, since it reads and moves
// m_length. It keeps the rule that m_length is the end of the last whole line, on failure too.
bool PendingMarksFile::writeLineLocked(const QByteArray& line)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    if (const int fault = injectedFault(line)) {
        m_error = fault;
        return false;
    }
    qint64 done = 0;
    while (done < line.size()) {
        // A write may take only part of the line. Of 100 bytes at m_length 500 the first call may
        // take 60; the next then writes the other 40 at 560. The explicit offset makes this
        // independent of the descriptor's own position.
        const ssize_t n = ::pwrite(m_fd, line.constData() + done, size_t(line.size() - done), m_length + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so it is reported as a full disk.
            m_error = n < 0 ? errno : ENOSPC;
            // Cut back to the last whole line, so that a later append follows a whole one.
            [[maybe_unused]] const int cut = ::ftruncate(m_fd, m_length);
            return false;
        }
        done += n;
    }
    // Moved only once the whole line is out. Moving it within the loop would make a torn line
    // count as kept.
    m_length += line.size();
    // Pulse rows grow the file all along: the reserve moves ahead of its end while the disk has
    // room, so that what comes after them still fits once it fills.
    if (m_reservedEnd - m_length < reservedBytes / 2
        && ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, m_length, reservedBytes) == 0)
        m_reservedEnd = m_length + reservedBytes;
    // The line is kept even if the reserve could not be moved ahead. m_reservedEnd then stays as
    // it was, so the next line tries again.
    return true;
}

// The inner block ends the lock before the sync, so other threads can append while the disk works.
// With syncNow, false may also mean that the line is in the file but its sync failed.
bool PendingMarksFile::appendLine(const QByteArray& line, bool syncNow)
{
    {
        std::lock_guard<std::mutex> held(m_lock);
        if (!writeLineLocked(line))
            return false;
    }
    return !syncNow || sync();
}

// One call covers all lines written before it, so a caller can append several with syncNow false
// and sync once after the last.
bool PendingMarksFile::sync()
{
    // Outside the lock: an append meanwhile is not held up by the disk.
    const int fd = m_fd;
    if (fd < 0) {
        m_error = EBADF;
        return false;
    }
    if (const int fault = injectedSyncFault()) {
        m_error = fault;
        return false;
    }
    if (::fdatasync(fd) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

// The sequence number must be at least 1 and new in this file, and the session must be that of the
// header. Nothing checks this here, but openLeftover skips a line that breaks it.
bool PendingMarksFile::append(const PendingMark& mark, bool syncNow)
{
    return appendLine(encode(mark), syncNow);
}

// Adds a line and leaves the mark's own line untouched, so the file only grows and a torn write
// cannot damage an earlier mark. The mark must have been appended before it is settled.
bool PendingMarksFile::settle(qint64 sequence, bool stored, bool syncNow)
{
    return appendLine(QJsonDocument(QJsonObject{{QStringLiteral("settled"), sequence}, {QStringLiteral("stored"), stored}})
                          .toJson(QJsonDocument::Compact)
                          + '\n',
                      syncNow);
}

bool PendingMarksFile::remove()
{
    std::lock_guard<std::mutex> held(m_lock);
    if (m_fd < 0)
        return false;
    // unlink goes by name, not by descriptor, so device and inode are compared first: if another
    // file has taken the name, it is left alone and the error is ESTALE. lstat looks at a link
    // itself and not at its target. The name goes before the close, so it is gone when the lock is
    // released. The object is closed in either case.
    struct stat own {}, named {};
    const QByteArray name = QFile::encodeName(m_path);
    bool removed = false;
    // Only while the name still leads to this file.
    if (::fstat(m_fd, &own) == 0 && ::lstat(name.constData(), &named) == 0 && own.st_dev == named.st_dev
        && own.st_ino == named.st_ino)
        removed = ::unlink(name.constData()) == 0;
    else
        m_error = ESTALE;
    ::close(m_fd);
    m_fd = -1;
    return removed;
}

QByteArray PendingMarksFile::encode(const PendingMark& mark)
{
    QJsonObject o{{QStringLiteral("seq"), mark.sequence},
                  {QStringLiteral("kind"), QLatin1String(kindName(mark.kind))},
                  {QStringLiteral("session"), mark.sessionId}};
    switch (mark.kind) {
    case PendingMark::Kind::Question:
    case PendingMark::Kind::Answer:
    case PendingMark::Kind::PreparedQuestion:
    case PendingMark::Kind::PreparedAnswer:
        // All four kinds write the same five fields, used or not, because decode asks for each of
        // them.
        o.insert(QStringLiteral("sample"), mark.sample);
        o.insert(QStringLiteral("question"), mark.questionId);
        o.insert(QStringLiteral("seconds"), mark.seconds);
        o.insert(QStringLiteral("gap"), mark.gap);
        o.insert(QStringLiteral("yes"), mark.yes);
        break;
    case PendingMark::Kind::StorageStop:
        o.insert(QStringLiteral("row"), mark.row);
        break;
    case PendingMark::Kind::DeviceOutage:
    case PendingMark::Kind::DeviceOutageEnd:
        o.insert(QStringLiteral("row"), mark.row);
        o.insert(QStringLiteral("lost_at"), mark.lostAt);
        if (mark.kind == PendingMark::Kind::DeviceOutageEnd)
            o.insert(QStringLiteral("duration_ms"), mark.durationMs);
        break;
    case PendingMark::Kind::RecordingGap:
        o.insert(QStringLiteral("row"), mark.row);
        o.insert(QStringLiteral("frames_lost"), mark.framesLost);
        o.insert(QStringLiteral("lost_ms"), mark.lostMs);
        o.insert(QStringLiteral("cause"), mark.cause);
        break;
    case PendingMark::Kind::RawFill:
        // Kind and session say everything, as there is one per session: sequence 7 of session 12
        // is {"kind":"raw_fill","seq":7,"session":12}.
        break;
    case PendingMark::Kind::ExamCompletion:
        o.insert(QStringLiteral("exam_id"), mark.event.exam_id);
        o.insert(QStringLiteral("performed_by"), mark.performedBy);
        break;
    case PendingMark::Kind::Pulse:
        o.insert(QStringLiteral("row"), mark.row);
        o.insert(QStringLiteral("hr_raw"), mark.hrRaw);
        // Base64 makes the 160 bytes a text of 216 characters. Keeping the bits avoids turning the
        // floats into decimal numbers and back.
        o.insert(QStringLiteral("record"), QString::fromLatin1(pulseBytes(mark.pulse).toBase64()));
        break;
    case PendingMark::Kind::AskEvent:
    case PendingMark::Kind::AnswerEvent: {
        // The event is written whole, not just the fields sameRow compares, so that the row can be
        // made again from this line alone.
        const ExamQuestionEventRecord& e = mark.event;
        o.insert(QStringLiteral("exam_id"), e.exam_id);
        o.insert(QStringLiteral("legacy_session_id"), e.legacy_session_id);
        o.insert(QStringLiteral("chart_id"), e.chart_id);
        o.insert(QStringLiteral("question_id"), e.question_id);
        o.insert(QStringLiteral("legacy_question_id"), e.legacy_question_id);
        o.insert(QStringLiteral("sequence_no"), e.sequence_no);
        o.insert(QStringLiteral("issue_id"), e.issue_id);
        o.insert(QStringLiteral("question_type"), e.question_type);
        o.insert(QStringLiteral("actual_wording_used"), e.actual_wording_used);
        o.insert(QStringLiteral("answer_text"), e.answer_text);
        o.insert(QStringLiteral("asked_at"), e.asked_at);
        o.insert(QStringLiteral("answered_at"), e.answered_at);
        o.insert(QStringLiteral("operator_marker_time"), e.operator_marker_time);
        o.insert(QStringLiteral("asked_package_no"), e.asked_package_no);
        o.insert(QStringLiteral("answered_package_no"), e.answered_package_no);
        o.insert(QStringLiteral("marker_package_no"), e.marker_package_no);
        o.insert(QStringLiteral("capture_state"), e.capture_state);
        o.insert(QStringLiteral("capture_note"), e.capture_note);
        o.insert(QStringLiteral("performed_by"), mark.performedBy);
        break;
    }
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Answers true only if every field of the kind is there, has the right type and is in range. On
// false the mark may be partly filled and must be dropped.
bool PendingMarksFile::decode(const QByteArray& line, PendingMark& mark)
{
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    if (error.error != QJsonParseError::NoError)
        return false;
    // Fields that the kind does not carry have their defaults, whatever the caller's mark held
    // before.
    mark = PendingMark();
    QString kind;
    if (!integer(o, "seq", mark.sequence) || mark.sequence < 1 || !text(o, "kind", kind) || !kindOf(kind, mark.kind)
        || !int32(o, "session", mark.sessionId) || mark.sessionId < 1)
        return false;
    switch (mark.kind) {
    case PendingMark::Kind::Question:
    case PendingMark::Kind::Answer:
    case PendingMark::Kind::PreparedQuestion:
    case PendingMark::Kind::PreparedAnswer:
        // toBool gives false for a missing value, which would turn a damaged line into an answer
        // of no. That is why the type is checked first.
        if (!o.value(QStringLiteral("yes")).isBool())
            return false;
        mark.yes = o.value(QStringLiteral("yes")).toBool();
        return int32(o, "sample", mark.sample) && int32(o, "question", mark.questionId)
               && int32(o, "seconds", mark.seconds) && int32(o, "gap", mark.gap);
    case PendingMark::Kind::StorageStop:
        return integer(o, "row", mark.row) && mark.row >= 0;
    case PendingMark::Kind::DeviceOutage:
        return integer(o, "row", mark.row) && mark.row >= 0 && lostAtText(o, mark.lostAt);
    case PendingMark::Kind::DeviceOutageEnd:
        return integer(o, "row", mark.row) && mark.row >= 0 && lostAtText(o, mark.lostAt)
               && integer(o, "duration_ms", mark.durationMs) && mark.durationMs >= 0;
    case PendingMark::Kind::RecordingGap:
        // lost_ms may be -1, while the row and the lost frames may not be negative.
        return integer(o, "row", mark.row) && mark.row >= 0 && integer(o, "frames_lost", mark.framesLost)
               && mark.framesLost >= 0 && integer(o, "lost_ms", mark.lostMs) && mark.lostMs >= -1
               && int32(o, "cause", mark.cause) && (mark.cause == 1 || mark.cause == 2);
    case PendingMark::Kind::RawFill:
        return true;
    case PendingMark::Kind::ExamCompletion:
        return int32(o, "exam_id", mark.event.exam_id) && mark.event.exam_id >= 1
               && text(o, "performed_by", mark.performedBy);
    case PendingMark::Kind::Pulse: {
        QString record;
        // The row is compared below with the record's time, a 32-bit number, so a larger row could
        // never match.
        if (!integer(o, "row", mark.row) || mark.row < 0 || mark.row > INT_MAX || !int32(o, "hr_raw", mark.hrRaw)
            || !text(o, "record", record))
            return false;
        // Stops at the first character that is not Base64. Skipping it would let a damaged text
        // decode to other bytes.
        const auto bytes = QByteArray::fromBase64Encoding(record.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // The record's own time is the row it is stored at: nothing else is bound in its place.
        return bytes && pulseFromBytes(*bytes, mark.pulse) && qint64(mark.pulse.time) == mark.row;
    }
    case PendingMark::Kind::AskEvent:
    case PendingMark::Kind::AnswerEvent: {
        ExamQuestionEventRecord& e = mark.event;
        // An event with one missing field is refused as a whole. Numbers may be zero or negative
        // here, as only their type and the int range are checked.
        return int32(o, "exam_id", e.exam_id) && int32(o, "legacy_session_id", e.legacy_session_id)
               && int32(o, "chart_id", e.chart_id) && int32(o, "question_id", e.question_id)
               && int32(o, "legacy_question_id", e.legacy_question_id) && int32(o, "sequence_no", e.sequence_no)
               && int32(o, "issue_id", e.issue_id) && text(o, "question_type", e.question_type)
               && text(o, "actual_wording_used", e.actual_wording_used) && text(o, "answer_text", e.answer_text)
               && text(o, "asked_at", e.asked_at) && text(o, "answered_at", e.answered_at)
               && text(o, "operator_marker_time", e.operator_marker_time)
               && int32(o, "asked_package_no", e.asked_package_no)
               && int32(o, "answered_package_no", e.answered_package_no)
               && int32(o, "marker_package_no", e.marker_package_no) && text(o, "capture_state", e.capture_state)
               && text(o, "capture_note", e.capture_note) && text(o, "performed_by", mark.performedBy);
    }
    }
    return false;
}
