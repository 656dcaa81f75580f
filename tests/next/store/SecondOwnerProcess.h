#pragma once

// The second process of the owner-lock checks: the test program starts itself again with
// `childOption` and a database path, and that child tries to open the database as its owner.

#include "next/store/Store.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <cstdio>

namespace SecondOwnerProcess {

constexpr char childOption[] = "--open-store";
constexpr char ownedMessage[] = "Database is already owned by another workspace; close it before reopening";

// The child's side: opens the database and prints "opened" or the refusal.
inline int runChild(const char *path)
{
    try {
        KestrilonNext::Store store;
        store.open(QString::fromLocal8Bit(path), false);
        std::fputs("opened\n", stdout);
        return 0;
    } catch (const std::exception &error) {
        std::fputs(error.what(), stdout);
        return 3;
    }
}

// What a second process opening the database as its owner reports.
inline QString childOpen(const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childOption), path});
    if (!child.waitForFinished(-1))
        return QStringLiteral("<child hung>");
    return QString::fromUtf8(child.readAllStandardOutput());
}

}
