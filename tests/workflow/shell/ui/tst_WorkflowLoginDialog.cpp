#include "HeldPasswordHash.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "tests/workflow/shell/RecordingAskUser.h"

#include "app/ApplicationUiTranslator.h"
#include "evidence/ui/ScreenFit.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/WorkflowLoginDialog.h"
#include "tests/SqliteShell.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <atomic>
#include <future>
#include <thread>
#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;

namespace {

const QString kPassword = QStringLiteral("correct horse 7");
const QString kSignInText = QStringLiteral(
    "Sign in to the workflow shell. Critical workflow actions are attributed to the active logged-in user.");
const QString kWelcomeText = QStringLiteral(
    "Welcome. Create your first administrator account, then sign in to set up the company and add "
    "examiners. No default password is provided.");
const QString kTooShort = QStringLiteral(
    "First administrator requires a new active account and a password of at least 12 characters.");

// The whole database as the sqlite3 program prints it.
QString dump(const QString &path)
{
    return QString::fromUtf8(sqliteshell::run(path, QStringLiteral(".dump")).printed());
}

QString sqliteQuery(const QString &path, const QString &sql)
{
    return sqliteshell::query(path, sql);
}

template <typename T>
T *childWorkflowLoginDialog(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

QLabel *introOf(WorkflowLoginDialog &dialog)
{
    // The intro label is the first label of the dialog's own layout.
    return dialog.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly).value(0);
}

// Clicks Sign In and waits for the answer of the password check, however long it takes.
void clickSignIn(WorkflowLoginDialog &dialog)
{
    QSignalSpy answered(&dialog, &WorkflowLoginDialog::signInAnswered);
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    while (answered.isEmpty())
        answered.wait(1000);
}

// The interface language of one test: set, and its catalogue installed, while it lives.
class InLanguage
{
public:
    explicit InLanguage(const QString &language) : translator(language)
    {
        qApp->setProperty("kestrilonUiLocale", language);
        qApp->installTranslator(&translator);
    }
    ~InLanguage() { qApp->removeTranslator(&translator); }

private:
    KestrilonNext::ApplicationUiTranslator translator;
};

// What one run of the first-administrator dialog showed and left.
struct FirstAdminRun
{
    QString status;
    QString password;
    QString confirmation;
    QString name;
    QString login;
    int result = -1;
};

}

class tst_WorkflowLoginDialog : public QObject
{
    Q_OBJECT

    QString m_hash;

    // Fills and saves the first-administrator dialog once, recording what it shows.
    static std::function<int(QDialog &)> fill(FirstAdminRun &run, const QString &name, const QString &login,
                                              const QString &password, const QString &confirmation,
                                              const QString &shot = QString())
    {
        return [&run, name, login, password, confirmation, shot](QDialog &dialog) {
            childWorkflowLoginDialog<QLineEdit>(&dialog, "firstAdminName")->setText(name);
            childWorkflowLoginDialog<QLineEdit>(&dialog, "firstAdminLogin")->setText(login);
            childWorkflowLoginDialog<QLineEdit>(&dialog, "firstAdminPassword")->setText(password);
            childWorkflowLoginDialog<QLineEdit>(&dialog, "firstAdminConfirm")->setText(confirmation);
            if (!shot.isEmpty()) {
                dialog.show();
                QApplication::processEvents();
                saveScreenshot(&dialog, shot);
            }
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
            // The password is hashed on a thread of its own: wait for its answer.
            if (auto *owner = qobject_cast<WorkflowLoginDialog *>(dialog.parentWidget()))
                if (!QTest::qWaitFor([owner] { return !owner->isProtectingPassword(); }, 120000))
                    return int(QDialog::Rejected); // never answered: the checks after it fail
            run.status = childWorkflowLoginDialog<QLabel>(&dialog, "firstAdminStatus")->text();
            run.password = childWorkflowLoginDialog<QLineEdit>(&dialog, "firstAdminPassword")->text();
            run.confirmation = childWorkflowLoginDialog<QLineEdit>(&dialog, "firstAdminConfirm")->text();
            run.name = childWorkflowLoginDialog<QLineEdit>(&dialog, "firstAdminName")->text();
            run.login = childWorkflowLoginDialog<QLineEdit>(&dialog, "firstAdminLogin")->text();
            run.result = dialog.result();
            dialog.hide();
            return dialog.result();
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        m_hash = WorkflowPasswordHash::hash(kPassword);
        QVERIFY(!m_hash.isEmpty());
    }

    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }

