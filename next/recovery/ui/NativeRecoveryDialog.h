#pragma once

#include "next/recovery/native/NativeRecoveryOperation.h"

#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <functional>

class AskUser;
class QCheckBox;
class QChildEvent;
class QLabel;

namespace KestrilonNext {

class Store;

// The owner exam as the GUI thread reads it through the Store's own connection: the opened payload
// plus "id", "state", "revision", "case_id", "person_id" and "recovery_source_path".
QJsonObject readRecoveryOwnerExam(Store *store, const QString &examId, const std::function<bool()> &dialogAlive,
                                  const std::function<QString()> &currentExamId);

// Backs up one prepared native session into a NEW encrypted archive, verifies an archive's bytes or
// stages an isolated restore, one operation per process, each behind a modal progress dialog with
// a safe cancel; publication waits for the GUI thread to confirm the owner exam is unchanged.
// Choosers go through AskUser, so tests answer them.
class NativeRecoveryDialog : public QDialog
{
    Q_OBJECT

public:
    NativeRecoveryDialog(Store *store, const QString &examId, const QString &presetReceipt, AskUser *ask,
                         QWidget *parent = nullptr);
    ~NativeRecoveryDialog() override;

    void runAction(NativeRecoveryAction action);
    std::shared_ptr<NativeRecoveryOperation> currentOperation() const { return m_currentOperation; }
    QString statusText() const;
    QString examId() const { return m_examId; }

public slots:
    // The workspace's selection: an operation started for another exam is then refused at its gate.
    void setExamId(const QString &examId) { m_examId = examId; }
    void done(int result) override;
    void reject() override;

protected:
    void childEvent(QChildEvent *event) override;

private:
    std::shared_ptr<NativeRecoveryOperation> beginOperation();
    void runOperation(const std::shared_ptr<NativeRecoveryOperation> &operation, NativeRecoveryAction action,
                      const QString &archivePath, const QString &parentFolder, const QString &receipt, bool consent);
    QJsonObject readOwnerExam();
    QString choose(const char *objectName, const QString &caption, int mode, const QString &filter);
    void setStatus(const QString &text);

    Store *m_store;
    QString m_examId;
    QString m_presetReceipt;
    AskUser *m_ask;
    QLabel *m_status = nullptr;
    QCheckBox *m_consent = nullptr;
    std::shared_ptr<NativeRecoveryOperation> m_currentOperation;
    // The object name the chooser being opened over the dialog takes.
    QString m_chooserName;
};

}
