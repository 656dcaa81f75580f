#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

// What a benchmark makes goes into a folder of its own inside the folder it was given (else the
// temporary folder), removed when the benchmark returns from main: the given folder holds
// nothing of it afterwards.
inline std::unique_ptr<QTemporaryDir> benchWorkFolder(const QString &given, const char *name)
{
    const QString parent = given.isEmpty() ? QDir::tempPath() : given;
    auto folder = std::make_unique<QTemporaryDir>(parent + QLatin1Char('/') + QLatin1String(name)
                                                  + QStringLiteral("-XXXXXX"));
    if (!folder->isValid()) {
        std::fprintf(stderr, "benchmark: cannot make a work folder in %s\n", qPrintable(parent));
        std::exit(2);
    }
    return folder;
}
