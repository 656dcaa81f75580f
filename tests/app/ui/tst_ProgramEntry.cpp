/*
 * Calls runProgramEntry inside the test process with various command lines and checks the exit
 * code, the output, the windows shown and the language file left behind. The call blocks until the
 * program path has ended, so whatever answers its windows must exist beforehand: a ModalDriver for
 * the language chooser, and timer-driven closers for the start-up box and the preparation dialog.
 * ShowSpy lists the windows that came up on the way. The tests share one settings path, and init()
 * clears it and the locale property before each of them.
 */
#include "UiTestSupport.h"

#include "app/ApplicationDataFolder.h"
#include "app/InterfaceLanguagePreference.h"
#include "app/ui/LogoDialog.h"
#include "app/ui/ProgramEntry.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QLayout>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The marker keeps a file that could not be opened apart from one that is empty, and it shows up
// readably in a failed comparison.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Records every window that is shown, also one that closes again before a timer could see it.
class ShowSpy : public QObject
{
public:
    // A filter on the application object sees the events of all objects in the main thread, so no
    // window has to be known in advance. Several spies can be active at once, each with its own
    // list.
    ShowSpy() { qApp->installEventFilter(this); }
    ~ShowSpy() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // isWidgetType() comes first because it is what makes the cast valid. isWindow() then
        // leaves out child widgets, which get Show events too. An entry reads class name, colon,
        // object name.
        if (event->type() == QEvent::Show && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow())
            shown << QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(':')
                         + watched->objectName();
        return false;
    }

    QStringList shown;
};

// What the chooser looked like while it was open. It is filled in before the answer is given,
// because the dialog and the splash are gone by the time run() returns.
struct ChooserSeen
{
    QString preselected;
    QString direction;
    bool splashParent = false;
    bool splashVisible = false;
    QRect splashGeometry;
};

// Answers the chooser: picks `code` and accepts, or cancels when `code` is empty.
std::function<void(QWidget*)> answerChooser(const QString& code, ChooserSeen* seen)
{
    // The code is copied into the function, but seen is a plain pointer, so the caller's struct
    // has to live as long as the driver may call this.
    return [code, seen](QWidget* modal) {
        auto* choice = modal->findChild<QComboBox*>(QStringLiteral("interfaceLanguageChoice"));
        // A modal window without the language list is not the chooser and gets no answer here.
        if (!choice)
            return;
        seen->preselected = choice->currentData().toString();
        seen->direction = modal->layoutDirection() == Qt::RightToLeft ? "rtl" : "ltr";
        // qobject_cast gives null for a null parent, so a chooser without a parent counts as
        // having no splash parent.
        seen->splashParent = qobject_cast<LogoDialog*>(modal->parentWidget()) != nullptr;
        // Looked for separately from the parent, since a splash could be on screen without owning
        // the chooser. The preview test needs both answers to be no.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<LogoDialog*>(w) && w->isVisible()) {
                seen->splashVisible = true;
                seen->splashGeometry = w->geometry();
            }
        }
        auto* dialog = static_cast<QDialog*>(modal);
        if (code.isEmpty()) {
            dialog->reject();
            return;
        }
        choice->setCurrentIndex(choice->findData(code));
        dialog->accept();
    };
}

}

// Closes the classic road's start-up box (no Kestrilon.ini in these runs) and keeps its text; acts
// on no other modal window.
class StartupBoxCloser
{
public:
    // A modal box runs its own event loop, in which timers still fire; that is how this gets a
    // turn while run() is blocked. The timer is a member, so the polling ends with the object.
    // Checking the object name keeps it off the boxes and dialogs that other helpers answer.
    StartupBoxCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box && box->isVisible() && box->objectName() == QLatin1String("startupBox")) {
                text = box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(20);
    }
    QString text;

private:
    QTimer m_timer;
};

