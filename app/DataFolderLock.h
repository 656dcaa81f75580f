#pragma once

#include <QString>

// One program per data folder: an exclusive flock on the data folder's own descriptor and on
// "Kestrilon.lock" in it, held until release() or destruction. The folder's lock holds when the
// lock file is removed, renamed or replaced while the program runs; the file's lock keeps out
// programs that know only the file. The kernel lets both go when the process ends, however it
// ends, so a killed program never blocks the next start.
class DataFolderLock
{
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    static constexpr const char* fileName = "Kestrilon.lock";

    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // folder ends with '/'. HeldElsewhere: another open of the folder or of the lock file
    // (another program, or another DataFolderLock) holds it. Failed: the folder or the lock file
    // cannot be opened (a link in the file's place, not a regular file, no access); errorText()
    // tells why.
    Result acquire(const QString& folder);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString errorText() const { return m_error; }

private:
    int m_folderFd = -1;
    int m_fd = -1;
    QString m_error;
};
