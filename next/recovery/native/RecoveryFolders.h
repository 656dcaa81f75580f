#pragma once

#include <QString>
#include <QStringList>

namespace KestrilonNext {

// Every entry below a folder, recursively, hidden ones included: files by their relative path,
// folders by theirs plus "/", sorted by UTF-16 code units. Walked over held descriptors
// (openat with O_NOFOLLOW): a link anywhere throws "Restored inventory redirects", anything but
// a file or folder "Unsupported restored entry".
QStringList listRestoredEntries(const QString &folder);

// A new folder "<parent>/<prefix>XXXXXX" made by mkdtemp (mode 0700); an empty string on failure.
QString makeRecoveryFolder(const QString &parent, const QString &prefix);

// Removes a folder and everything in it through held descriptors with unlinkat, never following
// a link (a link is removed itself, its target is untouched). False when anything stayed.
bool removeRecoveryFolder(const QString &folder);

// fsyncs every file and folder below 'folder', the folder itself and its parent.
bool syncRecoveryTree(const QString &folder);

// A temporary folder removed with everything in it when the object goes, unless kept. It is held
// locked while the object lives, so that a sweep of what killed operations left passes it by; a
// folder such a sweep took before it was locked is given up (path() empty).
class RecoveryTemporaryFolder
{
public:
    RecoveryTemporaryFolder() = default;
    explicit RecoveryTemporaryFolder(const QString &path) { take(path); }
    ~RecoveryTemporaryFolder() { remove(); }
    RecoveryTemporaryFolder(const RecoveryTemporaryFolder &) = delete;
    RecoveryTemporaryFolder &operator=(const RecoveryTemporaryFolder &) = delete;

    const QString &path() const { return m_path; }
    void reset(const QString &path)
    {
        remove();
        take(path);
    }
    void keep() { m_path.clear(); }
    void remove();

private:
    void take(const QString &path);

    QString m_path;
    int m_lock = -1;
};

}
