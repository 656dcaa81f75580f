/*
 * Hosts the preparation workspace inside a modal window and hands one prepared offer back to the
 * caller. The user first picks a database on the start page; the opened workspace then takes that
 * page's place for the rest of the window's life. Access is rechecked by a timer, on input to the
 * workspace and before the main actions, and a failed check hides the workspace until the user
 * signs in again. Edits and selections in the workspace discard the offer and the readiness text.
 * Callbacks and dialogs may destroy the window while they run, so methods watch themselves through
 * a QPointer before touching members again.
 */
#include "next/handoff/ui/NativePreparationDialog.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/ui/OfficeWidget.h"
#include "next/workspace/ui/Workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KestrilonNext {

namespace {

const char kIntroduction[] =
    "Integrated preparation preview\n\nExaminees, shared case plans, individually reviewed wording, guided "
    "preparation and descriptive review now run INSIDE Kestrilon.\n\nUse a separate development database and "
    "synthetic cases only. NEW databases use schema 5 with Office and peer review. Existing schemas 2, 3 and 4 "
    "remain supported without automatic migration. Authenticated Office writes require schema 5; use Database "
    "Recovery for an explicitly verified COPY upgrade. Opening a workspace records its normal audit/recovery "
    "events. Opening this screen does not import, match or change original records. An explicitly confirmed "
    "transfer creates new frozen question copies for an existing, manually selected original examinee. There is "
    "no automatic transfer to live acquisition. Hardware Lab and experimental recording/media capture are "
    "unavailable here.\n\nEncrypted payloads require the user key of this user account. Keep a separate verified backup. No "
    "validated professional method or scoring is enabled.";

const char kReadinessReset[] =
    "Handoff readiness has not been checked, or workspace content/selection changed. Check again. This does not "
    "authorize recording; actual transfer always rechecks saved evidence.";

const char kAccessPausedReadiness[] = "Access paused. No current handoff readiness is asserted.";

const char kBadChoice[] =
    "Choose a New .ksnext file, or an existing independent schema-2, schema-3, schema-4 or schema-5 file. No file "
    "was imported or replaced.";

const char kCannotOpen[] =
    "Cannot open this workspace. It must be an unlocked schema-2, schema-3, schema-4 or schema-5 Next database for "
    "the user key of this user account. Legacy databases are not migrated. Keep any failed New file for inspection; nothing is "
    "overwritten.";

const char kFileFilter[] = "Kestrilon Next (*.ksnext)";

// Buttons in a QDialog are auto-default unless told otherwise, so pressing Enter in a text field
// could trigger one of them.
QPushButton *plainButton(const char *text, QWidget *parent)
{
    auto *button = new QPushButton(interfaceText(text), parent);
    button->setAutoDefault(false);
    return button;
}

// The checks the window applies before any database is created or opened. The path is checked
// as given, the same path the workspace opens: a trimmed copy would check another file.
bool acceptablePreparationPath(const QString &path, bool createNew)
{
    // Trimming serves only to refuse a blank path; the later checks use the path as given.
    if (path.trimmed().isEmpty())
        return false;
    const QFileInfo info(path);
    // Only the part after the last dot counts, in either case: "case.KSNEXT" passes, while
    // "case.ksnext.bak" has the suffix "bak" and is refused.
    if (info.suffix().compare(QLatin1String("ksnext"), Qt::CaseInsensitive) != 0)
        return false;
    // Tested ahead of existence because exists() follows links: a link to a missing target would
    // otherwise look like a free name for a new database.
    if (info.isSymLink())
        return false;
    // A new database needs a name that nothing uses yet, not even a folder, so creating one cannot
    // replace a file.
    if (createNew)
        return !info.exists();
    return info.exists() && info.isFile();
}

// Limits the access check to input that can act on the workspace. Paint, move and release events
// are left out, which keeps the access callback from running for every event in the application.
bool isWatchedInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
        return true;
    default:
        return false;
    }
}

// A readiness text part; the source texts end without their line break so that a translation
// row never has to carry one.
QString line(const QString &text)
{
    return text + QLatin1Char('\n');
}

}

