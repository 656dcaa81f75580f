#pragma once

#include <QDialog>

#include <atomic>
#include <memory>

class QPushButton;

namespace KestrilonNext {

// The modal busy dialog of an indexed evidence export. Closing or Escape only asks the staging to
// stop (the flag); the dialog goes when the work has finished and its watcher accepts it.
class ExportProgress : public QDialog
{
public:
    ExportProgress(std::shared_ptr<std::atomic<bool>> cancel, QWidget *parent);

    void requestCancel();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    std::shared_ptr<std::atomic<bool>> m_cancel;
    QPushButton *m_cancelButton = nullptr;
};

}
