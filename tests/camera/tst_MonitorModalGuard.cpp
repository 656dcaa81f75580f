// The camera monitor, which stays on top, never covers a modal dialog.
#include "camera/ui/MonitorModalGuard.h"

#include <QDialog>
#include <QPointer>
#include <QtTest>

// Drives the guard with a bare on-top QWidget as the monitor and checks visibility and
// modalOpen(). No test hands a dialog to the guard: it has to notice dialogs by itself, so showing
// and hiding them is the whole input.
class tst_MonitorModalGuard : public QObject
{
    Q_OBJECT
private slots:
    void aModalDialogHidesTheMonitorUntilItGoes_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("hidden") << "hide";
        QTest::newRow("accepted") << "accept";
        QTest::newRow("destroyed while shown") << "delete";
    }

    void aModalDialogHidesTheMonitorUntilItGoes()
    {
        QFETCH(QString, ending);
        QWidget main;
        main.show();
        QWidget monitor(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
        MonitorModalGuard guard;
        guard.setMonitor(&monitor);
        guard.setMonitorVisible(true);
        QVERIFY(monitor.isVisible());

        // A dialog that is not modal leaves the monitor alone.
        QDialog modeless(&main);
        modeless.show();
        QVERIFY(monitor.isVisible());
        modeless.hide();

        auto* dialog = new QDialog(&main);
        // The pointer turns null when the last branch deletes the dialog, so the delete at the end
        // frees it in the other two rows and does nothing in this one.
        QPointer<QDialog> guarded(dialog);
        // Modality has to be set before show(): Qt ignores a change on a visible window.
        dialog->setModal(true);
        dialog->show();
        QVERIFY(!monitor.isVisible());
        QVERIFY(guard.modalOpen());
        // Asked for while the dialog is up: it waits.
        guard.setMonitorVisible(true);
        QVERIFY(!monitor.isVisible());
        if (ending == QLatin1String("hide"))
            dialog->hide();
        else if (ending == QLatin1String("accept"))
            dialog->accept();
        else
            delete dialog;
        // Hiding is checked at once, but the return may come through the event loop, so it is
        // polled for.
        QTRY_VERIFY(monitor.isVisible());
        QVERIFY(!guard.modalOpen());
        delete guarded.data();
    }

    void aMonitorHiddenDuringTheDialogStaysHidden()
    {
        QWidget monitor(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
        MonitorModalGuard guard;
        guard.setMonitor(&monitor);
        guard.setMonitorVisible(true);
        QDialog dialog;
        dialog.setModal(true);
        dialog.show();
        guard.setMonitorVisible(false); // the camera stopped meanwhile
        dialog.hide();
        // A late re-show needs time to happen; checking straight after hide() would pass too early
        // to notice it.
        QTest::qWait(50);
        QCoreApplication::processEvents();
        QVERIFY(!monitor.isVisible());
    }

    // The monitor's own modal windows (its full analysis view) do not hide it.
    void theMonitorsOwnDialogKeepsItShown()
    {
        QWidget monitor(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
        MonitorModalGuard guard;
        guard.setMonitor(&monitor);
        guard.setMonitorVisible(true);
        // The parent makes the difference: the dialog of the first test belongs to another window,
        // this one to the monitor.
        QDialog own(&monitor);
        own.setModal(true);
        own.show();
        QVERIFY(monitor.isVisible());
        QVERIFY(!guard.modalOpen());
    }
};

QTEST_MAIN(tst_MonitorModalGuard)
#include "tst_MonitorModalGuard.moc"
