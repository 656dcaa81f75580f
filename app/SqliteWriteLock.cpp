/*
 * Puts a thin layer between SQLite and its default file layer that notes which thread of this
 * program holds the write lock of which database file. File and shared-memory lock calls keep a
 * process-wide registry up to date, and the busy handler reads it to choose between a bounded wait
 * and an immediate failure. Statements on the window's thread that wait there are given precedence
 * by writers about to take the lock. A connection is opened under vfsName() and then passed to
 * watch(); statementBegins(), judgeBusy() on a busy failure and statementEnds() go around each
 * statement, on its own thread, since the verdict is thread-local.
 */
#include "app/SqliteWriteLock.h"

#include "app/SqliteSingleAttempt.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kVfsName = "kestrilon-write-lock";
// The write lock of the write-ahead log is the first of its shared-memory locks.
constexpr int walWriteLock = 0;

// A database file by device and inode, so that two names of one file are one file.
using FileKey = std::pair<quint64, quint64>;

// SQLite sees only base, which must stay the first member because lockFile() casts the pointer
// back. The default layer's own file object lies directly behind this struct in the same block.
struct LockFile {
    sqlite3_file base;
    sqlite3_file *real;
    bool mainDb;
    // Set only where mainDb is true; the functions that use the registry check mainDb first.
    FileKey key;
    // Taken through the log's write lock or, without the log, the file's reserved lock.
    bool walHeld;
    bool reservedHeld;
    // Start of the current hold, set in taken() and read in released() to measure its length.
    Clock::time_point since;
};

// One connection's hold: file tells which entry to remove on release, thread tells whether the
// hold is the asking thread's own.
struct Holder {
    const LockFile *file;
    std::thread::id thread;
};

// A statement writers stand back for, but only up to its deadline, so an entry left behind cannot
// hold them off for good.
struct Waiter {
    std::thread::id thread;
    Clock::time_point until;
};

struct Entry {
    std::vector<Holder> holders;
    std::vector<Waiter> waiters;
};

// One mutex guards all of it, and one condition variable serves every file, so a woken thread must
// check its own file's state again.
struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    // Entries are never erased and map nodes do not move, so an Entry reference stays valid while
    // a wait lets go of the mutex.
    std::map<FileKey, Entry> files;
    std::function<void(qint64)> observer;
};

Registry &registry()
{
    // Never freed: a connection may close during the program's very end.
    static Registry *const r = new Registry;
    return *r;
}

enum class Verdict { None, AnotherProgram, ThisProgram };
// Zero or less means SqliteWriteLock::windowWaitMs applies.
std::atomic<int> g_waitBoundMs{0};
// None until onBusy() or judgeBusy() has decided for the current statement; statementBegins() sets
// it back.
thread_local Verdict t_verdict = Verdict::None;
// Unlike t_verdict this outlives the next statementBegins(), so the last busy failure can still be
// asked about later.
thread_local bool t_lastBusyOwn = false;
// True while this thread has a Waiter in the registry; lets statementEnds() return without taking
// the mutex in the common case.
thread_local bool t_waiting = false;
thread_local bool t_yielded = false;
// Fixed at the handler's first call for one busy lock and kept for its repeats, so that retries
// share one bound.
thread_local Clock::time_point t_until;

bool heldByOther(const Entry &e, std::thread::id self)
{
    return std::any_of(e.holders.begin(), e.holders.end(), [self](const Holder &h) { return h.thread != self; });
}

bool heldBySelf(const Entry &e, std::thread::id self)
{
    return std::any_of(e.holders.begin(), e.holders.end(), [self](const Holder &h) { return h.thread == self; });
}

// Gives the latest deadline among other threads' waiters that have not run out, and leaves until
// alone when there is none. With waiters due at 100, 300 and 450 ms and now at 200, the first is
// passed over and until becomes 450.
bool otherWaiting(const Entry &e, std::thread::id self, Clock::time_point now, Clock::time_point &until)
{
    bool any = false;
    for (const Waiter &w : e.waiters) {
        if (w.thread != self && w.until > now) {
            until = any ? std::max(until, w.until) : w.until;
            any = true;
        }
    }
    return any;
}

void dropWaiter(Entry &e, std::thread::id self)
{
    e.waiters.erase(std::remove_if(e.waiters.begin(), e.waiters.end(),
                                   [self](const Waiter &w) { return w.thread == self; }),
                    e.waiters.end());
}

