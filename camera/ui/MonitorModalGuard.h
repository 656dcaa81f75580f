#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

// Keeps a window that stays on top (the camera monitor) from covering a modal dialog: while any
// modal window of the application other than the monitor's own is shown, the monitor is hidden,
// and it comes back when the last of them goes. Hiding is not closing: capture goes on.
class MonitorModalGuard : public QObject
{
    Q_OBJECT
public:
    explicit MonitorModalGuard(QObject* parent = nullptr);

    void setMonitor(QWidget* monitor);
    // True while a modal window is shown: the monitor then waits to be shown.
    bool modalOpen();
    // Shows or hides the monitor; a show asked while a modal window is up waits for it to go.
    void setMonitorVisible(bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recheck();

    QPointer<QWidget> m_monitor;
    QList<QPointer<QWidget>> m_modals;
    bool m_waiting = false; // the monitor was hidden for a modal window, or asked for during one
};