// Looks at the preparation window once it is modal and closes it (or only looks, when the run
// closes it itself).
class PreparationCloser
{
public:
    // Polls like StartupBoxCloser, but takes its measurements before it closes anything. With
    // close set to false the dialog stays open over many ticks, and m_last makes sure that it is
    // still measured and counted just once.
    explicit PreparationCloser(bool close = true)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, close] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog->objectName() != QLatin1String("nativePreparationDialog")
                || dialog == m_last)
                return;
            m_last = dialog;
            ++seen;
            direction = dialog->layoutDirection();
            auto* layout = dialog->layout();
            // Without a workspace the first layout item is the one of interest. With a workspace
            // the second item replaces it, provided there is one and it holds a widget.
            if (layout && layout->count() > 0 && layout->itemAt(0)->widget())
                firstWidget = layout->itemAt(0)->widget()->objectName();
            hadWorkspace = dialog->findChild<QWidget*>(QStringLiteral("nativePreparationWorkspace")) != nullptr;
            if (hadWorkspace && layout && layout->count() > 1 && layout->itemAt(1)->widget())
                firstWidget = layout->itemAt(1)->widget()->objectName();
            // Starts as false and turns true only when a dialog was seen without that button, so a
            // run in which no dialog appeared fails the check as well.
            hadNoTransfer = dialog->findChild<QPushButton*>(QStringLiteral("prepareOriginalTransfer")) == nullptr;
            frame = dialog->frameGeometry();
            // Button positions are turned into screen coordinates, and the whole rectangle has to
            // lie inside the free area. With 1024 pixels of free width, a button at x 1000 that is
            // 80 wide ends at 1079 and is counted.
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->isVisible())
                    offScreen += !QGuiApplication::primaryScreen()->availableGeometry().contains(
                        QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
            if (close)
                dialog->reject();
        });
        m_timer.start(20);
    }
    int seen = 0;
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    QString firstWidget;
    bool hadWorkspace = false;
    bool hadNoTransfer = false;
    QRect frame;        // the dialog's outer rectangle as shown
    int offScreen = 0;  // its shown buttons that lie partly off the free screen area

private:
    QTimer m_timer;
    // A QPointer becomes null when its dialog is deleted, so a later dialog that happens to get
    // the same address is still recognised as new.
    QPointer<QDialog> m_last;
};

