#pragma once

#include "acquisition/DeviceDiscovery.h"

#include <QByteArray>
#include <QDialog>
#include <QList>

class AskUser;
class DialogRunner;
class QListWidget;

// The start-up's choice among several devices: the index of the chosen description, or -1.
class DevicesList : public QDialog
{
    Q_OBJECT
public:
    DevicesList(const QList<QByteArray> &descriptions, int *selectedIndexOut,
                QWidget *parent = nullptr, AskUser *ask = nullptr);

private slots:
    void on_okButton_clicked();
    void on_exitButton_clicked();

private:
    int *selectedIndexOut;
    AskUser &m_ask;
    QListWidget *m_list;
};

// Answers the device discovery's choice with a parentless modal DevicesList, run by `runner`
// (QDialog::exec when none is given).
class DevicesListChooser : public DeviceChooser
{
public:
    explicit DevicesListChooser(AskUser *ask = nullptr, DialogRunner *runner = nullptr)
        : m_ask(ask), m_runner(runner)
    {
    }
    int chooseDevice(const QStringList &labels) override;

private:
    AskUser *m_ask;
    DialogRunner *m_runner;
};

// The same as a plain function, for a start-up that takes the choice as a callback.
int chooseDeviceFromList(const QStringList &labels);