// The callbacks are optional and their absence changes the behaviour: without an access guard
// nothing is polled or filtered, and without a reauthentication callback the resume button stays
// hidden. A null ask falls back to message boxes, and a null officeAsk leaves the office widgets
// as they were built. The parent, when given, owns the window in the usual Qt way.
NativePreparationDialog::NativePreparationDialog(QWidget *parent, bool allowTransfer, AccessGuard accessGuard,
                                                 Reauthenticate reauthenticate, OfficePolicy officePolicy,
                                                 AskUser *ask, OfficeAskUser *officeAsk)
    : QDialog(parent)
    , m_accessGuard(std::move(accessGuard))
    , m_reauthenticate(std::move(reauthenticate))
    , m_officePolicy(std::move(officePolicy))
    , m_ask(&MessageBoxAskUser::orDefault(ask))
    , m_officeAsk(officeAsk)
{
    setObjectName(QStringLiteral("nativePreparationDialog"));
    setWindowTitle(interfaceText("Kestrilon - Examinees, Cases & Preparation (Development)"));
    setWindowModality(Qt::ApplicationModal);
    setLayoutDirection(uiLayoutDirection());
    resize(1280, 860);

    m_layout = new QVBoxLayout(this);

    m_pauseLabel = new QLabel(interfaceText("Access paused. Sign in with the original account to resume. Unsaved "
                                            "text is retained in memory, not saved automatically."),
                              this);
    m_pauseLabel->setObjectName(QStringLiteral("preparationAccessStatus"));
    m_pauseLabel->setWordWrap(true);
    m_pauseLabel->hide();
    m_layout->addWidget(m_pauseLabel);

    m_resumeButton = plainButton("Sign In to Resume", this);
    m_resumeButton->setObjectName(QStringLiteral("preparationResumeAccess"));
    m_resumeButton->hide();
    m_layout->addWidget(m_resumeButton);

    m_startPage = new QWidget(this);
    auto *start = new QVBoxLayout(m_startPage);
    auto *introduction = new QLabel(interfaceText(kIntroduction), m_startPage);
    introduction->setObjectName(QStringLiteral("nativePreparationIntroduction"));
    introduction->setWordWrap(true);
    start->addWidget(introduction);
    m_status = new QLabel(m_startPage);
    m_status->setObjectName(QStringLiteral("nativePreparationStatus"));
    m_status->setWordWrap(true);
    start->addWidget(m_status);
    auto *createButton = plainButton("Create New preparation database", m_startPage);
    createButton->setObjectName(QStringLiteral("createPreparationDatabase"));
    start->addWidget(createButton);
    auto *openButton = plainButton("Open existing Next database (schema 2, 3, 4 or 5)", m_startPage);
    openButton->setObjectName(QStringLiteral("openPreparationDatabase"));
    start->addWidget(openButton);
    start->addStretch();
    m_layout->addWidget(m_startPage);

    m_readinessButton = plainButton("Check original-session handoff readiness (read-only)", this);
    m_readinessButton->setObjectName(QStringLiteral("checkOriginalHandoffReadiness"));
    m_layout->addWidget(m_readinessButton);

    m_readinessText = new QTextEdit(this);
    m_readinessText->setObjectName(QStringLiteral("originalHandoffReadinessStatus"));
    m_readinessText->setReadOnly(true);
    m_readinessText->setMinimumHeight(65);
    m_readinessText->setMaximumHeight(190);
    m_readinessText->setPlainText(interfaceText(kReadinessReset));
    m_layout->addWidget(m_readinessText);

    auto *returnButton = plainButton("Return to original graphs", this);
    m_layout->addWidget(returnButton);

    // Without transfer permission this button is not built, so code that touches it tests the
    // pointer first.
    if (allowTransfer) {
        m_prepareButton = plainButton("Prepare Frozen Questions for Original Session", this);
        m_prepareButton->setObjectName(QStringLiteral("prepareOriginalTransfer"));
        m_layout->addWidget(m_prepareButton);
        connect(m_prepareButton, &QPushButton::clicked, this, [this]() { acceptPreparedOffer(); });
    }

    connect(m_resumeButton, &QPushButton::clicked, this, [this]() { resumeAccess(); });
    connect(createButton, &QPushButton::clicked, this, [this]() { chooseNewDatabase(); });
    connect(openButton, &QPushButton::clicked, this, [this]() { chooseExistingDatabase(); });
    connect(m_readinessButton, &QPushButton::clicked, this, [this]() { checkHandoffReadiness(); });
    connect(returnButton, &QPushButton::clicked, this, &QDialog::reject);

    // The filter sits on the application because input goes straight to the individual child
    // widgets, not to this window. The timer covers the idle case: with no input at all, lost
    // access still hides the workspace at about the next one-second tick.
    if (m_accessGuard) {
        qApp->installEventFilter(this);
        m_filterInstalled = true;
        m_accessTimer = new QTimer(this);
        m_accessTimer->setInterval(1000);
        connect(m_accessTimer, &QTimer::timeout, this, [this]() { ensureAccess(false); });
        m_accessTimer->start();
    }
}

