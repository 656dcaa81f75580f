/*
 * Gives database backup and recovery its file and query primitives: folders and files held by
 * descriptor, read-only SQLite queries, table digests and the JSON manifest. A folder is reserved
 * under a unique name, held and locked, then filled through the member functions, and at the end
 * renamed by publishRecoveryFolder. Work goes through held descriptors where it can, and device
 * and inode numbers are compared wherever a name had to be used. Failures are mostly thrown as
 * Error, while the open and hold functions return an empty object that the caller must test. Data
 * is synced before the folder that names it, so that a name on disk does not outlive its content.
 */
#include "next/store/DatabaseRecovery.h"

#include "evidence/KestrilonNextError.h"
#include "platform/DiskWrite.h"
#include "platform/HeldDatabase.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"
#include "platform/SchemaListing.h"
#include "platform/Sha256Digest.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

namespace {

constexpr qint64 kManifestLimit = 1048576; // a manifest of this size or more is refused

[[noreturn]] void failDatabaseRecovery(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A descriptor that is closed on every exit.
struct Descriptor
{
    // A negative value means that nothing is held; openPlainFile returns -1 on failure and can
    // therefore initialise this directly.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A chosen path is opened without blocking: a FIFO or device answers at once and is refused
// below as not a regular file.
int openPlainFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        // O_NOFOLLOW refuses a link only as the last part of the path; links in the folders before
        // it are still followed.
        fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    // Checked on the descriptor and not on the name, so the answer is about the very file that
    // will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `size` bytes; -1 on a read error.
qint64 readSome(int fd, char *into, qint64 size)
{
    qint64 n;
    // A signal may interrupt the call before any byte has arrived, which is no error. A short
    // count is normal and 0 means the end, so callers have to loop.
    do {
        n = ::read(fd, into, size_t(size));
    } while (n < 0 && errno == EINTR);
    return n;
}

}

QStringList recoveryCoreTables()
{
    return {QStringLiteral("metadata"),     QStringLiteral("persons"),
            QStringLiteral("cases"),        QStringLiteral("participants"),
            QStringLiteral("sources"),      QStringLiteral("assertions"),
            QStringLiteral("exams"),        QStringLiteral("questions"),
            QStringLiteral("question_reviews"), QStringLiteral("preparations"),
            QStringLiteral("snapshots"),    QStringLiteral("events"),
            QStringLiteral("analyses"),     QStringLiteral("reviews"),
            QStringLiteral("audit"),        QStringLiteral("case_plans"),
            QStringLiteral("participant_contexts"), QStringLiteral("plan_runs")};
}

// Builds on the 18 core tables: version 2 gives 18 names, version 3 gives 21 and version 4 or
// later gives 22. A table named here that the database lacks would make a query on it throw, so
// the version has to be that of the database being walked.
QStringList recoveryWalkTables(int schemaVersion)
{
    QStringList tables = recoveryCoreTables();
    if (schemaVersion >= 3)
        tables << QStringLiteral("office_examiners") << QStringLiteral("office_assignments")
               << QStringLiteral("office_opinions");
    if (schemaVersion >= 4)
        tables << QStringLiteral("office_peer_reviews");
    return tables;
}

// Returns null on failure; otherwise the caller owns the connection and has to close it. The last
// part of the path may not be a link in either mode, and 'refuseLinks' extends this to the whole
// path through SQLite's own flag.
sqlite3 *openReadOnlyDatabase(const QString &path, bool refuseLinks)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (path.isEmpty() || ::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READONLY | (refuseLinks ? SQLITE_OPEN_NOFOLLOW : 0);
    if (sqlite3_open_v2(native.constData(), &db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection object even when opening fails, and it has to be
        // closed too; closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

RecoveryReadConnection::RecoveryReadConnection(const QString &path)
    : m_name(freshUuid())
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        failDatabaseRecovery("Recovery database must be an existing regular file");
    // A journal can hold changes that the main file lacks, or the pages needed to undo a
    // half-written one. Reading the main file alone could then show a state that was never
    // committed, so this is settled before anything is opened.
    const QString journal = HeldDatabase::journalBeside(path);
    if (!journal.isEmpty())
        throw Error(QStringLiteral("Recovery database has a journal file beside it; it is refused (%1)").arg(journal));
    m_db = openReadOnlyDatabase(path, false);
    if (!m_db || !HeldDatabase::distrust(m_db))
        failDatabaseRecovery("Cannot open recovery database read-only");
    // A lock held by another connection is waited for up to three seconds before a query fails.
    sqlite3_busy_timeout(m_db, 3000);
}

// Reads the file behind a descriptor that the caller already holds, so a name exchanged meanwhile
// plays no part. The descriptor is not closed here.
RecoveryReadConnection::RecoveryReadConnection(int heldDescriptor)
    : m_name(freshUuid())
{
    struct stat st;
    if (heldDescriptor < 0 || ::fstat(heldDescriptor, &st) != 0 || !S_ISREG(st.st_mode))
        failDatabaseRecovery("Recovery database must be an existing regular file");
    m_db = HeldDatabase::openReadOnly(heldDescriptor);
    if (!m_db)
        failDatabaseRecovery("Cannot open recovery database read-only");
    sqlite3_busy_timeout(m_db, 3000);
}

RecoveryReadConnection::~RecoveryReadConnection()
{
    // With close_v2 a connection that still has unfinalized statements lingers until the last of
    // them is finalized, so a RecoveryQuery may outlive this object.
    sqlite3_close_v2(m_db);
}

RecoveryQuery::RecoveryQuery(sqlite3 *db, const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    // SQL that is empty or only a comment prepares without error but yields no statement; it is
    // refused like a failed one.
    if (!db || sqlite3_prepare_v2(db, text.constData(), text.size(), &m_statement, nullptr) != SQLITE_OK
        || !m_statement) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        failDatabaseRecovery("Recovery validation query failed");
    }
    // Executed here; the first row waits for next(). A failing first step throws out of this
    // constructor, so no destructor would finalize the statement, and the connection closed with
    // close_v2 would stay open (and the copy held) for the rest of the process.
    try {
        m_state = step();
    } catch (...) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw;
    }
}

RecoveryQuery::RecoveryQuery(RecoveryQuery &&other) noexcept
    : m_statement(other.m_statement)
    , m_state(other.m_state)
{
    // The moved-from query keeps null, which its destructor may finalize without effect; otherwise
    // the statement would be finalized twice.
    other.m_statement = nullptr;
}

RecoveryQuery::~RecoveryQuery()
{
    sqlite3_finalize(m_statement);
}

// Reports each row as FirstRowWaiting, which is right only for the constructor's call; next() sets
// OnRow itself. Results other than a row or the end, a timeout on a lock included, throw.
RecoveryQuery::State RecoveryQuery::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return State::FirstRowWaiting;
    if (rc == SQLITE_DONE)
        return State::Done;
    failDatabaseRecovery("Recovery validation query failed");
}

// Moves to the next row, taking into account that the constructor has already fetched the first.
// With two rows, the first call only marks row one as current, the second steps to row two, and
// the third reaches the end and returns false. Column values may be read only after a call that
// returned true.
bool RecoveryQuery::next()
{
    switch (m_state) {
    case State::FirstRowWaiting:
        m_state = State::OnRow;
        return true;
    case State::Done:
        // Further calls stay at the end without stepping, since SQLite would start a finished
        // statement over again.
        return false;
    case State::OnRow:
        if (step() == State::Done) {
            m_state = State::Done;
            return false;
        }
        m_state = State::OnRow;
        return true;
    }
    return false;
}

int RecoveryQuery::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString RecoveryQuery::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

// The match is exact, including upper and lower case; the first of several equal names wins, and
// -1 means there is none.
int RecoveryQuery::columnIndex(const QString &name) const
{
    for (int c = 0; c < columnCount(); ++c)
        if (columnName(c) == name)
            return c;
    return -1;
}

bool RecoveryQuery::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QByteArray RecoveryQuery::bytes(int column) const
{
    // The view points into SQLite's memory; detach() makes a copy of its own that stays valid
    // after the next step.
    QByteArray copy = view(column);
    copy.detach();
    return copy;
}

// Gives the value as bytes without copying text or blobs, so the result may be used only until the
// next next() call or the end of the query. Numbers are turned into text and do own their bytes:
// the integer 42 becomes "42".
QByteArray RecoveryQuery::view(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_NULL:
        return QByteArray();
    case SQLITE_INTEGER:
        return QByteArray::number(sqlite3_column_int64(m_statement, column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column)).toByteArray();
    case SQLITE_BLOB: {
        const char *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
        // SQLite returns a null pointer for a blob of length zero. An empty but non-null array
        // keeps it distinct from SQL NULL.
        return data ? QByteArray::fromRawData(data, sqlite3_column_bytes(m_statement, column)) : QByteArray("");
    }
    default: {
        // The text is fetched before its length, because this call may convert the value and the
        // length has to be that of the converted form.
        const char *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return data ? QByteArray::fromRawData(data, sqlite3_column_bytes(m_statement, column)) : QByteArray("");
    }
    }
}

