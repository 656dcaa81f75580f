#include "UiTestSupport.h"

#include "app/ApplicationUiTranslator.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/VlcCommon.h"
#include "classic/ui/VlcRuntimeProbe.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {

QPushButton* button(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

QSlider* slider(QWidget* dialog)
{
    return dialog->findChild<QSlider*>(QStringLiteral("position"));
}

}

class tst_PlayerDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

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
        const QString video = m_dir.filePath(QStringLiteral("review.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10",
                      "-pix_fmt", "yuv420p", "-y", video});
        if (!ffmpeg.waitForStarted(10000))
            QSKIP("ffmpeg is not installed");
        QVERIFY(ffmpeg.waitForFinished(60000));
        QCOMPARE(ffmpeg.exitCode(), 0);

        PlayerDialog dialog;
        QVERIFY(dialog.hasMediaPlayer());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.loadVideo(video.toUtf8(), false);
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
};

QTEST_MAIN(tst_PlayerDialog)
#include "tst_PlayerDialog.moc"