NativePreparationDialog::~NativePreparationDialog()
{
    // Removed first, so that events sent during the teardown below no longer reach a
    // half-destroyed window.
    if (m_filterInstalled)
        qApp->removeEventFilter(this);
    m_filterInstalled = false;
    // Released while the window's own widgets still exist: the workspace's widgets may report
    // changes into the readiness text as they go.
    delete m_workspace.data();
}

// Runs the access guard, updates the window to match and tells whether work may go on. With resume
// false it can only pause: once paused, a later passing guard still gives false, so access that
// comes back by itself does not reveal the workspace. Only a call with resume true can lift the
// pause. A false result may also mean that the window is gone, so callers must not touch members
// after it without their own check.
bool NativePreparationDialog::ensureAccess(bool resume)
{
    QPointer<NativePreparationDialog> self(this);
    if (m_accessGuard) {
        try {
            m_accessGuard();
        } catch (...) {
            // The guard reports refusal by throwing, and any exception type counts, so an
            // unexpected failure pauses the window instead of escaping into a timer or event
            // handler.
            if (!self)
                return false;
            m_paused = true;
            m_offer = QJsonObject();
        }
    }
    if (!self)
        return false;
    if (resume) {
        // The guard must pass at this point for the pause to end. If it throws, the window stays
        // paused, whatever the sign-in reported.
        if (m_accessGuard) {
            try {
                m_accessGuard();
                if (!self)
                    return false;
                m_paused = false;
            } catch (...) {
                if (!self)
                    return false;
                m_paused = true;
                m_offer = QJsonObject();
            }
        } else {
            // With no guard there is nothing to ask, so a resume request succeeds at once.
            m_paused = false;
        }
    }
    applyAccessState();
    return !m_paused;
}

// Brings every access-dependent widget in line with the paused flag. It can be called repeatedly,
// as the timer does each second, and hiding the workspace rather than deleting it is what keeps
// unsaved text in memory.
void NativePreparationDialog::applyAccessState()
{
    m_pauseLabel->setVisible(m_paused);
    m_resumeButton->setVisible(m_paused && static_cast<bool>(m_reauthenticate));
    m_readinessButton->setEnabled(!m_paused);
    if (m_paused) {
        // The order matters: this call writes the general reset text, which the next line replaces
        // with the paused wording.
        invalidateHandoffReadiness();
        m_readinessText->setPlainText(interfaceText(kAccessPausedReadiness));
    }
    if (m_prepareButton)
        m_prepareButton->setEnabled(!m_paused);
    if (m_workspace) {
        m_workspace->setVisible(!m_paused);
        m_workspace->setEnabled(!m_paused);
        // Once a workspace exists the start page stays hidden, even while paused, so the user
        // cannot try to open a second database.
        m_startPage->hide();
    } else {
        m_startPage->setEnabled(!m_paused);
    }
}

