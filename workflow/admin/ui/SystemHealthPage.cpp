/*
 * Shows the state of the local database, its backups, sync and folders, and starts backup,
 * validation and restore staging. An OfficeReadWorker gathers the facts for the report, while the
 * integrity verdict may arrive later and is merged into m_report before the rows are shown again.
 * Backup jobs run one at a time on m_worker behind a progress dialog, and m_task is set for as
 * long as one is under way. A job's result is queued back to the page's thread, where
 * onTaskFinished() may ask a question and run the task again, or clean up and call the job's
 * callback.
 */
#include "workflow/admin/ui/SystemHealthPage.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowResultText.h"
#include "workflow/admin/HealthTexts.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/service/WorkflowBackupFiles.h"
#include "workflow/service/WorkflowBackupTask.h"
#include "workflow/service/OfficeReadWorker.h"
#include "workflow/service/WorkflowService.h"
#include "classic/ui/CellTextDirection.h"
#include "evidence/SentenceIsolates.h"

#include <QDateTime>
#include <QFormLayout>
#include <QLocale>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kSystemHealthPageTitle = "System Health";

// The C locale keeps the digits and the layout the same in every interface language.
QString verdictTime(const QDateTime &at)
{
    return QLocale::c().toString(at, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A row that already shows `text` is left alone: a new text lays the row out and paints it again.
void showText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    // Paths and messages are shown literally, even when they contain characters that look like
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setMinimumWidth(160);
    label->setStyleSheet(QStringLiteral(
        "padding: 4px 6px; background: #f7f9fc; border: 1px solid #d7e0ea; border-radius: 4px;"));
    return label;
}

}

SystemHealthPage::SystemHealthPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask)),
      m_migrations(new QTableWidget(this))
{
    setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(this);

    auto *toolbar = new OfficeFlowRow;
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(8);
    auto *refresh = new QPushButton(trInterface("Refresh"), this);
    auto *createBackup = new QPushButton(trInterface("Create Backup"), this);
    auto *validateBackup = new QPushButton(trInterface("Validate Backup"), this);
    auto *stageRestore = new QPushButton(trInterface("Stage Restore"), this);
    // Refresh is collected too, so runTask() disables all four buttons while a job runs.
    for (QPushButton *button : {refresh, createBackup, validateBackup, stageRestore}) {
        toolbar->addWidget(button);
        m_buttons << button;
    }
    layout->addLayout(toolbar, 0);
    m_counting = new QLabel(trInterface("Counting the records and attachment files…"), this);
    m_counting->setTextFormat(Qt::PlainText);
    // Its room is kept while hidden: saying it moves nothing, so the rest of the page is not
    // laid out and painted again each time.
    QSizePolicy countingPolicy = m_counting->sizePolicy();
    countingPolicy.setRetainSizeWhenHidden(true);
    m_counting->setSizePolicy(countingPolicy);
    m_counting->setVisible(false);
    layout->addWidget(m_counting, 0);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setMinimumHeight(260);
    auto *rows = new QWidget(scroll);
    auto *form = new QFormLayout(rows);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Each entry pairs a caption with the address of the member that will hold its label, so the
    // loop below both creates the label and fills the member. showReport() relies on all of them
    // being set.
    const struct
    {
        const char *label;
        QLabel **value;
        bool leftToRight;
    } entries[] = {
        {"Local DB Path", &m_databasePath, true},   {"Integrity Check", &m_integrity, true},
        {"Schema Health", &m_schema, false},        {"Backup Status", &m_backup, false},
        {"Restore Safety", &m_restore, false},      {"Sync Queue", &m_sync, false},
        {"Autosave", &m_autosave, false},           {"Attachment Root", &m_attachmentRoot, true},
        {"Report / Export Path", &m_exportPath, true}, {"Diagnostics Logs", &m_logs, true},
        {"Staged Restore", &m_stagedRestore, false},
    };
    for (const auto &entry : entries) {
        *entry.value = valueLabel(rows);
        // Paths and the raw integrity row read left to right in every language.
        if (entry.leftToRight)
            (*entry.value)->setLayoutDirection(Qt::LeftToRight);
        form->addRow(trInterface(entry.label), *entry.value);
    }
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);

    keepLeftToRight(m_migrations);
    // showReport() fills exactly these three columns.
    m_migrations->setColumnCount(3);
    m_migrations->setHorizontalHeaderLabels({trInterface("Migration"), trInterface("Origin"), trInterface("Success")});
    m_migrations->horizontalHeader()->setStretchLastSection(true);
    m_migrations->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_migrations->setSelectionMode(QAbstractItemView::SingleSelection);
    m_migrations->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_migrations->verticalHeader()->setVisible(false);
    layout->addWidget(m_migrations, 1);

    connect(refresh, &QPushButton::clicked, this, &SystemHealthPage::onRefresh);
    connect(createBackup, &QPushButton::clicked, this, &SystemHealthPage::onCreateBackup);
    connect(validateBackup, &QPushButton::clicked, this, &SystemHealthPage::onValidateBackup);
    connect(stageRestore, &QPushButton::clicked, this, &SystemHealthPage::onStageRestore);
}

