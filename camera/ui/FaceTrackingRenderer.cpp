/*
 * Paints the latest colour image into the scene, scaled to fit with black bars, and draws the face
 * results over it. setColorFrame replaces the image, drawBackground paints it, and the overlay
 * pass stores the pose, heart rate and expression numbers that faceValues returns, so those
 * numbers are as recent as the last paint that had an image. frameLock guards the image and
 * faceDataLock the face data and numbers. Painting takes frameLock first and faceDataLock inside
 * it, so code that needs both must keep that order.
 */
#include "camera/ui/FaceTrackingRenderer.h"

#include "camera/media/CameraVideoEncoder.h"

#include <QPainter>

#include <cstring>
#include <limits>
#include <new>

// The position in this list, not the number itself, selects the slot. Expression 15 is at position
// 9, so it is stored in m_expressions[9] and returned as faceValues()[13].
const std::array<int, 16> FaceTrackingRenderer::expressionNumbers = {0, 1, 2, 3, 4, 5, 6, 7, 8,
                                                                     15, 16, 17, 18, 19, 20, 21};

FaceTrackingRenderer::FaceTrackingRenderer(QObject* parent)
    : QGraphicsScene(parent)
{
}

FaceTrackingRenderer::~FaceTrackingRenderer()
{
    std::lock_guard<std::mutex> lock(frameLock);
    delete currentFrame;
    currentFrame = nullptr;
}

