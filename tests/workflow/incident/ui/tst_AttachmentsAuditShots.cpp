/*
 * Opens the workspace page on a seeded incident, once in English and once in Hebrew, and checks
 * the layout direction of the attachments and audit tabs. A reviewer is added and logged in before
 * the incident is seeded and the page loaded. Screenshots are taken along the way.
 */
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// The attachments and audit tabs of a full incident in each interface direction; with
// KESTRILON_SCREENSHOT_DIR set, each is saved as a picture.
class AttachmentsAuditShotsTest : public QObject
{
    Q_OBJECT

private slots:
    void tabsInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void tabsInEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        // Set before the page is built and destroyed after it, so the page lives entirely within
        // the chosen language.
        const ScopedInterfaceLanguage shownLanguage(language);

        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        const QString password = QStringLiteral("correct horse 7");
        QVERIFY(ServiceTestSupport::addUser(db.path(), "rev", "Rick Reviewer", WorkflowPasswordHash::hash(password),
                                            "s", true, {"reviewer"}));
        WorkflowService service(db.path());
        QVERIFY(service.login(QStringLiteral("rev"), password).ok);
        WorkspaceFixture::FullIncident full;
        // An empty string is the expected result; any other text is shown by the failed
        // comparison.
        QCOMPARE(WorkspaceFixture::seedFullIncident(service, full), QString());
        IncidentAttachmentRecord scan;
        scan.incident_id = full.incidentId;
        scan.exam_id = full.examId;
        scan.file_name = QStringLiteral("consent-signed-2026-12-14.pdf");
        scan.storage_reference =
            QStringLiteral("/srv/kestrilon/cases/C-2026-001/exam-1/consent/consent-signed-2026-12-14.pdf");
        scan.attachment_type = QStringLiteral("consent_scan");
        scan.note = QStringLiteral("Signed before the pretest interview.");
        // The row count of 2 checked further down includes this attachment.
        QVERIFY(service.addIncidentAttachment(scan).ok);

        RecordingAskUser ask;
        // Declared after service and ask, so the page is destroyed before the objects it points
        // to.
        IncidentWorkspacePage page(&service, nullptr, nullptr, &ask);
        page.reloadIncident(full.incidentId);
        QCOMPARE(page.layoutDirection(), direction);
        page.resize(1500, 950);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // Tabs are picked by position, so adding or moving a tab before these two means adjusting
        // 14 and 15.
        page.tabs()->setCurrentIndex(14);
        QWidget *attachments = page.tabs()->currentWidget();
        QCOMPARE(attachments->layoutDirection(), direction);
        // The table and the path field stay left to right even on the Hebrew page, where the tab
        // around them is mirrored.
        QCOMPARE(attachments->findChild<QTableWidget *>()->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(attachments->findChild<QLineEdit *>(QStringLiteral("attachmentPath"))->layoutDirection(),
                 Qt::LeftToRight);
        QCOMPARE(attachments->findChild<QTableWidget *>()->rowCount(), 2);
        // Lets pending layout and paint events run, so the picture shows the tab just selected.
        QApplication::processEvents();
        saveScreenshot(&page, QStringLiteral("incident-attachments-%1").arg(language));

        page.tabs()->setCurrentIndex(15);
        QWidget *audit = page.tabs()->currentWidget();
        QCOMPARE(audit->layoutDirection(), direction);
        QCOMPARE(audit->findChild<QTableWidget *>()->layoutDirection(), Qt::LeftToRight);
        QApplication::processEvents();
        saveScreenshot(&page, QStringLiteral("incident-audit-all-%1").arg(language));
        auto *filter = audit->findChild<QComboBox *>(QStringLiteral("auditFilter"));
        // Looks up the item's data rather than its label, so the same key works in both languages.
        filter->setCurrentIndex(filter->findData(QStringLiteral("governance")));
        QApplication::processEvents();
        saveScreenshot(&page, QStringLiteral("incident-audit-governance-%1").arg(language));

        // Loading the page, switching tabs and filtering must not put any question to the user.
        QVERIFY(ask.asked.isEmpty());
    }
};

QTEST_MAIN(AttachmentsAuditShotsTest)
#include "tst_AttachmentsAuditShots.moc"
