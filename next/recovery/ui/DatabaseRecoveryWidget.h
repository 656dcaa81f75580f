#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace KestrilonNext {

class Store;

// Folder choosers of the recovery pages; tests answer them. An empty answer is a cancel.
using RecoveryFolderChooser = std::function<QString(QWidget *parent, const QString &caption)>;

// The "Database Recovery" page: a new verified backup, the read-only check of an existing one,
// a new isolated restore and the two schema COPY upgrades of the open edition database. Each
// action runs on this thread and writes its outcome into one status label; the open database
// is never switched or changed. The Store is borrowed and outlives the page.
class DatabaseRecoveryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DatabaseRecoveryWidget(Store *store, QWidget *parent = nullptr,
                                    RecoveryFolderChooser chooseFolder = RecoveryFolderChooser());

private:
    void createAccountUpgradeCopy();
    void createUpgradedCopy();
    void createBackup();
    void verifyExistingBackup();
    void stageIsolatedRestore();

    QString chooseFolder(const char *caption);
    // Runs one Store operation; its result text on success, the failure frame on any exception.
    void runAction(const char *failureFrame, const std::function<QString()> &operation);

    Store *m_store = nullptr;
    QLabel *m_status = nullptr;
    RecoveryFolderChooser m_chooseFolder;
};

}
