#pragma once

#include <QtGlobal>

#include <functional>

struct sqlite3;

// Which of this program's connections hold SQLite's write lock, per database file. Every
// connection of the program opens its file through vfsName(), whose file layer sees the write lock
// taken and given back; a connection opened any other way (another program, or a test standing in
// for one) is not the program's. With watch() installed as a connection's busy handler:
// - a statement on the window's thread (or under a SqliteSingleAttempt) that meets a write lock
//   another thread of this program holds waits for that hold to end, windowWaitMs at most in all,
//   and is tried again; a lock this program does not hold answers at once, as before;
// - a writer of this program about to take the write lock lets such a waiting statement go first;
// - a statement on any other thread that meets a lock of this program waits for its end (also
//   bounded) instead of failing into its own retry pause; another program's lock answers at once.
class SqliteWriteLock
{
public:
    // The longest a statement waits, in all, for this program's own holds before it fails busy.
    static constexpr int windowWaitMs = 100;

    // The name of the file layer that tells the holds (registered on first use).
    static const char *vfsName();
    // Installs the busy handler on a connection opened through vfsName(); a connection opened
    // otherwise is left as it was.
    static void watch(sqlite3 *db);

    // Whether the last statement on the calling thread that failed busy met a lock of this
    // program (its own hold outlasted the wait), not another program's.
    static bool lastBusyWasThisProgram();
    // Judges a busy failure just met on the calling thread on db (see lastBusyWasThisProgram);
    // the connections call it, once per failed statement.
    static bool judgeBusy(sqlite3 *db);
    // Starts a statement's judgement afresh on the calling thread (the connections call it).
    static void statementBegins();
    // Ends the calling thread's wait on every file: a writer need no longer let it go first.
    static void statementEnds();

    // Whether a connection of this program on another thread holds db's write lock now.
    static bool heldByAnotherThread(sqlite3 *db);

    // How many statements wait for a hold of this program on db's file now (tests wait for one).
    static int waitingOn(sqlite3 *db);
    // Tests: the wait's bound in milliseconds in place of windowWaitMs (0: windowWaitMs).
    static void setWaitBoundForTesting(int ms);

    // Told the length of each write-lock hold of this program, in nanoseconds, on the holder's
    // thread as it gives the lock back; null for none (benches measure with it).
    static void setHoldObserver(std::function<void(qint64 heldNs)> observer);
};
