/*
 * Checks how LogoDialog chooses, scales and paints its picture, and that StartMedia is created as
 * a plain dialog of a given size. A LogoDialog starts with the built-in picture; loadSplashImage
 * replaces it, or brings the built-in one back when the path gives no readable picture. A picture
 * larger than the screen is reduced on loading with its proportions kept, while a smaller one
 * keeps its size until it is painted. The tests make their own pictures in a temporary folder and
 * compare sizes or single pixels.
 */
#include "UiTestSupport.h"

#include "app/ui/LogoDialog.h"
#include "app/ui/StartMedia.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

class tst_LogoDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Returns an empty path when saving fails. LogoDialog answers an empty path with the built-in
    // picture, so such a failure shows up as a wrong size.
    QString picture(const QString& name, const QSize& size, const QColor& colour, const char* format = "PNG")
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = m_dir.filePath(name);
        return image.save(path, format) ? path : QString();
    }

    // The built-in picture as decoded for this screen.
    static QSize builtInSize()
    {
        const QSize size = QImage(LogoDialog::builtInPicture()).size();
        const QSize target = LogoDialog::targetSize();
        // One side too long is enough. On a 1920 by 1080 screen a 4000 by 3000 picture becomes
        // 1440 by 1080.
        if (size.width() > target.width() || size.height() > target.height())
            return size.scaled(target, Qt::KeepAspectRatio);
        return size;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        useTemporaryDataFolders(m_dir.path());
    }

    void startsWithTheBuiltInPicture()
    {
        LogoDialog dialog;
        QVERIFY(!dialog.image().isNull());
        QCOMPARE(dialog.image().size(), builtInSize());
        QCOMPARE(dialog.objectName(), QStringLiteral("LogoDialog"));
        QCOMPARE(dialog.windowModality(), Qt::NonModal);
        QCOMPARE(dialog.minimumSize(), QSize(0, 0));
        QLabel* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
        QVERIFY(label);
        QVERIFY(label->isHidden());
        QVERIFY(label->text().isEmpty());
        QVERIFY(!dialog.isVisible());
    }

    void targetIsThePhysicalScreenSize()
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        // Qt gives the screen size in logical pixels: 1280 by 720 at a ratio of 1.5 is 1920 by
        // 1080 physical ones.
        const QSize expected(qRound(screen->size().width() * screen->devicePixelRatio()),
                             qRound(screen->size().height() * screen->devicePixelRatio()));
        QCOMPARE(LogoDialog::targetSize(), expected);
    }

    void largePictureIsDecodedAtTheScreenSize()
    {
        const QSize target = LogoDialog::targetSize();
        const QString path = picture(QStringLiteral("huge.jpg"), QSize(6000, 4000), Qt::darkGreen, "JPG");
        QVERIFY(!path.isEmpty());
        LogoDialog dialog;
        dialog.loadSplashImage(path);
        // On a 1920 by 1080 screen the height is the limit, which gives 1620 by 1080.
        QCOMPARE(dialog.image().size(), QSize(6000, 4000).scaled(target, Qt::KeepAspectRatio));
    }

    void smallPictureKeepsItsSize()
    {
        const QString path = picture(QStringLiteral("small.png"), QSize(120, 80), Qt::red);
        LogoDialog dialog;
        dialog.loadSplashImage(path);
        QCOMPARE(dialog.image().size(), QSize(120, 80));
        // PNG loses nothing, so the colour can be compared exactly.
        QCOMPARE(dialog.image().pixelColor(5, 5), QColor(Qt::red));
    }

    // Empty content means that no file is written. An empty name goes further: the path itself
    // stays empty.
    void unreadablePathsShowTheBuiltInPicture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << "Kestrilon.JPG" << QByteArray();
        QTest::newRow("not a picture") << "text.JPG" << QByteArray("not a picture at all");
        // The length is given because the data contains zero bytes, at which a plain C string
        // would end.
        QTest::newRow("cut-off JPEG") << "cut.JPG" << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01", 13);
        QTest::newRow("empty path") << "" << QByteArray();
    }

    void unreadablePathsShowTheBuiltInPicture()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QString path;
        if (!name.isEmpty()) {
            path = m_dir.filePath(name);
            if (!content.isEmpty()) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(content);
            }
        }
        LogoDialog dialog;
        // Loads another picture first. Without it, a loadSplashImage that did nothing on failure
        // would pass, since the dialog starts with the built-in picture.
        dialog.loadSplashImage(picture(QStringLiteral("before.png"), QSize(50, 50), Qt::blue));
        QCOMPARE(dialog.image().size(), QSize(50, 50));
        dialog.loadSplashImage(path);
        QCOMPARE(dialog.image().size(), builtInSize());
    }

    // Painting enlarges the picture to fit. In a window of 400 by 200 the 100 by 100 square grows
    // to 200 by 200 and covers x 100 to 299, so x 105 is red while 50 and 350 are black. Unscaled
    // it would begin at x 150.
    void paintsCentredOnBlack()
    {
        LogoDialog dialog;
        dialog.loadSplashImage(picture(QStringLiteral("square.png"), QSize(100, 100), Qt::red));
        dialog.resize(400, 200);
        const QImage wide = dialog.grab().toImage();
        QCOMPARE(wide.pixelColor(50, 100), QColor(Qt::black));
        QCOMPARE(wide.pixelColor(350, 100), QColor(Qt::black));
        QCOMPARE(wide.pixelColor(200, 100), QColor(Qt::red));
        QCOMPARE(wide.pixelColor(105, 100), QColor(Qt::red));
        dialog.resize(200, 400);
        const QImage tall = dialog.grab().toImage();
        QCOMPARE(tall.pixelColor(100, 50), QColor(Qt::black));
        QCOMPARE(tall.pixelColor(100, 350), QColor(Qt::black));
        QCOMPARE(tall.pixelColor(100, 200), QColor(Qt::red));
    }

    void splashShowsTheBuiltInPictureFullScreen()
    {
        LogoDialog dialog;
        dialog.setWindowFlag(Qt::FramelessWindowHint);
        // None of these tests writes a file of this name, so the load falls back to the built-in
        // picture.
        dialog.loadSplashImage(m_dir.filePath(QStringLiteral("Kestrilon.JPG")));
        dialog.showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage shot = dialog.grab().toImage();
        // The built-in picture is dark with light lettering: not plain black.
        QVERIFY(shot.pixelColor(shot.width() / 2, shot.height() / 2) != QColor(Qt::black)
                || shot.pixelColor(shot.width() / 2, shot.height() / 4) != QColor(Qt::black));
        saveScreenshot(&dialog, QStringLiteral("splash"));
    }

    void startMediaIsAnEmptyDialog()
    {
        StartMedia dialog("a", "b", "c");
        QCOMPARE(dialog.objectName(), QStringLiteral("StartMedia"));
        QCOMPARE(dialog.size(), QSize(734, 616));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    }
};

QTEST_MAIN(tst_LogoDialog)
#include "tst_LogoDialog.moc"
