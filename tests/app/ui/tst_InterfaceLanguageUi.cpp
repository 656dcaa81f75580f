/*
 * Drives the interface language chooser, the language button and the restart that follows a change
 * of language, using real widgets. The language in force is the application property
 * kestrilonUiLocale, which tests set through setLocale and cleanup removes again, so no test
 * inherits it from the one before. Texts come from a translator that a test installs separately.
 * Calls that open a modal dialog return only once it has closed, so a ModalDriver with the answer
 * is constructed before the call. The restart tests pass their own launcher function instead of
 * starting a process, then check exit code, saved preference and message box.
 */
#include "UiTestSupport.h"

#include "app/ApplicationUiTranslator.h"
#include "app/InterfaceLanguagePreference.h"
#include "app/ui/InterfaceLanguageUi.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>


namespace {

// A window that may refuse to close, as the examination window does while it records.
class Window : public QWidget
{
public:
    bool refuse = false;
    int closeRequests = 0;

protected:
    // Counts before deciding, so a refused request is counted as well. An ignored close event
    // makes QWidget::close() return false and leaves the window visible, which is what the code
    // under test has to notice.
    void closeEvent(QCloseEvent* event) override
    {
        ++closeRequests;
        if (refuse)
            event->ignore();
        else
            event->accept();
    }
};

// Searches by object name and gives null when there is no such list. Only chooserPreselectsExactly
// checks for that; the other tests use the result directly.
QComboBox* choiceOf(QWidget* dialog)
{
    return dialog->findChild<QComboBox*>(QStringLiteral("interfaceLanguageChoice"));
}

}

