/*
 * Drives the saved reports page through its real widgets against a seeded database, with a
 * recording object standing in for message boxes, the file chooser and the print preview. Reads
 * finish on a worker, so tests either wait for the answer or change the database or session while
 * it is pending. Loss of access is the recurring theme: it is provoked through the service or
 * directly in the database, and then noticed by a finished read, a timer tick or an action. Every
 * test gets its own database, service and page, and the page has to go before the objects it was
 * given.
 */
#include "QueuePagesAskUser.h"
#include "PagesDroppedWhileReading.h"
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/shell/ui/ReportsPage.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <memory>

using ServiceTestSupport::exec;

namespace {

// Extracts the text with the external pdftotext program, where "-" sends the result to standard
// output. The wait has no time limit, and a program that cannot start gives an empty string.
QString pdfText(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Emits the timer's timeout by name, so the connected check runs at once and a test need not wait
// out the one-second interval.
void tick(QTimer *timer)
{
    QVERIFY(timer);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}

}

class tst_ReportsPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The page is built on raw pointers to the service and the recording object. Declaring it
    // after them means it is also destroyed before them.
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<QueuePagesAskUser> m_ask;
    std::unique_ptr<ReportsPage> m_page;

    QTableWidget *table() const { return m_page->findChild<QTableWidget *>(QStringLiteral("savedReportQueueTable")); }
    QTextBrowser *preview() const
    {
        return m_page->findChild<QTextBrowser *>(QStringLiteral("savedReportQueuePreview"));
    }
    QTimer *accessTimer() const { return m_page->findChild<QTimer *>(QStringLiteral("savedReportAccessTimer")); }
    // Finds a button by its exact visible caption, so changing a caption on the page breaks the
    // lookup. Returns null when none matches.
    QPushButton *button(const char *text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }
    // Refreshes the page and waits for the worker's answer on it.
    static void refreshed(ReportsPage *page)
    {
        // The loop has no time limit. It ends when an answer arrives, and also when the page
        // abandons its read, because isReading() turns false then too.
        page->refresh();
        while (page->isReading())
            QTest::qWait(5);
    }
    // Column 2 holds the version label, so the result gives the rows in shown order, for example
    // v2 then v1.
    QStringList shownVersions() const
    {
        QStringList shown;
        for (int row = 0; row < table()->rowCount(); ++row)
            shown << table()->item(row, 2)->text();
        return shown;
    }
    // Writes directly to the database, past the service, so the page can learn of it only when it
    // next checks its access.
    void deactivateClerk()
    {
        QCOMPARE(exec(m_db->path(), "UPDATE workflow_users SET active_flag = 0 WHERE login_name = 'clerk';"),
                 QString());
    }

private slots:
    // Runs before each test and each data row. The clerk holds the reviewer role and is signed in;
    // the guest has an account but no role, for the tests where a valid login is not enough. The
    // page is built but not refreshed, so each test decides when the first read starts.
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QCOMPARE(QueuePagesFixture::seedOffice(m_db->path()), QString());
        QCOMPARE(QueuePagesFixture::addUser(m_db->path(), "clerk", "Carl Clerk", {"reviewer"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(m_db->path(), "guest", "Gil Guest", {}), QString());
        m_service = std::make_unique<WorkflowService>(m_db->path());
        QVERIFY(m_service->login("clerk", QString::fromLatin1(QueuePagesFixture::password)).ok);
        m_ask = std::make_unique<QueuePagesAskUser>();
        m_page = std::make_unique<ReportsPage>(m_service.get(), nullptr, m_ask.get());
        m_page->resize(1000, 700);
    }

    // Tears down in reverse order of construction, since the page still points to the recording
    // object and the service. Resetting a page that a test has already destroyed does nothing.
    void cleanup()
    {
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void listsSnapshotsNewestVersionFirst()
    {
        // The access check is already running before the first refresh.
        QVERIFY(accessTimer()->isActive());
        QCOMPARE(accessTimer()->interval(), 1000);
        QCOMPARE(table()->rowCount(), 0); // nothing before the first refresh
        refreshed(m_page.get());
        QVERIFY(m_page->isEnabled());
        QCOMPARE(table()->rowCount(), 2);
        QCOMPARE(table()->item(0, 0)->text(), QStringLiteral("C-2026-001"));
        // Column 0 carries two integers beside its text, 1 and 2 on the v2 row, stored under user
        // roles and not visible in the cell.
        QCOMPARE(table()->item(0, 0)->data(Qt::UserRole).toInt(), 1);
        QCOMPARE(table()->item(0, 0)->data(Qt::UserRole + 1).toInt(), 2);
        QCOMPARE(table()->item(0, 2)->text(), QStringLiteral("v2"));
        QCOMPARE(table()->item(0, 3)->text(), QStringLiteral("Finalized"));
        QCOMPARE(table()->item(0, 4)->text(), QStringLiteral("Ada Admin"));
        QCOMPARE(table()->item(0, 7)->text(), QStringLiteral("2"));
        QCOMPARE(table()->item(1, 2)->text(), QStringLiteral("v1"));
        QCOMPARE(table()->item(1, 3)->text(), QStringLiteral("Draft"));
        QVERIFY(!(table()->item(0, 1)->flags() & Qt::ItemIsEditable));
        // A refresh selects no row by itself, so the preview holds the prompt and not a snapshot.
        QVERIFY(preview()->toPlainText().contains(QLatin1String("Select a saved report snapshot")));

        // Rows run opposite to snapshot numbers: row 1 is snapshot 1 and row 0 is snapshot 2.
        table()->setCurrentCell(1, 0);
        QVERIFY(preview()->toPlainText().contains(QueuePagesFixture::snapshotHeading(1)));
        table()->setCurrentCell(0, 0);
        QVERIFY(preview()->toPlainText().contains(QueuePagesFixture::snapshotHeading(2)));
    }

    // The read runs on the worker: refresh() returns with the rows shown before it, only the
    // newest refresh's answer is shown, and a page closed while it reads goes without it.
    void refreshReadsOnTheWorker()
    {
        QSignalSpy shown(m_page.get(), &ReportsPage::refreshed);
        m_page->refresh();
        QVERIFY(m_page->isReading());
        QCOMPARE(table()->rowCount(), 0);
        // Supersedes the read still running. The first read's answer must raise no signal, which
        // the final count of two signals for three refreshes proves.
        m_page->refresh();
        QVERIFY(shown.wait(60000));
        QCOMPARE(shownVersions(), QStringList({"v2", "v1"}));
        QVERIFY(!m_page->isReading());

        // A snapshot gone from the file is gone only once the read on the worker has answered.
        QCOMPARE(exec(m_db->path(), "DELETE FROM report_snapshots WHERE report_snapshot_id = 1;"), QString());
        m_page->refresh();
        QVERIFY(m_page->isReading());
        // The old rows stay visible while the new read is pending; the deleted v1 leaves only with
        // the answer.
        QCOMPARE(shownVersions(), QStringList({"v2", "v1"}));
        QVERIFY(shown.wait(60000));
        QCOMPARE(shownVersions(), QStringList({"v2"}));
        QCOMPARE(shown.count(), 2);

        // Uses the same recording object as the page under test, so a message from a dropped page
        // would show up in the check below.
        dropPagesWhileReading<ReportsPage>(m_service.get(), m_ask.get());
        QVERIFY(m_ask->shown.isEmpty());
    }

    void accessLostWhileReading_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("account deactivated") << "deactivated";
        QTest::newRow("signed in without the role") << "no role";
    }

    // The access goes while the worker reads: its answer shows nothing, the rows shown before
    // are emptied and the page is disabled, without a message.
    void accessLostWhileReading()
    {
        QFETCH(QString, how);
        refreshed(m_page.get());
        // Two rows must be there first, otherwise the empty table at the end would prove nothing.
        QCOMPARE(table()->rowCount(), 2);
        QSignalSpy shown(m_page.get(), &ReportsPage::refreshed);
        m_page->refresh();
        QVERIFY(m_page->isReading());
        // The three ways differ in where access ends: in the service session, in the database
        // alone, or through a new login that replaces the clerk with a user lacking the role.
        if (how == QLatin1String("signed out"))
            QVERIFY(m_service->signOut().ok);
        else if (how == QLatin1String("deactivated"))
            deactivateClerk();
        else
            QVERIFY(m_service->login("guest", QString::fromLatin1(QueuePagesFixture::password)).ok);
        // The signal is raised even when the answer is discarded for lack of access, so it marks
        // the end of a read and not a successful one.
        QVERIFY(shown.wait(60000));
        QVERIFY(!m_page->isEnabled());
        QCOMPARE(table()->rowCount(), 0);
        QVERIFY(preview()->toPlainText().isEmpty());
        QVERIFY(m_ask->shown.isEmpty());
    }

    // The timer empties the page while the worker reads: the read's answer is not shown, also
    // once the access is back, until the next refresh.
    void pageEmptiedByTheTimerWhileReadingStaysEmpty()
    {
        QSignalSpy shown(m_page.get(), &ReportsPage::refreshed);
        m_page->refresh();
        QVERIFY(m_page->isReading());
        deactivateClerk();
        // The tick itself ends the reading state. No answer has been shown at this point, and the
        // spy still counts zero at the end.
        tick(accessTimer());
        QVERIFY(!m_page->isReading());
        QCOMPARE(exec(m_db->path(), "UPDATE workflow_users SET active_flag = 1 WHERE login_name = 'clerk';"),
                 QString());
        // The test signs in again after reactivating the account, and the next tick then enables
        // the page without loading rows.
        QVERIFY(m_service->login("clerk", QString::fromLatin1(QueuePagesFixture::password)).ok);
        tick(accessTimer());
        QVERIFY(m_page->isEnabled());
        // Another page's read of the same rows, begun later, has answered: the first read has
        // had its time to answer too.
        ReportsPage witness(m_service.get(), nullptr, m_ask.get());
        QSignalSpy witnessShown(&witness, &ReportsPage::refreshed);
        witness.refresh();
        QVERIFY(witnessShown.wait(60000));
        // Leaves a little extra time for a late answer of the first read to be delivered, so that
        // the zero count below means it was discarded.
        QTest::qWait(20);
        QCOMPARE(shown.count(), 0);
        QCOMPARE(table()->rowCount(), 0);
        refreshed(m_page.get());
        QCOMPARE(table()->rowCount(), 2);
    }

    // Status and finalization are combo box indexes, with 0 meaning no filter. "  V2 " must find
    // v2, so the search ignores case and surrounding blanks. "ada admin" finds only v2, whose row
    // names her as finalizer.
    void filtersAndSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("finalization");
        QTest::addColumn<QStringList>("versions");
        QTest::newRow("all") << "" << 0 << 0 << QStringList{"v2", "v1"};
        QTest::newRow("status draft") << "" << 1 << 0 << QStringList{"v1"};
        QTest::newRow("finalized only") << "" << 0 << 1 << QStringList{"v2"};
        QTest::newRow("draft only") << "" << 0 << 2 << QStringList{"v1"};
        QTest::newRow("search version") << "  V2 " << 0 << 0 << QStringList{"v2"};
        QTest::newRow("search finalizer") << "ada admin" << 0 << 0 << QStringList{"v2"};
        QTest::newRow("search nothing") << "zzz" << 0 << 0 << QStringList();
    }