// Stops both kinds of background work before the members they use go away. A result the backup
// thread has already queued is discarded with the page.
SystemHealthPage::~SystemHealthPage()
{
    // Cancelling comes before joining, so that closing the page does not have to wait for a whole
    // backup. The join itself cannot be left out: destroying a std::thread that is still joinable
    // ends the program.
    if (m_task)
        m_task->cancel();
    if (m_worker.joinable())
        m_worker.join();
    // The count polls this flag, so it is raised before the worker is released, letting a count
    // under way end early.
    if (m_countStopped)
        *m_countStopped = true;
    m_factsWorker.reset();
}

// False before the first load as well, since the worker is created there. It covers the gathering
// of facts, not the integrity check.
bool SystemHealthPage::isCounting() const
{
    return m_factsWorker && m_factsWorker->isBusy();
}

// Starts a job and returns at once; `done` is called from onTaskFinished(). Callers must first see
// that m_task is empty, because starting a second thread in m_worker while the first is joinable
// would end the program.
void SystemHealthPage::runTask(std::shared_ptr<WorkflowBackupTask> task, const QString &label,
                               const QString &questionTitle, std::function<void(const WorkflowResult &)> done)
{
    m_task = std::move(task);
    // The hook gets the task before its thread starts.
    if (m_taskHook)
        m_taskHook(*m_task);
    m_questionTitle = questionTitle;
    m_done = std::move(done);
    for (QPushButton *button : qAsConst(m_buttons))
        button->setEnabled(false);
    // The range means that task progress is counted in thousandths: 250 fills a quarter of the
    // bar.
    m_progress = new QProgressDialog(label, trInterface("Cancel"), 0, 1000, this);
    m_progress->setWindowTitle(trInterface(kSystemHealthPageTitle));
    // A dialog is a window of its own and takes the application's direction, not the page's.
    m_progress->setLayoutDirection(uiLayoutDirection());
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(0);
    // Reaching 1000 must not hide or reset the dialog, because the run may still be finishing or
    // may end with a question. onTaskFinished() closes it.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setValue(0);
    const std::shared_ptr<WorkflowBackupTask> running = m_task;
    // Cancel is only a request. The buttons stay disabled and m_task stays set until run()
    // returns. The lambda holds its own share of the task, so it does not depend on m_task.
    connect(m_progress, &QProgressDialog::canceled, this, [running] { running->cancel(); });
    m_progressPoll = new QTimer(this);
    m_progressPoll->setInterval(100);
    connect(m_progressPoll, &QTimer::timeout, this, [this] {
        // setValue() on a modal progress dialog processes events, so onTaskFinished() can run
        // inside this call and clear m_progress; nothing is touched after it.
        if (m_task && m_progress)
            m_progress->setValue(m_task->progress());
    });
    m_progressPoll->start();
    m_progress->show();
    // Comes last, so the dialog, the timer and the callback are in place before any result can
    // arrive.
    startWorker();
}

