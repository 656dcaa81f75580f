// Windows kept inside the screen area the desktop leaves free.
#include "evidence/ui/ScreenFit.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

class tst_ScreenFit : public QObject
{
    Q_OBJECT
private slots:
    void fittedClient_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QSize>("margins");
        QTest::addColumn<QRect>("free");
        QTest::addColumn<QSize>("smallest");
        QTest::addColumn<QRect>("client");
        const QRect wide(0, 0, 1600, 900);
        const QSize wm(0, 20); // a title bar of 20
        // The office window asked 1440 x 900 below a 20-pixel title, placed at y = 20.
        QTest::newRow("taller than the free height") << QRect(80, 20, 1440, 920) << wm << wide << QSize(1180, 700)
                                                     << QRect(80, 0, 1440, 880);
        QTest::newRow("fits as it is") << QRect(100, 50, 800, 620) << wm << wide << QSize() << QRect(100, 50, 800, 600);
        QTest::newRow("off the right edge") << QRect(1200, 50, 800, 620) << wm << wide << QSize()
                                            << QRect(800, 50, 800, 600);
        QTest::newRow("off the top-left") << QRect(-30, -10, 800, 620) << wm << wide << QSize()
                                          << QRect(0, 0, 800, 600);
        QTest::newRow("a small screen below a panel")
            << QRect(0, 0, 1440, 920) << wm << QRect(0, 32, 1366, 736) << QSize(1180, 700) << QRect(0, 32, 1366, 716);
        QTest::newRow("a minimum larger than the screen") << QRect(0, 0, 1440, 920) << wm << QRect(0, 0, 1024, 600)
                                                          << QSize(1180, 700) << QRect(0, 0, 1024, 580);
    }

    void fittedClient()
    {
        QFETCH(QRect, frame);
        QFETCH(QSize, margins);
        QFETCH(QRect, free);
        QFETCH(QSize, smallest);
        QFETCH(QRect, client);
        QCOMPARE(ScreenFit::fittedClient(frame, margins, free, smallest), client);
    }

    // A window asked larger than the screen, with a larger minimum, is made to fit as it shows.
    void aWindowShownLargerThanTheScreenIsFitted()
    {
        ScreenFit::watchApplication();
        ScreenFit::watchApplication(); // a second call adds no second watcher
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        QDialog window;
        window.setMinimumSize(free.width() + 300, free.height() + 200);
        window.resize(free.width() + 400, free.height() + 300);
        window.move(free.topLeft() + QPoint(200, 100));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(free.contains(window.frameGeometry()));
        QVERIFY(window.width() <= free.width());
        QVERIFY(window.minimumWidth() <= free.width());
    }

    // A shown window whose new contents need more than the screen is fitted again; one whose
    // contents still fit, or that its code resized past the screen, keeps the size it took.
    void aWindowThatGrowsIsFittedAgain_data()
    {
        QTest::addColumn<bool>("byContents");
        QTest::addColumn<bool>("pastTheScreen");
        QTest::newRow("larger contents, past the screen") << true << true;
        QTest::newRow("larger contents that fit") << true << false;
        QTest::newRow("resized by its code past the screen") << false << true;
        QTest::newRow("resized and still fitting") << false << false;
    }

    void aWindowThatGrowsIsFittedAgain()
    {
        QFETCH(bool, byContents);
        QFETCH(bool, pastTheScreen);
        ScreenFit::watchApplication();
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        QDialog window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(300, 200);
        window.move(free.topLeft() + QPoint(40, 30));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool refitted = false;
        QTimer::singleShot(0, &window, [&refitted] { refitted = true; });
        QTRY_VERIFY(refitted);
        QCOMPARE(window.size(), QSize(300, 200));
        const QSize grown = pastTheScreen ? free.size() + QSize(300, 200) : QSize(360, 240);
        if (byContents) {
            auto* contents = new QWidget;
            contents->setMinimumSize(grown);
            layout->addWidget(contents);
            // What the event loop does next, done now: the new child shown, the layout applied.
            contents->show();
            layout->activate();
        } else {
            window.resize(grown);
        }
        QCOMPARE(window.size(), grown); // it did grow
        if (byContents && pastTheScreen) {
            QTRY_VERIFY2(free.contains(window.frameGeometry()),
                         qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                        .arg(window.width()).arg(window.height()).arg(window.x()).arg(window.y())));
            QVERIFY(window.minimumWidth() <= free.width());
            QVERIFY(window.minimumHeight() <= free.height());
            return;
        }
        refitted = false;
        QTimer::singleShot(0, &window, [&refitted] { refitted = true; });
        QTRY_VERIFY(refitted);
        QCOMPARE(window.size(), grown);
        QCOMPARE(window.pos(), free.topLeft() + QPoint(40, 30));
    }

    // A window that fits keeps the size it asked for when shown, also before (or without) a
    // window manager's frame around it.
    void aWindowThatFitsKeepsItsSize_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("smallest");
        QTest::addColumn<bool>("frameless");
        for (bool frameless : {false, true}) {
            const QString kind = frameless ? QStringLiteral(", no frame") : QString();
            QTest::newRow(qPrintable("a small dialog" + kind)) << QSize(420, 260) << QSize(400, 200) << frameless;
            QTest::newRow(qPrintable("no minimum" + kind)) << QSize(560, 360) << QSize() << frameless;
            QTest::newRow(qPrintable("at its minimum" + kind)) << QSize(400, 200) << QSize(400, 200) << frameless;
        }
    }

    void aWindowThatFitsKeepsItsSize()
    {
        QFETCH(QSize, asked);
        QFETCH(QSize, smallest);
        QFETCH(bool, frameless);
        ScreenFit::watchApplication();
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        QDialog window;
        if (frameless)
            window.setWindowFlag(Qt::FramelessWindowHint);
        if (smallest.isValid())
            window.setMinimumSize(smallest);
        window.resize(asked);
        window.move(free.center() - QPoint(asked.width() / 2, asked.height() / 2));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The second fit runs once the window is mapped.
        bool refitted = false;
        QTimer::singleShot(0, &window, [&refitted] { refitted = true; });
        QTRY_VERIFY(refitted);
        QCOMPARE(window.size(), asked);
    }
};

QTEST_MAIN(tst_ScreenFit)
#include "tst_ScreenFit.moc"
