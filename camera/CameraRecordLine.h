#pragma once

#include "camera/CameraGraphChannels.h"

#include <QJsonObject>

// What the review takes from one line of a camera record: its kind, whether a frame passes the
// envelope rules (under the review's own instance), its relative time, its sample index and its
// graph values (all NaN unless the frame is a valid single-face measurement).
struct CameraRecordLine
{
    enum class Kind { Other, Frame, CameraState };
    Kind kind = Kind::Other;
    bool active = false; // a camera state whose "active" is true
    bool envelope = false;
    bool hasRelativeTime = false;
    double relativeTime = 0;
    bool hasSampleIndex = false;
    double sampleIndex = 0;
    bool validMeasurement = false;
    float graph[cameraGraphChannelCount];

    CameraRecordLine();

    // Reads the compact form the recorder writes (no white space, plain ASCII strings, numbers
    // whose conversion is exact and unambiguous); false for anything else, which the caller then
    // reads through QJsonDocument. Makes no allocation.
    static bool readCompact(const char* data, qint64 size, CameraRecordLine& line);

    // The same from a row parsed by QJsonDocument (an empty object for a line that is not one).
    static CameraRecordLine fromRow(const QJsonObject& row);

    // Bit for bit, NaN included.
    bool operator==(const CameraRecordLine& other) const;
    bool operator!=(const CameraRecordLine& other) const { return !(*this == other); }
};
