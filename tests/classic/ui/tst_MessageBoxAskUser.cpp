/*
 * Runs the real message boxes and file choosers of MessageBoxAskUser and answers them from
 * callbacks. Each call blocks until its window closes, so the callback is registered with
 * onNextModal first; it copies what the window shows into local variables, then presses a button
 * or rejects the dialog. The checks follow once the call has returned. Several tests change state
 * of the whole application, such as the translator, the language property or the default locale,
 * and put it back before they end.
 */
#include "FakeAskUser.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTimer>
#include <QtTest>

namespace {

// Values copied from a box while it is open, as the box itself may be gone once the call returns.
// The initial values stand for a box without that feature.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QString checkBoxText;
    bool checkBoxChecked = false;
};

// Records the box and presses `press` (Enter when NoButton: the default button answers).
void answerBox(BoxSeen &seen, QMessageBox::StandardButton press, bool toggleCheckBox = false)
{
    // 'seen' is held by reference and filled in later, so it has to outlive the box; the other two
    // are copied.
    onNextModal([&seen, press, toggleCheckBox](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        // A box without a default button returns null here and leaves NoButton in place.
        if (box->defaultButton())
            seen.defaultButton = box->standardButton(box->defaultButton());
        if (QCheckBox *check = box->checkBox()) {
            seen.checkBoxText = check->text();
            // Read before the toggle, so it records the state the box opened with and not the one
            // it was closed with.
            seen.checkBoxChecked = check->isChecked();
            if (toggleCheckBox)
                check->toggle();
        }
        if (press == QMessageBox::NoButton)
            box->defaultButton()->click();
        else
            box->button(press)->click();
    });
}

// The dialog's file list fills in the background (and may not at all when the machine is out of
// file watches); a selection made while the name field has focus leaves its text empty, and
// accepting would only enter the folder. With the focus elsewhere the name is typed in the field.
void acceptOnceSelected(QFileDialog *dialog, const QString &target)
{
    if (QWidget *focused = dialog->focusWidget())
        focused->clearFocus();
    dialog->selectFile(target);
    // Accepts only when the dialog reports exactly the wanted path; an empty or different
    // selection means that the list isn't ready.
    if (dialog->selectedFiles() == QStringList{target}) {
        // QFileDialog makes accept() protected, while it is public in QDialog. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
        return;
    }
    // Tries again every 20 ms with no limit on the number of tries. The dialog is the timer's
    // context object, so a pending try is dropped if the dialog is destroyed.
    QTimer::singleShot(20, dialog, [dialog, target] { acceptOnceSelected(dialog, target); });
}

}