// Before this thread takes the write lock: a writer lets a statement of the window's thread that
// waits for this program's hold go first, so that a writer's next slice does not take the lock
// back before the window had its turn.
void beforeTaking(LockFile *file)
{
    // Threads whose statements are tried once never stand back, so two of them cannot wait for
    // each other's turn.
    if (!file->mainDb || SqliteSingleAttempt::activeOnThisThread())
        return;
    Registry &r = registry();
    std::unique_lock<std::mutex> held(r.lock);
    Entry &e = r.files[file->key];
    const std::thread::id self = std::this_thread::get_id();
    // A wake-up may concern another file, or a new waiter may have come meanwhile, so the waiters
    // are looked at afresh each time round.
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point until;
        if (!otherWaiting(e, self, now, until))
            return;
        t_yielded = true;
        r.changed.wait_until(held, until);
    }
}

void taken(LockFile *file)
{
    if (!file->mainDb)
        return;
    Registry &r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    Entry &e = r.files[file->key];
    const std::thread::id self = std::this_thread::get_id();
    e.holders.push_back(Holder{file, self});
    file->since = Clock::now();
    // The wait ended in getting the lock. Writers held in beforeTaking() are woken now instead of
    // sleeping on to this waiter's deadline.
    if (t_waiting) {
        dropWaiter(e, self);
        t_waiting = false;
        r.changed.notify_all();
    }
}

void released(LockFile *file)
{
    if (!file->mainDb)
        return;
    Registry &r = registry();
    std::function<void(qint64)> observer;
    qint64 heldNs = 0;
    {
        std::lock_guard<std::mutex> held(r.lock);
        Entry &e = r.files[file->key];
        e.holders.erase(std::remove_if(e.holders.begin(), e.holders.end(),
                                       [file](const Holder &h) { return h.file == file; }),
                        e.holders.end());
        observer = r.observer;
        heldNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - file->since).count();
    }
    // Waking and observing happen after the mutex is let go, so an observer may itself call into
    // this class. It runs on the releasing thread, inside SQLite's own unlock or close call.
    r.changed.notify_all();
    if (observer)
        observer(heldNs);
}

// flag is one of the file's own two flags. Only the change between no lock and some lock is
// reported: with reservedHeld already true, setting walHeld adds no second holder, and released()
// runs only once both are false.
void noteHeld(LockFile *file, bool &flag, bool now)
{
    const bool before = file->walHeld || file->reservedHeld;
    flag = now;
    const bool after = file->walHeld || file->reservedHeld;
    if (!before && after)
        taken(file);
    else if (before && !after)
        released(file);
}

LockFile *lockFile(sqlite3_file *f)
{
    return reinterpret_cast<LockFile *>(f);
}

sqlite3_file *realOf(sqlite3_file *f)
{
    return lockFile(f)->real;
}

