// The 3D camera's picture with its face overlay, over fake face data and colour images.
#include "camera/media/CameraVideoEncoder.h"
#include "camera/ui/CameraDialog.h"
#include "camera/ui/FaceTrackingRenderer.h"
#include "platform/RealSenseSdk.h"
#include "app/ApplicationUiTranslator.h"
#include "evidence/InterfaceLanguage.h"

#include <QApplication>
#include <QGraphicsView>
#include <QGridLayout>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <map>

namespace {

// A face whose answers are set through plain fields. Rectangle, pose and pulse are written even
// when the matching flag makes the method return false, so code under test has to go by the return
// value, not by the output.
struct FakeFace : FaceTrackingFace
{
    QRect box = QRect(100, 100, 200, 240);
    bool hasBox = true;
    int points = 4;
    bool hasPose = true;
    float yaw = 10, pitch = -5, roll = 2;
    bool hasPulse = true;
    float pulse = 72;
    bool expressions = true;
    // Only expressions 0, 4 and 15 are answered; the gaps let a test see what a failed query
    // leaves behind.
    std::map<int, std::int32_t> intensities{{0, 11}, {4, 55}, {15, 90}};

    bool detectionRectangle(QRect& rectangle) const override
    {
        rectangle = box;
        return hasBox;
    }
    int landmarkPointCount() const override { return points; }
    bool landmarkPoints(FaceLandmarkPoint* out, int count) const override
    {
        // Points lie at x = 150, 180, 210 and 240 on y = 200, inside the area that the landmark
        // test scans. The first has 0 where the others have 100.
        for (int i = 0; i < count; ++i)
            out[i] = FaceLandmarkPoint{i == 0 ? 0 : 100, 150.0f + 30 * i, 200.0f};
        return true;
    }
    bool poseAngles(float& y, float& p, float& r) const override
    {
        y = yaw;
        p = pitch;
        r = roll;
        return hasPose;
    }
    bool heartRate(float& bpm) const override
    {
        bpm = pulse;
        return hasPulse;
    }
    bool hasExpressions() const override { return expressions; }
    bool expressionIntensity(int expression, std::int32_t& intensity) const override
    {
        const auto it = intensities.find(expression);
        if (it == intensities.end())
            return false;
        intensity = it->second;
        return true;
    }
};

struct FakeData : FaceTrackingData
{
    std::vector<FakeFace> faces;
    int faceCount() const override { return int(faces.size()); }
    // Points into the vector, so faces must not be resized while the result is in use; at() throws
    // on a bad index.
    const FaceTrackingFace* face(int index) const override { return &faces.at(std::size_t(index)); }
};

// A camera image over a QImage. The two counters let a test check that a successful acquire is
// paired with one release; a refused acquire returns null and is not counted.
struct FakeImage : ColorImageAccess
{
    QImage image;
    bool refuse = false;
    int acquired = 0, released = 0;
    int width() const override { return image.width(); }
    int height() const override { return image.height(); }
    const std::uint8_t* acquireRgb32(int& bytesPerLine) override
    {
        if (refuse)
            return nullptr;
        ++acquired;
        bytesPerLine = image.bytesPerLine();
        // The pointer is into image itself and holds only until image is changed or replaced.
        return image.constBits();
    }
    void release() override { ++released; }
};

QImage render(FaceTrackingRenderer& renderer, int width, int height)
{
    QImage out(width, height, QImage::Format_RGB32);
    // None of the pictures rendered here contain magenta, so an area the renderer fails to paint
    // stands out.
    out.fill(Qt::magenta);
    QPainter painter(&out);
    // Target and source rectangles are equal, so scene units and output pixels match one to one.
    renderer.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
    return out;
}

}

class tst_FaceTrackingRenderer : public QObject
{
    Q_OBJECT
private slots:
    void withoutAFrameOnlyBlackAndTheValuesStay()
    {
        FaceTrackingRenderer renderer;
        renderer.setSceneRect(0, 0, 100, 100);
        FakeData data;
        data.faces.resize(1);
        renderer.faceData = &data;
        const QImage out = render(renderer, 100, 100);
        // Black instead of the magenta fill shows that the background is painted even with no
        // picture.
        QCOMPARE(out.pixel(50, 50), qRgb(0, 0, 0));
        QCOMPARE(renderer.faceValues()[0], 0.0f); // painting without a frame reads nothing
    }

