#pragma once

#include <QtGlobal>

// While one lives on a thread, every statement prepared or stepped on that thread, on any
// SqliteConnection, is tried once: a busy database answers at once instead of being waited out.
// The window's thread (the thread of a QGuiApplication) is always so, with or without one:
// another copy may hold the write lock for as long as it likes, and no window may wait for it.
// Workers and writer threads keep their bounded retries.
class SqliteSingleAttempt
{
public:
    SqliteSingleAttempt();
    ~SqliteSingleAttempt();
    SqliteSingleAttempt(const SqliteSingleAttempt &) = delete;
    SqliteSingleAttempt &operator=(const SqliteSingleAttempt &) = delete;

    // Whether statements on the calling thread are tried once: one lives on it, or it is the
    // window's thread.
    static bool activeOnThisThread();
    // Whether the calling thread is the thread of the program's windows (a QGuiApplication's).
    static bool onWindowThread();
    // How many times a statement may be tried on the calling thread: once where
    // activeOnThisThread(), `attempts` elsewhere.
    static int attemptsOnThisThread(int attempts);
    // How many busy retries the calling thread has paused for so far, on every connection.
    static quint64 retryPausesOnThisThread();
    // Counts one busy retry's pause on the calling thread (the connections call it).
    static void countRetryPause();
};
