#pragma once

#include <QStringList>

// The 23 camera graph channels; a key's position is its channel index everywhere (series, chart
// curves, CSV columns, the monitor's metric table).
const QStringList& cameraGraphChannelKeys();

constexpr int cameraGraphChannelCount = 23;

// The English label a person reads for channel `index` (translated where it is shown); null
// outside 0..22.
const char* cameraGraphChannelLabel(int index);

// The index of a channel key; -1 for any other text.
int cameraGraphChannelIndex(const QString& key);

// Full scale of a graph value.
constexpr double cameraGraphScale = 65535.0;

// The highest sample index a frame may be written at: 12 hours at 60 samples per second.
constexpr qint64 cameraMaxGraphSampleIndex = 2592000;

// "engagement", "stress", "valence" and "arousal": dropped when the analysis confidence is low.
bool isAffectiveCameraChannel(const QString& key);

// 0.2 of full scale: below it the affective channels are not shown.
constexpr double cameraAffectiveConfidenceFloor = 13107.0;
