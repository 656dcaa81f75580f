#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace KestrilonNext {

// The codes one kind of output (a review file, a report) fails with.
struct NewOutputCodes
{
    const char *destination;    // the name is taken or the file cannot be created
    const char *partial;        // writing or syncing failed; the pending file stays
    const char *reopenFailed;   // the pending file cannot be read back
    const char *reopenMismatch; // the pending file reads back to other bytes or another record
    const char *cancelled;
    // The output can be made again from what it was made of (a report): a pending file a killed
    // writer left is removed at the next write into its folder. Otherwise only a pending name
    // that is a second name of a published file goes; one that alone holds its bytes stays.
    bool leftoversAreCopies = false;
};

// Writes 'bytes' as a new file named 'path' without ever taking an existing name: the bytes go
// to "<name>.part-<uuid>" beside it (created new, mode 0600), are synced, read back and compared
// (then 'verify', which throws its own code, checks what was read), and only then published under
// the final name by a link that never replaces a name, and the folder is synced. A write that
// fails leaves its partial file under the pending name only; a cancel or a taken name before
// publication removes the pending file. A cancel after publication leaves the complete file.
// Before writing, what killed writers left in the folder is settled (see leftoversAreCopies).
void writeNewOutputFile(const QString &path, const QByteArray &bytes, const std::atomic<bool> *cancel,
                        const NewOutputCodes &codes,
                        const std::function<void(const QString &pendingPath)> &verify = {});

// Reads a regular file (never through a link) of at most 'limit' bytes whole. Returns false
// when it is not a regular file; sets *tooLarge when it is larger than 'limit' or empty; sets
// *readFailed when it changed or could not be read.
enum class WholeFileRead { Ok, NotRegular, OutOfBound, ReadFailed };
WholeFileRead readWholeRegularFile(const QString &path, qint64 minimum, qint64 limit, QByteArray *bytes);

// Where tests stop a writer: called with the pending path right before it is published.
void setBeforePublicationHookForTesting(std::function<void(const QString &pendingPath)> hook);

}
