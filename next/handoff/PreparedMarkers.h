#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <memory>

namespace KestrilonNext {

class ClassicDatabaseConnection;

// A synthetic hold point for tests: the marker read sets `entered` inside its read snapshot and
// waits up to 5 seconds for another thread to set `released`.
struct MarkerSnapshotGate
{
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

// The classic markers of one prepared session, both lists read from one read-only snapshot.
struct OriginalSessionMarkers
{
    QJsonArray questionMarkers;
    QJsonArray answerMarkers;
};

OriginalSessionMarkers readOriginalSessionMarkers(const QString &classicDatabase, const QJsonObject &receipt,
                                                  const std::shared_ptr<MarkerSnapshotGate> &gate = nullptr);

// {"display_position", "legacy_question_id"[, "answer"]} per row of sessionquestions or
// sessionanswers of the session, in id order; at most 100,000.
QJsonArray readOriginalMarkerRows(ClassicDatabaseConnection &connection, qint32 sessionId, bool answers);

// Matches every journal question end and answer with the classic markers, one by one; the
// "native-prepared-marker-reconciliation-1" object.
QJsonObject reconcilePreparedMarkers(const QJsonObject &receipt, const QJsonObject &journal,
                                     const QJsonArray &questionMarkers, const QJsonArray &answerMarkers);

// The "native-prepared-presentations-1" object derived from the journal.
QJsonObject buildPreparedPresentations(const QJsonObject &receipt, const QJsonObject &journal);

QJsonObject presentationTimePoint(const QJsonObject &receipt, const QJsonObject &event);

}

using KestrilonNext::MarkerSnapshotGate;
using KestrilonNext::OriginalSessionMarkers;
using KestrilonNext::buildPreparedPresentations;
using KestrilonNext::presentationTimePoint;
using KestrilonNext::readOriginalMarkerRows;
using KestrilonNext::readOriginalSessionMarkers;
using KestrilonNext::reconcilePreparedMarkers;
