/*
 * Replaces the label's own drawing with a letterboxed picture and suggests 16:9 sizes to layouts.
 */
#include "camera/ui/CameraPreview.h"

#include <QPainter>

CameraPreview::CameraPreview(QWidget* parent)
    : QLabel(parent)
{
}

QSize CameraPreview::sizeHint() const
{
    return QSize(480, 270);
}

QSize CameraPreview::minimumSizeHint() const
{
    return QSize(240, 135);
}

void CameraPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QPixmap picture = pixmap(Qt::ReturnByValue);
    if (picture.isNull())
        return;
    const QRect area = contentsRect();
    const QSize size = picture.size().scaled(area.size(), Qt::KeepAspectRatio);
    const QPoint centre = area.center();
    // A 640x480 picture in a 480x270 area becomes 360x270; with the centre at x 239 it starts at
    // 59.
    const QRect target(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
    painter.drawPixmap(target, picture);
}