    void filtersAndSearch()
    {
        QFETCH(QString, search);
        QFETCH(int, status);
        QFETCH(int, finalization);
        QFETCH(QStringList, versions);
        refreshed(m_page.get());
        const QList<QComboBox *> combos = m_page->findChildren<QComboBox *>();
        // The boxes are picked by position, 0 for status and 2 for finalization, so a box added to
        // the page must fail here before the wrong one is set. The one at position 1 keeps its
        // default.
        QCOMPARE(combos.size(), 3);
        combos.at(0)->setCurrentIndex(status);
        combos.at(2)->setCurrentIndex(finalization);
        m_page->findChild<QLineEdit *>()->setText(search);
        // Read straight after the widgets change, with no wait and no refresh: filtering works at
        // once on rows already loaded.
        QStringList shown;
        for (int row = 0; row < table()->rowCount(); ++row)
            shown << table()->item(row, 2)->text();
        QCOMPARE(shown, versions);
    }

    void openRequestsNeedASelection()
    {
        refreshed(m_page.get());
        QSignalSpy incident(m_page.get(), &ReportsPage::openIncidentRequested);
        QSignalSpy report(m_page.get(), &ReportsPage::openReportRequested);
        // Without a selection the click gives one message, with the page as its parent, and no
        // signal.
        button("Open Report Tab")->click();
        QCOMPARE(report.count(), 0);
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Reports"));
        QCOMPARE(m_ask->shown.first().text, QStringLiteral("Please select a saved report snapshot first."));
        QCOMPARE(m_ask->shown.first().parent, m_page.get());
        // Any cell will do, since the request follows the row. Column 3 is chosen here to show
        // that it need not be column 0, which holds the numbers.
        table()->setCurrentCell(1, 3);
        button("Open Report Tab")->click();
        button("Open Incident Workspace")->click();
        QCOMPARE(report.count(), 1);
        QCOMPARE(report.first(), QVariantList({1, 1}));
        QCOMPARE(incident.count(), 1);
        QCOMPARE(incident.first(), QVariantList({1}));
    }

