#pragma once

#include <QString>

// One program per data folder: an exclusive flock on "Kestrilon.lock" in the folder, held until
// release() or destruction. The kernel lets it go when the process ends, however it ends, so a
// killed program never blocks the next start.
class DataFolderLock
{
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    static constexpr const char* fileName = "Kestrilon.lock";

    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // folder ends with '/'. HeldElsewhere: another open of the lock file (another program, or
    // another DataFolderLock) holds it. Failed: the lock file cannot be opened (a link in its
    // place, not a regular file, no access); errorText() tells why.
    Result acquire(const QString& folder);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString errorText() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};
