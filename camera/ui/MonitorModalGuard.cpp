/*
 * Watches show and hide events across the application through one event filter and keeps a list of
 * the modal windows it has seen. The filter and setMonitorVisible set m_waiting when the monitor
 * has to stay hidden; recheck, queued after a listed window hides, shows it again once modalOpen
 * finds the list empty.
 */
#include "camera/ui/MonitorModalGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

MonitorModalGuard::MonitorModalGuard(QObject* parent)
    : QObject(parent)
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

void MonitorModalGuard::setMonitor(QWidget* monitor)
{
    m_monitor = monitor;
}

bool MonitorModalGuard::modalOpen()
{
    // Backwards, because removeAt shifts the later entries down. Entries whose window was
    // destroyed (a null QPointer) or is hidden are dropped here.
    for (int i = m_modals.size() - 1; i >= 0; --i)
        if (!m_modals.at(i) || !m_modals.at(i)->isVisible())
            m_modals.removeAt(i);
    return !m_modals.isEmpty();
}

void MonitorModalGuard::setMonitorVisible(bool visible)
{
    if (!m_monitor)
        return;
    if (visible && modalOpen()) {
        m_waiting = true;
        return;
    }
    // A hide request also cancels a waiting show, so recheck will not bring back a monitor that
    // was switched off meanwhile.
    m_waiting = false;
    m_monitor->setVisible(visible);
}

bool MonitorModalGuard::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || !watched->isWidgetType() || !m_monitor)
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow())
        return false;
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (w == m_monitor)
            return false; // the monitor itself, or a window of its own

    if (type == QEvent::Show && widget->isModal()) {
        if (!m_modals.contains(widget))
            m_modals.append(widget);
        if (m_monitor->isVisible()) {
            m_waiting = true;
            m_monitor->hide();
        }
    } else if (type == QEvent::Hide && m_modals.contains(widget)) {
        // After the hide has run its course (a dialog that hides to close is gone by then).
        QTimer::singleShot(0, this, &MonitorModalGuard::recheck);
    }
    return false;
}

void MonitorModalGuard::recheck()
{
    if (m_waiting && m_monitor && !modalOpen()) {
        m_waiting = false;
        m_monitor->show();
        m_monitor->raise();
    }
}
