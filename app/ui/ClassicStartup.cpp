#include "app/ui/ClassicStartup.h"

#include "acquisition/BleTransport.h"
#include "acquisition/DeviceLogSink.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "app/ApplicationDataFolder.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "app/DataFolderLock.h"
#include "app/DeviceSearchLog.h"
#include "app/IniSettings.h"
#include "app/LogFile.h"
#include "app/MigrationRunner.h"
#include "app/RawPacketBackfill.h"
#include "app/SessionExportFile.h"
#include "app/ui/InterfaceLanguageUi.h"
#include "app/ui/LogoDialog.h"
#include "classic/ui/DevicesList.h"
#include "classic/ui/ExecDialogRunner.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowFolders.h"
#include "workflow/service/WorkflowService.h"
#include "evidence/SentenceIsolates.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

const char* const classicWindowMissingMessage =
    "Kestrilon: the examination window is not part of this build; the classic start-up ends here.\n";

namespace {

void processEvents()
{
    QCoreApplication::processEvents();
}

// The examination window's own icon: the start-up boxes are the same program's.
QIcon programIcon()
{
    return QIcon(QStringLiteral(":/main/res/Kestrilon.ico"));
}

class ProgressLabel : public DiscoveryProgress
{
public:
    explicit ProgressLabel(QProgressDialog& dialog) : m_dialog(dialog) {}
    void setLabelText(const QString& text) override { m_dialog.setLabelText(text); }

private:
    QProgressDialog& m_dialog;
};

// The non-modal "Connecting to the hardware ..." box.
class ConnectingBox : public ConnectingNotice
{
public:
    explicit ConnectingBox(DialogRunner& dialogs) : m_dialogs(dialogs)
    {
        m_box.setObjectName(QStringLiteral("connectingNotice"));
        m_box.setWindowIcon(programIcon());
        m_box.setIcon(QMessageBox::Information);
        m_box.setText(trInterface("Connecting to the hardware ..."));
        m_box.setStandardButtons(QMessageBox::NoButton);
        m_box.setModal(false);
    }
    void show() override
    {
        m_dialogs.show(m_box);
        processEvents();
    }
    void hide() override { m_box.hide(); }

private:
    DialogRunner& m_dialogs;
    QMessageBox m_box;
};

// The device-search log stays registered exactly while the road holds it.
class RegisteredSearchLog
{
public:
    explicit RegisteredSearchLog(LogFile& log) { registerDeviceSearchLog(&log); }
    ~RegisteredSearchLog() { registerDeviceSearchLog(nullptr); }
    RegisteredSearchLog(const RegisteredSearchLog&) = delete;
    RegisteredSearchLog& operator=(const RegisteredSearchLog&) = delete;
};

class Road
{
public:
    Road(const QString& languageCode, LogoDialog* splash, InterfaceLanguageRestart& restart,
         KestrilonNext::ApplicationUiTranslator& translator, const ClassicStartupSeams& seams)
        : m_languageCode(languageCode), m_splash(splash), m_restart(restart), m_mainTranslator(translator),
          m_seams(seams), m_ask(MessageBoxAskUser::orDefault(seams.ask)),
          m_dialogs(ExecDialogRunner::orDefault(seams.dialogs))
    {
    }

    int run();

private:
    void trace(const char* step)
    {
        if (m_seams.trace)
            m_seams.trace(QString::fromLatin1(step));
    }
    int failWithBox(const QString& text, const QString& detail = QString())
    {
        m_box->setText(text);
        m_box->setInformativeText(detail);
        m_dialogs.exec(*m_box);
        return -1;
    }
    void loadCatalogue();
    void useInterfaceTranslator();
    DeviceSelectionData collect(DeviceDiscovery& discovery);
    void pause();
    std::unique_ptr<QMainWindow> buildWindow();
    void addLanguageToolbar(QMainWindow& window);
    void showRawFillProgress(QMainWindow& window);
    int runWindow();
    void stopEngines();
    void runWorkflowStartupChecks(const QString& databasePath);
    void noteDataFolderOpenToOthers();

    const QString m_languageCode;
    LogoDialog* m_splash;
    InterfaceLanguageRestart& m_restart;
    KestrilonNext::ApplicationUiTranslator& m_mainTranslator;
    const ClassicStartupSeams& m_seams;
    AskUser& m_ask;
    DialogRunner& m_dialogs;

