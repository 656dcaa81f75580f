#pragma once

#include <QString>

class QWidget;

namespace KestrilonNext {

// The file and folder questions of the Session Backup page; tests answer them. An empty answer
// is a cancel.
class SessionBundleAskUser
{
public:
    virtual ~SessionBundleAskUser();
    // A new file to write.
    virtual QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter) = 0;
    // An existing file to read.
    virtual QString chooseOpenFile(QWidget *parent, const QString &title, const QString &filter) = 0;
    // An existing folder (folders only).
    virtual QString chooseFolder(QWidget *parent, const QString &title) = 0;
};

// The program's answers: Qt's file dialogs.
class DialogSessionBundleAskUser : public SessionBundleAskUser
{
public:
    QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter) override;
    QString chooseOpenFile(QWidget *parent, const QString &title, const QString &filter) override;
    QString chooseFolder(QWidget *parent, const QString &title) override;
};

}
