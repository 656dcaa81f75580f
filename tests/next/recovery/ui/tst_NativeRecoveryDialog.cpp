/*
 * Drives the native recovery dialog through creating, verifying and restoring an encrypted
 * archive, over one finalized session that is built once and shared by the tests. TestAsk takes
 * the place of the application's choosers: it opens a file dialog over the window, records it and
 * returns the path the test chose. A step hook, called on the worker's thread, holds the work at a
 * named step or changes state there while the dialog keeps handling events. Tests then compare the
 * status text, the entries left in the output folder and whether the recovery reservation is free.
 * As hooks and answers capture test locals, they are reset around each test, and the reservation
 * must be released before the next one starts.
 */
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/next/handoff/PreparedSessionFixture.h"

#include "classic/AskUser.h"
#include "evidence/InterfaceText.h"
#include "next/handoff/SessionSidecar.h"
#include "next/recovery/native/NativeRecoveryRestore.h"
#include "next/recovery/ui/NativeRecoveryDialog.h"
#include "next/store/Store.h"

#include <QTemporaryDir>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMap>
#include <QPointer>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <thread>

using namespace KestrilonNext;
using namespace PreparedFixture;

namespace {

// Answers the dialog's choosers; each answer may act on the dialog before it returns.
class TestAsk : public AskUser
{
public:
    // Maps a chooser's title to the path it returns. An unset function or an empty path counts as
    // cancelled.
    std::function<QString(const QString &title)> answer;
    // Holds titles in the order they were answered. A chooser rejected while open is not in it,
    // because replyOver() returns before reply() is reached.
    QStringList asked;

    // Messages are dropped and plain questions are declined, so a path can come only from the
    // titled choosers below.
    void warn(const QString &) override {}
    void inform(const QString &) override {}
    bool confirm(const QString &) override { return false; }
    bool chooseFolder(const QString &, QString &) override { return false; }
    bool chooseFolderTitled(const QString &title, const QString &, QString &chosen) override { return reply(title, chosen); }
    bool chooseOpenFile(const QString &title, const QString &, const QString &, QString &chosen) override
    {
        return reply(title, chosen);
    }
    bool chooseSaveFile(const QString &title, const QString &, const QString &, QString &chosen) override
    {
        return reply(title, chosen);
    }

    // The choosers over a window: each is opened as a real file dialog over the parent given, as
    // the application's choosers are, and `whileOpen` may act on it (and the window) while it runs.
    struct Opened
    {
        // Becomes null if the window is destroyed, so the record can outlive the dialog it
        // describes.
        QPointer<QWidget> parent;
        QString name;
        // Stays -1 when the chooser was created but not run, which is distinct from both Accepted
        // and Rejected.
        int result = -1;
    };
    // Keyed by title, so a title opened twice keeps its latest record and the size counts
    // different titles.
    QMap<QString, Opened> opened;
    // Also decides whether a chooser runs at all: when unset, the file dialog is created, recorded
    // and deleted without being shown.
    std::function<void(QFileDialog *)> whileOpen;
    bool chooseOpenFileOver(QWidget *parent, const QString &title, const QString &, const QString &,
                            QString &chosen) override
    {
        return replyOver(parent, title, chosen);
    }
    bool chooseSaveFileOver(QWidget *parent, const QString &title, const QString &, const QString &,
                            QString &chosen) override
    {
        return replyOver(parent, title, chosen);
    }
    bool chooseFolderOver(QWidget *parent, const QString &title, const QString &, QString &chosen) override
    {
        return replyOver(parent, title, chosen);
    }

private:
    // Records the chooser, runs it if whileOpen is set, and asks for the test's path only when it
    // was not rejected. A false return means cancelled, whether by the file dialog or by an empty
    // answer.
    bool replyOver(QWidget *parent, const QString &title, QString &chosen)
    {
        // The file dialog is a child of the window, so destroying the window while it runs deletes
        // it as well. The guarded pointer is then null, and the deletes below do nothing.
        QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
        // Keeps the chooser an ordinary Qt widget, whose title can be read and which can be closed
        // from the test.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        Opened &seen = opened[title];
        seen.parent = parent;
        // Read before the chooser is shown. Nothing in this class sets a name, so one found here
        // was given by the window under test when the child appeared.
        seen.name = dialog->objectName();
        if (whileOpen) {
            // Posted before exec(), so it fires as soon as the chooser's own event loop starts.
            // The chooser is the timer's context, which drops the call if it is destroyed first.
            QTimer::singleShot(0, dialog, [this, dialog] { whileOpen(dialog); });
            // Nobody closing it: it is accepted after a while, so a chooser left open shows as one.
            QTimer::singleShot(3000, dialog, [dialog] { static_cast<QDialog *>(dialog.data())->done(QDialog::Accepted); });
            seen.result = dialog->exec();
            if (seen.result != QDialog::Accepted) {
                delete dialog.data();
                return false;
            }
        }
        // Deleted before the answer is fetched, because an answer may close or delete the parent
        // window.
        delete dialog.data();
        return reply(title, chosen);
    }

