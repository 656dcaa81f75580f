#include "UiTestSupport.h"

#include "app/ApplicationUiTranslator.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/VlcCommon.h"
#include "classic/ui/VlcMediaPlayer.h"
#include "classic/ui/VlcRuntimeProbe.h"
#include "classic/ui/VlcWidgetVideo.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

QPushButton* button(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

QSlider* slider(QWidget* dialog)
{
    return dialog->findChild<QSlider*>(QStringLiteral("position"));
}

// Makes a test picture (colour bars over a moving pattern); empty when ffmpeg cannot.
QString makeVideo(const QString& path, int seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-f", "lavfi", "-i", QStringLiteral("testsrc=duration=%1:size=160x120:rate=10").arg(seconds),
                  "-pix_fmt", "yuv420p", "-y", path});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QString();
    return path;
}

// The share of strongly coloured pixels: 0 on a black (or grey) picture, most of the test picture.
double colourfulShare(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.width() * image.height() == 0)
        return 0;
    qint64 colourful = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            if (std::max({r, g, b}) - std::min({r, g, b}) > 100)
                ++colourful;
        }
    }
    return double(colourful) / double(qint64(image.width()) * image.height());
}

}

class tst_PlayerDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Shows the player with a new test video (`name` in the test folder) loaded paused.
    void showPaused(PlayerDialog& dialog, const QString& name, int seconds = 3)
    {
        const QString video = makeVideo(m_dir.filePath(name), seconds);
        QVERIFY(!video.isEmpty());
        QVERIFY(dialog.hasMediaPlayer());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.loadVideo(video.toUtf8(), false);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        useTemporaryDataFolders(m_dir.path());
    }

    void argumentsDropEveryNoStats()
    {
        const QStringList base{QStringLiteral("--no-stats"), QStringLiteral("--intf=dummy"),
                               QStringLiteral("--no-stats"), QStringLiteral("--no-osd"), QStringLiteral("--no-stats")};
        QCOMPARE(PlayerDialog::vlcArguments(base),
                 (QStringList{"--intf=dummy", "--no-osd", "--stats", "--no-plugins-cache"}));
        const QStringList standard = PlayerDialog::vlcArguments(VlcCommon::args());
        QVERIFY(!standard.contains(QStringLiteral("--no-stats")));
        QCOMPARE(standard.mid(standard.size() - 2), (QStringList{"--stats", "--no-plugins-cache"}));
    }

    void probeStartsTheLoadedRuntime()
    {
        VlcRuntimeProbe probe;
        QVERIFY(probe.probe(PlayerDialog::vlcArguments(VlcCommon::args())));
        QVERIFY(probe.successful());
    }

    void probeRefusesBadArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"--no-such-option-of-ours"};
        QStringList many;
        for (int i = 0; i < 257; ++i)
            many << QStringLiteral("--no-osd");
        QTest::newRow("257 arguments") << many;
        QTest::newRow("NUL inside") << QStringList{QStringLiteral("--intf=dummy") + QChar(0) + QStringLiteral("x")};
        QTest::newRow("too long") << QStringList{QStringLiteral("--intf=") + QString(4090, QLatin1Char('d'))};
    }

    void probeRefusesBadArguments()
    {
        QFETCH(QStringList, arguments);
        VlcRuntimeProbe probe;
        QVERIFY(!probe.probe(arguments));
        QVERIFY(!probe.successful());
    }

    void playerDialogHasItsPlayer()
    {
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("he"));
        QCoreApplication::installTranslator(&translator);
        PlayerDialog dialog;
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QVERIFY(dialog.hasMediaPlayer());
        QCOMPARE(dialog.objectName(), QStringLiteral("PlayerDialog"));
        QCOMPARE(dialog.size(), QSize(400, 400));
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("סקירת וידאו"));
        QCOMPARE(button(&dialog, "play")->text(), QString::fromUtf8("הפעלה"));
        QCOMPARE(button(&dialog, "pause")->text(), QString::fromUtf8("השהיה"));
        QCOMPARE(button(&dialog, "play")->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(!dialog.findChild<QWidget*>(QStringLiteral("mediaRuntimeFailurePanel")));
        QVERIFY(!dialog.isVisible());
    }

    void runtimeThatCannotStartShowsTheNotice()
    {
        PlayerDialog dialog(nullptr, QStringLiteral("ar"), {QStringLiteral("--no-such-option-of-ours")});
        QVERIFY(!dialog.hasMediaPlayer());
        QCOMPARE(dialog.size(), QSize(650, 400));
        QCOMPARE(dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QWidget* panel = dialog.findChild<QWidget*>(QStringLiteral("mediaRuntimeFailurePanel"));
        QVERIFY(panel);
        QCOMPARE(panel->findChild<QComboBox*>()->currentData().toString(), QStringLiteral("ar"));
        for (QWidget* control : {static_cast<QWidget*>(button(&dialog, "play")),
                                 static_cast<QWidget*>(button(&dialog, "pause")),
                                 static_cast<QWidget*>(slider(&dialog))}) {
            QVERIFY(control->isHidden());
            QVERIFY(!control->isEnabled());
        }
        QVERIFY(dialog.findChild<QGraphicsView*>(QStringLiteral("graphicsView"))->isHidden());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        saveScreenshot(&dialog, QStringLiteral("player-failure-ar"));
        // Everything is safe and does nothing on a notice.
        dialog.loadVideo("/nonexistent.mp4", true);
        dialog.seekTo(500);
        QCOMPARE(slider(&dialog)->value(), 0);
        dialog.stopAndHide();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("تشغيل الوسائط غير متاح"));
    }

    void loadsAndSeeksARealVideo()
    {
        PlayerDialog dialog;
        showPaused(dialog, QStringLiteral("review.mp4"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(button(&dialog, "play")->isEnabled());
        QVERIFY(!button(&dialog, "pause")->isEnabled());
        // The range follows the media's length once playback started (3 s).
        QTRY_VERIFY_WITH_TIMEOUT(slider(&dialog)->maximum() > 2500, 30000);
        QVERIFY(slider(&dialog)->maximum() <= 3100);
        dialog.seekTo(-50);
        QCOMPARE(slider(&dialog)->value(), 0);
        dialog.seekTo(1200);
        QCOMPARE(slider(&dialog)->value(), 1200);
        QVERIFY(button(&dialog, "play")->isEnabled());
        dialog.stopAndHide();
        QVERIFY(!dialog.isVisible());
        // A stopped player is not moved by a seek.
        const int before = slider(&dialog)->value();
        dialog.seekTo(2000);
        QCOMPARE(slider(&dialog)->value(), before);
    }

    // Closing the review while the video plays: libVLC is still drawing (off screen, into the
    // player's own buffer) when the dialog goes, and must be stopped before that buffer is.
    void playingPlayerCanBeDestroyed()
    {
        auto* dialog = new PlayerDialog;
        showPaused(*dialog, QStringLiteral("destroyed.mp4"));
        if (QTest::currentTestFailed()) {
            delete dialog;
            return;
        }
        button(dialog, "play")->click();
        QVERIFY(button(dialog, "pause")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(slider(dialog)->value() > 0, 30000);
        QPointer<QSlider> position = slider(dialog);
        delete dialog;
        QVERIFY(position.isNull());
    }

    // What the examiner sees: on an X server of its own (Xvfb), this test program runs again on
    // the X platform and finds the video's colours in the player's window, not a black square.
    void showsThePictureOnAnXServer()
    {
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        QVERIFY2(xvfb.waitForStarted(-1), "Xvfb cannot start: scripts/deps installs it with the package xvfb");
        // Xvfb writes its display number once it accepts connections.
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning, 60000);
        const QByteArray number = xvfb.readLine().trimmed();
        QVERIFY2(!number.isEmpty(), xvfb.readAllStandardError().constData());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("XAUTHORITY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Xvfb has no GPU: Mesa draws libVLC's OpenGL output in software. Its renderer without a
        // JIT keeps the sanitized build's unwinder out of the JIT's frame registration, where
        // the two deadlock.
        env.insert(QStringLiteral("GALLIUM_DRIVER"), QStringLiteral("softpipe"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("pictureReachesTheWindow")});
        QVERIFY(child.waitForStarted(-1));
        // Only a bound against a hang: a black window fails after its own wait.
        const bool finished = child.waitForFinished(-1);
        if (!finished)
            child.kill();
        child.waitForFinished(-1);
        xvfb.terminate();
        xvfb.waitForFinished(-1);
        const QByteArray output = child.readAll();
        QVERIFY2(finished, output.right(4000).constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.right(4000).constData());
        QVERIFY2(output.contains("PASS   : tst_PlayerDialog::pictureReachesTheWindow()"), output.right(4000).constData());
    }

    // The part of showsThePictureOnAnXServer that runs on the X server.
    void pictureReachesTheWindow()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("runs on an X server: showsThePictureOnAnXServer starts it");
        PlayerDialog dialog;
        // Long enough to stay on screen however slowly the run goes.
        showPaused(dialog, QStringLiteral("shown.mp4"), 60);
        if (QTest::currentTestFailed())
            return;
        auto* surface = dialog.findChild<VlcWidgetVideo*>();
        auto* player = dialog.findChild<VlcMediaPlayer*>();
        QVERIFY(surface && player);
        // The dialog waits about a second for libVLC to start; a slower start (an instrumented
        // build) leaves the video hidden until Play is pressed again, as a user would.
        QTRY_VERIFY_WITH_TIMEOUT(player->state() == VlcMediaPlayer::Playing || player->state() == VlcMediaPlayer::Paused,
                                 60000);
        if (!surface->isVisible())
            button(&dialog, "play")->click();
        QVERIFY(surface->isVisible());
        QVERIFY(surface->width() > 100 && surface->height() > 100);
        // libVLC draws into the native window behind Qt's back: the screen's own pixels show it.
        const auto grab = [surface] {
            const QPoint at = surface->mapToGlobal(QPoint(0, 0));
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, at.x(), at.y(), surface->width(), surface->height())
                .toImage();
        };
        QTRY_VERIFY_WITH_TIMEOUT(colourfulShare(grab()) > 0.25, 30000);
        // The picture stays inside its window: the dialog's strip above it is not coloured.
        const QPoint top = dialog.mapToGlobal(QPoint(0, 0));
        QCOMPARE(colourfulShare(QGuiApplication::primaryScreen()->grabWindow(0, top.x(), top.y(), dialog.width(), 6).toImage()),
                 0.0);
        dialog.stopAndHide();
    }
};

QTEST_MAIN(tst_PlayerDialog)
#include "tst_PlayerDialog.moc"
