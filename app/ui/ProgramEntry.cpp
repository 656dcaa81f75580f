/*
 * Takes the program from its argument list to an exit code and settles the interface language
 * before the chosen mode runs. The language list and an invalid language option are answered
 * first, before the data folder is pinned or a window made. The language then comes from the
 * option, the saved setting or the chooser. Splash, translator and restart state are locals of
 * runProgramEntry, so they outlive whichever road it calls. The media-runtime check is tried
 * first, then the preparation road, then the classic startup.
 */
#include "app/ui/ProgramEntry.h"

#include "app/ApplicationDataFolder.h"
#include "app/ApplicationUiTranslator.h"
#include "app/InterfaceLanguagePreference.h"
#include "app/InterfaceLanguageRestart.h"
#include "app/LegacyMediaRuntimeCheck.h"
#include "app/ProgramOptions.h"
#include "app/ui/ClassicStartup.h"
#include "app/ui/InterfaceLanguageUi.h"
#include "app/ui/LogoDialog.h"
#include "classic/ui/PlayerDialog.h"
#include "app/ui/PreparationRoad.h"
#include "classic/ui/ExecDialogRunner.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIODevice>
#include <QMessageBox>
#include <QScreen>

#include <memory>

namespace {

void setUiLocale(const QString& code)
{
    setRunInterfaceLanguage(code);
}

// Installed for exactly the life of the object.
class InstalledTranslator
{
public:
    explicit InstalledTranslator(QTranslator* translator) : m_translator(translator)
    {
        QCoreApplication::installTranslator(m_translator);
    }
    ~InstalledTranslator() { QCoreApplication::removeTranslator(m_translator); }
    // A copy would remove the translator as soon as the first of the two objects died, while the
    // other still stood for it.
    InstalledTranslator(const InstalledTranslator&) = delete;
    InstalledTranslator& operator=(const InstalledTranslator&) = delete;

private:
    // Not owned. The translator has to be declared before this object, so that it is destroyed
    // after being removed.
    QTranslator* m_translator;
};

}

int runLegacyMediaRuntimeCheck(QIODevice& standardOutput)
{
    bool available = false;
    {
        // The inner block destroys the dialog before the result is written, so only the flag is
        // carried out of it.
        PlayerDialog dialog(nullptr, QStringLiteral("en"));
        available = dialog.hasMediaPlayer();
    }
    standardOutput.write(legacyMediaRuntimeCheckLine(available));
    return available ? ProgramExit::ok : ProgramExit::mediaRuntimeUnavailable;
}

int runProgramEntry(const QStringList& arguments, QIODevice& standardOutput,
                    const ClassicWindowFactory& windowFactory)
{
    const ProgramOptions options = ProgramOptions::parse(arguments);
    if (options.listLanguages) {
        standardOutput.write(ProgramOptions::interfaceLanguageList());
        return ProgramExit::ok;
    }
    if (options.uiLanguageGiven && !options.uiLanguageValid)
        return ProgramExit::invalidUiLanguage;

    pinApplicationDataFolder();
    const QString settingsPath = interfaceLanguageIniPath();
    InterfaceLanguage language = options.uiLanguage;
    if (!options.uiLanguageGiven) {
        const QString saved = readSavedInterfaceLanguage(settingsPath);
        // Without a saved code the language is "en". A language given as an option skips this
        // step, and the saved one is not read.
        resolveInterfaceLanguage(saved.isEmpty() ? QStringLiteral("en") : saved, &language);
    }

    std::unique_ptr<LogoDialog> splash;
    if (!options.testMode() && !options.preparationPreview) {
        splash = std::make_unique<LogoDialog>(nullptr);
        splash->setWindowFlag(Qt::FramelessWindowHint);
        splash->loadSplashImage(QCoreApplication::applicationDirPath() + QStringLiteral("/Kestrilon.JPG"));
        // Full screen is the window manager's job; without one the splash still covers the screen.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            splash->setGeometry(screen->geometry());
        splash->showFullScreen();
        // No event loop runs yet, so the splash needs this call to appear. User input is held
        // back, so a key such as Escape cannot dismiss it here.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    // A saved language does not skip the chooser; it only preselects the entry. An ordinary start
    // avoids the question by giving the language option without asking for the chooser.
    if (!options.testMode() && (options.chooseLanguage || !options.uiLanguageGiven)) {
        setUiLocale(language.code);
        // The chooser speaks the preselected language; so does a failure to save its answer.
        KestrilonNext::ApplicationUiTranslator chooserTranslator(language.code);
        // Leaves with this block, so it is removed before the translator of the final language is
        // installed.
        InstalledTranslator installed(&chooserTranslator);
        const QString answer = chooseInterfaceLanguage(language.code, splash.get());
        // A cancelled chooser ends the program as a normal exit, with nothing saved.
        if (answer.isEmpty())
            return ProgramExit::ok;
        resolveInterfaceLanguage(answer, &language);
        if (!saveInterfaceLanguage(language.code, settingsPath)) {
            QMessageBox::warning(nullptr, trInterface("Error"), interfaceLanguageMessage(2), QMessageBox::Ok);
            return ProgramExit::languageNotSaved;
        }
    }

    InterfaceLanguageRestart restart;
    restart.settingsPath = settingsPath;

    KestrilonNext::ApplicationUiTranslator translator(language.code);
    // Set again because the answer may differ from the language the chooser was shown in.
    setUiLocale(language.code);
    std::unique_ptr<InstalledTranslator> installed;
    // The source texts are already English, so "en" installs nothing. The translator object still
    // exists and is handed to runClassicStartup either way.
    if (language.code != QLatin1String("en"))
        installed = std::make_unique<InstalledTranslator>(&translator);

    if (options.mediaRuntimeCheck)
        return runLegacyMediaRuntimeCheck(standardOutput);
    if (options.preparationPreview || options.preparationSmoke)
        return runPreparationRoad(options, restart);
    ClassicStartupSeams seams;
    seams.windowFactory = windowFactory;
    seams.ask = &MessageBoxAskUser::instance();
    seams.dialogs = &ExecDialogRunner::instance();
    // The splash is only lent, and is null in test mode.
    return runClassicStartup(arguments, language.code, splash.get(), restart, translator, seams);
}