    // The title is noted before the answer runs, so a question is on record even if its answer is
    // empty or destroys the dialog.
    bool reply(const QString &title, QString &chosen)
    {
        asked << title;
        chosen = answer ? answer(title) : QString();
        return !chosen.isEmpty();
    }
};

// English source texts of the titles. Tests that run untranslated compare with them directly,
// while runCreate() translates the receipt title first.
const QString receiptTitle = QStringLiteral("Exact original prepared receipt");
const QString newArchiveTitle = QStringLiteral("NEW encrypted native archive");
const QString archiveTitle = QStringLiteral("Protected native archive");
const QString parentTitle = QStringLiteral("Protected parent for sensitive isolated restore");
const QString interrupted = QStringLiteral("Recovery was interrupted. No result is accepted; a worker may still be cleaning up. "
                                           "Check the chosen destination before retrying.");

// JSON numbers are read as double, hence the conversion back to a 64-bit integer id.
qint64 legacyId(const Session &s, int q)
{
    return qint64(s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toDouble());
}

// Writes one question row and one answer row for each of the three questions. For q=1 the question
// is at 120 and the answer at 130 with value 0; q=0 and q=2 get the value 1.
void writeMarkers(const Session &s)
{
    for (int q = 0; q < 3; ++q)
        StoreTest::sqlite(s.classicDatabase,
                          QStringLiteral("INSERT INTO sessionquestions(sessionID,time,question) VALUES(%1,%2,%3);"
                                         "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(%1,%4,%3,%5)")
                              .arg(s.sessionId).arg(100 * q + 20).arg(legacyId(s, q)).arg(100 * q + 30).arg(q % 2 == 0 ? 1 : 0));
}

// Hidden entries are included, so a dot-named leftover of an interrupted run fails a check for an
// empty folder. Sorting by name makes the list comparable.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Keeps handling events while it waits, so work queued to this thread can go on. The condition is
// tested once more after the time is up, so a late success still counts.
bool waitFor(const std::function<bool()> &condition, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QTest::qWait(5);
    return condition();
}

}