// The file layer: every call goes to the default layer's file; the locks are watched on the way.
int fileClose(sqlite3_file *f)
{
    LockFile *file = lockFile(f);
    // Both holds are dropped before the real close, as a Holder left in the registry would point
    // at a file object that is gone.
    noteHeld(file, file->walHeld, false);
    noteHeld(file, file->reservedHeld, false);
    return file->real->pMethods->xClose(file->real);
}
int fileRead(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
{
    return realOf(f)->pMethods->xRead(realOf(f), buffer, amount, offset);
}
int fileWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    return realOf(f)->pMethods->xWrite(realOf(f), buffer, amount, offset);
}
int fileTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int fileSync(sqlite3_file *f, int flags)
{
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int fileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int fileLock(sqlite3_file *f, int level)
{
    LockFile *file = lockFile(f);
    // A reserved or higher lock marks a writer; shared locks are readers and are not recorded. A
    // rise from reserved to exclusive finds reservedHeld set, so it neither stands back nor is
    // counted again.
    if (level >= SQLITE_LOCK_RESERVED && !file->reservedHeld)
        beforeTaking(file);
    const int rc = file->real->pMethods->xLock(file->real, level);
    if (rc == SQLITE_OK && level >= SQLITE_LOCK_RESERVED && !file->reservedHeld)
        noteHeld(file, file->reservedHeld, true);
    return rc;
}
int fileUnlock(sqlite3_file *f, int level)
{
    LockFile *file = lockFile(f);
    const int rc = file->real->pMethods->xUnlock(file->real, level);
    // Noted after the real unlock, so that a thread woken by it finds the lock already given up
    // below.
    if (level < SQLITE_LOCK_RESERVED && file->reservedHeld)
        noteHeld(file, file->reservedHeld, false);
    return rc;
}
int fileCheckReservedLock(sqlite3_file *f, int *out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int fileControl(sqlite3_file *f, int op, void *arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int fileSectorSize(sqlite3_file *f)
{
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int fileDeviceCharacteristics(sqlite3_file *f)
{
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
int fileShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int fileShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    LockFile *file = lockFile(f);
    // True when the slots offset to offset + n - 1 take in the write lock's slot, exclusively.
    // Offset 0 with n 1 does; offset 1 with n 2 covers slots 1 and 2 and does not. Shared locks
    // are never a write.
    const bool write = offset <= walWriteLock && walWriteLock < offset + n && (flags & SQLITE_SHM_EXCLUSIVE);
    const bool take = write && (flags & SQLITE_SHM_LOCK) && !file->walHeld;
    if (take)
        beforeTaking(file);
    const int rc = file->real->pMethods->xShmLock(file->real, offset, n, flags);
    // A refused lock leaves the registry untouched. As in fileUnlock(), a release is noted only
    // after the layer below has done it.
    if (take && rc == SQLITE_OK)
        noteHeld(file, file->walHeld, true);
    else if (write && (flags & SQLITE_SHM_UNLOCK) && file->walHeld)
        noteHeld(file, file->walHeld, false);
    return rc;
}
void fileShmBarrier(sqlite3_file *f)
{
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int fileShmUnmap(sqlite3_file *f, int deleteFlag)
{
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}
int fileFetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out)
{
    return realOf(f)->pMethods->xFetch(realOf(f), offset, amount, out);
}
int fileUnfetch(sqlite3_file *f, sqlite3_int64 offset, void *page)
{
    return realOf(f)->pMethods->xUnfetch(realOf(f), offset, page);
}

// SQLite reads iVersion to know which methods it may call; those above the version stay null.
sqlite3_io_methods methodsOfVersion(int version)
{
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = fileClose;
    m.xRead = fileRead;
    m.xWrite = fileWrite;
    m.xTruncate = fileTruncate;
    m.xSync = fileSync;
    m.xFileSize = fileSize;
    m.xLock = fileLock;
    m.xUnlock = fileUnlock;
    m.xCheckReservedLock = fileCheckReservedLock;
    m.xFileControl = fileControl;
    m.xSectorSize = fileSectorSize;
    m.xDeviceCharacteristics = fileDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = fileShmMap;
        m.xShmLock = fileShmLock;
        m.xShmBarrier = fileShmBarrier;
        m.xShmUnmap = fileShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = fileFetch;
        m.xUnfetch = fileUnfetch;
    }
    return m;
}

// Indexed by version - 1. mainFileOf() also recognises this layer's files by the addresses of
// these tables.
const sqlite3_io_methods g_methods[3] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};

sqlite3_vfs *g_base = nullptr;
// SQLite keeps the pointer it is registered with, so this must live as long as the program.
sqlite3_vfs g_vfs;
// Room for the file of the layer below: the default layer's and some to spare.
int g_room = 0;

// The layer below: whatever is the default now (a test's fault layer put in as the default sees
// the files too), or the one found at registration when that does not fit.
sqlite3_vfs *base()
{
    sqlite3_vfs *now = sqlite3_vfs_find(nullptr);
    // Picking g_vfs itself would recurse without end. The size check is needed because each file's
    // block is fixed at registration: if the layer found then needs 100 bytes, g_room is 356, and
    // a later default needing 400 is passed over for g_base.
    return now && now != &g_vfs && now->szOsFile <= g_room ? now : g_base;
}

int vfsOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    LockFile *file = lockFile(f);
    // Leaves base.pMethods null, which tells SQLite there is nothing to close if the open fails
    // early.
    std::memset(file, 0, sizeof(LockFile));
    file->real = reinterpret_cast<sqlite3_file *>(file + 1);
    sqlite3_vfs *below = base();
    const int rc = below->xOpen(below, name, file->real, flags, outFlags);
    if (!file->real->pMethods)
        return rc;
    // The methods offered match what the real file has: version 1 offers no shared memory, and a
    // version above 3 is cut to 3, since the wrappers go no further. This is done even when rc is
    // an error, because a real file with methods set must still get its xClose.
    const int version = std::min(std::max(file->real->pMethods->iVersion, 1), 3);
    file->base.pMethods = &g_methods[version - 1];
    // Journals, logs and temporary files keep mainDb false: their calls pass through and never
    // reach the registry. The same holds for a database whose stat fails, and watch() then
    // installs no handler.
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && name) {
        // The layer opened the file by this name a moment ago; stat takes no lock of ours.
        struct stat st {};
        if (::stat(name, &st) == 0) {
            file->mainDb = true;
            file->key = FileKey(quint64(st.st_dev), quint64(st.st_ino));
        }
    }
    return rc;
}
int vfsDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return base()->xDelete(base(), name, syncDir);
}
int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return base()->xAccess(base(), name, flags, out);
}
int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return base()->xFullPathname(base(), name, size, out);
}
void *vfsDlOpen(sqlite3_vfs *, const char *name)
{
    return base()->xDlOpen(base(), name);
}
void vfsDlError(sqlite3_vfs *, int size, char *out)
{
    base()->xDlError(base(), size, out);
}
void (*vfsDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return base()->xDlSym(base(), handle, symbol);
}
void vfsDlClose(sqlite3_vfs *, void *handle)
{
    base()->xDlClose(base(), handle);
}
int vfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return base()->xRandomness(base(), size, out);
}
int vfsSleep(sqlite3_vfs *, int microseconds)
{
    return base()->xSleep(base(), microseconds);
}
int vfsCurrentTime(sqlite3_vfs *, double *out)
{
    return base()->xCurrentTime(base(), out);
}
int vfsGetLastError(sqlite3_vfs *, int size, char *out)
{
    return base()->xGetLastError ? base()->xGetLastError(base(), size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return base()->xCurrentTimeInt64(base(), out);
}
int vfsSetSystemCall(sqlite3_vfs *, const char *name, sqlite3_syscall_ptr call)
{
    return base()->xSetSystemCall(base(), name, call);
}
sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs *, const char *name)
{
    return base()->xGetSystemCall(base(), name);
}
const char *vfsNextSystemCall(sqlite3_vfs *, const char *name)
{
    return base()->xNextSystemCall(base(), name);
}