// A successful sign-in is not enough to resume. It only leads to ensureAccess(true), where the
// guard decides, so signing in with an account the guard refuses leaves the window paused. A
// cancelled sign-in changes nothing.
void NativePreparationDialog::resumeAccess()
{
    if (!m_reauthenticate)
        return;
    QPointer<NativePreparationDialog> self(this);
    bool resumed = false;
    try {
        resumed = m_reauthenticate();
    } catch (...) {
        // An exception from the sign-in tells nothing about access, so the state is checked again
        // without lifting a pause.
        if (self)
            ensureAccess(false);
        return;
    }
    if (self && resumed)
        ensureAccess(true);
}

// Drops the offer and the readiness text together, so the screen cannot show a favourable result
// for content that has since changed. Repeated calls do no harm.
void NativePreparationDialog::invalidateHandoffReadiness()
{
    m_offer = QJsonObject();
    m_readinessText->setPlainText(interfaceText(kReadinessReset));
}

// Meant to be read after the window was accepted. Being const, it cannot pause the window, so it
// asks the guard itself and answers a refusal with an empty object. The caller must treat an empty
// object as "no offer".
QJsonObject NativePreparationDialog::preparedOffer() const
{
    if (m_paused)
        return QJsonObject();
    if (m_accessGuard) {
        try {
            m_accessGuard();
        } catch (...) {
            return QJsonObject();
        }
    }
    return m_offer;
}

void NativePreparationDialog::chooseNewDatabase()
{
    QPointer<NativePreparationDialog> self(this);
    QString chosen;
    const bool picked = m_ask->chooseSaveFileOver(this, interfaceText("NEW independent preparation database"),
                                                  QString(), interfaceText(kFileFilter), chosen);
    // The file dialog runs its own event loop, in which the window may be destroyed, so the
    // pointer is tested before the member call.
    if (self && picked && !chosen.isEmpty())
        openPreparationDatabase(chosen, true);
}

void NativePreparationDialog::chooseExistingDatabase()
{
    QPointer<NativePreparationDialog> self(this);
    QString chosen;
    const bool picked =
        m_ask->chooseOpenFileOver(this, interfaceText("Existing independent Next database (schema 2, 3, 4 or 5)"),
                                  QString(), interfaceText(kFileFilter), chosen);
    if (self && picked && !chosen.isEmpty())
        openPreparationDatabase(chosen, false);
}

// Opens or creates the database and embeds its workspace; true means that the workspace is in
// place. A window takes one workspace only, so a call made while one exists returns false and
// leaves it untouched. After a failure the start page returns and another path can be tried.
bool NativePreparationDialog::openPreparationDatabase(const QString &path, bool createNew)
{
    if (!ensureAccess(false) || m_workspace)
        return false;
    if (!acceptablePreparationPath(path, createNew)) {
        m_status->setText(interfaceText(kBadChoice));
        return false;
    }
    QPointer<NativePreparationDialog> self(this);
    QPointer<Workspace> workspace;
    try {
        // The access guard and office policy are passed on, so the workspace receives the same
        // callbacks that this window was given.
        workspace = new Workspace(path, this, 1, createNew, StoreAccessGuard(m_accessGuard),
                                  StoreOfficePolicy(m_officePolicy), 0, m_ask);
        // Plain widget flags make it a child placed in this window's layout instead of a separate
        // top-level window.
        workspace->setWindowFlags(Qt::Widget);
        workspace->setObjectName(QStringLiteral("nativePreparationWorkspace"));
        adoptWorkspaceWidgets(workspace);
        m_workspace = workspace;
        trackWorkspaceChanges(workspace);
        // Searching for children finds only widgets that exist already. Pages built later
        // therefore go through the same two steps when they are reported; without this, edits on
        // them would leave an outdated offer standing.
        workspace->setPageBuiltHandler([this](QWidget *page) {
            adoptWorkspaceWidgets(page);
            trackWorkspaceChanges(page);
        });
        invalidateHandoffReadiness();
        // Goes in above the other rows, and its stretch of 1 gives it the spare height.
        m_layout->insertWidget(0, m_workspace, 1);
        m_startPage->hide();
        m_workspace->show();
    } catch (const std::exception &) {
        if (!self)
            return false;
        // The member is cleared before the deletion, so handlers that run while the widgets go
        // away find no workspace. If the constructor itself threw, the local pointer is still null
        // and the delete does nothing.
        m_workspace = nullptr;
        delete workspace.data();
        m_startPage->show();
        m_status->setText(interfaceText(kCannotOpen));
        return false;
    }
    // Showing the workspace can run handlers, so success is reported only if both the window and
    // the workspace survived.
    return self && m_workspace;
}

