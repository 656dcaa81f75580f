// The exam preparation tab with its identity panel (freezable, then frozen), the panel's two
// read-only views and the exams tab, in each interface direction, on a fully prepared
// incident; with KESTRILON_SCREENSHOT_DIR set they are saved as pictures. Tables, ids, dates
// and versions keep their left-to-right order inside a right-to-left interface.
#include "IdentityFixture.h"
#include "RecordingAskUser.h"
#include "UiTestSupport.h"
#include "WorkspaceFixture.h"
#include "evidence/InterfaceLanguage.h"
#include "next/handoff/identity/ExaminerProfileStore.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "workflow/exam/ui/ExamIdentityPanel.h"
#include "workflow/exam/ui/ExamPreparationTab.h"
#include "workflow/exam/ui/ExamsTab.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

// One test run once per language row. It builds the data through the stores and the service,
// drives the preparation tab from choosing an examiner to the frozen identity, then opens the two
// read-only dialogs and the exams tab. Layout directions are checked along the way, so the test is
// useful even when no pictures are saved.
class tst_ExamPreparationShots : public QObject
{
    Q_OBJECT

private slots:
    void inEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void inEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        // Set before the first widget is built and kept to the end of the function, so the tabs
        // and dialogs below are all created under this language.
        const ScopedInterfaceLanguage shownLanguage(language);

        IdentityFixture f;
        QVERIFY(f.isValid());
        // The same account signs in, owns the examiner profile and is later picked in the panel's
        // examiner combo.
        const int boss = f.addUser("boss", {"admin", "examiner", "reviewer"}, true, true, "Bea Boss");
        QVERIFY(boss > 0);
        QCOMPARE(f.signIn("boss"), QString());
        WorkspaceFixture::FullIncident full;
        QCOMPARE(WorkspaceFixture::seedFullIncident(*f.service(), full), QString());
        QString person;
        QString error;
        {
            PersonMasterStore persons(f.service());
            QVERIFY2(persons.savePerson(IdentityFixture::validFacts("Dana Example"), QString(), 0, person, error),
                     qPrintable(error));
            // Links the stored person to the seeded examinee, whose identity the panel freezes
            // later.
            QVERIFY2(persons.linkPersonToCase(person, 1, full.incidentId, full.examineeId, error), qPrintable(error));
            ExaminerProfileStore profiles(f.service());
            QVERIFY(profiles.saveExaminerProfile(f.accountOf(boss), 0, IdentityFixture::validProfileFields("Bea Boss"),
                                                 error));
        }
        // A second sitting of the seeded exam, without findings, so that a profile can be pinned.
        ExamRecord sitting;
        QVERIFY(f.service()->getExam(full.examId, sitting).ok);
        // With id 0 the loaded exam is saved as a new record and not over the seeded one; the
        // other fields are carried along unless set below. The save puts the new id into this
        // record, which loadExam() needs further down.
        sitting.exam_id = 0;
        sitting.exam_datetime = QStringLiteral("2026-12-22 09:00:00");
        sitting.examiner_name = QStringLiteral("B. Boss");
        sitting.notes = QStringLiteral("Second sitting after the interpreter's availability changed.");
        QVERIFY(f.service()->saveExamRecord(sitting).ok);
        IncidentWorkspaceSnapshot snapshot;
        // Loaded after the second sitting is saved, so that the snapshot contains it. Both tabs
        // use this snapshot.
        QVERIFY(f.service()->loadIncidentWorkspace(full.incidentId, snapshot).ok);

        RecordingAskUser ask;
        ExamPreparationTab tab(f.service(), nullptr, nullptr, &ask);
        tab.setWorkspace(snapshot);
        tab.loadExam(sitting.exam_id);
        QCOMPARE(ask.asked, QStringList());
        QCOMPARE(tab.layoutDirection(), direction);
        QCOMPARE(tab.findChild<QTableWidget *>("preparationChecklist")->layoutDirection(), Qt::LeftToRight);
        tab.resize(1400, 1050);
        tab.show();
        // The window must really be on screen before visibility is checked and pictures are taken.
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        auto *panel = tab.findChild<ExamIdentityPanel *>("examIdentityPanel");
        QVERIFY(panel);
        QCOMPARE(panel->layoutDirection(), direction);
        auto *examiner = panel->findChild<QComboBox *>("examIdentityExaminer");
        QVERIFY(examiner->isVisible());
        // Found by the user id kept as item data, so the order of examiners in the combo does not
        // matter.
        examiner->setCurrentIndex(examiner->findData(boss));
        QTest::qWait(100);
        saveScreenshot(&tab, QStringLiteral("exam-preparation-tab-%1").arg(language));
        saveScreenshot(panel, QStringLiteral("exam-identity-freezable-%1").arg(language));
        if (language == QLatin1String("he"))
            QCOMPARE(panel->findChild<QPushButton *>("freezeExamIdentity")->text(),
                     QStringLiteral("הקפאת הבודק והאדם לבדיקה זו"));

        // Freezing asks for confirmation. The list was still empty after loading, so the count of
        // one checked below is this question and nothing else.
        ask.yesAnswer = true;
        panel->findChild<QPushButton *>("freezeExamIdentity")->click();
        // Let the panel, then the tab, lay out the three-line frozen text.
        QTest::qWait(100);
        QCOMPARE(ask.asked.size(), 1);
        // On failure the panel's status text and the recorded boxes are printed, as they are the
        // likeliest place for the reason.
        QVERIFY2(f.scalar("SELECT COUNT(*) FROM office_exam_identities") == QLatin1String("1"),
                 qPrintable(panel->findChild<QLabel *>("examIdentityStatus")->text() + ask.asked.join('\n')));
        saveScreenshot(panel, QStringLiteral("exam-identity-frozen-%1").arg(language));

        int shown = 0;
        // Called in place of a dialog waiting for a user. A wrong direction or a window that never
        // appears returns early without raising the counter. QDialog::Rejected is 0 too, so the
        // returned value does not tell the cases apart: the count of 2 checked after both clicks
        // does.
        ask.dialogAnswer = [&](QDialog &dialog) -> int {
            if (dialog.layoutDirection() != direction)
                return 0;
            dialog.show();
            if (!QTest::qWaitForWindowExposed(&dialog))
                return 0;
            QApplication::processEvents();
            if (dialog.objectName() == QLatin1String("examinerProfileReadDialog")
                && dialog.findChild<QPlainTextEdit *>("examinerProfileReadText")->layoutDirection() != Qt::LeftToRight)
                return 0;
            // The dialog's object name becomes part of the picture's name, which keeps the two
            // views apart.
            saveScreenshot(&dialog, QStringLiteral("%1-%2").arg(dialog.objectName(), language));
            ++shown;
            return int(QDialog::Rejected);
        };
        panel->findChild<QPushButton *>("viewExamPersonSnapshot")->click();
        panel->findChild<QPushButton *>("viewExaminerProfessionalProfile")->click();
        QCOMPARE(shown, 2);

        ExamsTab exams(nullptr, nullptr, &ask);
        // Reuses the snapshot from before the freeze; it already holds the second sitting that is
        // selected here.
        exams.setWorkspace(snapshot);
        QCOMPARE(exams.layoutDirection(), direction);
        exams.selectExam(sitting.exam_id);
        exams.resize(1200, 500);
        exams.show();
        QVERIFY(QTest::qWaitForWindowExposed(&exams));
        saveScreenshot(&exams, QStringLiteral("exams-tab-%1").arg(language));

    }
};

QTEST_MAIN(tst_ExamPreparationShots)
#include "tst_ExamPreparationShots.moc"
