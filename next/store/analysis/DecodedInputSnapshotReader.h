#pragma once

#include "next/store/analysis/MinmaxPlot.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

// Readers of the decoded-inputs blob of an analysis run: a 4-byte big-endian payload length
// followed by a zlib stream of the payload (contract tag, counts, heart-read flag, raw rows of
// 14 bytes, heart rows of 8 bytes).

constexpr qint64 kDecodedInputBlobMaximum = 67108864;
constexpr quint32 kDecodedInputPayloadMaximum = 41943040;
constexpr qint64 kDecodedInputRawMaximum = 2500000;
constexpr qint64 kDecodedInputHeartMaximum = 500000;

// True when the blob is well formed and its counts, flag and field digests equal the
// manifest's.
bool verifyDecodedInputSnapshot(const QByteArray &blob, const QJsonObject &inputManifest);

// The strict reader: as above with exact lengths and JSON types, and the min-max plot source
// with the markers of the typed event rows. The output is reset first and filled on success.
bool readDecodedInputSnapshot(const QByteArray &blob, const QJsonObject &inputManifest,
                              const QJsonArray &eventRows, DecodedPlotSource &plotSource);