    void exportsTheSelectedSnapshot()
    {
        QTemporaryDir dir;
        refreshed(m_page.get());
        table()->setCurrentCell(0, 0);
        const QString target = dir.filePath(QStringLiteral("Kestrilon_Report_2_v2.pdf"));
        // Plays the user's choice in the file chooser. The suggested name is recorded separately
        // and checked after the click.
        m_ask->saveAnswer = target;
        button("Export Selected Snapshot PDF")->click();
        QCOMPARE(m_ask->chooserSuggested, QStringLiteral("Kestrilon_Report_2_v2.pdf"));
        QCOMPARE(m_ask->chooserTitle, QStringLiteral("Export Report Snapshot PDF"));
        QCOMPARE(m_ask->chooserFilter, QStringLiteral("PDF Files (*.pdf)"));
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().kind, QStringLiteral("information"));
        QCOMPARE(m_ask->shown.first().text, QStringLiteral("Snapshot PDF export completed:\n") + target);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A PDF file starts with these five bytes. The text check below then shows that the right
        // snapshot was drawn, not just some valid PDF.
        QCOMPARE(file.read(5), QByteArray("%PDF-"));
        QVERIFY(pdfText(target).contains(QueuePagesFixture::snapshotHeading(2)));
    }

    void exportStopsQuietly_data()
    {
        QTest::addColumn<bool>("select");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("loseAccessWhileChoosing");
        QTest::newRow("nothing selected") << false << false << false;
        QTest::newRow("chooser cancelled") << true << true << false;
        QTest::newRow("access lost while choosing") << true << false << true;
    }

    void exportStopsQuietly()
    {
        QFETCH(bool, select);
        QFETCH(bool, cancel);
        QFETCH(bool, loseAccessWhileChoosing);
        QTemporaryDir dir;
        refreshed(m_page.get());
        if (select)
            table()->setCurrentCell(0, 0);
        // An empty path is how the chooser reports that it was cancelled.
        m_ask->saveAnswer = cancel ? QString() : dir.filePath(QStringLiteral("out.pdf"));
        // Runs while the chooser is open, so access held when the button was clicked and is gone
        // before a file would be written. The export has to check again after the chooser returns.
        if (loseAccessWhileChoosing)
            m_ask->onChoose = [this] { deactivateClerk(); };
        button("Export Selected Snapshot PDF")->click();
        QVERIFY(m_ask->shown.isEmpty());
        QVERIFY(QDir(dir.path()).isEmpty());
        // A name is suggested exactly when a snapshot is selected, which shows that the first case
        // stops before the chooser opens and the other two only after it.
        QCOMPARE(m_ask->chooserSuggested.isEmpty(), !select);
        // The test fires no tick here; the export's own access check is expected to empty and
        // disable the page.
        if (loseAccessWhileChoosing) {
            QVERIFY(!m_page->isEnabled());
            QCOMPARE(table()->rowCount(), 0);
        }
    }

    void failedExportWarnsAndKeepsTheTarget()
    {
        QTemporaryDir dir;
        // A directory that already has the target's name makes the export fail, without relying on
        // file permissions.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken.pdf")));
        refreshed(m_page.get());
        table()->setCurrentCell(0, 0);
        m_ask->saveAnswer = dir.filePath(QStringLiteral("taken.pdf"));
        button("Export Selected Snapshot PDF")->click();
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().kind, QStringLiteral("warning"));
        QCOMPARE(m_ask->shown.first().text, QStringLiteral("PDF export failed. No complete PDF was published."));
        // Hidden entries are listed too, so a leftover partial or temporary file would be noticed.
        // Only the original directory may remain.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("taken.pdf")});
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken.pdf"))).isDir());
    }

    void withoutAccessThePageIsEmptyAndDisabled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("no role") << "no role";
        QTest::newRow("setup bypass") << "bypass";
    }

    void withoutAccessThePageIsEmptyAndDisabled()
    {
        QFETCH(QString, how);
        if (how == QLatin1String("signed out")) {
            QVERIFY(m_service->signOut().ok);
        } else if (how == QLatin1String("no role")) {
            QVERIFY(m_service->login("guest", QString::fromLatin1(QueuePagesFixture::password)).ok);
        } else {
            // The setup bypass exists only while no account has a password.
            QCOMPARE(exec(m_db->path(), "UPDATE workflow_users SET password_hash = NULL;"), QString());
            // This login succeeds, yet the page must still treat the session as having no access.
            QVERIFY(m_service->login(QString(), QString(), true).ok);
        }
        refreshed(m_page.get());
        QVERIFY(!m_page->isEnabled());
        QCOMPARE(table()->rowCount(), 0);
        // Empty means more than unselected: with access, a refresh without a selection would leave
        // the prompt text here.
        QVERIFY(preview()->toPlainText().isEmpty());
        QVERIFY(m_ask->shown.isEmpty());
        // Actions stop without a message.
        QMetaObject::invokeMethod(m_page.get(), "onExportPdf");
        // The slots are called by name because a click on a button of a disabled page does
        // nothing, and each slot's own access check is what is tested.
        QMetaObject::invokeMethod(m_page.get(), "onPrintPreview");
        QMetaObject::invokeMethod(m_page.get(), "onOpenReport");
        QVERIFY(m_ask->shown.isEmpty());
        QCOMPARE(m_ask->previews, 0);
    }

    // Deactivating the signed-in account empties the page at the next tick of its timer.
    void losingAccessEmptiesThePageAtTheNextTick()
    {
        refreshed(m_page.get());
        table()->setCurrentCell(0, 0);
        QVERIFY(!preview()->toPlainText().isEmpty());
        // Set up after the row is selected, so it counts only selection changes caused by emptying
        // the table.
        QSignalSpy selection(table(), &QTableWidget::itemSelectionChanged);
        deactivateClerk();
        tick(accessTimer());
        QVERIFY(!m_page->isEnabled());
        QCOMPARE(table()->rowCount(), 0);
        QVERIFY(preview()->toPlainText().isEmpty());
        QCOMPARE(selection.count(), 0); // emptied with the table's signals blocked
        // The block must be lifted again, otherwise later selections would no longer reach the
        // preview.
        QVERIFY(!table()->signalsBlocked());

        // Access back: enabled again, but nothing is reloaded until the next refresh.
        QCOMPARE(exec(m_db->path(), "UPDATE workflow_users SET active_flag = 1 WHERE login_name = 'clerk';"),
                 QString());
        QVERIFY(m_service->login("clerk", QString::fromLatin1(QueuePagesFixture::password)).ok);
        tick(accessTimer());
        QVERIFY(m_page->isEnabled());
        QCOMPARE(table()->rowCount(), 0);
        refreshed(m_page.get());
        QCOMPARE(table()->rowCount(), 2);
    }

    void printPreviewDrawsTheSnapshot()
    {
        QTemporaryDir dir;
        refreshed(m_page.get());
        table()->setCurrentCell(1, 0);
        const QString out = dir.filePath(QStringLiteral("printed.pdf"));
        // The recording object calls this with the page's dialog. Emitting paintRequested makes
        // the page draw as it would for a real preview, but into a PDF whose text can be read
        // back. The click below returns only after this has run, so capturing locals by reference
        // is fine.
        m_ask->onPreview = [&](QDialog &dialog) {
            QCOMPARE(dialog.parentWidget(), m_page.get());
            auto *preview = qobject_cast<QPrintPreviewDialog *>(&dialog);
            QVERIFY(preview);
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(out);
            emit preview->paintRequested(&printer);
        };
        button("Print Selected Snapshot")->click();
        QCOMPARE(m_ask->previews, 1);
        QVERIFY(pdfText(out).contains(QueuePagesFixture::snapshotHeading(1)));
    }

    // An open preview closes at its next tick once the account is deactivated, and then draws
    // nothing more.
    void printPreviewClosesWhenAccessIsLost()
    {
        QTemporaryDir dir;
        refreshed(m_page.get());
        table()->setCurrentCell(0, 0);
        // Both start at values that fail the checks at the end, so the test cannot pass if the
        // preview never opens.
        int result = -1;
        bool drewAfterLoss = true;
        m_ask->onPreview = [&](QDialog &dialog) {
            // The preview has an access timer of its own, separate from the page's, and only this
            // one is ticked here.
            auto *watch = dialog.findChild<QTimer *>(QStringLiteral("savedReportPreviewAccessTimer"));
            QVERIFY(watch);
            QVERIFY(watch->isActive());
            QCOMPARE(watch->interval(), 1000);
            // Rejected is 0, the same as a new dialog's result. Setting -1 first makes a real
            // close distinguishable: it stays -1 after the first tick and becomes 0 after the
            // second.
            dialog.setResult(-1);
            tick(watch); // access still holds: nothing closes
            QCOMPARE(dialog.result(), -1);
            QCOMPARE(table()->rowCount(), 2);
            deactivateClerk();
            tick(watch);
            result = dialog.result();
            const QString out = dir.filePath(QStringLiteral("late.pdf"));
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(out);
            // Asks for a drawing after access has ended. The file may then be missing or hold no
            // snapshot text; both count as nothing drawn.
            emit qobject_cast<QPrintPreviewDialog *>(&dialog)->paintRequested(&printer);
            drewAfterLoss = QFile::exists(out) && pdfText(out).contains(QLatin1String("heading"));
        };
        button("Print Selected Snapshot")->click();
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!drewAfterLoss);
        // The preview's tick also empties and disables the page behind it, without a tick of the
        // page's own timer.
        QVERIFY(!m_page->isEnabled());
        QCOMPARE(table()->rowCount(), 0);
    }

    // Unlike the open requests, printing without a selection stays silent.
    void printWithoutSelectionDoesNothing()
    {
        refreshed(m_page.get());
        button("Print Selected Snapshot")->click();
        QCOMPARE(m_ask->previews, 0);
        QVERIFY(m_ask->shown.isEmpty());
    }

    // A snapshot whose row vanished after the refresh is not shown, exported or printed.
    void vanishedSnapshotClearsThePreview()
    {
        refreshed(m_page.get());
        QCOMPARE(exec(m_db->path(), "DELETE FROM report_snapshots WHERE report_snapshot_id = 1;"), QString());
        // Row 1 is still listed from the earlier read, but its snapshot is gone from the database.
        // The selection must find that out and leave the preview empty.
        table()->setCurrentCell(1, 0);
        QVERIFY(preview()->toPlainText().isEmpty());
        QTemporaryDir dir;
        m_ask->saveAnswer = dir.filePath(QStringLiteral("gone.pdf"));
        button("Export Selected Snapshot PDF")->click();
        // The export stops before the chooser opens, so no name was ever suggested.
        QVERIFY(m_ask->chooserSuggested.isEmpty());
        QVERIFY(QDir(dir.path()).isEmpty());
        QVERIFY(m_ask->shown.isEmpty());
    }

    void unreadableIncidentListWarns()
    {
        // Makes the read fail while the clerk's access still holds. A failed read is reported with
        // one warning, whereas lost access stays silent.
        QCOMPARE(exec(m_db->path(), "ALTER TABLE incidents RENAME TO incidents_gone;"), QString());
        refreshed(m_page.get());
        QCOMPARE(m_ask->shown.size(), 1);
        QCOMPARE(m_ask->shown.first().kind, QStringLiteral("warning"));
        QCOMPARE(m_ask->shown.first().title, QStringLiteral("Reports"));
        QVERIFY(!m_ask->shown.first().text.isEmpty());
        QCOMPARE(table()->rowCount(), 0);
    }

    // Closing the shell while the preview is open destroys the page and its dialog from inside
    // the preview's loop; nothing is freed twice and nothing touches the page afterwards.
    void pageDestroyedWhilePreviewRuns()
    {
        refreshed(m_page.get());
        table()->setCurrentCell(0, 0);
        QPointer<QDialog> seen;
        m_ask->onPreview = [&](QDialog &dialog) {
            seen = &dialog;
            // release() clears m_page before the destructor runs, so the page is deleted once and
            // cleanup() later finds nothing to free. The dialog is a child of the page and dies
            // with it, which the QPointer shows; the dialog reference must not be used after this.
            delete m_page.release();
            QVERIFY(seen.isNull());
        };
        // Fetched beforehand because button() needs the page. The button is destroyed inside its
        // own click, so it is not touched afterwards.
        QPushButton *print = button("Print Selected Snapshot");
        QVERIFY(print);
        print->click();
        QCOMPARE(m_ask->previews, 1);
        QVERIFY(!m_page);
    }
};

QTEST_MAIN(tst_ReportsPage)
#include "tst_ReportsPage.moc"