LockFile *mainFileOf(sqlite3 *db)
{
    if (!db)
        return nullptr;
    sqlite3_file *f = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f)
        return nullptr;
    // A connection opened through another layer has a different file object, which must not be
    // cast to LockFile.
    if (f->pMethods != &g_methods[0] && f->pMethods != &g_methods[1] && f->pMethods != &g_methods[2])
        return nullptr;
    LockFile *file = lockFile(f);
    return file->mainDb ? file : nullptr;
}

// The busy handler of the program's connections (see the class comment). Called with the
// connection's own mutex held: it waits only for holds on other connections.
int onBusy(void *argument, int count)
{
    const LockFile *file = static_cast<const LockFile *>(argument);
    const bool window = SqliteSingleAttempt::activeOnThisThread();
    const Clock::time_point now = Clock::now();
    // count is the number of earlier calls for the same busy lock. With a bound of 500 ms, a lock
    // freed after 200 ms but lost to another thread leaves the second call at most 300 ms.
    if (count == 0)
        t_until = now + std::chrono::milliseconds(g_waitBoundMs > 0 ? g_waitBoundMs.load() : SqliteWriteLock::windowWaitMs);
    Registry &r = registry();
    std::unique_lock<std::mutex> held(r.lock);
    Entry &e = r.files[file->key];
    const std::thread::id self = std::this_thread::get_id();
    // No other thread of this program holds the lock, so no release in the registry could end a
    // wait; apart from the one case below, the answer is to give up at once.
    if (!heldByOther(e, self)) {
        // A writer that stood back for the window began its write on a view the window has since
        // moved past: it begins again at once rather than failing into its retry pause.
        if (!window && t_yielded && count < 2) {
            // Clearing the flag spends the retry; standing back again can set it anew, but count <
            // 2 allows two such retries at most for one busy lock.
            t_yielded = false;
            return 1;
        }
        if (t_waiting) {
            dropWaiter(e, self);
            t_waiting = false;
            r.changed.notify_all();
        }
        // A lock this thread holds itself on another connection is this program's, but no wait
        // can end it.
        t_verdict = heldBySelf(e, self) ? Verdict::ThisProgram : Verdict::AnotherProgram;
        t_lastBusyOwn = t_verdict == Verdict::ThisProgram;
        return 0;
    }
    // Only statements tried once are registered, so writers stand back for them. A writer thread
    // waits below as well, but without that precedence.
    if (window && !t_waiting) {
        e.waiters.push_back(Waiter{self, t_until});
        t_waiting = true;
    }
    // The wait lets go of the mutex, without which the holder could not record its release.
    // Returning 1 makes SQLite try the lock again; returning 0 makes the statement fail as busy.
    const bool freed = r.changed.wait_until(held, t_until, [&] { return !heldByOther(e, self); });
    if (freed)
        return 1; // still waiting until this thread has the lock: writers let it go first
    if (t_waiting) {
        dropWaiter(e, self);
        t_waiting = false;
        r.changed.notify_all();
    }
    t_verdict = Verdict::ThisProgram;
    t_lastBusyOwn = true;
    return 0;
}

