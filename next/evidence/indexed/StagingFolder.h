#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

// A fresh hidden folder (mode 0700, made by mkdtemp) inside a held parent folder, where an export
// is staged before it is published under its final name in one rename that never replaces a
// name. Unless it was published, it is removed when the object goes: by a walk over held
// descriptors that never follows a link, so a link dropped into it removes only the link.
class StagingFolder
{
public:
    // Null when the parent cannot be held or the folder cannot be made.
    static std::unique_ptr<StagingFolder> create(const QString &parent, const QString &prefix);
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    QString path() const { return m_parent + QLatin1Char('/') + m_name; }
    QString parent() const { return m_parent; }
    // Still a folder under its name, the one that was made, and no link.
    bool stillHeld() const;
    // Every entry name inside it ("." and ".." excluded), sorted; false when it cannot be listed.
    bool entries(QStringList &names) const;
    // Renames it to 'finalName' inside the same parent, never replacing a name, the parent synced;
    // afterwards it is kept. Returns 0 or an errno value.
    int publishAs(const QString &finalName);
    bool isPublished() const { return m_published; }

private:
    StagingFolder() = default;

    QString m_parent;
    QString m_name;
    int m_parentFd = -1;
    int m_folderFd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_published = false;
};
