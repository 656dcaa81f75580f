#pragma once

#include <QString>

class QWidget;

namespace KestrilonNext {

// What the device pages ask of the user outside their own widgets; tests answer it instead of a
// modal dialog.
class DeviceAskUser
{
public:
    virtual ~DeviceAskUser() = default;
    // A modal folder chooser (directories only) with this caption and object name; empty when
    // cancelled.
    virtual QString chooseFolder(QWidget *parent, const QString &caption, const QString &objectName) = 0;
    // A modal chooser of one existing file to open; empty when cancelled.
    virtual QString chooseOpenFile(QWidget *parent, const QString &title, const QString &filter,
                                   const QString &objectName) = 0;
    // A modal chooser of a new file name to save; empty when cancelled.
    virtual QString chooseSaveFile(QWidget *, const QString &, const QString &, const QString &) { return QString(); }
};

// The program's answer: a QFileDialog.
class DialogDeviceAskUser : public DeviceAskUser
{
public:
    QString chooseFolder(QWidget *parent, const QString &caption, const QString &objectName) override;
    QString chooseOpenFile(QWidget *parent, const QString &title, const QString &filter,
                           const QString &objectName) override;
    QString chooseSaveFile(QWidget *parent, const QString &caption, const QString &filter,
                           const QString &objectName) override;
};

}