    void theFrameKeepsItsAspectAndTheFaceValuesAreRead()
    {
        FaceTrackingRenderer renderer;
        renderer.setSceneRect(0, 0, 800, 800);
        renderer.resizeLandmarkBuffer(4);
        FakeImage image;
        image.image = QImage(640, 480, QImage::Format_RGB32);
        image.image.fill(qRgb(0, 0, 200));
        renderer.setColorFrame(image, nullptr);
        QCOMPARE(image.acquired, 1);
        QCOMPARE(image.released, 1);
        FakeData data;
        data.faces.resize(2);
        // The second face differs in yaw only, which tells whose values end up in the record.
        data.faces[1].yaw = 33;
        renderer.faceData = &data;
        const QImage out = render(renderer, 800, 800);
        // 640 x 480 in 800 x 800: drawn 800 x 600 from y = 100, scale 1.25.
        QCOMPARE(out.pixel(400, 50), qRgb(0, 0, 0));
        QCOMPARE(out.pixel(400, 750), qRgb(0, 0, 0));
        // The picture fills y = 100 to 699, so this and the next sample lie just inside opposite
        // corners.
        QCOMPARE(out.pixel(10, 110), qRgb(0, 0, 200));
        QCOMPARE(out.pixel(790, 690), qRgb(0, 0, 200));
        // The yellow rectangle's top side: (100, 100) to (300, 100) in the image.
        QCOMPARE(out.pixel(int(100 * 1.25 + 60), int(100 + 100 * 1.25)), qRgb(255, 255, 0));
        // Slots 0, 1 and 3 hold yaw, pitch and pulse, and expressions start at slot 4. Slot order
        // does not simply follow the expression number: 4 sits in slot 8, but 15 sits in slot 13.
        const auto values = renderer.faceValues();
        QCOMPARE(values[0], 33.0f); // the last face's
        QCOMPARE(values[1], -5.0f);
        QCOMPARE(values[3], 72.0f);
        QCOMPARE(values[4], 11.0f);                 // expression 0
        QCOMPARE(values[5], 11.0f);                 // 1 not returned: the record keeps 11
        QCOMPARE(values[8], 55.0f);                 // expression 4
        QCOMPARE(values[4 + 9], 90.0f);             // expression 15
        // The fake answers no expression after 15, so its 90 is carried through to the last slot.
        QCOMPARE(values[19], 90.0f);

        // No face: all twenty values are 0 after the next paint.
        data.faces.clear();
        render(renderer, 800, 800);
        for (float value : renderer.faceValues())
            QCOMPARE(value, 0.0f);
    }

    void landmarksNeedTheConfiguredCount()
    {
        FaceTrackingRenderer renderer;
        renderer.setSceneRect(0, 0, 640, 480);
        FakeImage image;
        image.image = QImage(640, 480, QImage::Format_RGB32);
        image.image.fill(Qt::white);
        renderer.setColorFrame(image, nullptr);
        FakeData data;
        data.faces.resize(1);
        data.faces[0].hasBox = false; // the marks keep the painter's own pen
        renderer.faceData = &data;
        // Counts the pixels in the landmark area that are no longer white. With the rectangle off,
        // what shows there comes from the marks.
        auto marks = [&] {
            const QImage out = render(renderer, 640, 480);
            int lit = 0;
            for (int y = 150; y < 240; ++y)
                for (int x = 130; x < 260; ++x)
                    lit += out.pixel(x, y) != qRgb(255, 255, 255);
            return lit;
        };
        renderer.resizeLandmarkBuffer(4);
        QVERIFY(marks() > 0);
        renderer.resizeLandmarkBuffer(5); // the module reports 4
        // A mismatch draws no marks at all, not just the four that are there.
        QCOMPARE(marks(), 0);
    }

    void refusedFramesKeepThePrevious()
    {
        FaceTrackingRenderer renderer;
        FakeImage image;
        image.image = QImage(4, 4, QImage::Format_RGB32);
        image.image.fill(Qt::red);
        renderer.setColorFrame(image, nullptr);
        QImage* kept = renderer.currentFrame;
        QVERIFY(kept);
        image.refuse = true;
        renderer.setColorFrame(image, nullptr);
        QCOMPARE(renderer.currentFrame, kept);
        image.refuse = false;
        // A null QImage reports 0 x 0 pixels, the second way for a frame to be refused.
        image.image = QImage();
        renderer.setColorFrame(image, nullptr);
        QCOMPARE(renderer.currentFrame, kept);
        // The source image has been replaced by now, so the red pixel has to come from the
        // renderer's own copy.
        QCOMPARE(renderer.currentFrame->pixel(0, 0), qRgb(255, 0, 0));
    }