    void looks_data()
    {
        QTest::addColumn<QString>("users");
        QTest::addColumn<bool>("offered");
        QTest::newRow("empty database") << "" << true;
        QTest::newRow("active user with password") << "active" << false;
        QTest::newRow("only password holder inactive") << "inactive" << false;
        QTest::newRow("active user without password") << "nopass" << true;
        QTest::newRow("users cannot be read") << "broken" << false;
    }

    void looks()
    {
        QFETCH(QString, users);
        QFETCH(bool, offered);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        if (users == "active")
            addUser(db.path(), "ada", "Ada", m_hash, "s", true, {"admin"});
        if (users == "inactive")
            addUser(db.path(), "ina", "Ina", m_hash, "s", false, {"admin"});
        if (users == "nopass")
            addUser(db.path(), "nop", "No Pass", QString(), QString(), true, {"examiner"});
        if (users == "broken")
            QVERIFY(exec(db.path(), "ALTER TABLE workflow_users RENAME TO workflow_users_gone;").isEmpty());
        WorkflowService service(db.path());
        RecordingAskUser ask;
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        QCOMPARE(dialog.windowTitle(), QString("Workflow Login"));
        QVERIFY(dialog.isModal());
        auto *button = childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator");
        QVERIFY(button);
        QCOMPARE(!button->isHidden(), offered);
        QCOMPARE(introOf(dialog)->text(), offered ? kWelcomeText : kSignInText);
        QCOMPARE(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text(), QString("Sign In"));
        QCOMPARE(childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->echoMode(), QLineEdit::Password);
        QVERIFY(ask.asked.isEmpty());
    }

