/*
 * Three window events work together through the closing flag: a close sets it, a show clears it,
 * and the deferred restore reads it so that a window on its way out is not brought back.
 */
#include "camera/ui/CameraMonitorDialog.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>

CameraMonitorDialog::CameraMonitorDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
}

CameraMonitorDialog::~CameraMonitorDialog() = default;

void CameraMonitorDialog::closeEvent(QCloseEvent* event)
{
    // Set before the base handler, so a state change during the close already sees it.
    closing = true;
    QDialog::closeEvent(event);
    if (closeHandler)
        closeHandler();
}

void CameraMonitorDialog::showEvent(QShowEvent* event)
{
    closing = false;
    QDialog::showEvent(event);
}

void CameraMonitorDialog::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized))
        return;
    // After the window system has finished minimizing: restore unless it is going away.
    QPointer<CameraMonitorDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || self->closing || self->isHidden() || !(self->windowState() & Qt::WindowMinimized))
            return;
        self->setWindowState(self->windowState() & ~Qt::WindowMinimized);
        self->showNormal();
        self->raise();
    });
}