    // Declared in the order the road creates them; the road takes them down explicitly in the
    // teardown's order, and on an early end they go in reverse, as the destructor does.
    QString m_dataFolder;
    // Held until the road ends; a restarted program takes it over once this one has stopped its engines.
    DataFolderLock m_folderLock;
    QString m_sessionsFolder;
    quint16 m_localPort = 8080;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<QMessageBox> m_box;
    std::unique_ptr<KestrilonNext::ApplicationUiTranslator> m_interfaceTranslator;
    LogFile m_deviceSearchLog;
    std::unique_ptr<RegisteredSearchLog> m_searchLogRegistration;
    std::unique_ptr<QProgressDialog> m_progress;
    LogFile m_migrationLog;
    std::unique_ptr<MigrationRunner> m_migrations;
    std::unique_ptr<ClassicDatabase> m_classicDb;
    // The HRV worker's own connection: its busy retries never hold the window's connection.
    std::unique_ptr<ClassicDatabase> m_pulseDb;
    // Lives until the road ends; the window and the office pages borrow it.
    std::unique_ptr<WorkflowService> m_workflowService;
    LogFile m_mainLog;
    // Fills earlier sessions' raw packets behind the window; writes m_mainLog.
    std::unique_ptr<StartupRawFill> m_rawFill;
    LogFile m_deviceLog;
    std::unique_ptr<LogFileSink<LogFile>> m_deviceLogSink;
    std::unique_ptr<DeviceEngine> m_deviceEngine;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    QPointer<QMainWindow> m_window;
};

void Road::loadCatalogue()
{
    InterfaceLanguage language;
    if (!resolveInterfaceLanguage(m_languageCode, &language) || language.catalogueFile.isEmpty())
        return;
    m_catalogue = std::make_unique<QTranslator>();
    // Absent or unreadable: installed empty, and the interface text table answers alone.
    m_catalogue->load(m_dataFolder + language.catalogueFile);
    QCoreApplication::installTranslator(m_catalogue.get());
}

void Road::useInterfaceTranslator()
{
    InterfaceLanguage language;
    if (!resolveInterfaceLanguage(m_languageCode, &language))
        resolveInterfaceLanguage(QStringLiteral("en"), &language);
    QCoreApplication::removeTranslator(&m_mainTranslator);
    setRunInterfaceLanguage(language.code);
    // Installed after the catalogue, so the interface text table is consulted first.
    m_interfaceTranslator = std::make_unique<KestrilonNext::ApplicationUiTranslator>(language.code);
    if (language.code != QLatin1String("en"))
        QCoreApplication::installTranslator(m_interfaceTranslator.get());
}

DeviceSelectionData Road::collect(DeviceDiscovery& discovery)
{
    ProgressLabel progress(*m_progress);
    try {
        DeviceSelectionData selection = m_seams.collectSelection ? m_seams.collectSelection(&progress)
                                                                 : discovery.CollectDeviceSelectionData(&progress);
        deviceSearchLog("Device selection data collected");
        return selection;
    } catch (...) {
        deviceSearchLog("Unhandled exception while collecting device selection data");
        throw;
    }
}

void Road::pause()
{
    for (int pass = 0; pass < m_seams.pausePasses; ++pass) {
        processEvents();
        if (m_seams.pauseSleepMs > 0)
            QThread::msleep(static_cast<unsigned long>(m_seams.pauseSleepMs));
    }
}

std::unique_ptr<QMainWindow> Road::buildWindow()
{
    if (!m_seams.windowFactory)
        return nullptr;
    ClassicWindowInputs inputs;
    inputs.deviceEngine = m_deviceEngine.get();
    inputs.saver = m_saver.get();
    inputs.hrvEngine = m_hrv.get();
    inputs.classicDb = m_classicDb.get();
    inputs.workflowService = m_workflowService.get();
    inputs.localPort = m_localPort;
    inputs.sessionsFolder = m_sessionsFolder;
    inputs.ask = &m_ask;
    inputs.dialogs = &m_dialogs;
    inputs.mainLog = &m_mainLog;
    try {
        return m_seams.windowFactory(inputs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Kestrilon: the examination window could not be built: %s\n", error.what());
        return nullptr;
    }
}

void Road::addLanguageToolbar(QMainWindow& window)
{
    QToolBar* toolbar = window.addToolBar(trInterface("Interface language"));
    toolbar->setObjectName(QStringLiteral("interfaceLanguageToolbar"));
    toolbar->setMovable(false);
    InterfaceLanguageRestart* restart = &m_restart;
    QPointer<QMainWindow> target(&window);
    toolbar->addWidget(createInterfaceLanguageButton(toolbar, [restart, target](const QString& code) {
        if (target)
            requestInterfaceLanguageChange(*restart, target.data(), code);
    }));
}

int Road::runWindow()
{
    if (m_splash)
        m_splash->hide();
    m_window->showMaximized();
    // A window that deletes itself (on close or otherwise) still ends the loop.
    QObject::connect(m_window.data(), &QObject::destroyed, qApp, &QCoreApplication::quit);
    trace("event loop");
    return m_seams.eventLoop ? m_seams.eventLoop() : QApplication::exec();
}

void Road::showRawFillProgress(QMainWindow& window)
{
    if (!m_rawFill)
        return;
    // At the status bar's far end: the bar's messages keep their place, and no button moves.
    QPointer<QLabel> label = new QLabel(&window);
    label->setObjectName(QStringLiteral("startupRawFillProgress"));
    label->hide();
    window.statusBar()->addPermanentWidget(label);
    const auto show = [label](const StartupRawFill::Progress& progress) {
        if (!label)
            return;
        // Read by whoever waits for the fill's end (tests, accessibility tools).
        label->setProperty("finished", progress.finished);
        if (progress.finished && progress.sessionsFailed == 0) {
            label->clear();
            label->hide();
        } else if (progress.finished) {
            label->setText(trInterface("Raw signal rows of %1 earlier sessions could not be stored; the next start "
                                       "tries again.")
                               .arg(progress.sessionsFailed));
            label->show();
        } else if (progress.listed && progress.sessionsToFill > 0) {
            label->setText(trInterface("Storing raw signal rows of earlier sessions: %1 of %2")
                               .arg(progress.sessionsDone)
                               .arg(progress.sessionsToFill));
            label->show();
        }
    };
    show(m_rawFill->progress());
    m_rawFill->setProgressListener(show);
}

void Road::stopEngines()
{
    m_dialogs.show(*m_box);
    processEvents();
    trace("stop device engine");
    m_deviceEngine->stop();
    processEvents();
    trace("shut down saver");
    m_saver->shutdown();
    processEvents();
    trace("stop hrv engine");
    m_hrv->stop();
    // The database refused them to the end (locked by another program, full disk): say so.
    if (const std::size_t unstored = m_hrv->unstoredRecords())
        m_mainLog.write("Pulse rows not stored in the database at exit: " + QByteArray::number(quint64(unstored)) + "\n");
    processEvents();
    m_box->hide();
    trace("quit ble transport");
    Quit();
}

// The folder is left as it is (it may be shared on purpose), but the log says so once.
void Road::noteDataFolderOpenToOthers()
{
    struct stat status;
    if (::stat(QFile::encodeName(m_dataFolder).constData(), &status) != 0 || (status.st_mode & 077) == 0)
        return;
    m_mainLog.write("Data folder is open to other users (mode " + QByteArray::number(status.st_mode & 07777, 8)
                    + "): " + QFile::encodeName(m_dataFolder) + "\n");
}

void Road::runWorkflowStartupChecks(const QString& databasePath)
{
    m_workflowService = std::make_unique<WorkflowService>(databasePath);
    QStringList warnings;
    // It never refuses: what it found comes back in warnings.
    (void)m_workflowService->runStartupChecks(warnings);
    if (warnings.isEmpty())
        return;
    // Rewritten at every start that has warnings; a start without them leaves the last list.
    const int handle = ::open(QFile::encodeName(m_dataFolder + QStringLiteral("WorkflowStartupWarnings.log")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (handle < 0)
        return;
    QFile file;
    if (!file.open(handle, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        return;
    }
    for (const QString& warning : qAsConst(warnings))
        file.write("Warning: " + warning.toUtf8() + "\n");
    file.close();
}

int Road::run()
{
    m_dataFolder = applicationDataFolder();
    // New folders of examination data are the user's alone; existing ones are left as they are.
    WorkflowFolders::makeFolders(m_dataFolder, 0700);
    m_box = std::make_unique<QMessageBox>();
    m_box->setObjectName(QStringLiteral("startupBox"));
    m_box->setWindowIcon(programIcon());

    const QString settingsPath = m_dataFolder + QStringLiteral("Kestrilon.ini");
    if (!QFileInfo(settingsPath).isFile())
        return failWithBox(
            trInterface("Please, make sure your all files present in installation, can't find settings file."),
            // A new data folder has none until a script writes the default: say where and which.
            trInterface("Looked for: %1. Run scripts/start once to write the default settings file.")
                .arg(leftToRightValue(QDir::toNativeSeparators(settingsPath))));
    IniSettings settings(settingsPath);

    loadCatalogue();
    useInterfaceTranslator();

    // A second program on the same folder would take the first one's device and write the same database.
    switch (m_folderLock.acquire(m_dataFolder)) {
    case DataFolderLock::Result::Acquired:
        break;
    case DataFolderLock::Result::HeldElsewhere:
        return failWithBox(trInterface("Kestrilon is already running for this data folder."));
    case DataFolderLock::Result::Failed:
        return failWithBox(trInterface("The data folder cannot be locked: %1").arg(m_folderLock.errorText()));
    }

    m_deviceSearchLog.openInFolder(m_dataFolder, QStringLiteral("DeviceSearch.log"));
    m_searchLogRegistration = std::make_unique<RegisteredSearchLog>(m_deviceSearchLog);
    deviceSearchLog("Application startup");

    m_progress = std::make_unique<QProgressDialog>();
    m_progress->setObjectName(QStringLiteral("startupProgress"));
    m_progress->setWindowTitle(trInterface("Please wait"));
    m_progress->setCancelButton(nullptr);
    m_progress->setMinimumDuration(0);
    m_progress->setRange(0, 0);
    m_progress->setWindowModality(Qt::ApplicationModal);
    m_progress->setLabelText(trInterface("Searching for Tarnovelle Devices..."));
    m_dialogs.show(*m_progress);
    processEvents();

    DeviceDiscovery discovery;
    discovery.setTiming(m_seams.discoveryTiming);
    if (m_seams.portLister)
        discovery.setPortLister(m_seams.portLister);
    const DeviceSelectionData selection = collect(discovery);

    const int logs = settings.readInt(QStringLiteral("Setting"), QStringLiteral("logs"), 0);
    m_localPort = static_cast<quint16>(
        settings.readInt(QStringLiteral("Setting"), QStringLiteral("Local_Port"), 8080) & 0xFFFF);

    m_sessionsFolder = m_dataFolder + QStringLiteral("sessions/");
    WorkflowFolders::makeFolders(m_sessionsFolder, 0700);
    const QString databasePath = m_dataFolder + QStringLiteral("Kestrilon.db");
    m_migrationLog.openInFolder(m_dataFolder, QStringLiteral("WorkflowMigrations.log"));
    m_migrations = std::make_unique<MigrationRunner>(databasePath, &m_migrationLog);
    MigrationRunResult migrated;
    if (!m_migrations->addStandardSources(m_dataFolder))
        migrated.message = trInterface("The workflow database could not be prepared.");
    else
        migrated = m_migrations->run();
    if (!migrated.ok)
        return failWithBox(trInterfaceComposed(migrated.message,
                                               {"Failed to execute migration %1: %2", "Failed to execute migration %1",
                                                "Failed to read migration file: %1", "Failed to read resource migration: %1",
                                                "Migration blocked by safety rules: %1"}));

    m_classicDb = std::make_unique<ClassicDatabase>(databasePath);
    runWorkflowStartupChecks(databasePath);

    pause();
    m_progress->hide();
    processEvents();

    DevicesListChooser chooser(&m_ask, &m_dialogs);
    const DeviceDescriptor descriptor = discovery.resolveDeviceChoice(selection, &chooser);

    if (logs > 0)
        m_mainLog.openInFolder(m_dataFolder, QStringLiteral("MainLog.log"));
    m_mainLog.write("Application started\n");
    noteDataFolderOpenToOthers();
    // Sessions of a program that ended without Stop; nothing records yet, and the folder's lock
    // keeps any other program from recording into these sessions.
    SessionExportFile::finishInterruptedImports(*m_classicDb, m_sessionsFolder, &m_mainLog);
    // The index the fills find a session's rows by is made here, before anything records: a
    // recording's schema does not change under it, and its writes never wait for the index's
    // making (a second or two, once, on a file of millions of packets). Not made now (another
    // program's lock), the fill makes it.
    if (!m_classicDb->makeRawPacketIndex())
        m_mainLog.write("The index of raw packets by session could not be made now\n");
    // However many sessions wait for their rows, the window comes up now and answers: the rows
    // are stored behind it, in short slices, and the window says how far they are.
    m_rawFill = std::make_unique<StartupRawFill>(databasePath, m_sessionsFolder, &m_mainLog);
    m_rawFill->start();

    if (logs > 0) {
        m_deviceLog.openInFolder(m_dataFolder, QStringLiteral("Mendoray.log"));
        m_deviceLogSink = std::make_unique<LogFileSink<LogFile>>(m_deviceLog);
    }
    // A device lost later is also looked for on the ports this discovery lists.
    DeviceEngine::Timing engineTiming = m_seams.engineTiming;
    if (!engineTiming.portLister && m_seams.portLister)
        engineTiming.portLister = m_seams.portLister;
    m_deviceEngine = std::make_unique<DeviceEngine>(descriptor, m_deviceLogSink.get(), engineTiming);
    if (descriptor.hasDevice()) {
        ConnectingBox notice(m_dialogs);
        discovery.showConnectingNotice(*m_deviceEngine, &notice);
    }
    m_mainLog.write("Device connected\n");

    m_mainLog.write("Prepare to the session\n");
    m_saver = std::make_unique<SaverEngine>(m_sessionsFolder);
    m_pulseDb = std::make_unique<ClassicDatabase>(databasePath);
    m_hrv = std::make_unique<HrvEngine>(m_pulseDb->isOpen() ? m_pulseDb.get() : m_classicDb.get());
    m_mainLog.write("Prepare to the main window\n");

    std::unique_ptr<QMainWindow> built = buildWindow();
    int loopCode = -1;
    const bool windowBuilt = built != nullptr;
    if (windowBuilt) {
        // The road keeps the window by a guarded pointer: a window that deletes itself is not
        // deleted twice.
        m_window = built.release();
        trace("window built");
        if (m_window) {
            adoptOfficeAction(m_window);
            addLanguageToolbar(*m_window);
            showRawFillProgress(*m_window);
            loopCode = runWindow();
        }
    } else {
        std::fputs(classicWindowMissingMessage, stderr);
        std::fflush(stderr);
        m_mainLog.write("Main window could not be built\n");
    }

    m_box->setIcon(QMessageBox::Information);
    m_box->setText(trInterface("Exiting the Kestrilon ..."));
    m_box->setStandardButtons(QMessageBox::NoButton);
    m_box->setModal(false);
    trace("destroy window");
    // The fill stops after the slice under way; the rest is the next start's.
    if (m_rawFill)
        m_rawFill->stop();
    if (m_window) {
        QObject::disconnect(m_window.data(), &QObject::destroyed, qApp, nullptr);
        delete m_window.data();
    }
    // What is not filled yet the next start fills from where this one stopped.
    m_rawFill.reset();
    stopEngines();

    int exitCode = -1;
    if (windowBuilt) {
        trace("restart for interface language");
        // The window is gone and the engines are stopped: the restarted program may take the folder.
        const ProcessStarter starter = m_seams.restartStarter;
        DataFolderLock* lock = &m_folderLock;
        exitCode = restartForInterfaceLanguage(m_restart, loopCode, [starter, lock](const RestartCommand& command) {
            lock->release();
            return starter ? starter(command) : startProgramDetached(command);
        });
    }

    trace("destroy engines");
    m_hrv.reset();
    m_pulseDb.reset();
    m_saver.reset();
    m_deviceEngine.reset();
    m_deviceLogSink.reset();
    m_deviceLog.close();
    m_mainLog.close();
    m_workflowService.reset();
    m_classicDb.reset();
    m_migrations.reset();
    m_migrationLog.close();
    m_progress.reset();
    m_searchLogRegistration.reset();
    m_deviceSearchLog.close();
    trace("road ended");
    return exitCode;
}

}

bool adoptOfficeAction(QWidget* window)
{
    if (!window)
        return false;
    const QString incidents = trInterface("Incidents");
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() != incidents)
            continue;
        action->setText(trInterface("Office"));
        action->setObjectName(QStringLiteral("nativeOfficeAction"));
        action->setToolTip(trInterface("Company setup, administrator, examiner accounts and cases"));
        return true;
    }
    return false;
}

int runClassicStartup(const QStringList&, const QString& languageCode, LogoDialog* splash,
                      InterfaceLanguageRestart& restart, KestrilonNext::ApplicationUiTranslator& translator,
                      const ClassicStartupSeams& seams)
{
    Road road(languageCode, splash, restart, translator, seams);
    return road.run();
}