    // Every refusal shows the service's own text in the "Workflow Login" box, leaves nobody signed
    // in, keeps both fields, and changes nothing in the database.
    void signInRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString failed = "Login failed. Check the user name and password.";
        QTest::newRow("empty name") << "" << kPassword << "Login name is required.";
        QTest::newRow("blank name") << "  \t " << kPassword << "Login name is required.";
        QTest::newRow("empty password") << "ada" << "" << "Password is required.";
        QTest::newRow("100,000-character name") << QString(100000, 'a') << kPassword << failed;
        QTest::newRow("unknown name") << "nobody" << kPassword << failed;
        QTest::newRow("wrong password") << "ada" << "correct horse 8" << failed;
        QTest::newRow("password plus trailing blank") << "ada" << kPassword + " " << failed;
        QTest::newRow("password trimmed by the user") << "ada" << kPassword.left(kPassword.size() - 1) << failed;
        QTest::newRow("inactive user") << "ina" << kPassword << "This workflow user is inactive.";
        QTest::newRow("user without password") << "nop" << kPassword
                                               << "This workflow user does not have a password configured yet.";
        QTest::newRow("quote in name") << "ada' OR '1'='1" << kPassword << failed;
    }

    void signInRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        addUser(db.path(), "ada", "Ada", m_hash, "s", true, {"admin"});
        addUser(db.path(), "ina", "Ina", m_hash, "s", false, {"examiner"});
        addUser(db.path(), "nop", "No Pass", QString(), QString(), true, {"examiner"});
        const QString before = dump(db.path());

        WorkflowService service(db.path());
        RecordingAskUser ask;
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginName")->setText(name);
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->setText(password);
        // A line edit holds at most 32767 characters; what it holds is what is sent.
        const QString typedName = childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginName")->text();
        QCOMPARE(typedName, name.left(32767));
        clickSignIn(dialog);

        QCOMPARE(ask.asked, QStringList{"warn|Workflow Login|" + message});
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        WorkflowSession session;
        QVERIFY(!service.currentSession(session).ok);
        QCOMPARE(childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginName")->text(), typedName);
        QCOMPARE(childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->text(), password);
        QCOMPARE(dump(db.path()), before);
    }

    // A refusal is shown in the interface language, not in the service's English.
    void signInRefusedInHebrew_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty name") << "" << kPassword << QString::fromUtf8("נדרש שם כניסה.");
        QTest::newRow("empty password") << "ada" << "" << QString::fromUtf8("נדרשת סיסמה.");
        QTest::newRow("wrong password") << "ada" << "correct horse 8"
                                        << QString::fromUtf8("הכניסה נכשלה. בדקו את שם המשתמש ואת הסיסמה.");
        QTest::newRow("inactive user") << "ina" << kPassword << QString::fromUtf8("משתמש תהליך העבודה הזה אינו פעיל.");
        QTest::newRow("user without password")
            << "nop" << kPassword << QString::fromUtf8("למשתמש תהליך העבודה הזה עדיין לא הוגדרה סיסמה.");
    }

    void signInRefusedInHebrew()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        qApp->setProperty("kestrilonUiLocale", "he");
        KestrilonNext::ApplicationUiTranslator translator("he");
        qApp->installTranslator(&translator);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        addUser(db.path(), "ada", "Ada", m_hash, "s", true, {"admin"});
        addUser(db.path(), "ina", "Ina", m_hash, "s", false, {"examiner"});
        addUser(db.path(), "nop", "No Pass", QString(), QString(), true, {"examiner"});
        WorkflowService service(db.path());
        RecordingAskUser ask;
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginName")->setText(name);
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->setText(password);
        clickSignIn(dialog);
        qApp->removeTranslator(&translator);
        QCOMPARE(ask.asked, QStringList{"warn|" + QString::fromUtf8("כניסה לתהליך העבודה") + "|" + message});
        WorkflowSession session;
        QVERIFY(!service.currentSession(session).ok);
    }

    void signInWithSurroundingBlanks()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        addUser(db.path(), "ada", "Ada", m_hash, "s", true, {"admin"});
        WorkflowService service(db.path());
        RecordingAskUser ask;
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginName")->setText("  ada \t");
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->setText(kPassword);
        clickSignIn(dialog);
        QVERIFY(ask.asked.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        WorkflowSession session;
        QVERIFY(service.currentSession(session).ok);
        QCOMPARE(session.loginName, QString("ada"));
        QVERIFY(!session.developerBypass);
        QCOMPARE(sqliteQuery(db.path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='login';"), QString("1"));
    }

    // Sign In returns before the password is checked: the check runs on a worker while the dialog
    // says so, keeps its fields and button from a second attempt and serves its event loop; the
    // session starts only when the answer comes back through that loop.
    void signInAnswersWhileChecking()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        addUser(db.path(), "ada", "Ada", m_hash, "s", true, {"admin"});
        WorkflowService service(db.path());
        RecordingAskUser ask;
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginName")->setText("ada");
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->setText(kPassword);
        auto *notice = childWorkflowLoginDialog<QLabel>(&dialog, "workflowLoginChecking");
        QVERIFY(notice);
        QVERIFY(!notice->isVisibleTo(&dialog));
        QSignalSpy answered(&dialog, &WorkflowLoginDialog::signInAnswered);
        QPushButton *signIn = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        signIn->click();

        QVERIFY(dialog.isChecking());
        QVERIFY(notice->isVisibleTo(&dialog));
        QCOMPARE(notice->text(), QStringLiteral("Checking the password…"));
        QVERIFY(!signIn->isEnabled());
        QVERIFY(childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->isReadOnly());
        QCOMPARE(answered.count(), 0);
        WorkflowSession session;
        QVERIFY(!service.currentSession(session).ok);
        // The event loop runs while the worker checks: a call queued now is served.
        bool served = false;
        QMetaObject::invokeMethod(&dialog, [&served] { served = true; }, Qt::QueuedConnection);
        QCoreApplication::sendPostedEvents(&dialog);
        QVERIFY(served);

        while (answered.isEmpty())
            answered.wait(1000);
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered.at(0).at(0).toBool(), true);
        QVERIFY(!dialog.isChecking());
        QVERIFY(!notice->isVisibleTo(&dialog));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(service.currentSession(session).ok);
        QCOMPARE(session.loginName, QString("ada"));
        QVERIFY(ask.asked.isEmpty());
    }

    // Two copies of the program sign in at once to an account stored in the older form: both
    // read it before either check answers. The first answer rewrites the hash; the second is
    // checked again on its worker and signs in too.
    void twoCopiesSignInOverAnOldHash()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        const QString salt = QStringLiteral("s-old");
        addUser(db.path(), "carol", "Carol", legacyHash(kPassword, salt), salt, true, {"reviewer"});
        WorkflowService firstService(db.path());
        WorkflowService secondService(db.path());
        RecordingAskUser ask;
        WorkflowLoginDialog first(&firstService, nullptr, &ask);
        WorkflowLoginDialog second(&secondService, nullptr, &ask);
        QSignalSpy firstAnswered(&first, &WorkflowLoginDialog::signInAnswered);
        QSignalSpy secondAnswered(&second, &WorkflowLoginDialog::signInAnswered);
        for (WorkflowLoginDialog *dialog : {&first, &second}) {
            childWorkflowLoginDialog<QLineEdit>(dialog, "workflowLoginName")->setText("carol");
            childWorkflowLoginDialog<QLineEdit>(dialog, "workflowLoginPassword")->setText(kPassword);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            QVERIFY(dialog->isChecking());
        }
        while (firstAnswered.isEmpty() || secondAnswered.isEmpty())
            QTest::qWait(50);
        QCOMPARE(firstAnswered.count(), 1);
        QCOMPARE(secondAnswered.count(), 1);
        QCOMPARE(firstAnswered.at(0).at(0).toBool(), true);
        QCOMPARE(secondAnswered.at(0).at(0).toBool(), true);
        QVERIFY2(ask.asked.isEmpty(), qPrintable(ask.asked.join(QLatin1Char('\n'))));
        WorkflowSession session;
        QVERIFY(firstService.currentSession(session).ok);
        QVERIFY(secondService.currentSession(session).ok);
        QVERIFY(sqliteQuery(db.path(), "SELECT password_hash FROM workflow_users WHERE login_name='carol';")
                    .startsWith(QLatin1String("$argon2id$")));
        QCOMPARE(sqliteQuery(db.path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='login';"), QString("2"));
    }

    // A careless caller closes or destroys the dialog while the password is being checked: the
    // answer then starts no session and writes nothing, and nothing is touched after the dialog
    // is gone.
    void closedWhileChecking_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancelled") << false;
        QTest::newRow("destroyed") << true;
    }

    void closedWhileChecking()
    {
        QFETCH(bool, destroy);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        addUser(db.path(), "ada", "Ada", m_hash, "s", true, {"admin"});
        WorkflowService service(db.path());
        RecordingAskUser ask;
        auto dialog = std::make_unique<WorkflowLoginDialog>(&service, nullptr, &ask);
        childWorkflowLoginDialog<QLineEdit>(dialog.get(), "workflowLoginName")->setText("ada");
        childWorkflowLoginDialog<QLineEdit>(dialog.get(), "workflowLoginPassword")->setText(kPassword);
        QSignalSpy answered(dialog.get(), &WorkflowLoginDialog::signInAnswered);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog->isChecking());
        if (destroy) {
            dialog.reset();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        } else {
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            while (answered.isEmpty())
                answered.wait(1000);
            QCOMPARE(answered.at(0).at(0).toBool(), false);
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            QVERIFY(!dialog->isChecking());
        }
        WorkflowSession session;
        QVERIFY(!service.currentSession(session).ok);
        QVERIFY(ask.asked.isEmpty());
        QCOMPARE(sqliteQuery(db.path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='login';"), QString("0"));
    }

    // The dialog never starts a setup session, not even on an empty database.
    void cancelLeavesNoSession()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        RecordingAskUser ask;
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        clickSignIn(dialog);
        WorkflowSession session;
        QVERIFY(!service.currentSession(session).ok);
        QCOMPARE(ask.asked, QStringList{"warn|Workflow Login|Login name is required."});
    }

    void firstAdministrator_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("serviceCalled");
        QTest::newRow("11 characters") << "Dana Admin" << "dana" << "abcdefghijk" << "abcdefghijk" << kTooShort << false;
        QTest::newRow("blank name") << "    " << "dana" << "abcdefghijkl" << "abcdefghijkl" << kTooShort << false;
        QTest::newRow("blank login") << "Dana Admin" << " " << "abcdefghijkl" << "abcdefghijkl" << kTooShort << false;
        QTest::newRow("confirmation off by a trailing blank")
            << "Dana Admin" << "dana" << "abcdefghijkl" << "abcdefghijkl " << "Passwords do not match." << false;
        QTest::newRow("12 characters") << " Dana Admin " << " dana " << "abcdefghijkl" << "abcdefghijkl" << "" << true;
        QTest::newRow("password with blanks kept") << "Dana Admin" << "dana" << " abcdefghijkl " << " abcdefghijkl "
                                                   << "" << true;
    }

    void firstAdministrator()
    {
        QFETCH(QString, name);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, status);
        QFETCH(bool, serviceCalled);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        const QString before = dump(db.path());
        WorkflowService service(db.path());
        RecordingAskUser ask;
        FirstAdminRun run;
        ask.dialogAnswer = fill(run, name, login, password, confirmation);
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->setText("typed before");
        childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator")->click();

        QCOMPARE(ask.asked, QStringList{"dialog||"});
        QCOMPARE(run.status, status);
        if (!serviceCalled) {
            // Refused by the dialog: the service never saw it, the form is as typed.
            QCOMPARE(dump(db.path()), before);
            QCOMPARE(run.result, int(QDialog::Rejected));
            QCOMPARE(run.password, password);
            QVERIFY(!childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator")->isHidden());
            return;
        }
        QCOMPARE(run.result, int(QDialog::Accepted));
        QVERIFY(run.password.isEmpty() && run.confirmation.isEmpty());
        QCOMPARE(sqliteQuery(db.path(), "SELECT COUNT(*) FROM workflow_users;"), QString("1"));
        QCOMPARE(sqliteQuery(db.path(), "SELECT display_name || '|' || login_name FROM workflow_users;"),
                 name.trimmed() + "|" + login.trimmed());
        QCOMPARE(childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginName")->text(), login.trimmed());
        QCOMPARE(childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->text(), QString("typed before"));
        QVERIFY(childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator")->isHidden());
        QCOMPARE(introOf(dialog)->text(), QString("Administrator created. Sign in with the new account."));
        // No session came with the creation; the password as typed (blanks kept) signs in.
        WorkflowSession session;
        QVERIFY(!service.currentSession(session).ok);
        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->setText(password);
        clickSignIn(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The first administrator's Save hashes off the window's thread: the hash is held where it runs
    // until the dialog has been seen busy (Save disabled, fields read-only, the status saying so).
    void firstAdministratorHashesOffTheWindowThread()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        HeldPasswordHash held;
        RecordingAskUser ask;
        bool busy = false;
        std::thread::id hashedOn;
        int result = -1;
        ask.dialogAnswer = [&](QDialog &admin) {
            childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminName")->setText("Dana Admin");
            childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminLogin")->setText("dana");
            childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminPassword")->setText("abcdefghijkl");
            childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminConfirm")->setText("abcdefghijkl");
            QPushButton *save = admin.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
            save->click();
            hashedOn = held.waitForHashing();
            auto *owner = qobject_cast<WorkflowLoginDialog *>(admin.parentWidget());
            busy = owner && owner->isProtectingPassword() && !save->isEnabled()
                && childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminPassword")->isReadOnly()
                && childWorkflowLoginDialog<QLabel>(&admin, "firstAdminStatus")->text()
                       == QStringLiteral("Protecting the password…")
                && admin.result() != QDialog::Accepted;
            held.open();
            if (owner)
                if (!QTest::qWaitFor([owner] { return !owner->isProtectingPassword(); }, 120000))
                    return int(QDialog::Rejected); // never answered: the checks after it fail
            result = admin.result();
            return result;
        };
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator")->click();
        WorkflowPasswordHash::setHashObserverForTesting(nullptr);
        QVERIFY(hashedOn != std::thread::id());
        QVERIFY(hashedOn != std::this_thread::get_id());
        QVERIFY(busy);
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(sqliteQuery(db.path(), "SELECT login_name FROM workflow_users;"), QString("dana"));
        QVERIFY(service.login("dana", "abcdefghijkl").ok);
    }

    // The first administrator's dialog is closed while its password is hashed: nothing is created.
    void firstAdministratorClosedWhileHashing()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        RecordingAskUser ask;
        ask.dialogAnswer = [](QDialog &admin) {
            childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminName")->setText("Dana Admin");
            childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminLogin")->setText("dana");
            childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminPassword")->setText("abcdefghijkl");
            childWorkflowLoginDialog<QLineEdit>(&admin, "firstAdminConfirm")->setText("abcdefghijkl");
            admin.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
            admin.reject();
            return int(QDialog::Rejected);
        };
        {
            WorkflowLoginDialog dialog(&service, nullptr, &ask);
            childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator")->click();
            QVERIFY(!dialog.isProtectingPassword());
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(sqliteQuery(db.path(), "SELECT COUNT(*) FROM workflow_users;"), QString("0"));
    }

    // Another program instance creates the first administrator while this dialog is open: the
    // service refuses the second creation, the status says so, and both passwords are gone.
    void secondCreationIsRefused()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        RecordingAskUser ask;
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        QVERIFY(!childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator")->isHidden());

        WorkflowService other(db.path());
        WorkflowUserRecord first;
        first.display_name = "Other Admin";
        first.login_name = "other";
        first.password = "other password 1";
        QVERIFY(other.createFirstAdministrator(first).ok);
        const QString before = dump(db.path());

        FirstAdminRun run;
        ask.dialogAnswer = fill(run, "Dana Admin", "dana", "abcdefghijkl", "abcdefghijkl");
        childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator")->click();
        QCOMPARE(run.status, QString("Administrator setup is unavailable: an account was already configured. "
                                     "Sign in or use authorized recovery."));
        QCOMPARE(run.result, int(QDialog::Rejected));
        QVERIFY(run.password.isEmpty() && run.confirmation.isEmpty());
        QCOMPARE(run.name, QString("Dana Admin"));
        QCOMPARE(run.login, QString("dana"));
        QCOMPARE(dump(db.path()), before);
    }

    // The check a user runs: the stored form, no trace of the typed password anywhere in the
    // data folder, one bootstrap row, then one login row.
    void storedAdministratorLeavesNoPasswordBehind()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        useTemporaryDataFolders(root.path());
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        const QString secret = QStringLiteral("Zq7-unique-typed-secret-4711");
        WorkflowService service(db.path());
        RecordingAskUser ask;
        FirstAdminRun run;
        ask.dialogAnswer = fill(run, "Dana Admin", "dana", secret, secret);
        WorkflowLoginDialog dialog(&service, nullptr, &ask);
        childWorkflowLoginDialog<QPushButton>(&dialog, "createFirstAdministrator")->click();
        QCOMPARE(run.result, int(QDialog::Accepted));

        QCOMPARE(sqliteQuery(db.path(), "SELECT login_name, substr(password_hash,1,10) FROM workflow_users;"),
                 QString("dana|$argon2id$"));
        QCOMPARE(sqliteQuery(db.path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='bootstrap';"),
                 QString("1"));
        for (const QString &folder : {db.folder(), root.path()}) {
            QProcess grep;
            grep.start(QStringLiteral("grep"), {"-r", "-a", "-F", "-l", secret, folder});
            QVERIFY(grep.waitForFinished(-1));
            QCOMPARE(grep.exitCode(), 1); // 1: no match anywhere
        }

        childWorkflowLoginDialog<QLineEdit>(&dialog, "workflowLoginPassword")->setText(secret);
        clickSignIn(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(sqliteQuery(db.path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='login';"), QString("1"));
    }

    // Each language's intro keeps all its lines and the buttons stay inside the dialog, also in
    // the larger fonts of a small screen's settings.
    void introIsWhollyShown_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("pointSize");
        for (const char *language : {"en", "he", "ar", "ru", "fr", "es"})
            for (int size : {9, 12, 15})
                QTest::newRow(qPrintable(QString("%1 %2pt").arg(language).arg(size))) << QString(language) << size;
    }

    void introIsWhollyShown()
    {
        QFETCH(QString, language);
        QFETCH(int, pointSize);
        // As in the program, every window is fitted to the screen as it shows.
        ScreenFit::watchApplication();
        const QFont before = QApplication::font();
        QFont larger = before;
        larger.setPointSize(pointSize);
        QApplication::setFont(larger);
        InLanguage shown(language);
        WorkflowTestDatabase empty;
        QVERIFY(empty.isValid());
        WorkflowService firstRun(empty.path());
        RecordingAskUser ask;
        QWidget parent;
        WorkflowLoginDialog welcome(&firstRun, &parent, &ask);
        welcome.show();
        QVERIFY(QTest::qWaitForWindowExposed(&welcome));
        QLabel *intro = introOf(welcome);
        QVERIFY(intro);
        QVERIFY2(intro->height() >= intro->heightForWidth(intro->width()),
                 qPrintable(QString("intro %1 high, needs %2").arg(intro->height()).arg(intro->heightForWidth(intro->width()))));
        auto *buttons = welcome.findChild<QDialogButtonBox *>();
        QVERIFY(buttons->geometry().bottom() < welcome.height());
        QVERIFY(buttons->height() >= buttons->sizeHint().height());

        welcome.hide();
        QApplication::setFont(before);
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void screenshots()
    {
        QFETCH(QString, language);
        InLanguage shown(language);
        WorkflowTestDatabase empty;
        QVERIFY(empty.isValid());
        WorkflowService firstRun(empty.path());
        RecordingAskUser ask;
        FirstAdminRun run;
        ask.dialogAnswer = fill(run, language == "he" ? QString::fromUtf8("דנה כהן") : QString("Dana Cohen"),
                                "dana", "abcdefghijk", "abcdefghijk", "login-first-administrator-" + language);
        WorkflowLoginDialog welcome(&firstRun, nullptr, &ask);
        QCOMPARE(welcome.layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
        QCOMPARE(childWorkflowLoginDialog<QLineEdit>(&welcome, "workflowLoginName")->layoutDirection(), Qt::LeftToRight);
        welcome.show();
        QApplication::processEvents();
        saveScreenshot(&welcome, "login-first-run-" + language);
        childWorkflowLoginDialog<QPushButton>(&welcome, "createFirstAdministrator")->click();
        if (language == "he")
            QVERIFY(run.status != kTooShort && !run.status.isEmpty()); // translated
        welcome.hide();

        WorkflowTestDatabase seeded;
        addUser(seeded.path(), "ada", "Ada", m_hash, "s", true, {"admin"});
        WorkflowService normal(seeded.path());
        WorkflowLoginDialog signIn(&normal, nullptr, &ask);
        childWorkflowLoginDialog<QLineEdit>(&signIn, "workflowLoginName")->setText("ada");
        childWorkflowLoginDialog<QLineEdit>(&signIn, "workflowLoginPassword")->setText("secret");
        signIn.show();
        QApplication::processEvents();
        saveScreenshot(&signIn, "login-sign-in-" + language);
        if (language == "he")
            QVERIFY(signIn.windowTitle() != QLatin1String("Workflow Login"));
        signIn.hide();
    }
};

QTEST_MAIN(tst_WorkflowLoginDialog)
#include "tst_WorkflowLoginDialog.moc"