class tst_InterfaceLanguageUi : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole class, deleted with the test object. Files written by one test are
    // still there for the next.
    QTemporaryDir m_dir;

    // A dynamic property on the application object, hence state shared by the whole process. It
    // decides the direction of the dialog and which language counts as current; it translates
    // nothing.
    void setLocale(const QString& code) { qApp->setProperty("kestrilonUiLocale", code); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Has to come before the first test, because the restart tests write to the path that
        // interfaceLanguageIniPath() gives.
        useTemporaryDataFolders(m_dir.path());
    }

    // Setting an invalid QVariant removes a dynamic property. Qt Test calls this after each test,
    // also after a failed one.
    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }

    void chooserPreselectsExactly_data()
    {
        QTest::addColumn<QString>("preselect");
        QTest::addColumn<QString>("selected");
        QTest::newRow("ru") << "ru" << "ru";
        QTest::newRow("es") << "es" << "es";
        // The chooser compares codes exactly and falls back to English.
        // requestInterfaceLanguageChange is more lenient: further down it takes "HEBREW" and
        // "spanish".
        QTest::newRow("capitals are not a code") << "RU" << "en";
        QTest::newRow("unknown") << "xx" << "en";
        QTest::newRow("empty") << "" << "en";
    }

    void chooserPreselectsExactly()
    {
        QFETCH(QString, preselect);
        QFETCH(QString, selected);
        QScopedPointer<QDialog> dialog(createInterfaceLanguageChooser(preselect, nullptr));
        QCOMPARE(dialog->objectName(), QStringLiteral("interfaceLanguageChooser"));
        QComboBox* choice = choiceOf(dialog.data());
        QVERIFY(choice);
        // The order of the six entries is fixed: en, he, ar, ru, fr, es, counted from 0. Other
        // tests rely on it when they pick index 2 for Arabic or menu entry 4 for French. The text
        // of an entry is the language's own name, its data the code.
        QCOMPARE(choice->count(), 6);
        QCOMPARE(choice->itemText(1), QString::fromUtf8("עברית"));
        QCOMPARE(choice->itemData(5).toString(), QStringLiteral("es"));
        QCOMPARE(choice->currentData().toString(), selected);
    }

    void chooserFollowsTheLanguageDirection_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
        QTest::newRow("ar") << "ar" << Qt::RightToLeft;
        QTest::newRow("fr") << "fr" << Qt::LeftToRight;
    }

    // Builds the same dialog twice, once with no locale set and once in the language under test,
    // and compares the positions of the label, the list and both buttons. In a right-to-left
    // language each must sit at the mirror image of its reference place, at the same height.
    void chooserFollowsTheLanguageDirection()
    {
        QFETCH(QString, code);
        QFETCH(Qt::LayoutDirection, direction);
        // English texts in both, so that only the direction differs from the reference.
        QScopedPointer<QDialog> reference(createInterfaceLanguageChooser(code, nullptr));
        // Set only after the reference was built, so the reference keeps the left-to-right layout
        // that the others are measured against.
        setLocale(code);
        QScopedPointer<QDialog> dialog(createInterfaceLanguageChooser(code, nullptr));
        reference->show();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        QVERIFY(QTest::qWaitForWindowExposed(reference.data()));
        QCOMPARE(dialog->layoutDirection(), direction);
        // The list itself stays left to right even inside a mirrored dialog.
        QCOMPARE(choiceOf(dialog.data())->layoutDirection(), Qt::LeftToRight);
        // The mirrored position is calculated from the width, so it means something only if both
        // dialogs are equally large.
        QCOMPARE(dialog->size(), reference->size());
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        auto* referenceButtons = reference->findChild<QDialogButtonBox*>();
        const QList<QPair<QWidget*, QWidget*>> pairs = {
            {dialog->findChild<QLabel*>(), reference->findChild<QLabel*>()},
            {choiceOf(dialog.data()), choiceOf(reference.data())},
            {buttons->button(QDialogButtonBox::Ok), referenceButtons->button(QDialogButtonBox::Ok)},
            {buttons->button(QDialogButtonBox::Cancel), referenceButtons->button(QDialogButtonBox::Cancel)},
        };
        const int width = dialog->width();
        for (const auto& pair : pairs) {
            // The buttons are children of the button box, so their own position is relative to
            // that box. mapTo turns it into dialog coordinates, which makes all four pairs
            // comparable.
            const QRect seen(pair.first->mapTo(dialog.data(), QPoint()), pair.first->size());
            const QRect left(pair.second->mapTo(reference.data(), QPoint()), pair.second->size());
            // QRect::right() is x + width - 1, hence the extra 1. In a dialog 300 wide, a button
            // at x 200 with width 80 has right() 279, and its mirror image starts at 300 - 279 - 1
            // = 20.
            const int expectedX = direction == Qt::RightToLeft ? width - left.right() - 1 : left.x();
            QCOMPARE(seen.x(), expectedX);
            QCOMPARE(seen.y(), left.y());
        }
    }

    void chooserSpeaksTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("ok");
        QTest::newRow("he") << "he" << QString::fromUtf8("שפת הממשק") << QString::fromUtf8("אישור");
        QTest::newRow("ar") << "ar" << QString::fromUtf8("لغة الواجهة") << QString::fromUtf8("موافق");
        QTest::newRow("es") << "es" << QString::fromUtf8("Idioma de la interfaz") << "Aceptar";
    }

    void chooserSpeaksTheInterfaceLanguage()
    {
        QFETCH(QString, code);
        QFETCH(QString, title);
        QFETCH(QString, ok);
        // Both steps are needed: the property gives the direction, the translator the texts.
        setLocale(code);
        KestrilonNext::ApplicationUiTranslator translator(code);
        QCoreApplication::installTranslator(&translator);
        QScopedPointer<QDialog> dialog(createInterfaceLanguageChooser(code, nullptr));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        // The comparisons below read texts that the widgets took while the translator was still
        // installed.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(dialog->windowTitle(), title);
        QCOMPARE(dialog->findChild<QLabel*>()->text(), title);
        QCOMPARE(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->text(), ok);
        QCOMPARE(choiceOf(dialog.data())->currentData().toString(), code);
        saveScreenshot(dialog.data(), QStringLiteral("chooser-%1").arg(code));
    }

    void acceptedChooserAnswersTheChosenCode()
    {
        // Entry 2 is Arabic, while the call preselects Hebrew, so the answer must come from the
        // list as it stood on acceptance and not from the argument.
        ModalDriver driver([](QWidget* modal) {
            choiceOf(modal)->setCurrentIndex(2);
            static_cast<QDialog*>(modal)->accept();
        });
        QCOMPARE(chooseInterfaceLanguage(QStringLiteral("he"), nullptr), QStringLiteral("ar"));
        QVERIFY(driver.acted());
    }

    // The three ways to leave the dialog without accepting. Each must give an empty string, which
    // callers can tell from an accepted but unchanged choice: that one returns the preselected
    // code.
    void cancelledChooserAnswersEmpty_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("cancel button") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("window closed") << 2;
    }

    void cancelledChooserAnswersEmpty()
    {
        QFETCH(int, how);
        ModalDriver driver([how](QWidget* modal) {
            if (how == 0)
                modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            else if (how == 1)
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                modal->close();
        });
        const QString answer = chooseInterfaceLanguage(QStringLiteral("fr"), nullptr);
        QVERIFY(driver.acted());
        QVERIFY(answer.isEmpty());
    }

    // Modal while it is open; as it hides, however it is answered, its window is no longer
    // modal: Qt's X11 layer, hiding a modal window, looks for the window under the pointer (the
    // chooser's own frame, which the window manager is destroying) and prints the X server's
    // BadWindow error on standard error. Nothing stays blocked after it.
    void chooserHidesAsAnOrdinaryWindow_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("parented");
        QTest::newRow("ok, over the splash") << 0 << true;
        QTest::newRow("ok, alone") << 0 << false;
        QTest::newRow("return key") << 1 << true;
        QTest::newRow("cancel button") << 2 << true;
        QTest::newRow("escape") << 3 << true;
        QTest::newRow("window closed") << 4 << true;
    }

    void chooserHidesAsAnOrdinaryWindow()
    {
        QFETCH(int, how);
        QFETCH(bool, parented);
        // An event filter sees the Hide event before the dialog handles it, so this notes the
        // state of the native window at that very moment. The bool is formatted as a number, 0 for
        // not modal and 1 for modal. Returning false lets the event go on to the dialog.
        struct HideWatch : QObject {
            QStringList seen;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Hide) {
                    auto* widget = static_cast<QWidget*>(watched);
                    seen << QStringLiteral("modal as it hides: %1")
                                .arg(widget->windowHandle() && widget->windowHandle()->isModal());
                }
                return false;
            }
        } watch;
        Window splash;
        if (parented) {
            splash.show();
            QVERIFY(QTest::qWaitForWindowExposed(&splash));
        }
        bool modalWhenShown = false;
        ModalDriver driver([&](QWidget* modal) {
            // Read while the dialog is open, before an answer is given: without this check, a
            // chooser that was not modal at all would pass the test too.
            modalWhenShown = modal->windowHandle() && modal->windowHandle()->isModal();
            modal->installEventFilter(&watch);
            auto* buttons = modal->findChild<QDialogButtonBox*>();
            if (how == 0)
                buttons->button(QDialogButtonBox::Ok)->click();
            else if (how == 1)
                QTest::keyClick(modal, Qt::Key_Return);
            else if (how == 2)
                buttons->button(QDialogButtonBox::Cancel)->click();
            else if (how == 3)
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                modal->close();
        });
        const QString answer = chooseInterfaceLanguage(QStringLiteral("fr"), parented ? &splash : nullptr);
        QVERIFY(driver.acted());
        // Rows 0 and 1 accept, by the OK button and by the Return key, and give back the
        // preselected code. Rows 2 to 4 cancel and give an empty string.
        QCOMPARE(answer, how <= 1 ? QStringLiteral("fr") : QString());
        QVERIFY(modalWhenShown);
        // Comparing the whole list also proves that the dialog was hidden exactly once.
        QCOMPARE(watch.seen, QStringList{QStringLiteral("modal as it hides: 0")});
        // Asked at window level and at widget level, because a modal entry left behind in Qt would
        // go on blocking input to the splash.
        QCOMPARE(QGuiApplication::modalWindow(), nullptr);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        if (parented)
            QVERIFY(splash.isEnabled() && splash.isVisible());
    }

    void buttonShowsTheCurrentLanguage()
    {
        setLocale(QStringLiteral("he"));
        QWidget host;
        QStringList chosen;
        // The button is a child of host and is deleted with it. The callback gets the language
        // code of the chosen entry, not its index or name.
        QToolButton* button = createInterfaceLanguageButton(&host, [&](const QString& c) { chosen << c; });
        QCOMPARE(button->parent(), &host);
        QCOMPARE(button->objectName(), QStringLiteral("interfaceLanguageButton"));
        QCOMPARE(button->text(), QStringLiteral("Language / ") + QString::fromUtf8("עברית"));
        QCOMPARE(button->toolTip(), interfaceLanguageMessage(0));
        QCOMPARE(button->popupMode(), QToolButton::InstantPopup);
        const QList<QAction*> actions = button->menu()->actions();
        QCOMPARE(actions.size(), 6);
        for (int i = 0; i < actions.size(); ++i) {
            QCOMPARE(actions.at(i)->text(), interfaceLanguageNativeName().at(i));
            // Hebrew is entry 1, so it alone may carry the check mark.
            QCOMPARE(actions.at(i)->isChecked(), i == 1);
        }
        // trigger() runs connected slots before it returns, so the code is already in the list on
        // the next line.
        actions.at(4)->trigger();
        QCOMPARE(chosen, QStringList{QStringLiteral("fr")});
        // The choice led to no restart here: the next time the menu shows, Hebrew is checked again.
        QVERIFY(actions.at(4)->isChecked());
        // Emits the signal by name instead of opening the menu, so the check marks are refreshed
        // without a popup that somebody would have to close.
        QMetaObject::invokeMethod(button->menu(), "aboutToShow");
        QVERIFY(actions.at(1)->isChecked());
        QVERIFY(!actions.at(4)->isChecked());
    }

    // The text is put together when the button is created, so the translator has to be installed
    // only around that call. The word before the slash is translated; the language name after it
    // is the language's own.
    void buttonTextIsTranslated()
    {
        setLocale(QStringLiteral("ru"));
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("ru"));
        QCoreApplication::installTranslator(&translator);
        QWidget host;
        QToolButton* button = createInterfaceLanguageButton(&host, [](const QString&) {});
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(button->text(), QString::fromUtf8("Язык / Русский"));
    }

    // Follows a successful request: the name is resolved to its code, the window is asked to
    // close, and the code stays in restart for the restart that comes later. The in-progress flag
    // is down again by the time the call returns.
    void changeRequestClosesTheWindow()
    {
        setLocale(QStringLiteral("en"));
        InterfaceLanguageRestart restart;
        Window window;
        window.show();
        QVERIFY(requestInterfaceLanguageChange(restart, &window, QStringLiteral("HEBREW")));
        QCOMPARE(restart.pendingLanguage, QStringLiteral("he"));
        QVERIFY(!restart.requestInProgress);
        QVERIFY(!window.isVisible());
        // A second request while one restart is pending does nothing.
        window.show();
        // Shown again first, so that a wrongly accepted request would have a visible window to
        // close. The count of 1 below is the close event of the first request.
        QVERIFY(!requestInterfaceLanguageChange(restart, &window, QStringLiteral("fr")));
        QCOMPARE(restart.pendingLanguage, QStringLiteral("he"));
        QCOMPARE(window.closeRequests, 1);
    }

    // Requests that must be turned down before the window is even asked. The locale is Spanish, so
    // "es" and "spanish" both mean no change. The last row uses a valid new language, so only the
    // flag can be the reason for its refusal.
    void changeRequestIsRefused_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("inProgress");
        QTest::newRow("current language") << "es" << false;
        QTest::newRow("current language by name") << "spanish" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("unknown") << "xx" << false;
        QTest::newRow("request in progress") << "fr" << true;
    }

    void changeRequestIsRefused()
    {
        QFETCH(QString, code);
        QFETCH(bool, inProgress);
        setLocale(QStringLiteral("es"));
        InterfaceLanguageRestart restart;
        restart.requestInProgress = inProgress;
        Window window;
        window.show();
        QVERIFY(!requestInterfaceLanguageChange(restart, &window, code));
        // No close event at all: a window that was asked and then refused would show 1 here.
        QCOMPARE(window.closeRequests, 0);
        QVERIFY(restart.pendingLanguage.isEmpty());
        QVERIFY(window.isVisible());
    }

    // Here the window is asked once and says no. Both fields have to be back at their starting
    // values, because either one left set would turn down later requests, as the two tests above
    // show.
    void windowThatRefusesLeavesNoRestart()
    {
        InterfaceLanguageRestart restart;
        Window window;
        window.refuse = true;
        window.show();
        QVERIFY(!requestInterfaceLanguageChange(restart, &window, QStringLiteral("ar")));
        QCOMPARE(window.closeRequests, 1);
        QVERIFY(restart.pendingLanguage.isEmpty());
        QVERIFY(!restart.requestInProgress);
    }

    void restartRelaunchesWithTheChosenLanguage()
    {
        InterfaceLanguageRestart restart;
        restart.settingsPath = interfaceLanguageIniPath();
        restart.pendingLanguage = QStringLiteral("ar");
        QStringList seen;
        // The launcher gets the complete command and reports success, upon which the exit code
        // passed in, 0, is handed back unchanged.
        const int code = restartForInterfaceLanguage(restart, 0, [&](const RestartCommand& command) {
            seen = command.arguments;
            return true;
        });
        QCOMPARE(code, 0);
        // The option and its value have to be the last two arguments. The count on the next line
        // covers the whole list, so the option cannot also appear earlier with another language.
        QCOMPARE(seen.mid(seen.size() - 2), (QStringList{QStringLiteral("--ui-language"), QStringLiteral("ar")}));
        QCOMPARE(seen.count(QStringLiteral("--ui-language")), 1);
        QCOMPARE(readSavedInterfaceLanguage(restart.settingsPath), QStringLiteral("ar"));
    }

    // A launcher that returns false stands for a process that did not start. The exit code 0
    // passed in is then replaced by 9, and the user gets a critical message in the current
    // language, French, not in the pending Hebrew.
    void failedRestartShowsMessageOne()
    {
        setLocale(QStringLiteral("fr"));
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("fr"));
        QCoreApplication::installTranslator(&translator);
        InterfaceLanguageRestart restart;
        restart.settingsPath = interfaceLanguageIniPath();
        restart.pendingLanguage = QStringLiteral("he");
        QString title, text;
        // Starts with a value that the test does not expect, so a box that was never seen cannot
        // pass for a critical one.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        ModalDriver driver([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            saveScreenshot(box, QStringLiteral("restart-failed-fr"));
            box->button(QMessageBox::Ok)->click();
        });
        const int code = restartForInterfaceLanguage(restart, 0, [](const RestartCommand&) { return false; });
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(driver.acted());
        QCOMPARE(code, 9);
        QCOMPARE(title, QStringLiteral("Erreur"));
        QCOMPARE(text, QString::fromUtf8("Le logiciel n’a pas pu redémarrer. Ouvrez-le à nouveau. Les enregistrements sauvegardés n’ont pas été modifiés."));
        QCOMPARE(icon, QMessageBox::Critical);
    }

    void unsavedRestartShowsMessageTwo()
    {
        setLocale(QStringLiteral("en"));
        InterfaceLanguageRestart restart;
        restart.settingsPath = m_dir.filePath(QStringLiteral("blocked.ini"));
        // Creates a folder with the name of the settings file, so that writing the file fails. The
        // path is a separate one, which keeps the ordinary settings path usable for other tests.
        QVERIFY(QDir().mkpath(restart.settingsPath));
        restart.pendingLanguage = QStringLiteral("he");
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        ModalDriver driver([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            text = box->text();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        // The launcher reports success, so the code 10 can only come from the failed saving.
        const int code = restartForInterfaceLanguage(restart, 0, [](const RestartCommand&) { return true; });
        QVERIFY(driver.acted());
        QCOMPARE(code, 10);
        QCOMPARE(text, QStringLiteral("The interface language preference could not be saved."));
        QCOMPARE(icon, QMessageBox::Warning);
    }
};

// Creates the application object and runs the private slots as tests. The moc file has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(tst_InterfaceLanguageUi)
#include "tst_InterfaceLanguageUi.moc"