class tst_ProgramEntry : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_settings;

    // Puts a program name in front, as in a real argument list, so the tests pass only the
    // options. The output goes to a buffer in memory, and callers that do not care about it leave
    // out the second argument.
    int run(const QStringList& options, QByteArray* out = nullptr)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const int code = runProgramEntry(QStringList{QStringLiteral("Kestrilon-camera-preview")} + options, buffer);
        if (out)
            *out = buffer.data();
        return code;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        useTemporaryDataFolders(m_dir.path());
        m_settings = interfaceLanguageIniPath();
        // Guards the real user's settings, since init() deletes whatever is at this path.
        // canonicalPath() resolves symbolic links, without which the comparison could fail on a
        // system whose temporary folder is one.
        QVERIFY(m_settings.startsWith(QDir(m_dir.path()).canonicalPath() + QStringLiteral("/data/")));
    }

    void init()
    {
        qApp->setProperty("kestrilonUiLocale", QVariant());
        // The path may hold a file or, after unsavablePreferenceWarnsAndEndsWithTen, a folder.
        // QFile::remove does not delete a folder, so the second call takes care of that case.
        QFile::remove(m_settings);
        QDir(m_settings).removeRecursively();
    }

    void listingPrintsSixLines()
    {
        QByteArray out;
        // An unknown language code does not get in the way of the listing.
        QCOMPARE(run({"--ui-language", "xx", "--list-interface-languages"}, &out), 0);
        QCOMPARE(out, QByteArray("en | English\nhe | Hebrew\nar | Arabic\nru | Russian\nfr | French\nes | Spanish\n"));
    }

    void cancelledChooserEndsWithZeroAndSavesNothing()
    {
        ShowSpy spy;
        ChooserSeen seen;
        ModalDriver driver(answerChooser(QString(), &seen));
        // Cancelling is a normal end, hence exit code 0, and English is preselected because
        // nothing has been saved or given.
        QCOMPARE(run({}), 0);
        QVERIFY(driver.acted());
        QCOMPARE(seen.preselected, QStringLiteral("en"));
        QVERIFY(seen.splashParent);
        QVERIFY(seen.splashVisible);
        // The splash has to cover the whole screen, not only the area left free by panels.
        QCOMPARE(seen.splashGeometry, QGuiApplication::primaryScreen()->geometry());
        QVERIFY(!QFile::exists(m_settings));
        QVERIFY(spy.shown.contains(QStringLiteral("LogoDialog:LogoDialog")));
        // The splash went with the run.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<LogoDialog*>(w));
    }

    void chosenLanguageIsSaved()
    {
        ChooserSeen seen;
        ModalDriver driver(answerChooser(QStringLiteral("he"), &seen));
        StartupBoxCloser box;
        // With a language chosen, the run goes on as far as the start-up box about the missing
        // settings file and ends with -1.
        QCOMPARE(run({}), -1);
        QVERIFY(driver.acted());
        // The road speaks the chosen language from its first box on.
        QCOMPARE(box.text, QString::fromUtf8("יש לוודא שכל הקבצים קיימים בהתקנה: קובץ ההגדרות לא נמצא."));
        QCOMPARE(contents(m_settings), QByteArray("[Interface]\nlanguage=he\n"));
        QCOMPARE(qApp->property("kestrilonUiLocale").toString(), QStringLiteral("he"));
    }

    void chooserPreselectsTheSavedLanguageAndSpeaksIt()
    {
        QVERIFY(saveInterfaceLanguage(QStringLiteral("ar"), m_settings));
        ChooserSeen seen;
        QString title;
        ModalDriver driver([&seen, &title](QWidget* modal) {
            title = modal->windowTitle();
            saveScreenshot(modal, QStringLiteral("entry-chooser-ar"));
            answerChooser(QString(), &seen)(modal);
        });
        // Joined with an equals sign, the option does not count as a given language: the chooser
        // still opens and preselects the saved Arabic, not Hebrew. In givenLanguageIsNotSaved the
        // same option as two separate arguments skips the chooser.
        QCOMPARE(run({"--ui-language=he"}), 0);
        QCOMPARE(seen.preselected, QStringLiteral("ar"));
        QCOMPARE(seen.direction, QStringLiteral("rtl"));
        QCOMPARE(title, QString::fromUtf8("لغة الواجهة"));
    }

    void givenLanguageWithChooserIsPreselectedAndSaved()
    {
        ChooserSeen seen;
        ModalDriver driver(answerChooser(QStringLiteral("es"), &seen));
        StartupBoxCloser box;
        // Asking for the chooser as well turns the given Russian into a mere preselection. What is
        // saved and used afterwards is the Spanish picked in it.
        QCOMPARE(run({"--ui-language", "ru", "--choose-interface-language"}), -1);
        QVERIFY(!box.text.isEmpty());
        QCOMPARE(seen.preselected, QStringLiteral("ru"));
        QCOMPARE(readSavedInterfaceLanguage(m_settings), QStringLiteral("es"));
        QCOMPARE(qApp->property("kestrilonUiLocale").toString(), QStringLiteral("es"));
    }

    // A language given on the command line holds for this run only: it becomes the locale without
    // a chooser and without a settings file. The splash is shown all the same.
    void givenLanguageIsNotSaved()
    {
        ShowSpy spy;
        StartupBoxCloser box;
        QCOMPARE(run({"--ui-language", "fr"}), -1);
        QVERIFY(!box.text.isEmpty());
        QVERIFY(!QFile::exists(m_settings));
        QCOMPARE(qApp->property("kestrilonUiLocale").toString(), QStringLiteral("fr"));
        QVERIFY(!spy.shown.contains(QStringLiteral("QDialog:interfaceLanguageChooser")));
        QVERIFY(spy.shown.contains(QStringLiteral("LogoDialog:LogoDialog")));
    }

    void unsavablePreferenceWarnsAndEndsWithTen()
    {
        // A folder where the file belongs cannot be written, not even by root.
        QVERIFY(QDir().mkpath(m_settings));
        ChooserSeen seen;
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Created inside the first driver's callback but owned out here, so that it is still alive
        // when the warning appears after that callback has returned.
        std::unique_ptr<ModalDriver> warning;
        ModalDriver chooser([&](QWidget* modal) {
            answerChooser(QStringLiteral("ru"), &seen)(modal);
            // The warning follows once the chooser has gone.
            warning = std::make_unique<ModalDriver>([&](QWidget* next) {
                auto* box = qobject_cast<QMessageBox*>(next);
                // Any other window is closed so that the run can end; the title then stays empty
                // and the comparison below fails.
                if (!box) {
                    next->close();
                    return;
                }
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                saveScreenshot(box, QStringLiteral("entry-not-saved-fr"));
                box->button(QMessageBox::Ok)->click();
            });
        });
        QCOMPARE(run({"--ui-language", "fr", "--choose-interface-language"}), 10);
        QCOMPARE(seen.preselected, QStringLiteral("fr"));
        // The warning is in French, the language given for this run, and not in the Russian whose
        // saving failed.
        QCOMPARE(title, QStringLiteral("Erreur"));
        QCOMPARE(text, QString::fromUtf8("Impossible d’enregistrer la langue de l’interface."));
        QCOMPARE(icon, QMessageBox::Warning);
    }

    void mediaRuntimeCheckShowsNothing()
    {
        ShowSpy spy;
        QByteArray out;
        QCOMPARE(run({"--legacy-media-runtime-check"}, &out), 0);
        QCOMPARE(spy.shown, QStringList());
        // Only the start, the end and one field are compared, so the values in between may differ
        // from one machine to another.
        QVERIFY(out.startsWith("{\"av_synchronization_verified\":false,"));
        QVERIFY(out.endsWith("\"network_requested\":false}\n"));
        QVERIFY(out.contains("\"initialization_available\":true"));
        QVERIFY(!QFile::exists(m_settings));
    }

    void previewAsksForTheLanguageWithoutSplash()
    {
        ShowSpy spy;
        ChooserSeen seen;
        ModalDriver driver(answerChooser(QStringLiteral("he"), &seen));
        // The chooser is answered by the driver and the preparation window by this closer. Without
        // the closer the run would wait in that window.
        PreparationCloser closer;
        QCOMPARE(run({"--preparation-preview"}), 0);
        QVERIFY(driver.acted());
        QVERIFY(!seen.splashParent);
        QVERIFY(!seen.splashVisible);
        QVERIFY(!spy.shown.contains(QStringLiteral("LogoDialog:LogoDialog")));
        QCOMPARE(readSavedInterfaceLanguage(m_settings), QStringLiteral("he"));
        // The window came up in the chosen language, with the language button on top and no
        // workspace (nothing was created or opened).
        QCOMPARE(closer.seen, 1);
        QCOMPARE(closer.direction, Qt::RightToLeft);
        QCOMPARE(closer.firstWidget, QStringLiteral("interfaceLanguageButton"));
        QVERIFY(!closer.hadWorkspace);
        QVERIFY(closer.hadNoTransfer);
    }

    // Alone, the dialog (which asks for more than this screen) fits the screen as it does when the
    // examination window opens it: its frame and every button on screen, in either direction.
    void previewFitsTheScreen_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Hebrew") << QStringLiteral("he");
    }
    void previewFitsTheScreen()
    {
        QFETCH(QString, language);
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        // A roomy screen would let the dialog fit without any adjustment, so the test fails there
        // instead of passing for nothing. One short side is enough: 1920 by 800 is accepted, 1280
        // by 860 is not.
        QVERIFY2(free.width() < 1280 || free.height() < 860, "the screen leaves the dialog room: it proves nothing");
        PreparationCloser closer;
        QCOMPARE(run({"--ui-language", language, "--preparation-preview"}), 0);
        QCOMPARE(closer.seen, 1);
        QCOMPARE(closer.direction, language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        QVERIFY2(free.contains(closer.frame),
                 qPrintable(QStringLiteral("%1x%2+%3+%4")
                                .arg(closer.frame.width())
                                .arg(closer.frame.height())
                                .arg(closer.frame.x())
                                .arg(closer.frame.y())));
        QCOMPARE(closer.offScreen, 0);
    }

    void smokeTestShowsNeitherSplashNorChooser()
    {
        ShowSpy spy;
        // Only looks, because in this mode the run closes the dialog itself.
        PreparationCloser watcher(false);
        const QString path = m_dir.filePath("new.ksnext");
        // The run must create the file, and it refuses a path that already exists, as the second
        // run below shows.
        QFile::remove(path);
        QCOMPARE(run({"--preparation-smoke-new", path, "--preparation-preview"}), 0);
        // The whole list is compared, so a splash, a chooser or a message box would each make this
        // fail.
        QCOMPARE(spy.shown, QStringList{"KestrilonNext::NativePreparationDialog:nativePreparationDialog"});
        QVERIFY(QFile::exists(path));
        QVERIFY(watcher.hadWorkspace);
        QCOMPARE(watcher.firstWidget, QStringLiteral("interfaceLanguageButton"));
        // The same path again is refused before anything is shown.
        ShowSpy second;
        QCOMPARE(run({"--preparation-smoke-new", path}), 2);
        QCOMPARE(second.shown, QStringList());
        // Leaving out the path is refused with the same code 2 as an existing file, and again
        // without a window.
        QCOMPARE(run({"--preparation-smoke-new"}), 2);
        QCOMPARE(second.shown, QStringList());
    }
};

QTEST_MAIN(tst_ProgramEntry)
#include "tst_ProgramEntry.moc"
