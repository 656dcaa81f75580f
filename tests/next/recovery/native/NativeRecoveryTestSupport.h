#pragma once

// Shared by the native recovery tests: real tools run on the outputs, small files, messages.

#include "evidence/KestrilonNextError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace NativeTest {

// The message of the KestrilonNext::Error the call raised, or "<no error>".
QString failureOf(const std::function<void()> &call);
// A program's standard output; "<failed>" when it did not finish.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
            QByteArray *standardError = nullptr);
QString sha256sum(const QString &path);
QString mode(const QString &path);
QString sqlite(const QString &database, const QString &sql);
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
QString hexOf(const QByteArray &bytes);

}