void NativePreparationDialog::adoptWorkspaceWidgets(QWidget *root)
{
    const auto buttons = root->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        button->setAutoDefault(false);
    // Office widgets get the caller's question handler here because they are built inside the
    // workspace, out of this window's direct reach.
    if (m_officeAsk) {
        const auto offices = root->findChildren<OfficeWidget *>();
        for (OfficeWidget *office : offices)
            office->setAskUser(m_officeAsk);
    }
}

// Treats any click, edit or selection change below root as a possible change of content. This is
// deliberately broad: a harmless click costs the user one more readiness check, while a missed
// edit would leave an old result on screen. Using this window as the receiver ends the connections
// when it goes.
void NativePreparationDialog::trackWorkspaceChanges(QWidget *root)
{
    const auto invalidate = [this]() { invalidateHandoffReadiness(); };
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>())
        connect(button, &QAbstractButton::clicked, this, invalidate);
    for (QComboBox *combo : root->findChildren<QComboBox *>())
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, invalidate);
    for (QLineEdit *edit : root->findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::textChanged, this, invalidate);
    for (QTextEdit *edit : root->findChildren<QTextEdit *>())
        connect(edit, &QTextEdit::textChanged, this, invalidate);
    for (QPlainTextEdit *edit : root->findChildren<QPlainTextEdit *>())
        connect(edit, &QPlainTextEdit::textChanged, this, invalidate);
    for (QTreeWidget *tree : root->findChildren<QTreeWidget *>())
        connect(tree, &QTreeWidget::itemSelectionChanged, this, invalidate);
}

// Shows a snapshot of what the workspace reports and stores no offer; that happens only in
// acceptPreparedOffer. The old result is dropped first, so an early return cannot leave it on
// display.
void NativePreparationDialog::checkHandoffReadiness()
{
    invalidateHandoffReadiness();
    if (!ensureAccess(false))
        return;
    if (!m_workspace) {
        m_readinessText->setPlainText(interfaceText(
            "Open a preparation database and select an examination first. Nothing was transferred or started."));
        return;
    }
    QPointer<NativePreparationDialog> self(this);
    try {
        const QJsonObject readiness = m_workspace->handoffReadiness();
        // Access is checked again after the workspace has answered, because it may have ended in
        // the meantime; the result is then discarded and the paused text stays.
        if (!self || !ensureAccess(false))
            return;
        // Missing or wrongly typed values read as false and 0, so an incomplete answer shows as
        // blocked.
        const bool available = readiness.value(QStringLiteral("can_prepare_offer")).toBool();
        const QString count = QString::number(readiness.value(QStringLiteral("question_count")).toInt());
        QString text;
        text += available ? line(interfaceTextArgs("Source handoff offer available - Frozen question count: %1. No "
                                                   "transfer or recording occurred.",
                                                   {count}))
                          : line(interfaceText("Handoff remains blocked or unverified. Correct the requirements "
                                               "below; no transfer or recording occurred."));
        text += line(interfaceText("Saved-state preflight snapshot - development only, not professional approval."));
        const QJsonArray checks = readiness.value(QStringLiteral("checks")).toArray();
        for (const QJsonValue &value : checks) {
            const QJsonObject check = value.toObject();
            // Each check becomes one line: step "Review", status "open" and detail "Not saved"
            // give "Review: open - Not saved". The three parts are translated separately, so the
            // separators stay the same in every language.
            text += trInterfaceText(check.value(QStringLiteral("step")).toString()) + QStringLiteral(": ")
                    + trInterfaceText(check.value(QStringLiteral("status")).toString()) + QStringLiteral(" - ")
                    + trInterfaceText(check.value(QStringLiteral("detail")).toString()) + QLatin1Char('\n');
        }
        text += available ? line(interfaceTextArgs("Frozen question count: %1. Source handoff offer is available; no "
                                                   "original examinee mapping, copy, hardware check or recording "
                                                   "has occurred.",
                                                   {count}))
                          : line(interfaceText("Handoff remains blocked or unverified. Correct the listed "
                                               "requirements and check again."));
        text += interfaceText("This snapshot is not an authorization token. Original examinee mapping, "
                              "expected-answer settings, backup and start confirmation remain separate explicit "
                              "actions.");
        m_readinessText->setPlainText(text);
    } catch (const std::exception &) {
        if (self)
            m_readinessText->setPlainText(
                interfaceText("Handoff readiness could not be verified. No transfer or recording occurred."));
    }
}