qint64 RecoveryQuery::integer(int column) const
{
    // SQLite converts other types on the way: NULL and text that does not begin with a number both
    // give 0, so a caller who must tell them from a real 0 has to ask isNull() or read the bytes.
    return sqlite3_column_int64(m_statement, column);
}

namespace {

// RFC 4648 Base64 with its = fill, appended to `out`.
void appendBase64(QByteArray &out, const QByteArray &in)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const int start = out.size();
    // Each started group of three bytes takes four characters: 3 bytes give 5 / 3 * 4 = 4, and 4
    // bytes give 6 / 3 * 4 = 8. The space is made once and then filled through the pointer.
    out.resize(start + (in.size() + 2) / 3 * 4);
    char *to = out.data() + start;
    const auto *from = reinterpret_cast<const unsigned char *>(in.constData());
    int i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = unsigned(from[i]) << 16 | unsigned(from[i + 1]) << 8 | from[i + 2];
        *to++ = alphabet[v >> 18];
        *to++ = alphabet[(v >> 12) & 63];
        *to++ = alphabet[(v >> 6) & 63];
        *to++ = alphabet[v & 63];
    }
    // One or two bytes are left. One byte gives two characters and two fill signs, so "A" becomes
    // "QQ=="; two bytes give three characters and one fill sign.
    if (i < in.size()) {
        const unsigned v = unsigned(from[i]) << 16 | (i + 1 < in.size() ? unsigned(from[i + 1]) << 8 : 0u);
        *to++ = alphabet[v >> 18];
        *to++ = alphabet[(v >> 12) & 63];
        *to++ = i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
        *to++ = '=';
    }
}

}

