/*
 * Runs one full attempt to leave an incident with unsaved input, against the message box that the
 * shell really shows. addRows() lays out the table and run() plays one row: it seeds a database,
 * opens the incident in a shell, types into one field and takes the row's way out. A ModalDriver
 * set up beforehand reads the box, takes a picture and presses Cancel. The checks that follow make
 * sure of the question's wording and that window, page and typed text are still there.
 */
#include "LeaveQuestionCase.h"

#include "IncidentFormTyping.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "evidence/InterfaceText.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/IncidentsPage.h"
#include "workflow/shell/ui/WorkflowNavigationRail.h"
#include "workflow/shell/ui/WorkflowShellWindow.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

namespace LeaveQuestionCase {

void addRows(const QStringList &languages, const QStringList &exits)
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("exit");
    // One row for each combination: two languages and one exit with the 16 typed forms make 32
    // rows. The row name joins all three parts so that it stays unique.
    for (const QString &language : languages)
        for (const QString &exit : exits)
            for (const IncidentFormTyping::TypedForm &f : IncidentFormTyping::typedForms())
                QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3").arg(language, exit, f.field)))
                    << language << f.field << f.tab << f.value << exit;
}

void run()
{
    QFETCH(QString, language);
    QFETCH(QString, field);
    QFETCH(QString, tab);
    QFETCH(QString, value);
    QFETCH(QString, exit);
    // Comes before the shell is built, so that the box and the expected texts further down are
    // made in the same language.
    const ScopedInterfaceLanguage shownLanguage(language);
    WorkflowTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
    WorkflowService service(db.path());
    WorkspaceFixture::FullIncident full;
    QCOMPARE(IncidentFormTyping::seedIncident(service, db.path(), full), QString());

    // The program's own boxes answer: no asker is given.
    QPointer<WorkflowShellWindow> shell = new WorkflowShellWindow(&service, nullptr, nullptr);
    shell->show();
    QVERIFY(QTest::qWaitForWindowExposed(shell.data()));
    // Emits the list page's own signal, as if the incident had been opened from the list.
    emit shell->incidentsPage()->openIncidentRequested(full.incidentId);
    IncidentWorkspacePage *page = shell->incidentWorkspacePage();
    const QString typed = IncidentFormTyping::typeInto(page, field, value);
    QVERIFY(!typed.isEmpty());
    QApplication::processEvents();
    // The question depends on unsaved input, so this has to hold before the exit is tried.
    QVERIFY(page->hasUnsavedChanges());

    QString asked;
    const QString shot = QStringLiteral("leave-question-%1-%2-%3").arg(language, QString(exit).replace(' ', '-'), field);
    // Has to exist before the exit is taken: the modal box holds up that call until somebody
    // answers it. Modal widgets other than a message box are ignored.
    ModalDriver driver([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        asked = box->text();
        // The picture shows the box painted, not only its frame.
        if (QTest::qWaitForWindowExposed(box)) {
            box->repaint();
            QApplication::processEvents();
        }
        saveScreenGrab(box, shot);
        box->button(QMessageBox::Cancel)->click();
    });
    // Row 3 is the Findings section. Any exit text that is not matched here, "close" included,
    // closes the window.
    if (exit == QLatin1String("rail"))
        shell->rail()->list()->setCurrentRow(3);
    else if (exit == QLatin1String("other incident"))
        emit shell->incidentsPage()->openIncidentRequested(1);
    else if (exit == QLatin1String("reload")) {
        // Takes only a button that sits directly on the page, so one with the same text inside a
        // tab is not clicked. The label is compared in the row's language.
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->parentWidget() == page && b->text() == trInterface("Reload"))
                b->click();
    } else {
        shell->close();
    }

    // Checked first because `asked` stays empty when no box came up.
    QVERIFY(driver.acted());
    QVERIFY2(asked.startsWith(trInterface("This incident has unsaved changes. Save them before leaving? Discard "
                                          "loses them.")),
             qPrintable(asked));
    // Only the start and the end of the text are compared; the end must name the tab that was
    // typed into, in the row's language.
    QVERIFY2(asked.endsWith(interfaceTextArgs("Unsaved input in: %1", {trInterfaceText(tab)})), qPrintable(asked));
    // The QPointer turns null if the exit destroyed the window, so it is checked before it is
    // used.
    QVERIFY(shell);
    QVERIFY(shell->isVisible());
    QCOMPARE(shell->pageStack()->currentWidget(), shell->incidentWorkspaceArea());
    QCOMPARE(IncidentFormTyping::fieldText(page, field), typed);
    QVERIFY(page->hasUnsavedChanges());
    // Deleted by hand while `service` still exists, because the window was given a pointer to it
    // and has no parent to delete it.
    delete shell.data();
}

}
