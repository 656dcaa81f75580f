#include "UiTestSupport.h"

#include "app/ClassicDatabase.h"
#include "app/ui/ClassicStartup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QWidget>

void saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
}

void saveScreenGrab(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && screen)
        screen->grabWindow(0).save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
    else
        widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
}

ModalDriver::ModalDriver(std::function<void(QWidget*)> act, int timeoutMs)
    : m_act(std::move(act)), m_timeoutMs(timeoutMs)
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_timer.start(20);
}

ModalDriver::~ModalDriver()
{
    m_timer.stop();
}

void ModalDriver::tick()
{
    m_elapsed += 20;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
        m_timer.stop();
        m_acted = true;
        m_class = QString::fromLatin1(modal->metaObject()->className());
        m_act(modal);
        return;
    }
    if (m_elapsed > m_timeoutMs) {
        m_timer.stop();
        // Whatever is modal by now is closed so that the test fails instead of hanging.
        if (QWidget* late = QApplication::activeModalWidget())
            late->close();
    }
}

void useTemporaryDataFolders(const QString& root)
{
    qputenv("KESTRILON_DATA_DIR", QDir(root).filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", QDir(root).filePath(QStringLiteral("keys")).toUtf8());
}

void useQuickStartupWaits(ClassicStartupSeams& seams)
{
    seams.pausePasses = 2;
    seams.pauseSleepMs = 5;
    seams.discoveryTiming.bleScanMs = 100;
    seams.discoveryTiming.connectingPasses = 3;
    seams.discoveryTiming.connectingSleepMs = 10;
    seams.discoveryTiming.serialSettleMs = 50;
    seams.engineTiming.serialSettleMs = 50;
    seams.engineTiming.firstPacketWaitMs = 3000;
    seams.engineTiming.minAttemptIntervalMs = 100;
}

void useRawFillSlices(int rows, std::function<void(qint64, bool)> slice)
{
    ClassicDatabase::setRawFillSliceForTesting(rows, std::move(slice));
}