// Writes the current row as a JSON array, replacing what 'row' held. NULL is written as a bare
// null and other values as quoted Base64, so NULL and an empty value stay apart: the row NULL, 1,
// '' becomes [null,"MQ==",""]. Base64 contains no character that JSON would need escaped. Passing
// the same buffer for each row saves an allocation per row.
void RecoveryQuery::rowText(QByteArray &row) const
{
    if (row.capacity() < 4096)
        row.reserve(4096); // marks the capacity as kept, so resize(0) below frees nothing
    row.resize(0);
    row.append('[');
    for (int c = 0; c < columnCount(); ++c) {
        if (c)
            row.append(',');
        if (isNull(c)) {
            row.append("null", 4);
        } else {
            row.append('"');
            appendBase64(row, view(c));
            row.append('"');
        }
    }
    row.append(']');
}

RecoveryQuery runRecoveryQuery(sqlite3 *db, const QString &sql)
{
    return RecoveryQuery(db, sql);
}

RecoveryMember::RecoveryMember(RecoveryMember &&other) noexcept
    : m_fd(other.m_fd)
    , m_opened(other.m_opened)
{
    other.m_fd = -1;
}

RecoveryMember &RecoveryMember::operator=(RecoveryMember &&other) noexcept
{
    if (this != &other) {
        // The file held so far is closed before the new one is taken over; without the self check
        // above, assigning a member to itself would close its own file.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_opened = other.m_opened;
        other.m_fd = -1;
    }
    return *this;
}