// Fetches a fresh offer from the workspace instead of relying on an earlier readiness check, then
// tries to close the window with it. The readiness button need not have been pressed.
void NativePreparationDialog::acceptPreparedOffer()
{
    if (!ensureAccess(false))
        return;
    QPointer<NativePreparationDialog> self(this);
    QString failure;
    try {
        if (!m_workspace)
            throw Error(QStringLiteral("Open a preparation workspace first"));
        const QJsonObject offer = m_workspace->preparedOffer();
        if (!self)
            return;
        // Stored before accept(), because closing ends the caller's wait and the caller then reads
        // it through preparedOffer(). accept() leads to done(), which may still keep the window
        // open.
        m_offer = offer;
        accept();
        return;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The warning is shown outside the catch block, from a copied message, so no exception is
    // still being handled while the dialog runs its event loop.
    if (self)
        m_ask->warnNamedOver(this, QStringLiteral("transferNotPrepared"), interfaceText("Transfer Not Prepared"),
                             trInterfaceText(failure));
}

// Asks the workspace whether it can be closed, for example when it holds unsaved work, without
// closing it. No workspace means yes; a workspace or window destroyed while answering means no.
bool NativePreparationDialog::workspaceAgreesToClose()
{
    if (!m_workspace)
        return true;
    QPointer<NativePreparationDialog> self(this);
    QPointer<Workspace> workspace(m_workspace);
    // The workspace's own close handling decides; it stays shown while the window lives.
    QCloseEvent event;
    // Sent directly, so the answer is ready on return. A close event starts out accepted, and the
    // workspace refuses by ignoring it.
    QCoreApplication::sendEvent(workspace, &event);
    return self && workspace && event.isAccepted();
}

// The common exit for accept and reject. Accepting needs current access, while rejecting does not,
// so a paused window can still be left. In both cases the workspace may refuse, and the window
// then stays open.
void NativePreparationDialog::done(int result)
{
    QPointer<NativePreparationDialog> self(this);
    if (result == QDialog::Accepted && !ensureAccess(false))
        return;
    if (!self || !workspaceAgreesToClose())
        return;
    // A rejected window must not hand over an offer; an accepted one keeps it for the caller to
    // read.
    if (result != QDialog::Accepted)
        invalidateHandoffReadiness();
    QDialog::done(result);
}

void NativePreparationDialog::closeEvent(QCloseEvent *event)
{
    // A shown window closes through reject, whose done asks the workspace; a hidden one asks here.
    if (!isVisible() && m_workspace && !workspaceAgreesToClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Checks access before input reaches the workspace. If access has lapsed when a key is pressed in
// one of its fields, the workspace is hidden and that key press is swallowed, so it changes
// nothing. Input elsewhere passes through, which keeps the resume and return buttons working
// during a pause.
bool NativePreparationDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees events for every object in the application, so the type test must come
    // before the cast to QWidget.
    if (m_workspace && isWatchedInput(event->type()) && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_workspace || m_workspace->isAncestorOf(widget)) {
            if (!ensureAccess(false))
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}
