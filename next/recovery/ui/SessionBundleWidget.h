#pragma once

#include <QFutureWatcher>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace KestrilonNext {

class SessionBundleAskUser;

enum class SessionBundleOperation { Create = 0, Verify = 1, Restore = 2 };

// The status line of a finished operation: the result text, or "Not Completed — %1" when the
// result carries "error". In the interface language.
QString sessionBundleResultText(SessionBundleOperation kind, const QJsonObject &result);

// The "Session Backup" page: packs the session selected on the recorded-session page into a NEW
// protected bundle, verifies a bundle or stages an isolated restore of one, one operation at a time
// on a worker thread, with byte progress every 250 ms and a cancel that never publishes.
class SessionBundleWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SessionBundleWidget(QWidget *parent = nullptr);
    ~SessionBundleWidget() override;

    // Throws KestrilonNext::Error "Wait for session recovery operation" while an operation runs;
    // a receiver of a signal must catch it and hand the message back to the emitter.
    void setSessionContext(const QString &journalPath, const QJsonObject &binding);
    void requestCancel();
    // Throws KestrilonNext::Error "Another recovery job is active" while one runs.
    void runOperation(SessionBundleOperation kind, const QString &bundlePath, const QString &restoreParent);
    bool isBusy() const { return m_busy; }
    void setAskUser(SessionBundleAskUser *ask);

signals:
    void activityChanged(bool busy);

private:
    void createBundle();
    void verifyBundle();
    void stageRestore();
    void finishOperation(SessionBundleOperation kind);
    void showProgress();
    SessionBundleAskUser &ask();

    QString m_journalPath;
    QJsonObject m_binding;
    bool m_busy = false;
    QLabel *m_status = nullptr;
    QLabel *m_context = nullptr;
    QPushButton *m_create = nullptr;
    QPushButton *m_verify = nullptr;
    QPushButton *m_restore = nullptr;
    QPushButton *m_cancel = nullptr;
    QCheckBox *m_consent = nullptr;
    QFutureWatcher<QJsonObject> *m_watcher = nullptr;
    QTimer *m_progressTimer = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancelFlag;
    std::shared_ptr<std::atomic<qint64>> m_done;
    std::shared_ptr<std::atomic<qint64>> m_total;
    SessionBundleAskUser *m_ask = nullptr;
    std::unique_ptr<SessionBundleAskUser> m_defaultAsk;
};

}