class tst_NativeRecoveryDialog : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    // Holds the file dialog's saved state for as long as the test object lives.
    QTemporaryDir m_config;
    Session m_session;
    std::unique_ptr<Store> m_store;
    TestAsk m_ask;
    // Not reset between tests, so each call of newFolder() gets a name of its own (out-1, out-2
    // and so on) and starts without entries from an earlier test.
    int m_folders = 0;

    QString newFolder()
    {
        const QString path = m_exam.folders->path(QStringLiteral("out-%1").arg(++m_folders));
        QDir().mkpath(path);
        return path;
    }
    QString receipt() const { return preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId); }

    template <typename T>
    static T *child(QWidget *parent, const char *name)
    {
        return parent->findChild<T *>(QString::fromLatin1(name));
    }

    // Gives consent, answers both choosers and clicks create. The click returns when the dialog
    // has finished with the operation and handles events meanwhile, so timers started before this
    // call fire during the run. After a cancel the worker may still be cleaning up on return. The
    // answer left in m_ask refers to the archive argument, so set a new one before clicking again.
    QString runCreate(NativeRecoveryDialog &dialog, const QString &archive)
    {
        child<QCheckBox>(&dialog, "nativeRecoveryConsent")->setChecked(true);
        // The titles in the interface language.
        m_ask.answer = [&](const QString &title) { return title == trInterfaceText(receiptTitle) ? receipt() : archive; };
        child<QPushButton>(&dialog, "nativeRecoveryAction0")->click();
        return dialog.statusText();
    }

    // Does nothing unless the screenshot folder is set in the environment, so an ordinary run
    // neither shows the widget nor waits here.
    void screenshot(QWidget *widget, const QString &name)
    {
        const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        widget->show();
        widget->raise();
        // Lets the window be laid out and painted before it is grabbed.
        QTest::qWait(100);
        QVERIFY(widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
    }

private slots:
    void initTestCase()
    {
        // Three questions, matching the loop in writeMarkers().
        m_exam.make(3);
        m_exam.useFolders();
        // Qt's file dialog keeps its state in QtProject.conf of the config folder: the test's own.
        QVERIFY(m_config.isValid());
        // Must be set before the first file dialog is created, since Qt reads the location from
        // the environment.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        // The reservation comes first: the markers need the session's id and its question mapping.
        // Finalizing follows once the journal and markers are written.
        m_session = m_exam.reserved(sourceClockRequirements());
        writeJournal(m_session);
        writeMarkers(m_session);
        recordAndFinalize(m_session, 400);
        // One Store serves all the tests, so a test that changes a row has to put it back.
        m_store = std::make_unique<Store>();
        m_store->open(m_session.prepDatabase, false);
    }
    void cleanupTestCase()
    {
        // The database is closed before the exam fixture that holds its files is released.
        m_store.reset();
        m_exam.release();
    }
    // Drops the answers and callbacks of the previous test, which may refer to local variables
    // that no longer exist.
    void init()
    {
        m_exam.useFolders();
        m_ask.asked.clear();
        m_ask.answer = nullptr;
        m_ask.opened.clear();
        m_ask.whileOpen = nullptr;
    }
    void cleanup()
    {
        // The hook captures test locals by reference, so it is removed before the next test can
        // start any work.
        setRecoveryStepHookForTesting({});
        // A reservation still held would make the next test's action report that another operation
        // is active.
        QVERIFY(waitFor([] { return !RecoveryReservation::held(); }));
    }

    void layoutAndTexts()
    {
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        QCOMPARE(dialog.objectName(), QStringLiteral("nativeRecoveryDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Native Recording Backup and Isolated Recovery"));
        QCOMPARE(dialog.statusText(), QStringLiteral("No operation performed. No device is opened."));
        QCOMPARE(child<QPushButton>(&dialog, "nativeRecoveryAction1")->text(),
                 QStringLiteral("Verify encrypted archive bytes (no extraction)"));
        // Column 0 is the English one. Each button or label text must have a row in the table, so
        // a caption added without one fails here.
        RowsTranslator english(0);
        for (QWidget *w : dialog.findChildren<QWidget *>()) {
            QString text;
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                text = b->text();
            else if (auto *l = qobject_cast<QLabel *>(w))
                text = l->text();
            // Widgets that are neither buttons nor labels leave the text empty and are skipped.
            // The standard close button is exempt from the table.
            if (!text.isEmpty() && text != "&Close")
                QVERIFY2(english.has(text), qPrintable(text));
        }
    }

    // The three actions end to end; consent is taken once per action.
    void createVerifyAndRestore()
    {
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        const QString folder = newFolder();
        const QString archive = folder + "/backup.ksnnative";
        QCOMPARE(runCreate(dialog, archive),
                 QStringLiteral("Encrypted backup + isolated restore verified. All inventoried bytes preserved; sealed "
                                "recording evidence verified=yes. No activation, coverage or professional qualification. "));
        // The receipt is asked for first, the destination second.
        QCOMPARE(m_ask.asked, (QStringList{receiptTitle, newArchiveTitle}));
        QVERIFY(!child<QCheckBox>(&dialog, "nativeRecoveryConsent")->isChecked());
        // Just the archive remains: the isolated restore made to verify it leaves nothing in this
        // folder, hidden or not.
        QCOMPARE(entriesOf(folder), QStringList{"backup.ksnnative"});

        m_ask.asked.clear();
        // Consent was cleared by the create and is not given again, so this also shows that
        // verifying needs none.
        m_ask.answer = [&](const QString &) { return archive; };
        child<QPushButton>(&dialog, "nativeRecoveryAction1")->click();
        QCOMPARE(dialog.statusText(), QStringLiteral("Encrypted byte integrity verified only. No isolated restore, media, "
                                                     "recording coverage or professional qualification performed by this check."));
        QCOMPARE(m_ask.asked, QStringList{archiveTitle});

        const QString parent = newFolder();
        // The restore writes plaintext and therefore needs consent of its own.
        child<QCheckBox>(&dialog, "nativeRecoveryConsent")->setChecked(true);
        m_ask.answer = [&](const QString &title) { return title == parentTitle ? parent : archive; };
        child<QPushButton>(&dialog, "nativeRecoveryAction2")->click();
        // The name of the restore folder is made during the run, so it is read from disk, checked
        // by its prefix and then expected at the end of the status.
        const QStringList restored = entriesOf(parent);
        QCOMPARE(restored.size(), 1);
        QVERIFY(restored.first().startsWith("native-isolated-restore-"));
        QVERIFY2(dialog.statusText().startsWith("Isolated full restore verified.")
                     && dialog.statusText().endsWith(parent + "/" + restored.first()),
                 qPrintable(dialog.statusText()));
        QVERIFY(!dialog.currentOperation());
    }

    void consentIsRequiredForCreateAndRestore_data()
    {
        // The number is the suffix of the button's object name: 0 creates, 1 verifies, 2 restores.
        // Verifying is absent because it runs without consent.
        QTest::addColumn<int>("action");
        QTest::newRow("create") << 0;
        QTest::newRow("stage restore") << 2;
    }
    void consentIsRequiredForCreateAndRestore()
    {
        QFETCH(int, action);
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        // A path is ready for any chooser, so it is the missing consent that stops the action; the
        // empty list below shows that it is checked before the first question.
        m_ask.answer = [](const QString &) { return QStringLiteral("/nowhere"); };
        child<QPushButton>(&dialog, qPrintable(QStringLiteral("nativeRecoveryAction%1").arg(action)))->click();
        QCOMPARE(dialog.statusText(), QStringLiteral("Not completed: Fresh full-database/plaintext authorization is required"));
        QVERIFY(m_ask.asked.isEmpty());
    }

    // In Hebrew the refusal reads in Hebrew after the translated prefix.
    void consentRefusalInTheInterfaceLanguage()
    {
        RowsTranslator hebrew(1);
        const QString prefix = hebrew.value(QStringLiteral("Not completed: %1"));
        const QString refusal = hebrew.value(QStringLiteral("Fresh full-database/plaintext authorization is required"));
        // A missing row would give an empty text, and the comparison at the end would then prove
        // nothing.
        QVERIFY(!prefix.isEmpty());
        QVERIFY(!refusal.isEmpty());
        QCoreApplication::installTranslator(&hebrew);
        QString status;
        {
            NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
            m_ask.answer = [](const QString &) { return QStringLiteral("/nowhere"); };
            child<QPushButton>(&dialog, "nativeRecoveryAction0")->click();
            status = dialog.statusText();
        }
        // Removed before the comparison, because a failing QCOMPARE returns at once and would
        // leave the translator installed for later tests.
        QCoreApplication::removeTranslator(&hebrew);
        QCOMPARE(status, QString(prefix).replace(QLatin1String("%1"), refusal));
        QVERIFY(m_ask.asked.isEmpty());
    }

    void cancelledChooserChangesNothing()
    {
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        child<QCheckBox>(&dialog, "nativeRecoveryConsent")->setChecked(true);
        // The receipt is given and the archive cancelled, so the action stops between its two
        // questions.
        m_ask.answer = [&](const QString &title) { return title == receiptTitle ? receipt() : QString(); };
        child<QPushButton>(&dialog, "nativeRecoveryAction0")->click();
        QCOMPARE(dialog.statusText(), QStringLiteral("No operation performed. No device is opened."));
        // Consent is used up by the attempt even though nothing was done; another try needs it
        // again.
        QVERIFY(!child<QCheckBox>(&dialog, "nativeRecoveryConsent")->isChecked());
        QVERIFY(!RecoveryReservation::held());
    }

    // Every chooser opens over the dialog under its own name; the last one is cancelled.
    void choosersAreTheDialogsNamedChildren_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("create") << 0 << QStringList{receiptTitle, newArchiveTitle}
                                << QStringList{"nativeRecoveryReceiptChooser", "nativeRecoveryArchiveChooser"};
        QTest::newRow("verify") << 1 << QStringList{archiveTitle} << QStringList{"nativeRecoveryArchiveChooser"};
        QTest::newRow("stage restore") << 2 << QStringList{archiveTitle, parentTitle}
                                       << QStringList{"nativeRecoveryArchiveChooser", "nativeRecoveryParentChooser"};
    }
    void choosersAreTheDialogsNamedChildren()
    {
        QFETCH(int, action);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, names);
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        child<QCheckBox>(&dialog, "nativeRecoveryConsent")->setChecked(true);
        // The last title is cancelled, so the made-up path given to an earlier chooser is not put
        // to use. Verifying has one title and is therefore cancelled at once.
        m_ask.answer = [&](const QString &title) { return title == titles.last() ? QString() : QStringLiteral("/nowhere"); };
        child<QPushButton>(&dialog, qPrintable(QStringLiteral("nativeRecoveryAction%1").arg(action)))->click();
        // Equal sizes, together with the lookups below, show that no chooser beyond the expected
        // ones was opened.
        QCOMPARE(m_ask.opened.size(), titles.size());
        for (int i = 0; i < titles.size(); ++i) {
            QVERIFY2(m_ask.opened.contains(titles.at(i)), qPrintable(titles.at(i)));
            QCOMPARE(m_ask.opened.value(titles.at(i)).parent.data(), static_cast<QWidget *>(&dialog));
            QCOMPARE(m_ask.opened.value(titles.at(i)).name, names.at(i));
        }
        QCOMPARE(dialog.statusText(), QStringLiteral("No operation performed. No device is opened."));
        // A widget made after the choosers is not named as one.
        QLabel later(&dialog);
        QCOMPARE(later.objectName(), QString());
    }

    // Closing the dialog while a chooser is open closes the chooser too; the action then stops
    // without a result.
    void closingTheDialogClosesAnOpenChooser()
    {
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        // Shown first, so that the visibility check below proves the reject closed it.
        dialog.show();
        const QString folder = newFolder();
        child<QCheckBox>(&dialog, "nativeRecoveryConsent")->setChecked(true);
        m_ask.answer = [&](const QString &title) { return title == receiptTitle ? receipt() : folder + "/a.ksnnative"; };
        // Accepts the receipt chooser and closes the whole dialog at the second one. The cast is
        // needed because done() is protected in QFileDialog but public in QDialog.
        m_ask.whileOpen = [&](QFileDialog *chooser) {
            if (chooser->windowTitle() == newArchiveTitle)
                dialog.reject();
            else
                static_cast<QDialog *>(chooser)->done(QDialog::Accepted);
        };
        child<QPushButton>(&dialog, "nativeRecoveryAction0")->click();
        // Rejected means the chooser went down with the dialog. Left open, it would have been
        // accepted by the timer in replyOver(); not run at all, it would read -1.
        QCOMPARE(m_ask.opened.value(newArchiveTitle).result, int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.statusText(), QStringLiteral("No operation performed. No device is opened."));
        QVERIFY(!dialog.currentOperation());
        QVERIFY(!RecoveryReservation::held());
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // The dialog closed, or destroyed, from inside a chooser's answer: the action stops silently.
    void dialogClosedFromInsideAnAnswer_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }
    void dialogClosedFromInsideAnAnswer()
    {
        QFETCH(bool, destroy);
        // Made on the heap because one of the two cases deletes it from inside an answer.
        auto *dialog = new NativeRecoveryDialog(m_store.get(), m_session.examId, QString(), &m_ask);
        QPointer<NativeRecoveryDialog> guard(dialog);
        const QString folder = newFolder();
        child<QCheckBox>(dialog, "nativeRecoveryConsent")->setChecked(true);
        m_ask.answer = [&](const QString &title) {
            if (title == newArchiveTitle) {
                if (destroy)
                    delete dialog;
                else
                    dialog->reject();
            }
            // A usable path is returned even after the dialog is closed or deleted, so the action
            // has to notice that by itself and not start on the path.
            return title == receiptTitle ? receipt() : folder + "/a.ksnnative";
        };
        child<QPushButton>(dialog, "nativeRecoveryAction0")->click();
        // The guard is null exactly in the destroyed case; in the other one the dialog is still
        // there to be checked and deleted.
        QCOMPARE(guard.isNull(), destroy);
        if (!destroy) {
            QCOMPARE(dialog->statusText(), QStringLiteral("No operation performed. No device is opened."));
            QVERIFY(!dialog->currentOperation());
            delete dialog;
        }
        QVERIFY(!RecoveryReservation::held());
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // Another exam selected in the workspace while the work runs: the gate refuses, nothing is
    // published.
    void anotherExamSelectedWhileTheGateWaits()
    {
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        const QString folder = newFolder();
        // Runs on the worker's thread at the "verified" step, before anything is published. The
        // new exam id is queued to the dialog's thread, and the worker is held until it can see
        // it, so the following authorization check meets the change.
        setRecoveryStepHookForTesting([&](const QString &step, const QString &) {
            if (step != "verified")
                return;
            QMetaObject::invokeMethod(&dialog, [&] { dialog.setExamId("another-exam"); }, Qt::QueuedConnection);
            QVERIFY(waitForExam(dialog, "another-exam"));
        });
        QCOMPARE(runCreate(dialog, folder + "/a.ksnnative"),
                 QStringLiteral("Not completed: Recovery owner authorization unavailable or changed"));
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // The exam itself changes in the Store from inside the receipt chooser's answer: the start
    // reads the changed exam, so this run proceeds on it; a change during the run is refused.
    void examChangedInTheStoreWhileTheGateWaits()
    {
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        const QString folder = newFolder();
        setRecoveryStepHookForTesting([&](const QString &step, const QString &) {
            if (step != "verified")
                return;
            // The blocking call returns after the update has run on the dialog's thread, where the
            // Store was opened, so the revision has changed before the work goes on. It would
            // deadlock if the hook ran on that same thread.
            QMetaObject::invokeMethod(&dialog, [&] {
                m_store->execute("UPDATE exams SET revision=revision+1 WHERE id=?", {m_session.examId});
            }, Qt::BlockingQueuedConnection);
        });
        QCOMPARE(runCreate(dialog, folder + "/a.ksnnative"),
                 QStringLiteral("Not completed: Recovery owner authorization unavailable or changed"));
        QCOMPARE(entriesOf(folder), QStringList());
        // Takes back the one revision step, as the Store is shared with the tests that follow.
        m_store->execute("UPDATE exams SET revision=revision-1 WHERE id=?", {m_session.examId});
    }

    void cancelSafely()
    {
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        const QString folder = newFolder();
        // Set on the dialog's thread and polled on the worker's, hence atomic. The hook refers to
        // this local, so the test must not end while the worker is still in its loop.
        std::atomic_bool release{false};
        setRecoveryStepHookForTesting([&](const QString &step, const QString &) {
            if (step == "staged")
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        // Filled in by the timer while the operation is held and compared after it ends, when the
        // progress window may be gone.
        QString buttonText;
        bool buttonEnabled = true;
        bool progressStayed = false;
        // Started before runCreate(), so it fires during the run, while the hook holds the worker
        // at "staged".
        QTimer::singleShot(300, [&] {
            auto *progress = dialog.findChild<QDialog *>("nativeRecoveryProgress");
            QVERIFY(progress);
            // Escape and the frame's close only ask for the cancel.
            QTest::keyClick(progress, Qt::Key_Escape);
            progress->close();
            auto *cancel = child<QPushButton>(progress, "nativeRecoveryCancel");
            buttonText = cancel->text();
            buttonEnabled = cancel->isEnabled();
            progressStayed = progress->isVisible();
            // A second action while the first is still cleaning up starts nothing.
            child<QPushButton>(&dialog, "nativeRecoveryAction1")->click();
            QCOMPARE(dialog.statusText(), QStringLiteral("Another native recovery operation is still active or cleaning up. "
                                                         "Wait for it to finish before starting another."));
            release = true;
        });
        // The refusal of the second action was shown in the same status label; the end of the
        // first operation then replaces it with the interrupted text.
        QCOMPARE(runCreate(dialog, folder + "/a.ksnnative"), interrupted);
        QCOMPARE(buttonText, QStringLiteral("Cancelling safely..."));
        QVERIFY(!buttonEnabled);
        QVERIFY(progressStayed);
        // The dialog reports the interruption while the worker may still be removing its files, so
        // the folder is checked once the reservation is free.
        QVERIFY(waitFor([] { return !RecoveryReservation::held(); }));
        QCOMPARE(entriesOf(folder), QStringList());
    }

    // Closing the native recovery dialog during an operation cancels it and closes the progress.
    void closingTheDialogCancels()
    {
        NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
        const QString folder = newFolder();
        std::atomic_bool release{false};
        setRecoveryStepHookForTesting([&](const QString &step, const QString &) {
            if (step == "staged")
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        // The reject comes while the worker is held, and the worker is let go afterwards, so it
        // meets the cancel when it resumes.
        QTimer::singleShot(300, [&] {
            dialog.reject();
            release = true;
        });
        QCOMPARE(runCreate(dialog, folder + "/a.ksnnative"), interrupted);
        // The progress window must already be gone when the click returns, without waiting for the
        // worker's cleanup.
        QVERIFY(!dialog.findChild<QDialog *>("nativeRecoveryProgress"));
        QVERIFY(waitFor([] { return !RecoveryReservation::held(); }));
        QCOMPARE(entriesOf(folder), QStringList());
    }

    void screenshots_data()
    {
        // Picks the translator's column, 0 for English and 1 for Hebrew; the language goes with it
        // as the locale property.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << 0 << "en";
        QTest::newRow("Hebrew") << 1 << "he";
    }
    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, language);
        RowsTranslator translator(column);
        QCoreApplication::installTranslator(&translator);
        // Set before the dialog is built, whose direction follows it. The inner block destroys the
        // dialog before translator and locale are taken back.
        qApp->setProperty("kestrilonUiLocale", language);
        {
            NativeRecoveryDialog dialog(m_store.get(), m_session.examId, QString(), &m_ask);
            QCOMPARE(dialog.layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
            if (language == "he")
                QCOMPARE(dialog.windowTitle(), translator.value("Native Recording Backup and Isolated Recovery"));
            const QString folder = newFolder();
            std::atomic_bool release{false};
            // Holds the work at "staged" so that the progress window is still there when the timer
            // looks for it.
            setRecoveryStepHookForTesting([&](const QString &step, const QString &) {
                if (step == "staged")
                    while (!release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
            screenshot(&dialog, "native-recovery-dialog-" + language + ".png");
            bool progressSeen = false;
            // Started after the first screenshot, whose wait would otherwise use up part of the
            // delay before the run begins.
            QTimer::singleShot(400, [&] {
                auto *progress = dialog.findChild<QDialog *>("nativeRecoveryProgress");
                progressSeen = progress;
                if (progress) {
                    QCOMPARE(progress->layoutDirection(), dialog.layoutDirection());
                    screenshot(progress, "native-recovery-progress-" + language + ".png");
                }
                // Set even when no progress window was found, so the worker is not held forever
                // and the test fails at the check of progressSeen instead.
                release = true;
            });
            runCreate(dialog, folder + "/a.ksnnative");
            QVERIFY(progressSeen);
            // Compares just the leading phrase, in the row's language, to show that the run
            // finished before the last screenshot.
            QVERIFY2(dialog.statusText().contains(language == "he" ? translator.value("Encrypted backup + isolated restore")
                                                                   : QStringLiteral("Encrypted backup + isolated restore")),
                     qPrintable(dialog.statusText()));
            screenshot(&dialog, "native-recovery-done-" + language + ".png");
        }
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

private:
    // For the worker's thread only: it sleeps without handling events, so on the dialog's thread
    // the queued change could not arrive. It gives up after 2000 rounds of 5 ms, about 10 seconds,
    // and returns whether the exam id matches by then.
    static bool waitForExam(NativeRecoveryDialog &dialog, const QString &exam)
    {
        for (int i = 0; i < 2000 && dialog.examId() != exam; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return dialog.examId() == exam;
    }
};

QTEST_MAIN(tst_NativeRecoveryDialog)
#include "tst_NativeRecoveryDialog.moc"
