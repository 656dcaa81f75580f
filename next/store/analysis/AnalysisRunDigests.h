#pragma once

#include "workflow/repositories/ExamQuestionEventRepository.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

// Digests shared by the analysis runs of the workflow database: what a run consumed, and the
// compact text that its JSON records are stored and compared in.

// SHA-256 (64 lower-case hexadecimal digits) of the run's question events in run order. Only
// what the analysis used goes in: event ids, marker times, capture notes and row times do not,
// so a run's events before they are stored and the same events read back digest alike (a
// null text and an empty text both count as empty).
QString resolvedAnalysisEvents(const QVector<ExamQuestionEventRecord> &events);

// The bytes hashed by resolvedAnalysisEvents.
QByteArray resolvedAnalysisEventsStream(const QVector<ExamQuestionEventRecord> &events);

// Lower-case hexadecimal SHA-256 of the bytes.
QString sha256HexOfBytes(const QByteArray &bytes);

// The object's compact JSON (no spaces, members in ascending key order) as text; the SHA-256
// of its UTF-8 bytes equals jsonDigest of the same object.
QString compactJsonText(const QJsonObject &object);