// Runs the current task once on a new thread. It is called again for the same task after a
// question has been answered, so the previous thread must have been joined.
void SystemHealthPage::startWorker()
{
    // The thread keeps its own share of the task, so it never reads m_task, which belongs to the
    // page's thread.
    const std::shared_ptr<WorkflowBackupTask> task = m_task;
    m_worker = std::thread([this, task] {
        const WorkflowResult result = task->run();
        // Dropped with the page: its destructor waits for this thread first.
        QMetaObject::invokeMethod(this, [this, result] { onTaskFinished(result); }, Qt::QueuedConnection);
    });
}

// Runs on the page's thread once run() has returned. Either the task left a question, which is
// answered and followed by another run, or the job is over and the page is released for the next
// one.
void SystemHealthPage::onTaskFinished(const WorkflowResult &result)
{
    // The thread has already queued its result, so this wait is short, and m_worker must be empty
    // before startWorker() can use it again.
    if (m_worker.joinable())
        m_worker.join();
    // A cancelled task is not asked about; it falls through to the cleanup. Otherwise the answer,
    // Yes or No, is handed to the task and run() is called a second time, with the same progress
    // dialog still in place. No is the default answer.
    if (m_task && m_task->hasQuestion() && !m_task->isCancelled()) {
        const QPointer<SystemHealthPage> alive(this);
        const bool yes = m_ask.confirmTitled(m_questionTitle, trInterfaceText(m_task->question()), AskUser::Answer::No);
        // The question runs its own event loop, during which the page can be destroyed, so no
        // member may be touched before this test.
        if (!alive)
            return;
        m_task->answer(yes);
        startWorker();
        return;
    }
    // The poll stops before the dialog goes, since it writes to m_progress.
    m_progressPoll->stop();
    m_progressPoll->deleteLater();
    m_progressPoll = nullptr;
    // Closing a progress dialog can emit canceled, which calls cancel() on the task again. By now
    // the run has ended and its result is in hand.
    m_progress->close();
    m_progress->deleteLater();
    m_progress = nullptr;
    // The page is made ready before the callback runs, because the callback may open a message box
    // or start a load.
    m_task.reset();
    for (QPushButton *button : qAsConst(m_buttons))
        button->setEnabled(true);
    // Moved to a local so that the callback outlives a page destroyed while its message box is
    // open. The member is then cleared explicitly, as a moved-from std::function has no specified
    // content.
    const auto done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(result);
}

// Accepts an integrity verdict taken earlier, unlike the Refresh button.
void SystemHealthPage::reload()
{
    loadReport(false);
}

// Starts a count of the facts and returns; onFactsCounted() shows them. `then` runs after that,
// even if the count failed. A newer call stops the count before it.
void SystemHealthPage::loadReport(bool freshCheck, std::function<void()> then)
{
    // Stat-ing every attachment and counting the tables grows with the office: on the worker.
    if (!m_factsWorker)
        m_factsWorker = std::make_unique<OfficeReadWorker>(m_service->databasePath());
    // Each count gets a flag of its own. Reusing one and setting it back to false could let the
    // old count carry on.
    if (m_countStopped)
        *m_countStopped = true;
    m_countStopped = std::make_shared<std::atomic<bool>>(false);
    // The wish for a fresh check and the callbacks are kept on the page, not in the job. If a
    // Refresh is overtaken by the load after a backup, the count that reports next still makes the
    // fresh check and runs the callbacks of both.
    m_freshAsked = m_freshAsked || freshCheck;
    if (then)
        m_afterCounted.append(std::move(then));
    // Copied for the worker, which must not read members that a later call on the page's thread
    // replaces.
    const std::shared_ptr<std::atomic<bool>> stopped = m_countStopped;
    const CountHook hook = m_countHook;
    // The job runs on the worker with the service handed to it, not with m_service. The function
    // it returns carries the result back to the page, where widgets may be touched.
    m_factsWorker->submit([this, stopped, hook](WorkflowService &service) -> std::function<void()> {
        const std::function<bool()> isStopped = [stopped] { return stopped->load(); };
        auto report = std::make_shared<SystemHealthReport>();
        const WorkflowResult loaded = service.loadSystemHealthFacts(*report, isStopped);
        if (hook)
            hook(isStopped);
        return [this, loaded, report] { onFactsCounted(loaded, *report); };
    });
    m_counting->setVisible(true);
}