// Sets the exact point count that drawLandmarks accepts. The byte size must fit 32 bits: at 12
// bytes a point, 357913941 points pass and one more throws. The swap replaces the old points with
// zeroed ones.
void FaceTrackingRenderer::resizeLandmarkBuffer(unsigned count)
{
    if (std::uint64_t(count) * sizeof(FaceLandmarkPoint) > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    m_landmarkCount = int(count);
    std::vector<FaceLandmarkPoint>(count).swap(m_landmarks);
}

void FaceTrackingRenderer::setColorFrame(ColorImageAccess& image, CameraVideoEncoder* encoder)
{
    const int width = image.width();
    const int height = image.height();
    // The paint divides by the frame's size.
    if (width <= 0 || height <= 0)
        return;
    int bytesPerLine = 0;
    const std::uint8_t* pixels = image.acquireRgb32(bytesPerLine);
    // A refused access is not released; from here on each way out releases the image.
    if (!pixels)
        return;
    auto* frame = new QImage(width, height, QImage::Format_RGB32);
    // Rows may be padded but not short: a width of 640 needs at least 2560 bytes per line. The
    // copy below steps through the source by bytesPerLine and takes only width * 4 bytes of each
    // row.
    if (frame->isNull() || bytesPerLine < width * 4) {
        delete frame;
        image.release();
        return;
    }
    for (int row = 0; row < height; ++row)
        std::memcpy(frame->scanLine(row), pixels + std::size_t(row) * std::size_t(bytesPerLine), std::size_t(width) * 4);
    // The encoder gets the frame while this call still owns it alone. Once it is published below,
    // another call may delete it.
    if (encoder)
        encoder->submitFrame(*frame);
    image.release();
    // The lock covers only the exchange of the pointer, so painting does not wait for the pixel
    // copy.
    std::lock_guard<std::mutex> lock(frameLock);
    delete currentFrame;
    currentFrame = frame;
}

std::array<float, 20> FaceTrackingRenderer::faceValues()
{
    std::lock_guard<std::mutex> lock(faceDataLock);
    std::array<float, 20> values{};
    values[0] = m_yaw;
    values[1] = m_pitch;
    values[2] = m_roll;
    values[3] = m_heartRate;
    for (int i = 0; i < 16; ++i)
        values[std::size_t(4 + i)] = m_expressions[std::size_t(i)];
    return values;
}

void FaceTrackingRenderer::drawBackground(QPainter* painter, const QRectF& rect)
{
    painter->fillRect(rect, QBrush(Qt::black, Qt::SolidPattern));
    std::lock_guard<std::mutex> frameGuard(frameLock);
    if (!currentFrame || currentFrame->isNull())
        return;
    const double frameWidth = currentFrame->width();
    const double frameHeight = currentFrame->height();
    const double sx = rect.width() / frameWidth;
    const double sy = rect.height() / frameHeight;
    int drawnWidth = 0;
    int drawnHeight = 0;
    double scale = 0;
    // The smaller factor wins, so the whole image fits. A 640x480 frame in a 1280x720 area has
    // factors 2 and 1.5, is drawn at 960x720 and starts 160 from the left edge.
    if (sx > sy) {
        drawnWidth = int(frameWidth * sy);
        drawnHeight = int(rect.height());
        scale = sy;
    } else {
        drawnWidth = int(rect.width());
        drawnHeight = int(frameHeight * sx);
        scale = sx;
    }
    const QPointF origin(rect.x() + (rect.width() - drawnWidth) * 0.5, rect.y() + (rect.height() - drawnHeight) * 0.5);
    if (drawnWidth > 0 && drawnHeight > 0)
        painter->drawImage(QPoint(int(origin.x()), int(origin.y())),
                           currentFrame->scaled(drawnWidth, drawnHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    // Gets the same origin and scale as the image, so that points in image pixels land on the
    // right spot.
    drawFaceOverlay(painter, origin, scale);
}

void FaceTrackingRenderer::drawFaceOverlay(QPainter* painter, QPointF origin, double scale)
{
    std::lock_guard<std::mutex> lock(faceDataLock);
    // Cleared on each pass so that values of a face that has gone do not linger. With several
    // faces, the last one that supplies a value wins, separately for pose, heart rate and
    // expressions.
    m_yaw = m_pitch = m_roll = m_heartRate = 0;
    m_expressions.fill(0);
    if (!faceData)
        return;
    const int faces = faceData->faceCount();
    for (int index = 0; index < faces; ++index) {
        const FaceTrackingFace* face = faceData->face(index);
        if (!face)
            continue;
        drawDetectionRectangle(painter, *face, origin, scale);
        drawLandmarks(painter, *face, origin, scale);
        float yaw = 0, pitch = 0, roll = 0;
        if (face->poseAngles(yaw, pitch, roll)) {
            m_yaw = yaw;
            m_pitch = pitch;
            m_roll = roll;
        }
        float rate = 0;
        if (face->heartRate(rate))
            m_heartRate = rate;
        if (face->hasExpressions()) {
            // One result record for all reads, as the module's own is not reset between them.
            std::int32_t intensity = 0;
            // A read that returns nothing leaves the previous intensity in place. If expression 0
            // gives 40 and expression 1 gives nothing, both slots hold 40.
            for (std::size_t i = 0; i < expressionNumbers.size(); ++i) {
                face->expressionIntensity(expressionNumbers[i], intensity);
                m_expressions[i] = float(intensity);
            }
        }
    }
}

void FaceTrackingRenderer::drawDetectionRectangle(QPainter* painter, const FaceTrackingFace& face, QPointF origin,
                                                  double scale)
{
    QRect box;
    if (!face.detectionRectangle(box))
        return;
    painter->setPen(QColor(255, 255, 0));
    // Image pixels to scene position: with origin 160 and scale 1.5, x = 100 lands at 310.
    auto map = [&](double x, double y) { return QPoint(int(origin.x() + x * scale), int(origin.y() + y * scale)); };
    const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
    painter->drawLine(map(x, y), map(x + w, y));
    painter->drawLine(map(x, y), map(x, y + h));
    painter->drawLine(map(x, y + h), map(x + w, y + h));
    painter->drawLine(map(x + w, y), map(x + w, y + h));
}

void FaceTrackingRenderer::drawLandmarks(QPainter* painter, const FaceTrackingFace& face, QPointF origin, double scale)
{
    const int count = face.landmarkPointCount();
    // The count must equal the one set by resizeLandmarkBuffer, which also ensures that
    // m_landmarks has room for what the face writes. On any other count no points are drawn.
    if (count < 0 || count != m_landmarkCount || count == 0)
        return;
    if (!face.landmarkPoints(m_landmarks.data(), count))
        return;
    for (const FaceLandmarkPoint& point : m_landmarks) {
        // The shift of 3 is in image pixels and applied before scaling, so at scale 1.5 the mark
        // moves 4.5 to the left and up.
        const QPoint at(int(origin.x() + (double(point.x) - 3) * scale), int(origin.y() + (double(point.y) - 3) * scale));
        painter->drawText(at, point.imageConfidence != 0 ? QStringLiteral(".") : QStringLiteral("x"));
    }
}
