#pragma once

#include "camera/FaceEmotionFrame.h"

#include <QJsonObject>
#include <QString>

// The rules a camera helper frame must meet and the graph values taken from it.

// True when the envelope holds: the expected instance (not empty) in "instance", the contract
// and provider, an integral "sequence" in 0..1e12 (exclusive), a finite positive
// "source_timestamp_ms", "face_count" 0..2, boolean "measurement_valid" and "camera_ok", and an
// object "metrics".
bool isValidHelperFrame(const QJsonObject& frame, const QString& expectedInstance);

// True when "camera_ok" and "measurement_valid" are true and "face_count" is 1.
bool isValidMeasurement(const QJsonObject& frame);

// Graph values under the graph contract "kestrilon-camera-graph-2.0.0": the in-range numbers of
// "kestrilon_graph_metrics"; exactly {"face_present": 0} for an invalid measurement; without the
// affective channels when the analysis confidence is missing or low.
QJsonObject graphContractMetrics(const QJsonObject& frame, bool validMeasurement);

// Graph values of the converted path from a parsed analysis payload.
QJsonObject convertedGraphMetrics(const FaceEmotionFrame& payload, bool parsed, bool validMeasurement);

// The graph contract name and the helper frame contract.
extern const char* const cameraGraphUnitsContract;
extern const char* const cameraFrameContract;

// Frames whose text is longer than this many UTF-16 code units are ignored.
constexpr int cameraMaxFrameCodeUnits = 8388608;