    void framesReachTheEncoder()
    {
        CameraVideoEncoder encoder;
        FaceTrackingRenderer renderer;
        FakeImage image;
        image.image = QImage(64, 48, QImage::Format_RGB32);
        image.image.fill(Qt::green);
        renderer.setColorFrame(image, &encoder); // not encoding: ignored
        QCOMPARE(encoder.queuedFrames() + encoder.encodedFrames(), 0);
    }

    void theDialogHoldsOneView()
    {
        CameraDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("CameraDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("3D Camera"));
        QCOMPARE(dialog.size(), QSize(400, 300));
        QVERIFY(dialog.findChild<QGridLayout*>(QStringLiteral("gridLayout")));
        QGraphicsView* view = dialog.findChild<QGraphicsView*>(QStringLiteral("graphicsView"));
        QVERIFY(view);
        QCOMPARE(view->minimumSize(), QSize(250, 0));
        // A view does not own its scene, so the dialog is made the parent and deletes it.
        auto* renderer = new FaceTrackingRenderer(&dialog);
        dialog.setScene(renderer);
        QCOMPARE(view->scene(), renderer);
    }

    void theSdkIsAbsentHere()
    {
        QVERIFY(!RealSenseSdk::available());
        QString error;
        QVERIFY(!RealSenseSdk::createSession(&error));
        QVERIFY(!error.isEmpty());
    }

    // Run by hand under Xvfb: KESTRILON_SCREENSHOT=<png> [KESTRILON_SCREENSHOT_LANGUAGE=he] shows
    // the dialog on fake face data; the window manager draws its title, so a picture of the
    // screen taken meanwhile shows the translated title.
    void screenshot()
    {
        const QByteArray target = qgetenv("KESTRILON_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("only for a screenshot");
        const QString language = QString::fromLocal8Bit(qgetenv("KESTRILON_SCREENSHOT_LANGUAGE"));
        KestrilonNext::ApplicationUiTranslator translator(language.isEmpty() ? QStringLiteral("en") : language);
        qApp->setProperty("kestrilonUiLocale", translator.language());
        QCoreApplication::installTranslator(&translator);
        qApp->setLayoutDirection(uiLayoutDirection());
        CameraDialog dialog;
        auto* renderer = new FaceTrackingRenderer(&dialog);
        renderer->resizeLandmarkBuffer(4);
        dialog.setScene(renderer);
        FakeImage image;
        image.image = QImage(640, 480, QImage::Format_RGB32);
        QPainter painter(&image.image);
        QLinearGradient gradient(0, 0, 640, 480);
        gradient.setColorAt(0, QColor(40, 70, 120));
        gradient.setColorAt(1, QColor(160, 120, 80));
        painter.fillRect(image.image.rect(), gradient);
        painter.setBrush(QColor(230, 190, 160));
        painter.drawEllipse(QRect(120, 110, 180, 220));
        painter.end();
        renderer->setColorFrame(image, nullptr);
        FakeData data;
        data.faces.resize(1);
        data.faces[0].box = QRect(110, 100, 200, 240);
        renderer->faceData = &data;
        dialog.show();
        // Done after show(), when the layout has given the view its size; fitted earlier, the
        // scale could be worked out for a different one.
        dialog.view()->fitInView(QRectF(0, 0, 640, 480), Qt::KeepAspectRatio);
        renderer->setSceneRect(0, 0, 640, 480);
        // With a language set the dialog stays up for 3 s, which leaves time to take the picture
        // of the screen; otherwise it only needs to paint.
        QTest::qWait(language.isEmpty() ? 500 : 3000);
        // grab() draws the dialog's content only, without the title bar.
        QVERIFY(dialog.grab().save(QString::fromLocal8Bit(target)));
        QCoreApplication::removeTranslator(&translator);
        // The direction belongs to the whole application, so it is put back for what runs next.
        qApp->setLayoutDirection(Qt::LeftToRight);
    }
};

QTEST_MAIN(tst_FaceTrackingRenderer)
#include "tst_FaceTrackingRenderer.moc"