// Takes a finished count: keeps the report, settles where the integrity verdict comes from, shows
// the rows and then runs the waiting callbacks.
void SystemHealthPage::onFactsCounted(const WorkflowResult &loaded, const SystemHealthReport &report)
{
    m_counting->setVisible(false);
    // The requests are taken and cleared before any message box can open, so one made while a box
    // is up belongs to the next count and is not lost or run twice.
    const bool freshCheck = m_freshAsked;
    m_freshAsked = false;
    const QVector<std::function<void()>> then = std::move(m_afterCounted);
    m_afterCounted.clear();
    const QPointer<SystemHealthPage> alive(this);
    // A callback may show a message box and the page may be destroyed meanwhile, so this is tested
    // before each one and not just once.
    const auto runThen = [&alive, &then] {
        for (const std::function<void()> &next : then) {
            if (!alive)
                return;
            next();
        }
    };
    // The rows keep the previous report. The callbacks still run, so a backup that succeeded is
    // announced even when the count after it failed.
    if (!loaded.ok) {
        m_ask.warnOver(this, trInterface(kSystemHealthPageTitle), trInterfaceText(loaded.message));
        runThen();
        return;
    }
    m_report = report;
    // Every other row shows now; the integrity row when the check, on its own thread, ends. A
    // check already running for this page is waited for, not started again.
    IntegrityCheckRunner &check = m_service->integrityCheck();
    IntegrityOutcome outcome;
    // Three cases follow: a check this page already awaits keeps its callback, a verdict at hand
    // is applied at once, and otherwise the page waits for one. Asking for a fresh check skips the
    // first case.
    if (m_integrityPending && check.isRunning() && !freshCheck) {
        showReport();
        runThen();
        return;
    }
    m_integrityPending = false;
    // True means `outcome` is filled now; false means the callback will deliver it later, and the
    // rows say "checking…" until then.
    if (check.outcomeOrWhenDone(
            outcome, this, [this](const IntegrityOutcome &done) { onIntegrityChecked(done); }, freshCheck)) {
        m_integrityOutcome = outcome;
        applyIntegrityOutcome(m_report, outcome);
    } else {
        m_integrityPending = true;
    }
    showReport();
    runThen();
}

// Merges a late verdict into the report now held, which may come from a newer count than the one
// that asked for the check.
void SystemHealthPage::onIntegrityChecked(const IntegrityOutcome &outcome)
{
    m_integrityPending = false;
    m_integrityOutcome = outcome;
    applyIntegrityOutcome(m_report, outcome);
    showReport();
}

