/*
 * Runs the incident workflow dialog once in English and once in Hebrew, on data saved through the
 * real service. The data rows supply the language, direction and expected texts. The test then
 * installs the translator, stores an incident with a question set, and loads it by selecting a row
 * and clicking the button. The translator and locale property are application-wide, so they are
 * set before the dialog is built and withdrawn at the end.
 */
#include "RecordingAskUser.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "app/ApplicationUiTranslator.h"
#include "workflow/incident/ui/IncidentWorkflowDialog.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// The incident workflow dialog on a loaded incident in each interface direction; with
// KESTRILON_SCREENSHOT_DIR set, each of its five pages is saved as a picture.
class IncidentWorkflowDialogShotsTest : public QObject
{
    Q_OBJECT

private slots:
    void dialogInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("lastPage");
        QTest::newRow("en") << "en" << Qt::LeftToRight << "Incident Workflow" << "Pretest Review";
        QTest::newRow("he") << "he" << Qt::RightToLeft << "תהליך עבודה של אירוע" << "סקירת מבחן מקדים";
    }

    void dialogInEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(QString, title);
        QFETCH(QString, lastPage);
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", language);

        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowService service(db.path());
        IncidentWorkspaceSnapshot s = WorkspaceFixture::newSnapshot();
        s.incident.city = QStringLiteral("Haifa");
        s.incident.incident_datetime_from = QStringLiteral("2026-11-01 21:00");
        s.incident.reported_datetime = QStringLiteral("2026-11-02 09:15");
        // The incident is saved first because the question set below refers to its incident,
        // person and issue ids.
        QVERIFY(service.saveIncidentWorkspace(s, {}, {}, {}).ok);
        QuestionSetRecord set = WorkspaceFixture::draftQuestionSet(
            s.incident.incident_id, s.casePersons.first().case_person_id, s.issues.first().issue_id,
            QStringLiteral("Cash box v1"), QStringLiteral("specific_issue"), QStringLiteral("he"));
        QVector<QuestionRecord> questions{
            WorkspaceFixture::question(QStringLiteral("Did you take the cash box during the night of 3 May?")),
            WorkspaceFixture::question(QStringLiteral("Did you open the cash box during the night of 3 May?"))};
        QVERIFY(service.saveQuestionSet(set, questions, {}).ok);

        RecordingAskUser ask;
        IncidentWorkflowDialog dialog(&service, nullptr, &ask);
        QCOMPARE(dialog.windowTitle(), title);
        QCOMPARE(dialog.layoutDirection(), direction);
        auto *incidents = dialog.findChild<QTableWidget *>(QStringLiteral("legacyIncidents"));
        // The two record tables keep left-to-right columns even in the Hebrew row, where the
        // dialog itself is mirrored.
        QCOMPARE(incidents->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(dialog.findChild<QTableWidget *>(QStringLiteral("legacySets"))->layoutDirection(), Qt::LeftToRight);
        incidents->setCurrentCell(0, 0);
        QString loadText = translator.translate("KestrilonInterface", "Load");
        // A translator returns an empty string when it has no entry, so the button is then looked
        // up by its English source text.
        if (loadText.isEmpty())
            loadText = QStringLiteral("Load");
        QPushButton *load = nullptr;
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            if (b->text() == loadText)
                load = b;
        // Stops here if no button carried the text, before the null pointer is used.
        QVERIFY(load);
        load->click();
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("legacyCaseNumber"))->text(), QStringLiteral("C-2026-001"));
        // Loading into a fresh dialog must not raise a question; the recorder passed to the
        // constructor would have noted it.
        QVERIFY(ask.asked.isEmpty());

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTabWidget *pages = dialog.findChild<QTabWidget *>();
        // Checked before the tab at index 4 is read and before the loop relies on five pages.
        QCOMPARE(pages->count(), 5);
        QCOMPARE(pages->tabText(4), lastPage);
        const QStringList names = {QStringLiteral("persons"), QStringLiteral("facts"), QStringLiteral("issues"),
                                   QStringLiteral("design"), QStringLiteral("pretest")};
        // The names follow tab order, so index 4 in the Hebrew row gives
        // incident-workflow-dialog-pretest-he. Events are processed after each switch so that
        // pending layout and painting run before the picture is taken.
        for (int i = 0; i < names.size(); ++i) {
            pages->setCurrentIndex(i);
            QApplication::processEvents();
            saveScreenshot(&dialog, QStringLiteral("incident-workflow-dialog-%1-%2").arg(names.at(i), language));
        }
        QCoreApplication::removeTranslator(&translator);
        // An invalid QVariant removes the dynamic property, so the next row starts without a
        // locale left from this one.
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }
};

QTEST_MAIN(IncidentWorkflowDialogShotsTest)
#include "tst_IncidentWorkflowDialogShots.moc"