void registerVfs()
{
    g_base = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = std::min(g_base->iVersion, 3);
    g_room = g_base->szOsFile + 256;
    // SQLite allocates this many bytes for each file: LockFile first, then the room that
    // file->real points into.
    g_vfs.szOsFile = int(sizeof(LockFile)) + g_room;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = kVfsName;
    g_vfs.xOpen = vfsOpen;
    g_vfs.xDelete = vfsDelete;
    g_vfs.xAccess = vfsAccess;
    g_vfs.xFullPathname = vfsFullPathname;
    g_vfs.xDlOpen = vfsDlOpen;
    g_vfs.xDlError = vfsDlError;
    g_vfs.xDlSym = vfsDlSym;
    g_vfs.xDlClose = vfsDlClose;
    g_vfs.xRandomness = vfsRandomness;
    g_vfs.xSleep = vfsSleep;
    g_vfs.xCurrentTime = vfsCurrentTime;
    g_vfs.xGetLastError = vfsGetLastError;
    if (g_vfs.iVersion >= 2)
        g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    if (g_vfs.iVersion >= 3) {
        g_vfs.xSetSystemCall = vfsSetSystemCall;
        g_vfs.xGetSystemCall = vfsGetSystemCall;
        g_vfs.xNextSystemCall = vfsNextSystemCall;
    }
    // The 0 keeps this layer from becoming the default, so only connections that name it use it.
    sqlite3_vfs_register(&g_vfs, 0);
}

} // namespace

// The first call registers the layer, once even when threads race, so the name must be fetched
// here before a connection is opened with it.
const char *SqliteWriteLock::vfsName()
{
    static std::once_flag once;
    std::call_once(once, registerVfs);
    return kVfsName;
}

void SqliteWriteLock::watch(sqlite3 *db)
{
    // The handler's argument is the open main file, so this comes after the open. A connection has
    // a single busy handler: setting a busy timeout later would replace this one.
    if (LockFile *file = mainFileOf(db))
        sqlite3_busy_handler(db, onBusy, file);
}

bool SqliteWriteLock::lastBusyWasThisProgram()
{
    return t_lastBusyOwn;
}

// Belongs on the thread whose statement failed busy, before its next statementBegins(). A verdict
// already reached by onBusy() is kept.
bool SqliteWriteLock::judgeBusy(sqlite3 *db)
{
    // A busy the handler was not asked about (a write inside a transaction whose view is older
    // than a commit) is judged by who holds the lock now.
    if (t_verdict == Verdict::None)
        t_verdict = heldByAnotherThread(db) ? Verdict::ThisProgram : Verdict::AnotherProgram;
    t_lastBusyOwn = t_verdict == Verdict::ThisProgram;
    return t_lastBusyOwn;
}

void SqliteWriteLock::statementBegins()
{
    t_verdict = Verdict::None;
    t_yielded = false;
}

void SqliteWriteLock::statementEnds()
{
    t_yielded = false;
    if (!t_waiting)
        return;
    // onBusy() leaves its Waiter in place when it returns 1, and a statement that never takes the
    // write lock would leave it there, holding writers back until its deadline. t_waiting does not
    // say which file it is on, so every entry is searched.
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> held(r.lock);
        const std::thread::id self = std::this_thread::get_id();
        for (auto &file : r.files)
            dropWaiter(file.second, self);
        t_waiting = false;
    }
    r.changed.notify_all();
}

// Holds of the calling thread do not count, even through another connection.
bool SqliteWriteLock::heldByAnotherThread(sqlite3 *db)
{
    const LockFile *file = mainFileOf(db);
    if (!file)
        return false;
    Registry &r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    return heldByOther(r.files[file->key], std::this_thread::get_id());
}

// Counts registered waiters, including ones past their deadline but not yet dropped; writers that
// wait are not among them.
int SqliteWriteLock::waitingOn(sqlite3 *db)
{
    const LockFile *file = mainFileOf(db);
    if (!file)
        return 0;
    Registry &r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    return int(r.files[file->key].waiters.size());
}

void SqliteWriteLock::setWaitBoundForTesting(int ms)
{
    // Waits already begun keep the deadline they computed.
    g_waitBoundMs = ms;
}

// An empty function turns observing off. A release under way has its own copy, so the former
// observer may still be called once this has returned.
void SqliteWriteLock::setHoldObserver(std::function<void(qint64)> observer)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    r.observer = std::move(observer);
}