// Writes m_report and the integrity state into the widgets. It is called once when the facts
// arrive and again when a late verdict does, so it leaves unchanged labels and an unchanged table
// alone.
void SystemHealthPage::showReport()
{
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    showText(m_databasePath, m_report.databasePath);
    // The other lines of the schema health are known already; its first says where the check is.
    const auto schemaWithFirstLine = [this](const QString &first) {
        // Works on a copy given a passing verdict, so that m_report never holds a result nobody
        // obtained. The first line of the text is then cut off and replaced: "A\nB\nC" with
        // `first` as "X" becomes "X\nB\nC".
        SystemHealthReport known = m_report;
        applyIntegrityOutcome(known, IntegrityOutcome{true, QStringLiteral("ok"), QString()});
        const QString rest = schemaHealthText(known).section(QLatin1Char('\n'), 1);
        return rest.isEmpty() ? first : first + QLatin1Char('\n') + rest;
    };
    // Tested first, because m_integrityOutcome can still hold the previous verdict while a new
    // check is running.
    if (m_integrityPending) {
        const QString checking = trInterface("checking…");
        showText(m_integrity, checking);
        showText(m_schema, schemaWithFirstLine(checking));
    } else if (m_integrityOutcome.busy) {
        // Neither a verdict nor a fault of the file: said as such, with the last verdict taken.
        QString text = trInterface("Not finished: the database was busy. It is checked again when the database is idle.");
        if (m_integrityOutcome.lastCheckedAt.isValid()) {
            // An otherwise blank report carrying only the earlier result, so the old verdict is
            // worded by the same function as a current one.
            SystemHealthReport last;
            last.integrityResult = m_integrityOutcome.lastResult;
            text += QLatin1Char('\n')
                + fillPlaceholders(trInterface("Last verdict: %1, taken at %2"),
                                   {integrityResultText(last), verdictTime(m_integrityOutcome.lastCheckedAt)});
        } else {
            text += QLatin1Char('\n') + trInterface("No verdict has been taken yet.");
        }
        showText(m_integrity, text);
        showText(m_schema, schemaWithFirstLine(trInterface("Database integrity check not finished.")));
    } else if (!m_integrityOutcome.ok) {
        // Here the check itself ended in an error, so that error takes the place of a verdict.
        showText(m_integrity, workflowResultText(m_integrityOutcome.error));
        showText(m_schema, schemaHealthText(m_report));
    } else {
        QString text = integrityResultText(m_report);
        // The verdict may have been kept from an earlier check, so its time is shown along with
        // it.
        if (m_integrityOutcome.checkedAt.isValid())
            text += QLatin1Char('\n')
                + fillPlaceholders(trInterface("Verdict taken at %1"), {verdictTime(m_integrityOutcome.checkedAt)});
        showText(m_integrity, text);
        showText(m_schema, schemaHealthText(m_report));
    }
    showText(m_backup, backupStatusText(m_report, rightToLeft));
    showText(m_restore, restoreSafetyText(m_report));
    showText(m_sync, syncQueueText(m_report));
    showText(m_autosave, autosaveText(m_report));
    showText(m_attachmentRoot, m_report.attachmentRoot);
    showText(m_exportPath, m_report.exportPath);
    showText(m_logs, m_report.logsFolderPath);
    // The candidate is looked up at each showing from the database path, not read from the counted
    // facts.
    showText(m_stagedRestore, 
        stagedRestoreText(newestRestoreCandidate(m_report.databasePath), m_report.databasePath, rightToLeft));

    // Rebuilt only when the applied migrations changed: the table is the page's costliest paint.
    QVector<QStringList> migrations;
    for (const MigrationStatusRow &migration : qAsConst(m_report.migrations))
        migrations.append({migration.migration_name, migration.origin, trInterface(migration.success ? "Yes" : "No")});
    // Compares the texts as displayed, so a changed success flag counts as a change too. The row
    // count is checked as well, to be sure the table really holds what was remembered.
    if (migrations == m_migrationsShown && m_migrations->rowCount() == migrations.size())
        return;
    m_migrationsShown = migrations;
    m_migrations->clearContents();
    m_migrations->setRowCount(migrations.size());
    for (int row = 0; row < migrations.size(); ++row) {
        for (int column = 0; column < 3; ++column)
            m_migrations->setItem(row, column, new QTableWidgetItem(migrations.at(row).at(column)));
    }
    m_migrations->resizeColumnsToContents();
}

void SystemHealthPage::onRefresh()
{
    // A person asking again gets a verdict taken now, never one kept from before.
    loadReport(true);
}

// A service message, translated; one that carries a name (a file, a schema object) is translated
// around it.
static QString backupMessageText(const QString &message)
{
    // A message that splits gives a fixed text and its values: the text is looked up for
    // translation and the values are put in afterwards, unchanged. Any other message is translated
    // whole.
    QByteArray text;
    QStringList values;
    if (WorkflowBackupFiles::splitMessage(message, text, values))
        return fillPlaceholders(trInterface(text.constData()), values);
    return trInterfaceText(message);
}

