#include "evidence/ui/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

QScreen* screenOf(const QWidget& window)
{
    if (QScreen* s = window.screen())
        return s;
    return QGuiApplication::primaryScreen();
}

// Until the window manager has framed the window, its frame geometry is the client's own.
bool frameKnown(const QWidget& window)
{
    return window.isVisible() && window.frameGeometry() != window.geometry();
}

QSize frameMargins(const QWidget& window)
{
    if (window.windowFlags() & Qt::FramelessWindowHint)
        return QSize(0, 0);
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    if (frameKnown(window))
        return QSize(outer.width() - inner.width(), outer.height() - inner.height());
    return QSize(ScreenFit::assumedFrameWidth, ScreenFit::assumedFrameHeight);
}

// The window's minimum (its layout's, once larger contents came in) leaves the free area of its
// screen: the window was made larger than the screen by what it holds, not by a caller's resize.
bool minimumPastScreen(const QWidget& window)
{
    QScreen* screen = screenOf(window);
    if (!screen)
        return false;
    const QRect free = screen->availableGeometry();
    const QSize margins = frameMargins(window);
    return window.minimumWidth() + margins.width() > free.width()
           || window.minimumHeight() + margins.height() > free.height();
}

bool fittable(const QWidget& w)
{
    if (!w.isWindow() || w.windowType() == Qt::Popup || w.windowType() == Qt::ToolTip
        || w.windowType() == Qt::SplashScreen || w.windowType() == Qt::Desktop)
        return false;
    // A maximised or full-screen window is the window manager's to place.
    return !(w.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

}

QRect ScreenFit::fittedClient(const QRect& frame, const QSize& margins, const QRect& free, const QSize& smallest)
{
    const QSize most(std::max(1, free.width() - margins.width()), std::max(1, free.height() - margins.height()));
    QSize client(frame.width() - margins.width(), frame.height() - margins.height());
    client = client.boundedTo(most).expandedTo(smallest.boundedTo(most));
    const int outerWidth = client.width() + margins.width();
    const int outerHeight = client.height() + margins.height();
    int x = frame.x(), y = frame.y();
    x = std::max(free.left(), std::min(x, free.left() + free.width() - outerWidth));
    y = std::max(free.top(), std::min(y, free.top() + free.height() - outerHeight));
    return QRect(QPoint(x, y), client);
}

void ScreenFit::fit(QWidget& window)
{
    if (!fittable(window))
        return;
    QScreen* screen = screenOf(window);
    if (!screen)
        return;
    fitInto(window, screen->availableGeometry());
}

void ScreenFit::fitInto(QWidget& window, const QRect& free)
{
    if (!fittable(window))
        return;
    const QSize margins = frameMargins(window);
    const QSize most(std::max(1, free.width() - margins.width()), std::max(1, free.height() - margins.height()));
    if (window.minimumWidth() > most.width() || window.minimumHeight() > most.height())
        window.setMinimumSize(window.minimumSize().boundedTo(most));
    // An assumed frame goes around the client: a shown but not yet framed window must not
    // lose the frame's size from its own.
    const QRect frame = frameKnown(window) ? window.frameGeometry() : QRect(window.pos(), window.size() + margins);
    const QRect client = fittedClient(frame, margins, free, window.minimumSize());
    if (client.size() != window.size())
        window.resize(client.size());
    if (client.topLeft() != frame.topLeft())
        window.move(client.topLeft());
}

void ScreenFit::watchApplication()
{
    static QPointer<ScreenFit> watcher;
    if (watcher || !qApp)
        return;
    watcher = new ScreenFit;
    watcher->setParent(qApp);
    qApp->installEventFilter(watcher);
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Resize) || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!fittable(*window))
        return false;
    QPointer<QWidget> guarded(window);
    if (type == QEvent::Resize) {
        // A shown window that its contents made larger than the screen (its layout raised its
        // minimum past it) is fitted again once the growth is done. A size its code asked is
        // left as asked, and shrinking never moves a window.
        const auto* resize = static_cast<QResizeEvent*>(event);
        const QSize before = resize->oldSize();
        const bool grew = before.isValid()
                          && (resize->size().width() > before.width() || resize->size().height() > before.height());
        if (grew && window->isVisible())
            QTimer::singleShot(0, window, [guarded] {
                if (guarded && guarded->isVisible() && fittable(*guarded) && minimumPastScreen(*guarded))
                    fit(*guarded);
            });
        return false;
    }
    fit(*window);
    // Once mapped, the window manager's own frame is known: fitted again with it.
    QTimer::singleShot(0, window, [guarded] {
        if (guarded && guarded->isVisible())
            fit(*guarded);
    });
    return false;
}