class tst_MessageBoxAskUser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    // Qt's file dialog keeps its state in QtProject.conf of the config folder: the test's own.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void titledWarning()
    {
        MessageBoxAskUser ask;
        BoxSeen seen;
        answerBox(seen, QMessageBox::Ok);
        ask.warnTitled(QStringLiteral("Export"), QStringLiteral("The folder is full."));
        QCOMPARE(seen.title, QStringLiteral("Export"));
        QCOMPARE(seen.text, QStringLiteral("The folder is full."));
        QCOMPARE(seen.icon, QMessageBox::Warning);
    }

    // A box shown without a title of its own (a catalogue's busy box) says what it is in the
    // interface language, never the program's file name; a box given a title keeps it.
    void untitledBoxesSayWhatTheyAre_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("english");
        // The position in this list is the 'kind' that the test's switch uses, so both must keep
        // the same order. The last kind passes a title of its own and checks that it is kept.
        const QList<QPair<QString, QString>> kinds{
            {QStringLiteral("warn"), QStringLiteral("Warning")},
            {QStringLiteral("inform"), QStringLiteral("Information")},
            {QStringLiteral("confirm"), QStringLiteral("Confirm")},
            {QStringLiteral("warn over, empty title"), QStringLiteral("Warning")},
            {QStringLiteral("critical, empty title"), QStringLiteral("Error")},
            {QStringLiteral("named over, empty title"), QStringLiteral("Information")},
            {QStringLiteral("titled warning"), QStringLiteral("Customers")},
        };
        // Column 0 runs without a translator and expects the English words; 1 and 2 select a
        // column of the translation rows. Three columns by seven kinds give 21 cases.
        for (int column : {0, 1, 2})
            for (int kind = 0; kind < kinds.size(); ++kind)
                QTest::newRow(qPrintable(QString::number(column) + QLatin1Char(' ') + kinds.at(kind).first))
                    << column << kind << kinds.at(kind).second;
    }

    void untitledBoxesSayWhatTheyAre()
    {
        QFETCH(int, column);
        QFETCH(int, kind);
        QFETCH(QString, english);
        RowsTranslator translator(column);
        // Makes sure the translation rows know the expected word before a title is compared with
        // its translation.
        QVERIFY(translator.has(english));
        if (column > 0)
            QCoreApplication::installTranslator(&translator);
        // Runs however the function ends, including the early return of a failed check, and before
        // the translator itself is destroyed. For column 0 nothing was installed and the removal
        // does nothing.
        const auto untranslate = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        // Would still read 'unseen' if no window had come up, which tells that case apart from a
        // box with an empty title.
        QString title = QStringLiteral("unseen");
        onNextModal([&title](QWidget *modal) {
            title = modal->windowTitle();
            // Rejecting works for any of the kinds, since it doesn't depend on which buttons a box
            // has.
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        });
        MessageBoxAskUser ask;
        QWidget parent;
        const QString text = QStringLiteral("The database is busy.");
        switch (kind) {
        case 0: ask.warn(text); break;
        case 1: ask.inform(text); break;
        case 2: ask.confirm(text); break;
        case 3: ask.warnOver(&parent, QString(), text); break;
        case 4: ask.critical(QString(), text); break;
        case 5: ask.informNamedOver(&parent, QStringLiteral("box"), QString(), text, QString(), Qt::LayoutDirectionAuto); break;
        default: ask.warnTitled(column > 0 ? translator.value(english) : english, text); break;
        }
        QCOMPARE(title, column > 0 ? translator.value(english) : english);
    }

    void titledQuestionAnswersWithItsDefault_data()
    {
        QTest::addColumn<bool>("defaultYes");
        QTest::newRow("default Yes") << true;
        QTest::newRow("default No") << false;
    }

    void titledQuestionAnswersWithItsDefault()
    {
        QFETCH(bool, defaultYes);
        MessageBoxAskUser ask;
        BoxSeen seen;
        // NoButton makes answerBox click whatever button the box has as its default, so the answer
        // returned has to match the default asked for.
        answerBox(seen, QMessageBox::NoButton);
        const bool answer = ask.confirmTitled(QStringLiteral("Stop"), QStringLiteral("Stop the session?"),
                                              defaultYes ? AskUser::Answer::Yes : AskUser::Answer::No);
        QCOMPARE(answer, defaultYes);
        QCOMPARE(seen.title, QStringLiteral("Stop"));
        QCOMPARE(seen.defaultButton, defaultYes ? QMessageBox::Yes : QMessageBox::No);
        QCOMPARE(seen.icon, QMessageBox::Question);
    }

    void checkBoxStateGoesBothWays_data()
    {
        QTest::addColumn<bool>("checkedBefore");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<int>("press");
        QTest::newRow("checked, kept, Yes") << true << false << int(QMessageBox::Yes);
        // The tick has to come back with a No as well: the state of the check box is reported
        // separately from the answer.
        QTest::newRow("unchecked, ticked, No") << false << true << int(QMessageBox::No);
        QTest::newRow("checked, cleared, Yes") << true << true << int(QMessageBox::Yes);
    }

    void checkBoxStateGoesBothWays()
    {
        QFETCH(bool, checkedBefore);
        QFETCH(bool, toggle);
        QFETCH(int, press);
        MessageBoxAskUser ask;
        BoxSeen seen;
        answerBox(seen, QMessageBox::StandardButton(press), toggle);
        // Goes in as the state to show and comes back as the state the box was closed with.
        bool checked = checkedBefore;
        const bool yes = ask.confirmWithCheckBox(QStringLiteral("Close"), QStringLiteral("Close the window?"),
                                                 QStringLiteral("Do not ask again"), checked);
        QCOMPARE(yes, press == QMessageBox::Yes);
        QCOMPARE(seen.checkBoxText, QStringLiteral("Do not ask again"));
        QCOMPARE(seen.checkBoxChecked, checkedBefore);
        QCOMPARE(checked, toggle ? !checkedBefore : checkedBefore);
        // No is the default whatever the check box says.
        QCOMPARE(seen.defaultButton, QMessageBox::No);
    }

    void fileChoosers_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("accept");
        QTest::newRow("open, chosen") << false << true;
        QTest::newRow("open, cancelled") << false << false;
        QTest::newRow("save, chosen") << true << true;
        QTest::newRow("save, cancelled") << true << false;
    }

    void fileChoosers()
    {
        QFETCH(bool, save);
        QFETCH(bool, accept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString existing = dir.filePath(QStringLiteral("chart.csv"));
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Opening needs a file that exists. Saving uses a new name, because an existing one would
        // bring up an overwrite question that nothing here answers.
        const QString target = save ? dir.filePath(QStringLiteral("new.csv")) : existing;

        QString title;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        onNextModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            mode = dialog->acceptMode();
            if (!accept) {
                dialog->reject();
                return;
            }
            acceptOnceSelected(dialog, target);
        });
        MessageBoxAskUser ask;
        // The marker shows that a cancelled chooser leaves the caller's string alone.
        QString chosen = QStringLiteral("unchanged");
        const bool answered = save ? ask.chooseSaveFile(QStringLiteral("Save chart"), target,
                                                        QStringLiteral("CSV (*.csv)"), chosen)
                                   : ask.chooseOpenFile(QStringLiteral("Open chart"), dir.path(),
                                                        QStringLiteral("CSV (*.csv)"), chosen);
        QCOMPARE(answered, accept);
        QCOMPARE(chosen, accept ? target : QStringLiteral("unchanged"));
        QCOMPARE(title, save ? QStringLiteral("Save chart") : QStringLiteral("Open chart"));
        QCOMPARE(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    }

    // The chooser's dates are written as the interface language writes dates (the run's default
    // locale), not in the system locale Qt's file model uses ("16 Dec 2026").
    void fileChooserDatesFollowTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("save");
        QTest::newRow("he, open") << "he" << false;
        QTest::newRow("he, save over") << "he" << true;
        QTest::newRow("ru, open") << "ru" << false;
        QTest::newRow("en, open") << "en" << false;
    }

    void fileChooserDatesFollowTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, save);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("chart.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QDateTime modified(QDate(2026, 12, 16), QTime(9, 2));
        // The time can be set only while the file is open, hence before close().
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        setRunInterfaceLanguage(language);
        // The language property and the default locale apply to the whole process, so they are
        // reset on any way out; otherwise later tests would run in this row's language.
        const auto restore = qScopeGuard([] {
            qApp->setProperty("kestrilonUiLocale", QVariant());
            QLocale::setDefault(QLocale::c());
        });
        QString shown;
        onNextModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            // The dialog's detailed view is its tree view, the one with a date column.
            auto *list = dialog->findChild<QTreeView *>();
            QVERIFY(list);
            // The list fills in the background; the row comes once the folder is read.
            QTRY_VERIFY_WITH_TIMEOUT(!list->model()->match(list->model()->index(0, 0, list->rootIndex()),
                                                          Qt::DisplayRole, QStringLiteral("chart.csv"), 1,
                                                          Qt::MatchExactly)
                                          .isEmpty(),
                                     600000);
            // Looks the row up again now that the wait has shown it to exist; first() on an empty
            // result would be an error.
            const QModelIndex name = list->model()->match(list->model()->index(0, 0, list->rootIndex()),
                                                          Qt::DisplayRole, QStringLiteral("chart.csv"), 1,
                                                          Qt::MatchExactly)
                                         .first();
            // Column 3 of Qt's file system model is the modification date, after name, size and
            // type.
            shown = name.sibling(name.row(), 3).data().toString();
            dialog->reject();
        });
        MessageBoxAskUser ask;
        QString chosen;
        if (save)
            ask.chooseSaveFileOver(nullptr, QStringLiteral("Save"), path, QStringLiteral("CSV (*.csv)"), chosen);
        else
            ask.chooseOpenFile(QStringLiteral("Open"), dir.path(), QStringLiteral("CSV (*.csv)"), chosen);
        // The expected text is built from the same moment in the short format of the row's
        // language, so no date pattern is written out here.
        QCOMPARE(shown, QLocale(language).toString(modified, QLocale::ShortFormat));
        if (language != QLatin1String("en"))
            QVERIFY2(!shown.contains(QStringLiteral("Dec")), qPrintable(shown));
    }

    // Every box and input window takes the direction of the interface language, with or without a
    // parent and whatever the parent's own direction: a box is a window and inherits nothing.
    void boxesFollowTheInterfaceDirection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("kind");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        // As above, the position in this list is the number used by the switch below. Twelve kinds
        // in three languages give 36 cases.
        const QStringList kinds{QStringLiteral("warn"),          QStringLiteral("confirm"),
                                QStringLiteral("confirm titled"), QStringLiteral("check box"),
                                QStringLiteral("action"),        QStringLiteral("critical"),
                                QStringLiteral("warn over"),     QStringLiteral("save over"),
                                QStringLiteral("named over"),    QStringLiteral("yes/no over"),
                                QStringLiteral("ask text"),      QStringLiteral("ask choice")};
        for (const QString &language : {QStringLiteral("he"), QStringLiteral("ar"), QStringLiteral("en")})
            for (int kind = 0; kind < kinds.size(); ++kind)
                QTest::newRow(qPrintable(language + QLatin1Char(' ') + kinds.at(kind)))
                    << language << kind << (language == QLatin1String("en") ? Qt::LeftToRight : Qt::RightToLeft);
    }

    void boxesFollowTheInterfaceDirection()
    {
        QFETCH(QString, language);
        QFETCH(int, kind);
        QFETCH(Qt::LayoutDirection, direction);
        qApp->setProperty("kestrilonUiLocale", language);
        // A page that keeps its own direction (a table, a path field) may be the parent.
        QWidget parent;
        // The parent gets the opposite direction on purpose: a box that took over its parent's
        // direction would fail the comparison.
        parent.setLayoutDirection(direction == Qt::RightToLeft ? Qt::LeftToRight : Qt::RightToLeft);
        Qt::LayoutDirection seen = Qt::LayoutDirectionAuto;
        // An empty name afterwards means that the callback never ran, and so that no window was
        // shown.
        QString seenClass;
        onNextModal([&seen, &seenClass](QWidget *modal) {
            seen = modal->layoutDirection();
            seenClass = QString::fromLatin1(modal->metaObject()->className());
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        });
        MessageBoxAskUser ask;
        bool checked = false;
        QString answer;
        const QString title = QStringLiteral("Title");
        const QString text = QStringLiteral("Text");
        switch (kind) {
        case 0: ask.warn(text); break;
        case 1: ask.confirm(text); break;
        case 2: ask.confirmTitled(title, text, AskUser::Answer::No); break;
        case 3: ask.confirmWithCheckBox(title, text, QStringLiteral("Again"), checked); break;
        case 4: ask.informWithAction(title, text, QStringLiteral("Open")); break;
        case 5: ask.critical(title, text); break;
        case 6: ask.warnOver(&parent, title, text); break;
        case 7: ask.askSaveDiscardCancelOver(&parent, title, text); break;
        case 8: ask.warnNamedOver(&parent, QStringLiteral("box"), title, text); break;
        case 9: ask.confirmYesNoOver(&parent, title, text); break;
        case 10: ask.askTextOver(&parent, title, text, QString(), false, answer); break;
        default: ask.askChoiceOver(&parent, title, text, {QStringLiteral("a"), QStringLiteral("b")}, 0, answer); break;
        }
        // Reset before the checks, because a failed check returns at once and would leave the
        // language set for the tests that follow.
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QVERIFY2(!seenClass.isEmpty(), "no window was shown");
        QCOMPARE(seen, direction);
    }

    // A chooser over a window whose window is destroyed while it is open: the chooser goes with
    // it and answers nothing.
    void chooserOverAWindowDestroyedWhileOpen_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("open") << 0;
        QTest::newRow("save") << 1;
        QTest::newRow("folder") << 2;
    }
    void chooserOverAWindowDestroyedWhileOpen()
    {
        QFETCH(int, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Created with new because the callback deletes it while the chooser is still open; the
        // test must not use it after the chooser call.
        auto *window = new QWidget;
        window->show();
        QPointer<QWidget> chooser;
        QWidget *chooserParent = nullptr;
        onNextModal([&](QWidget *modal) {
            // A QPointer becomes null by itself when its object is destroyed, which is how the
            // last check sees that the chooser is gone.
            chooser = modal;
            // Read before the window is deleted, as the chooser may go with it on the next line.
            chooserParent = modal->parentWidget();
            delete window;
        });
        MessageBoxAskUser ask;
        QString chosen = QStringLiteral("unchanged");
        const QString title = QStringLiteral("Choose");
        // Starts as true, so the false checked below must come from the call.
        bool answered = true;
        if (kind == 0)
            answered = ask.chooseOpenFileOver(window, title, dir.path(), QStringLiteral("CSV (*.csv)"), chosen);
        else if (kind == 1)
            answered = ask.chooseSaveFileOver(window, title, dir.filePath(QStringLiteral("new.csv")),
                                              QStringLiteral("CSV (*.csv)"), chosen);
        else
            answered = ask.chooseFolderOver(window, title, dir.path(), chosen);
        QVERIFY(!answered);
        QCOMPARE(chosen, QStringLiteral("unchanged"));
        // Compared with null and nothing more: the widget it pointed to may no longer exist. It
        // shows that the chooser had a parent at all.
        QVERIFY(chooserParent);
        QVERIFY(chooser.isNull());
    }

    // A double that answers only the untitled questions still answers the titled ones.
    void titledFormsFallBackOnTheUntitledOnes()
    {
        FakeAskUser fake;
        // Set to yes while the titled question below offers No as its default, so a yes must come
        // from this answer and not from the default.
        fake.confirmAnswer = true;
        bool checked = true;
        QVERIFY(fake.confirmTitled(QStringLiteral("T"), QStringLiteral("Q1"), AskUser::Answer::No));
        QVERIFY(fake.confirmWithCheckBox(QStringLiteral("T"), QStringLiteral("Q2"), QStringLiteral("C"), checked));
        fake.warnTitled(QStringLiteral("T"), QStringLiteral("W"));
        QString chosen;
        // With no file set as an answer, the double behaves like a cancelled chooser.
        QVERIFY(!fake.chooseOpenFile(QStringLiteral("T"), QString(), QString(), chosen));
        QCOMPARE(fake.confirmations, (QStringList{QStringLiteral("Q1"), QStringLiteral("Q2")}));
        QCOMPARE(fake.warnings, QStringList{QStringLiteral("W")});
        // The double has no check box to tick, so the caller's value must come back as it went in.
        QVERIFY(checked);
    }
};

QTEST_MAIN(tst_MessageBoxAskUser)
#include "tst_MessageBoxAskUser.moc"