// Runs the backup, then reloads the report, then tells the person, in that order.
void SystemHealthPage::onCreateBackup()
{
    if (m_task)
        return;
    // The click only starts the job: its rights, settings and folders are checked on the worker.
    auto task = std::make_shared<WorkflowBackupTask>(
        m_service->backupTaskCheckedOnRun(WorkflowService::BackupJob::Create));
    // The callback holds a share of the task because output() is read after onTaskFinished() has
    // reset m_task. The question title is empty here; only staging passes one.
    runTask(task, trInterface("Creating the database backup…"), QString(), [this, task](const WorkflowResult &created) {
        if (!created.ok) {
            m_ask.warnOver(this, trInterface(kSystemHealthPageTitle), backupMessageText(created.message));
            return;
        }
        // Said once the rows show the state after the backup.
        loadReport(false, [this, created, task] {
            // Published, but not everything about it is confirmed: said as it stands.
            if (!created.warnings.isEmpty()) {
                m_ask.warnOver(this, trInterface(kSystemHealthPageTitle), backupMessageText(created.message));
                return;
            }
            m_ask.informOver(this, trInterface(kSystemHealthPageTitle),
                             fillPlaceholders(trInterface("Backup created successfully:\n%1"),
                                              {leftToRightValue(task->output())}));
        });
    });
}

// Opens the file dialog at the live database's path. Returns false when the dialog is dismissed or
// yields an empty name. The dialog can outlive the page, so callers test for that before going on.
bool SystemHealthPage::chooseBackup(const char *title, QString &chosen)
{
    return m_ask.chooseOpenFileOver(this, trInterface(title), m_report.databasePath,
                                  trInterface("SQLite Database (*.db *.sqlite)") + QStringLiteral(";;")
                                      + trInterface("All Files (*.*)"),
                                  chosen)
        && !chosen.isEmpty();
}

// Checks a chosen file and reports the outcome. Unlike a backup or a staging, it does not reload
// the rows afterwards.
void SystemHealthPage::onValidateBackup()
{
    if (m_task)
        return;
    const QPointer<SystemHealthPage> alive(this);
    QString chosen;
    // The page test has to come before m_service is used below, since the file dialog runs an
    // event loop of its own.
    if (!chooseBackup("Validate Backup", chosen) || !alive)
        return;
    auto task = std::make_shared<WorkflowBackupTask>(
        m_service->backupTaskCheckedOnRun(WorkflowService::BackupJob::Validate, chosen));
    runTask(task, trInterface("Validating the backup…"), QString(), [this, task](const WorkflowResult &validated) {
        // On success the task's output is itself the message to show, whereas for a backup it is a
        // value placed into one.
        if (validated.ok)
            m_ask.informOver(this, trInterface(kSystemHealthPageTitle), backupMessageText(task->output()));
        else
            m_ask.warnOver(this, trInterface(kSystemHealthPageTitle), backupMessageText(validated.message));
    });
}

// Staging passes up to three gates: choosing a file, confirming the general notice, and answering
// a question if the task's first run ends with one.
void SystemHealthPage::onStageRestore()
{
    if (m_task)
        return;
    const QPointer<SystemHealthPage> alive(this);
    QString chosen;
    if (!chooseBackup("Stage Restore Backup", chosen) || !alive)
        return;
    // No is the default: Enter never stages.
    const bool proceed = m_ask.confirmTitled(
        trInterface("Stage Restore"),
        trInterface("This will validate the selected backup and copy it into restore staging.\nIt will not overwrite "
                    "the live database in this phase.\n\nContinue?"),
        AskUser::Answer::No);
    // The confirmation is another nested event loop, so the page is tested a second time.
    if (!proceed || !alive)
        return;
    // No is the default here too: a backup no manifest vouches for is staged only on an explicit Yes.
    auto task = std::make_shared<WorkflowBackupTask>(
        m_service->backupTaskCheckedOnRun(WorkflowService::BackupJob::Stage, chosen));
    // The title is for the question the task may raise, which onTaskFinished() shows before
    // running the task again.
    runTask(task, trInterface("Staging the restore candidate…"), trInterface("Stage Restore"),
            [this, task](const WorkflowResult &staged) {
                if (!staged.ok) {
                    m_ask.warnOver(this, trInterface(kSystemHealthPageTitle), backupMessageText(staged.message));
                    return;
                }
                // The reload comes first so that the Staged Restore row is brought up to date
                // before the message names the file.
                loadReport(false, [this, task] {
                    m_ask.informOver(this, trInterface(kSystemHealthPageTitle),
                                     fillPlaceholders(trInterface("Restore candidate staged successfully:\n%1"),
                                                      {leftToRightValue(task->output())}));
                });
            });
}
