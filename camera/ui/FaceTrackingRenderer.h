#pragma once

#include "camera/ui/FaceTrackingData.h"

#include <QGraphicsScene>
#include <QImage>

#include <array>
#include <mutex>
#include <vector>

class CameraVideoEncoder;

// The 3D camera's picture with each face's detection rectangle and landmarks, painted as the
// scene's background. While it paints it reads the last face's pose, heart rate and sixteen
// expression intensities: the twenty face values of the window's camera channels.
class FaceTrackingRenderer : public QGraphicsScene
{
public:
    explicit FaceTrackingRenderer(QObject* parent = nullptr);
    ~FaceTrackingRenderer() override;

    // The face module's configured number of landmark points (under faceDataLock).
    void resizeLandmarkBuffer(unsigned count);

    // Keeps a copy of the colour image as the current frame and offers it to the encoder. A
    // refused read access or an image of zero width or height keeps the previous frame.
    void setColorFrame(ColorImageAccess& image, CameraVideoEncoder* encoder);

    // The twenty face values: yaw, pitch, roll, heart rate, then the sixteen expressions.
    std::array<float, 20> faceValues();

    // Locks in this order only: frameLock, then faceDataLock.
    std::mutex faceDataLock;
    std::mutex frameLock;
    // Borrowed; set and cleared by the window under faceDataLock.
    FaceTrackingData* faceData = nullptr;
    // Owned; cleared by the window under frameLock at the end of a camera run.
    QImage* currentFrame = nullptr;

    // The module's expression numbers of the sixteen values, in value order.
    static const std::array<int, 16> expressionNumbers;

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    void drawFaceOverlay(QPainter* painter, QPointF origin, double scale);
    void drawDetectionRectangle(QPainter* painter, const FaceTrackingFace& face, QPointF origin, double scale);
    void drawLandmarks(QPainter* painter, const FaceTrackingFace& face, QPointF origin, double scale);

    int m_landmarkCount = 0;
    std::vector<FaceLandmarkPoint> m_landmarks;
    float m_yaw = 0, m_pitch = 0, m_roll = 0, m_heartRate = 0;
    std::array<float, 16> m_expressions{};
};