RecoveryMember::~RecoveryMember()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Opens the name inside the held folder, so renaming the folder or exchanging a part of its path
// does not redirect it. A missing name, a link or anything but a regular file gives a member that
// is not open. The state recorded at opening is what standsIn() later compares with.
RecoveryMember RecoveryMember::open(const HeldFile &folder, const char *name)
{
    RecoveryMember member;
    if (!folder.isValid())
        return member;
    int fd;
    do {
        fd = ::openat(folder.descriptor(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return member;
    if (::fstat(fd, &member.m_opened) != 0 || !S_ISREG(member.m_opened.st_mode)) {
        ::close(fd);
        return member;
    }
    member.m_fd = fd;
    return member;
}

RecoveryMember RecoveryMember::reopen(int descriptor)
{
    RecoveryMember member;
    struct stat held;
    if (descriptor < 0 || ::fstat(descriptor, &held) != 0 || !S_ISREG(held.st_mode))
        return member;
    // Opening the descriptor's entry under /proc gives an independent read-only open of the same
    // file, with its own position and without using the file's name. The entry is itself a link,
    // which is why O_NOFOLLOW is absent here.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
    const int fd = ::open(link.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return member;
    // Device and inode must match the descriptor passed in; otherwise something else was opened
    // and the result stays empty.
    if (::fstat(fd, &member.m_opened) != 0 || member.m_opened.st_dev != held.st_dev
        || member.m_opened.st_ino != held.st_ino) {
        ::close(fd);
        return member;
    }
    member.m_fd = fd;
    return member;
}

// True while the name still leads to the held file and that file has not changed since it was
// opened. The name is compared by device and inode, the held file by size and times. The change
// time is included because a program can set the modification time back but not, in the ordinary
// way, the change time.
bool RecoveryMember::standsIn(const HeldFile &folder, const char *name) const
{
    struct stat named, now;
    return m_fd >= 0 && folder.isValid()
           && ::fstatat(folder.descriptor(), name, &named, AT_SYMLINK_NOFOLLOW) == 0
           && ::fstat(m_fd, &now) == 0 && named.st_dev == m_opened.st_dev && named.st_ino == m_opened.st_ino
           && now.st_size == m_opened.st_size && now.st_mtim.tv_sec == m_opened.st_mtim.tv_sec
           && now.st_mtim.tv_nsec == m_opened.st_mtim.tv_nsec && now.st_ctim.tv_sec == m_opened.st_ctim.tv_sec
           && now.st_ctim.tv_nsec == m_opened.st_ctim.tv_nsec;
}

namespace {

// The parent and the folder named 'name' in it, both held; invalid on any failure.
// A lock descriptor kept while the held folder is used; empty (and the descriptor closed) when it
// is not a descriptor of that very folder.
std::shared_ptr<void> lockedRecoveryFolder(const RecoveryFolder &held, int fd)
{
    // Takes over 'fd' in every case: it is either closed here or handed to the returned pointer.
    struct stat st;
    if (fd < 0)
        return nullptr;
    if (::fstat(fd, &st) != 0 || quint64(st.st_dev) != held.folder.opened().device
        || quint64(st.st_ino) != held.folder.opened().inode) {
        ::close(fd);
        return nullptr;
    }
    // The descriptor lives as long as the last copy of this pointer, and closing it releases the
    // lock. It therefore has to stay in the RecoveryFolder while the folder is in use.
    return std::shared_ptr<void>(new int(fd), [](void *lock) {
        ::close(*static_cast<int *>(lock));
        delete static_cast<int *>(lock);
    });
}

// Holds the parent first and then opens the child from it, so both belong together. 'parentReal'
// has to be a path already free of links. On false, 'held' may be partly filled and must be
// dropped.
bool holdIn(const QString &parentReal, const QByteArray &name, RecoveryFolder &held)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    if (parentReal == QLatin1String("/")) {
        folders.clear();
    } else if (!NewFile::splitPath(parentReal + QStringLiteral("/x"), folders, leaf)) {
        // The added "/x" stands in for a file name, so that every real part of the parent ends up
        // in 'folders'; 'leaf' is not used further.
        return false;
    }
    held.parent = NewFile::holdFolder(folders);
    if (!held.parent.isValid())
        return false;
    HeldFile::Fault fault = HeldFile::Fault::None;
    held.folder = HeldFile::openFolder(held.parent, name, fault);
    if (fault != HeldFile::Fault::None || !held.folder.isValid())
        return false;
    held.name = name;
    // The root is left out of the join to avoid a double slash: "/" and "a" give "/a", "/srv" and
    // "a" give "/srv/a".
    held.path = (parentReal == QLatin1String("/") ? QString() : parentReal) + QLatin1Char('/')
                + QString::fromUtf8(name);
    return true;
}

bool isEmptyFolder(const HeldFile &folder)
{
    // Opening "." gives a second descriptor for the listing to own: closedir() closes it, while
    // the held one stays open and keeps its position. A folder that cannot be listed counts as not
    // empty.
    const int fd = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const struct dirent *entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

// A new file inside a held folder, checked to have landed there (the folder's path could lead
// elsewhere by the time the name is created).
NewFile createMember(const RecoveryFolder &folder, const QString &name, const char *failure)
{
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(folder.path + QLatin1Char('/') + name, 0600, status);
    if (status != NewFile::Status::Ok)
        failDatabaseRecovery(failure);
    // The file was created by path, so its identity is compared with what the held folder has
    // under that name; a mismatch means that it landed in some other folder.
    struct stat created, named;
    if (::fstat(file.descriptor(), &created) != 0
        || ::fstatat(folder.folder.descriptor(), name.toUtf8().constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || created.st_dev != named.st_dev || created.st_ino != named.st_ino)
        failDatabaseRecovery(failure);
    return file;
}

// Reads from the descriptor's current position, so it has to be freshly opened. Only a JSON object
// is accepted as the top level.
QJsonObject parseManifest(int fd)
{
    QByteArray bytes(int(kManifestLimit), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = readSome(fd, bytes.data() + total, kManifestLimit - total);
        if (n < 0)
            failDatabaseRecovery("Missing or oversized recovery manifest");
        if (n == 0)
            break;
        total += n;
        // A full buffer is refused at once: 1048575 bytes pass, 1048576 do not. Going on would ask
        // for zero bytes, and the answer 0 would look like the end of the file.
        if (total >= kManifestLimit)
            failDatabaseRecovery("Missing or oversized recovery manifest");
    }
    // The buffer was never initialised beyond the bytes read, so the rest must be cut off before
    // parsing.
    bytes.truncate(int(total));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        failDatabaseRecovery("Invalid recovery manifest");
    return document.object();
}

QString sha256Of(int fd)
{
    Sha256Digest digest;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        qint64 n;
        do {
            // Reading at an explicit offset leaves the descriptor's own position alone, so the
            // same open file can be hashed again or read by other code.
            n = ::pread(fd, buffer.data(), size_t(buffer.size()), off_t(offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            failDatabaseRecovery("Cannot hash backup database");
        if (n == 0)
            break;
        digest.addData(buffer.constData(), size_t(n));
        offset += n;
    }
    return digest.hexDigest();
}

}

// Creates a uniquely named folder and returns it held and locked, or throws. The order matters:
// the folder is made, held, found empty and only then locked, so that the lock belongs to the
// folder that was made.
RecoveryFolder reserveHeldRecoveryDirectory(const QString &parentPath, const QString &prefix)
{
    const QFileInfo parent(parentPath);
    // Empty when the path does not exist. Links are resolved once here, so that the later steps
    // work on the real path.
    const QString canonical = parent.canonicalFilePath();
    if (parentPath.isEmpty() || canonical.isEmpty() || !QFileInfo(canonical).isDir())
        failDatabaseRecovery("Select an existing parent directory");
    const QByteArray name = (prefix + freshUuid()).toUtf8();
    const QString folder = (canonical == QLatin1String("/") ? QString() : canonical) + QLatin1Char('/')
                           + QString::fromUtf8(name);
    if (NewFile::createFolder(folder, 0700) != NewFile::Status::Ok)
        failDatabaseRecovery("Cannot reserve a unique recovery directory");
    // Held at once; a folder exchanged in between is not the empty one just made.
    RecoveryFolder held;
    if (!holdIn(canonical, name, held) || !isEmptyFolder(held.folder))
        failDatabaseRecovery("Cannot reserve a unique recovery directory");
    held.lock = lockedRecoveryFolder(held, LeftoverFile::lockOwnFolder(held.parent.descriptor(), name));
    if (!held.lock)
        failDatabaseRecovery("Cannot reserve a unique recovery directory");
    return held;
}

// Finds pending folders that no running process has locked. Those returned are locked by this call
// and stay so while their 'lock' is kept, so no second caller can take them meanwhile. A folder
// that cannot be held or locked is left out without an error.
std::vector<RecoveryFolder> unheldPendingRecoveryFolders(const QString &parentPath, const QString &pendingPrefix)
{
    std::vector<RecoveryFolder> found;
    const QString canonical = QFileInfo(parentPath).canonicalFilePath();
    if (parentPath.isEmpty() || canonical.isEmpty())
        return found;
    // Accepts just the prefix and a UUID in the lower-case form that freshUuid() produces. The
    // ending \z is strict, whereas $ would also accept a name with a line break at its end.
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(pendingPrefix)
                                     + QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    const QStringList names = QDir(canonical).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        RecoveryFolder held;
        if (!holdIn(canonical, name.toUtf8(), held))
            continue;
        const int fd = ::openat(held.parent.descriptor(), held.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The lock is tried without waiting. flock() belongs to the open file, so this separate
        // open also conflicts with a lock held elsewhere in the same process.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue; // a live run's
        }
        // A failed open arrives here as a negative descriptor, which gives an empty lock, and the
        // folder is skipped.
        held.lock = lockedRecoveryFolder(held, fd);
        if (held.lock)
            found.push_back(std::move(held));
    }
    return found;
}

QString reserveRecoveryDirectory(const QString &parentPath, const QString &prefix)
{
    // Only the path survives: the held record is a temporary, so its lock ends with this statement
    // and the caller has nothing but the name.
    return reserveHeldRecoveryDirectory(parentPath, prefix).path;
}

RecoveryFolder holdRecoveryFolder(const QString &folderPath)
{
    // Links on the way are followed, as a path a person picks may hold one; the folder they
    // lead to is then held, so nothing later depends on the name.
    const QString canonical = folderPath.isEmpty() ? QString() : QFileInfo(folderPath).canonicalFilePath();
    RecoveryFolder held;
    // The root has no name inside a parent and cannot be held this way. As with the other failures
    // here, the caller gets an invalid folder and no exception.
    if (canonical.isEmpty() || canonical == QLatin1String("/"))
        return held;
    const QFileInfo info(canonical);
    if (!holdIn(info.absolutePath(), info.fileName().toUtf8(), held))
        return RecoveryFolder();
    return held;
}

// When 'member' is given it receives the open file that was parsed, so the caller can later ask
// standsIn() whether that same manifest is still in place. It is set only after parsing succeeded.
// The descriptor's position is then at the end.
QJsonObject readRecoveryManifest(const HeldFile &folder, RecoveryMember *member)
{
    RecoveryMember file = RecoveryMember::open(folder, "manifest.json");
    if (!file.isOpen())
        failDatabaseRecovery("Missing or oversized recovery manifest");
    const QJsonObject manifest = parseManifest(file.descriptor());
    if (member)
        *member = std::move(file);
    return manifest;
}

QJsonObject readRecoveryManifest(const QString &folderPath)
{
    // Owned by the guard because parseManifest may throw.
    Descriptor file{openPlainFile(folderPath + QStringLiteral("/manifest.json"))};
    if (file.fd < 0)
        failDatabaseRecovery("Missing or oversized recovery manifest");
    return parseManifest(file.fd);
}

void writeRecoveryManifest(const QString &folderPath, const QJsonObject &manifest)
{
    const QString path = folderPath + QStringLiteral("/manifest.json");
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(path, 0600, status);
    if (status != NewFile::Status::Ok)
        failDatabaseRecovery("Cannot create recovery manifest");
    if (file.write(QJsonDocument(manifest).toJson(QJsonDocument::Indented)) != NewFile::Status::Ok
        || file.sync() != NewFile::Status::Ok)
        failDatabaseRecovery("Cannot commit recovery manifest");
    file.close();
    // Syncing the file secures its content, syncing the folder secures its name; the manifest
    // counts as committed only after both.
    if (!NewFile::syncFolderOf(path))
        failDatabaseRecovery("Cannot commit recovery manifest");
}

void writeRecoveryManifest(const RecoveryFolder &folder, const QJsonObject &manifest)
{
    NewFile file = createMember(folder, QStringLiteral("manifest.json"), "Cannot create recovery manifest");
    if (file.write(QJsonDocument(manifest).toJson(QJsonDocument::Indented)) != NewFile::Status::Ok
        || file.sync() != NewFile::Status::Ok)
        failDatabaseRecovery("Cannot commit recovery manifest");
    file.close();
    // Syncs through the held descriptor, so it is the folder the file was checked to be in,
    // wherever its path leads by now.
    if (DiskWrite::syncFolder(folder.folder.descriptor()) != 0)
        failDatabaseRecovery("Cannot commit recovery manifest");
}

QString backupFileSha256(const QString &path)
{
    Descriptor file{openPlainFile(path)};
    if (file.fd < 0)
        failDatabaseRecovery("Cannot read backup database");
    return sha256Of(file.fd);
}

QString backupFileSha256(const RecoveryMember &file)
{
    if (!file.isOpen())
        failDatabaseRecovery("Cannot read backup database");
    return sha256Of(file.descriptor());
}

namespace {

// The objects SQLite did not make itself, proven by their exact form (never by a name pattern),
// as [type, name, tbl_name, sql] rows ordered by type and name.
QJsonArray schemaListing(sqlite3 *db, const QString &leftOut)
{
    QVector<SchemaObject> objects;
    if (!SchemaListing::madeObjects(db, objects))
        failDatabaseRecovery("Recovery validation query failed");
    QJsonArray listing;
    for (const SchemaObject &object : qAsConst(objects)) {
        // Drops only objects with exactly this name; an index on the table that has a name of its
        // own stays in the listing.
        if (!leftOut.isEmpty() && object.name == leftOut)
            continue;
        listing.append(QJsonArray{object.type, object.name, object.table, object.sql});
    }
    return listing;
}

}

QJsonArray recoverySchemaListing(sqlite3 *db)
{
    return schemaListing(db, QString());
}

// Leaves out the table that recoveryWalkTables() adds from version 4 on, so a listing with it can
// be compared with one from before it existed.
QJsonArray schemaListingWithoutPeerReviews(sqlite3 *db)
{
    return schemaListing(db, QStringLiteral("office_peer_reviews"));
}

// Hashes the rows of one table in rowid order and returns the raw 32 bytes, not the hex text. The
// table name goes into the SQL unquoted, so it has to be a plain name from a fixed list such as
// recoveryWalkTables(), and the table needs a rowid. An empty table gives the digest of no data.
QByteArray tableContentDigest(sqlite3 *db, const QString &table)
{
    QString sql = QStringLiteral("SELECT * FROM ") + table;
    // The version row is left out so that a database whose schema version differs can still have
    // the same metadata digest.
    if (table == QLatin1String("metadata"))
        sql += QStringLiteral(" WHERE key<>'schema_version'");
    sql += QStringLiteral(" ORDER BY rowid");
    RecoveryQuery query = runRecoveryQuery(db, sql);
    Sha256Digest digest;
    QByteArray row;
    while (query.next()) {
        query.rowText(row);
        // The length before each row marks where it ends, so rows cannot run into each other: a
        // row holding a single NULL is fed in as 6:[null].
        digest.addData(QByteArray::number(row.size()) + ':');
        digest.addData(row);
    }
    return QByteArray::fromHex(digest.hexDigest().toLatin1());
}

// Copies from the start of the source whatever its current position, and returns the copy open for
// reading. A failure at any step throws with the caller's message.
RecoveryMember copyRecoveryFile(const RecoveryMember &from, const RecoveryFolder &to, const QString &name,
                                const char *failure)
{
    if (!from.isOpen())
        failDatabaseRecovery(failure);
    NewFile target = createMember(to, name, failure);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        qint64 n;
        do {
            n = ::pread(from.descriptor(), buffer.data(), size_t(buffer.size()), off_t(offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0 || (n > 0 && target.write(buffer.constData(), n) != NewFile::Status::Ok))
            failDatabaseRecovery(failure);
        if (n == 0)
            break;
        offset += n;
    }
    if (target.sync() != NewFile::Status::Ok)
        failDatabaseRecovery(failure);
    // Reopened through the descriptor before it is closed, so the result is surely the file just
    // written. Its recorded size and times are those of the finished copy, which standsIn() relies
    // on.
    RecoveryMember copy = RecoveryMember::reopen(target.descriptor());
    target.close();
    if (!copy.isOpen() || DiskWrite::syncFolder(to.folder.descriptor()) != 0)
        failDatabaseRecovery(failure);
    return copy;
}

// Creates an empty file and holds it, so that other code can fill it under that name. The recorded
// state is that of the empty file: once it has content, standsIn() returns false for this member.
RecoveryMember reserveRecoveryMember(const RecoveryFolder &folder, const QString &name, const char *failure)
{
    NewFile empty = createMember(folder, name, failure);
    RecoveryMember member = RecoveryMember::reopen(empty.descriptor());
    if (!member.isOpen())
        failDatabaseRecovery(failure);
    return member;
}

void syncRecoveryFile(const RecoveryMember &file, const RecoveryFolder &folder, const char *failure)
{
    // fsync() works on the file and not on one descriptor's writes, so this read-only descriptor
    // also flushes what was written through another one.
    if (!file.isOpen() || ::fsync(file.descriptor()) != 0 || DiskWrite::syncFolder(folder.folder.descriptor()) != 0)
        failDatabaseRecovery(failure);
}

// Gives the finished folder its final name, with a fresh UUID and not the pending one, and returns
// the new path. Device and inode go along with the old name, which ties the step to the held
// folder.
QString publishRecoveryFolder(RecoveryFolder &pending, const QString &prefix, const char *failure)
{
    const QByteArray target = (prefix + freshUuid()).toUtf8();
    const HeldFile::Identity &held = pending.folder.opened();
    if (!pending.parent.isValid() || !pending.folder.isValid()
        || NewFile::publishFolder(pending.parent.descriptor(), pending.name, held.device, held.inode, target)
               != NewFile::Status::Ok)
        failDatabaseRecovery(failure);
    // Cuts the name and its slash off the path: "/srv/p-1" has 8 characters, so left(8 - 3 - 1)
    // gives "/srv". The name's size is in bytes and the path's in characters, so the prefix has to
    // be ASCII.
    const QString parent = pending.path.left(pending.path.size() - pending.name.size() - 1);
    // Open descriptors survive a rename, so only the recorded name and path need to follow;
    // 'pending' remains usable and now describes the published folder.
    pending.name = target;
    pending.path = parent + QLatin1Char('/') + QString::fromUtf8(target);
    return pending.path;
}

}
