#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>

class AskUser;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class QVBoxLayout;

namespace KestrilonNext {

class OfficeAskUser;
class Workspace;

// The window through which the classic program runs the preparation workspace over an
// independent .ksnext database and receives a prepared offer of one frozen READY examination.
// It never touches classic records. With an access guard it watches the signed-in access
// continuously and pauses (workspace hidden, unsaved text kept in memory) when access lapses.
// Every question to the user goes through `ask` (the message boxes when none is given); the
// embedded Office page asks through `officeAsk` when one is given.
class NativePreparationDialog : public QDialog
{
    Q_OBJECT

public:
    using AccessGuard = std::function<void()>;
    using Reauthenticate = std::function<bool()>;
    using OfficePolicy = std::function<QJsonObject(const QString &action, const QString &target)>;

    NativePreparationDialog(QWidget *parent, bool allowTransfer, AccessGuard accessGuard,
                            Reauthenticate reauthenticate, OfficePolicy officePolicy, AskUser *ask = nullptr,
                            OfficeAskUser *officeAsk = nullptr);
    ~NativePreparationDialog() override;

    // Creates (createNew) or opens the database and embeds a workspace over it; true when one is
    // now embedded. Refusals show their text in the start page's status label.
    bool openPreparationDatabase(const QString &path, bool createNew);

    // The offer stored by the prepare button; empty while paused or when the guard throws now.
    QJsonObject preparedOffer() const;

    // Runs the access guard (twice with `resume`) and applies the paused state to the widgets;
    // answers whether access is current.
    bool ensureAccess(bool resume);

    // Drops the stored offer and resets the readiness text.
    void invalidateHandoffReadiness();

    // The actions behind the window's buttons.
    void resumeAccess();
    void chooseNewDatabase();
    void chooseExistingDatabase();
    void checkHandoffReadiness();
    void acceptPreparedOffer();

    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void applyAccessState();
    // Every edit under `root` drops the readiness shown; its buttons are no default buttons and
    // its Office pages ask through the Office questions. Also for pages the workspace builds later.
    void trackWorkspaceChanges(QWidget *root);
    void adoptWorkspaceWidgets(QWidget *root);
    // Asks the workspace's own close handling; false when it refuses (or the window went away).
    bool workspaceAgreesToClose();

    AccessGuard m_accessGuard;
    Reauthenticate m_reauthenticate;
    OfficePolicy m_officePolicy;
    AskUser *m_ask = nullptr;
    OfficeAskUser *m_officeAsk = nullptr;
    bool m_paused = false;
    QLabel *m_pauseLabel = nullptr;
    QPushButton *m_resumeButton = nullptr;
    QPushButton *m_prepareButton = nullptr;
    QPushButton *m_readinessButton = nullptr;
    QTextEdit *m_readinessText = nullptr;
    QPointer<Workspace> m_workspace;
    QWidget *m_startPage = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_status = nullptr;
    QTimer *m_accessTimer = nullptr;
    QJsonObject m_offer;
    bool m_filterInstalled = false;
};

}
