#pragma once

#include <QtGlobal>

// While one lives on a thread, every statement prepared or stepped on that thread, on any
// SqliteConnection, is tried once: a busy database answers at once instead of being waited out.
// The window's thread takes one around writes it must never wait for (another copy may hold the
// write lock for as long as it likes).
class SqliteSingleAttempt
{
public:
    SqliteSingleAttempt();
    ~SqliteSingleAttempt();
    SqliteSingleAttempt(const SqliteSingleAttempt &) = delete;
    SqliteSingleAttempt &operator=(const SqliteSingleAttempt &) = delete;

    // Whether one lives on the calling thread.
    static bool activeOnThisThread();
    // How many busy retries the calling thread has paused for so far, on every connection.
    static quint64 retryPausesOnThisThread();
    // Counts one busy retry's pause on the calling thread (the connections call it).
    static void countRetryPause();
};
