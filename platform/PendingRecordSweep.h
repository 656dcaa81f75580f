#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

// Finishes what a killed writer left in a folder where each record is written whole under a
// pending name and then linked under its own name (NewFile), and where a record may be the only
// copy of what it holds: nothing found is ever deleted if it holds data no other name keeps.
//
// For every pending name (one the pattern matches; its first captured group is the record's own
// name) that no live writer holds locked:
//  - empty: it holds nothing and goes;
//  - a second name of the record's own file: the name goes;
//  - whole ('isWhole' reads it through a descriptor) with its own name free: it is published
//    under that name through the held descriptor, never replacing a name;
//  - anything else (torn, or its own name taken by another file, or no 'isWhole' given): moved
//    into the quarantine folder under a visible name.
// With 'removalNames', every removal name (".removing-…") is settled the same way: a second name
// goes, an empty file goes, data is moved into the quarantine folder (without it they are left to
// the folder's own start-up clean-up). The quarantine folder is made (0700) only when
// something goes there; it must lie on the same file system (a sibling or a sub-folder). One that
// another account owns or can write is not used: the data then stays where it is.
class PendingRecordSweep
{
public:
    struct Result
    {
        QStringList finished;    // own names that a pending record took
        QStringList quarantined; // names in the quarantine folder
        int removed = 0;         // names that held nothing of their own
    };
    // Reads the record through 'descriptor' (positioned at 0) of 'size' bytes.
    using WholeFunction = std::function<bool(int descriptor, qint64 size)>;

    static Result run(const QString &folderPath, const QRegularExpression &pendingPattern,
                      const WholeFunction &isWhole, const QString &quarantinePath, bool removalNames = true);

    // For evidence whose pending name is kept whenever it was not published (a part recording):
    // every pending name ('ownNameOf' answers its own name, or an empty one for any other name)
    // that is only a second name of its own name's file (a kill between publishing and removing
    // the pending name) goes; anything else stays as it is. Answers how many names went.
    using OwnNameFunction = std::function<QString(const QString &name)>;
    static int dropSecondNames(const QString &folderPath, const OwnNameFunction &ownNameOf,
                               const QString &quarantinePath);

    // Moves the file 'name', directly in the folder at 'folderPath', into the quarantine folder
    // (made 0700 when missing; one of another account or that others can write is not used) under
    // a visible name, which it answers; empty when it stayed (held by a live writer, or no
    // quarantine to be had). A file that only is a second name of another goes instead ("" too,
    // with *removed set).
    static QString setAside(const QString &folderPath, const QString &name, const QString &quarantinePath,
                            bool *removed = nullptr);

    // Whether a file of the program's own kept for later may be trusted, judged on its open
    // descriptor: a regular file of this account, one name only, that no other account can write.
    static bool ownPrivateFile(int descriptor);
    // The same for a folder of such files: this account's, and only this account can reach in.
    static bool ownPrivateFolder(int descriptor);

    // Reads up to 'limit' bytes through a descriptor; false on an error or a longer file.
    static bool readAll(int descriptor, qint64 size, qint64 limit, QByteArray &bytes);
};
