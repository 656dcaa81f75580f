#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ReviewTest {

// A recorded device file of 'packets' 40-byte packets of one kind, as the device writes them.
QByteArray recording(int packets, int kind = 5);
std::shared_ptr<const QByteArray> copyOf(const QByteArray &bytes);
QByteArray rawSha256(const QByteArray &bytes);

// A valid "recorded-review-exam-binding-1" of 'questions' questions "q1", "q2", ...
QJsonObject binding(int questions, const QString &actor = QStringLiteral("Reviewer A"));
QJsonObject window(const QString &questionId, const QList<int> &frames,
                   const QString &note = QStringLiteral("Selected by eye"));
// A review built over the copy's snapshot.
QJsonObject review(const QByteArray &bytes, const QJsonObject &binding, const QJsonArray &windows,
                   const QString &reason = QStringLiteral("Purpose, basis and limits"));

// The message of the KestrilonNext::Error that 'action' throws, or "<no error>".
QString failureOf(const std::function<void()> &action);

// Points the data and key folders at a fresh temporary folder for the whole test run.
void useTemporaryFolders();

QByteArray readFile(const QString &path);
QString sha256Hex(const QString &path);

}
