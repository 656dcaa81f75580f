#pragma once

#include <QRect>

#include <cstdint>

// The face module's output as the face-tracking renderer reads it. The 3D camera's SDK stands
// behind these interfaces; tests give fakes.

struct FaceLandmarkPoint
{
    std::int32_t imageConfidence = 0; // 0: the point is not tracked in the image
    float x = 0;                      // colour-image pixels
    float y = 0;
};

class FaceTrackingFace
{
public:
    virtual ~FaceTrackingFace() = default;
    // False when the face has no detection data with a bounding rectangle.
    virtual bool detectionRectangle(QRect& rectangle) const = 0;
    // Number of landmark points; negative when the face has no landmark data.
    virtual int landmarkPointCount() const = 0;
    // Fills `count` points; false when the module cannot return them.
    virtual bool landmarkPoints(FaceLandmarkPoint* points, int count) const = 0;
    // False when the face has no pose or its angles are unavailable.
    virtual bool poseAngles(float& yaw, float& pitch, float& roll) const = 0;
    // False when the face has no pulse.
    virtual bool heartRate(float& beatsPerMinute) const = 0;
    virtual bool hasExpressions() const = 0;
    // The module's expression number; false when it returned nothing (`intensity` untouched).
    virtual bool expressionIntensity(int expression, std::int32_t& intensity) const = 0;
};

class FaceTrackingData
{
public:
    virtual ~FaceTrackingData() = default;
    virtual int faceCount() const = 0;
    // Null when the module cannot return that face.
    virtual const FaceTrackingFace* face(int index) const = 0;
};

// One colour image of a camera sample, read as 32-bit RGB.
class ColorImageAccess
{
public:
    virtual ~ColorImageAccess() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Read access to the pixels in 32-bit RGB (B, G, R, ignored byte); null when refused.
    virtual const std::uint8_t* acquireRgb32(int& bytesPerLine) = 0;
    virtual void release() = 0;
};
