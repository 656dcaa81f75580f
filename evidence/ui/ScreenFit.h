#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps top-level windows inside the screen area the desktop leaves free (panels excluded): a
// window asked larger than that area, or placed so that part of it is off that area, is made
// smaller and moved in as it is shown, once more when the window manager's frame is known, and
// again whenever the contents a shown window takes in raise its minimum past that area.
class ScreenFit : public QObject
{
    Q_OBJECT
public:
    // The frame a window manager typically adds, used before a window's own frame is known.
    static constexpr int assumedFrameWidth = 16;
    static constexpr int assumedFrameHeight = 48;

    // The size and place of a window of frame `frame` (its outer rectangle), with `margins` the
    // frame's width and height beyond the client, so that the frame lies inside `free`; the
    // client's size never goes below `smallest` unless `free` itself is smaller.
    static QRect fittedClient(const QRect& frame, const QSize& margins, const QRect& free, const QSize& smallest);

    // Fits `window` into the free area of its screen now (its minimum size is lowered to fit).
    static void fit(QWidget& window);
    // The same into the free area `free` (a screen's area without its panels).
    static void fitInto(QWidget& window, const QRect& free);

    // Every top-level window of the application is fitted as it is shown and as its contents
    // outgrow the screen. Idempotent.
    static void watchApplication();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
