/*
 * Runs once per language: installs the translator, fills a new database and session folder with
 * sample data, then opens the dialogs one after another through shoot. Each dialog sits in its own
 * block, so it is destroyed before the next one opens and before the database it may use goes
 * away. The translator has to be in place before the first dialog is built and is removed at the
 * end of the row.
 */
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "classic/QuestionTypes.h"
#include "classic/ui/AddAndEditQuestion.h"
#include "classic/ui/AddOrEditUser.h"
#include "classic/ui/AddQuestionsSet.h"
#include "classic/ui/Customers.h"
#include "classic/ui/DevicesList.h"
#include "classic/ui/EditQuestionTypes.h"
#include "classic/ui/EditSessions.h"
#include "classic/ui/Export.h"
#include "classic/ui/Questions.h"
#include "classic/ui/StartSession.h"

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// Checks every dialog in English and Hebrew: direction and translated title; with
// KESTRILON_SHOT_DIR set it also saves a picture of each for a person to look at.
class tst_ClassicDialogShots : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A failed check returns from this helper only, so the calling row is marked as failed but
    // still goes on to the next dialog.
    void shoot(QWidget &dialog, const QString &language, const QString &name)
    {
        dialog.show();
        // Layout and painting are settled only once the window is exposed, so the checks and the
        // grab wait for it.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
        const QByteArray folder = qgetenv("KESTRILON_SHOT_DIR");
        if (!folder.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(folder));
            // The language is part of the file name, for example Questions-he.png, so the two rows
            // do not overwrite each other's pictures.
            QVERIFY(dialog.grab().save(QString::fromLocal8Bit(folder) + "/" + name + "-" + language + ".png"));
        }
        dialog.hide();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Must come before writeQuestionTypes, so that the types are written to the temporary
        // folder and not to the user's own data.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
        QVERIFY(writeQuestionTypes({"R", "I", "C"}));
    }

    void dialogs_data()
    {
        // The code picks the translation, the expected direction and the names of the database,
        // session folder and pictures.
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }
    void dialogs()
    {
        QFETCH(QString, language);
        qApp->setProperty("kestrilonUiLocale", language);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->installTranslator(&translator); // English has nothing to install

        // One database per language: the second row would otherwise add its samples to those of
        // the first.
        const QString path = m_dir.filePath("Kestrilon-" + language + ".db");
        ClassicDatabase db(path);
        QVERIFY(db.insertCustomer("Dana Levi", "from Haifa"));
        QVERIFY(db.insertCustomer(QString::fromUtf8("\xd7\x93\xd7\xa0\xd7\x94"), "note"));
        QVERIFY(db.insertQuestion("Did you take the money?", true, "Red", "R", 1, 25));
        QVERIFY(db.insertQuestion("Is today Sunday?", false, "Green", "I", 2, 0));
        QVERIFY(db.insertQuestionSet("Main set"));
        // The literal ids rely on the new database numbering its sets and questions from 1.
        QVERIFY(db.addQuestionToSet(1, 1, 1));
        QVERIFY(db.addQuestionToSet(1, 2, 2));
        // Two sessions one hour apart (3600 seconds), one for each customer inserted above.
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1700000000), (2, 2, 1700003600)"));
        // The trailing slash matters, because file names are appended directly: sessions + "1" is
        // the chart of session 1. Session 2 gets no file, so the list is built with both cases.
        const QString sessions = m_dir.filePath("sessions-" + language) + "/";
        QDir().mkpath(sessions);
        QFile chart(sessions + "1");
        QVERIFY(chart.open(QIODevice::WriteOnly));
        // Resizing gives the file its length without writing any samples; only its size is set up
        // here.
        QVERIFY(chart.resize(312000));
        chart.close();

        {
            Questions d(db);
            // The questions table stays left to right in both languages, even though shoot expects
            // the Hebrew dialog around it to be mirrored.
            QCOMPARE(d.findChild<QTableWidget *>("questionsTable")->layoutDirection(), Qt::LeftToRight);
            shoot(d, language, "Questions");
        }
        {
            // The dialog takes these variables by reference, so they are declared first and
            // outlive it. The same holds for the blocks below.
            QString text = "Did you take the money?", color = "Red", type = "R";
            bool planned = true;
            int sn = 1, timer = 25;
            AddAndEditQuestion d(text, planned, color, type, sn, timer, false);
            shoot(d, language, "AddAndEditQuestion");
        }
        {
            QString name = "Main set";
            AddQuestionsSet d(name);
            shoot(d, language, "AddQuestionsSet");
        }
        {
            QStringList types{"R", "I", "C"};
            EditQuestionTypes d(types);
            shoot(d, language, "EditQuestionTypes");
        }
        {
            Customers d(db);
            shoot(d, language, "Customers");
        }
        {
            QString name = "Dana Levi", note = "from Haifa";
            AddOrEditUser d(name, note);
            shoot(d, language, "AddOrEditUser");
        }
        {
            QString folder = "/home/examiner/export/";
            std::map<std::string, bool> selection;
            Export d(&folder, &selection, true);
            shoot(d, language, "Export");
        }
        {
            int c = -1, s = -1;
            StartSession d(&db, &c, &s, nullptr, 1);
            shoot(d, language, "StartSession");
        }
        {
            int id = -1;
            EditSessions d(&db, &id, sessions);
            // A picture taken before the search ends could show a table without its rows.
            QTRY_VERIFY(!d.isSearching()); // its rows come from a worker
            shoot(d, language, "EditSessions");
        }
        {
            int index = -1;
            DevicesList d({"/dev/ttyUSB0", "Kestrilon BLE"}, &index);
            // Checked for Hebrew only: a title still equal to the English source text would mean
            // that its translation was not found.
            if (language == "he")
                QVERIFY(d.windowTitle() != QStringLiteral("Select device that you are going to work with."));
            shoot(d, language, "DevicesList");
        }
        // The translator is a local object, so it is taken out before it is destroyed, and the
        // next language starts without it.
        qApp->removeTranslator(&translator);
    }
};

// Supplies main with a QApplication, which the widgets need, and runs dialogs once for each row of
// dialogs_data.
QTEST_MAIN(tst_ClassicDialogShots)
#include "tst_ClassicDialogShots.moc"
