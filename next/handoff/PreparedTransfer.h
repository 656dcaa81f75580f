#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

class ClassicDatabaseConnection;

// The classic type letter of a frozen question type ("relevant" R, "neutral" N, "comparison" C,
// "instruction" I; exact case); else "Unsupported original-runtime question type".
QString legacyQuestionType(const QString &frozenType);

// Turns an offer into a classic question set ("Prepared " + transfer id) after a verified backup,
// and keeps the sealed "native-prepared-transfer-1" receipt as "handoff-<transfer id>.ksnhandoff" in
// the sessions folder. A repetition of the same inputs reuses the committed rows and returns the
// receipt already kept. Throws KestrilonNext::Error.
QJsonObject transferPreparedQuestions(const QJsonObject &offer, qint32 customerId, const QJsonArray &expectedAnswers,
                                      const QString &classicDatabase, const QString &sessionsFolder,
                                      bool acknowledged);

// Checks the receipt's own digest, exact integers, scope and its mapping against its binding.
void validateTransferReceipt(const QJsonObject &receipt);

// Compares the classic question set, row by row, with the receipt's mapping, and checks that the
// customer exists. Reads only.
void verifyPreparedMapping(ClassicDatabaseConnection &connection, const QJsonObject &receipt);

}

using KestrilonNext::legacyQuestionType;
using KestrilonNext::transferPreparedQuestions;
using KestrilonNext::validateTransferReceipt;
using KestrilonNext::verifyPreparedMapping;
