/*
 * Checks the device picker, which reports the chosen row through an int owned by the caller, with
 * -1 for no choice. The first two tests press the dialog's buttons directly, and the last runs it
 * modally through the chooser interface and the free function.
 */
#include "classic/ui/DevicesList.h"

#include "FakeAskUser.h"

#include <QListWidget>
#include <QtTest>

class tst_DevicesList : public QObject
{
    Q_OBJECT
private slots:
    void noDescriptions()
    {
        FakeAskUser ask;
        // Starts at 5 so that the -1 below must have been written by the dialog.
        int index = 5;
        DevicesList dialog({}, &index, nullptr, &ask);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select device that you are going to work with."));
        clickButton(&dialog, "okButton");
        QCOMPARE(index, -1);
        QCOMPARE(ask.messages, QStringList{"Please, select device."});
        clickButton(&dialog, "exitButton");
        QCOMPARE(index, -1);
    }

    void selectsCurrentRow()
    {
        int index = -1;
        // The bytes d7 90 are one Hebrew letter in UTF-8; the list has to decode them as such, not
        // byte by byte.
        DevicesList dialog({"/dev/ttyUSB0", QByteArray("Kestrilon \xd7\x90 BLE")}, &index);
        auto *list = dialog.findChild<QListWidget *>("listWidget");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(list->item(1)->text(), QString::fromUtf8("Kestrilon \xd7\x90 BLE"));
        list->setCurrentRow(1);
        dialog.show();
        clickButton(&dialog, "okButton");
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(index, 1);
    }

    void chooserRunsTheDialog()
    {
        FakeAskUser ask;
        DevicesListChooser chooser(&ask);
        // Called through the base class, to cover the virtual call.
        DeviceChooser &asDiscoverySees = chooser;
        onNextModal([](QWidget *dialog) {
            dialog->findChild<QListWidget *>("listWidget")->setCurrentRow(2);
            clickButton(dialog, "okButton");
        });
        QCOMPARE(asDiscoverySees.chooseDevice({"a", "b", "c"}), 2);
        onNextModal([](QWidget *dialog) { clickButton(dialog, "exitButton"); });
        QCOMPARE(asDiscoverySees.chooseDevice({"a", "b"}), -1);
        // Closing the window counts as no choice, just like Exit.
        onNextModal([](QWidget *dialog) { dialog->close(); });
        QCOMPARE(chooseDeviceFromList({"a", "b"}), -1);
    }
};

QTEST_MAIN(tst_DevicesList)
#include "tst_DevicesList.moc"
