#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace DeviceTest {

// One 40-byte frame of the given kind, serial and counter, with values derived from 'seed'.
QByteArray frame(int kind, int counter, int serial = 0x1234, int seed = 7);
// Frames with consecutive counters from 'firstCounter'.
QByteArray frames(int count, int firstCounter = 0, int kind = 5);

// A frozen session binding of 'questions' questions "q1", "q2", ...
QJsonObject binding(int questions, const QString &examId = QStringLiteral("exam-1"),
                    const QString &snapshot = QStringLiteral("snap-1"));

// The message of the KestrilonNext::Error that 'action' throws, or "<no error>".
QString failureOf(const std::function<void()> &action);

QByteArray readFile(const QString &path);
QByteArray sha256(const QString &path);

}
