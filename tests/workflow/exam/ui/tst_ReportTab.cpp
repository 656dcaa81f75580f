// The report tab on the scripted exam: the current preview, draft and final snapshots behind
// the governance gate, the digest check of saved snapshots, PDF export and print preview, the
// access watch, and screenshots in English and Hebrew.
#include "ExamFixture.h"
#include "NoteTakingAskUser.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "app/ApplicationUiTranslator.h"
#include "classic/AskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "workflow/exam/ui/ReportTab.h"
#include "tests/SqliteShell.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the report tab on copies of a seeded exam database, with this class answering its questions
// from a script. init() makes a folder for each test, and open() copies the database into it,
// signs in and builds the tab. A click then goes through the tab to the service and, where needed,
// to the ask object, which logs "kind|title|text" before it answers. The answers must therefore be
// set before the click. The tests read the result from the widgets, the snapshot table and the
// files written.
class ReportAsk : public NoteTakingAskUser
{
public:
    // Doubles as the answer of the file chooser: an empty path means that the user cancelled.
    QString savePath;
    // The file name the tab proposed last; it is kept apart because the log entry of the chooser
    // leaves it out.
    QString suggested;
    bool yes = false;
    // Where runPrintPreview() writes its PDF; with an empty path nothing is painted.
    QString printTo;
    // Runs while a question or a chooser is open, as a handler closing the page would.
    std::function<void()> whileAsking;

    bool confirmYesNoOver(QWidget *, const QString &title, const QString &text) override
    {
        asked << QStringLiteral("yesno|") + title + QLatin1Char('|') + text;
        // The callback may destroy the tab but not this object, whose members are still read for
        // the return value.
        if (whileAsking)
            whileAsking();
        return yes;
    }
    bool chooseSaveFileOver(QWidget *, const QString &title, const QString &proposed, const QString &filter,
                            QString &chosen) override
    {
        asked << QStringLiteral("save|") + title + QLatin1Char('|') + filter;
        suggested = proposed;
        // The path is filled in even for a cancelled chooser, so it is the return value that tells
        // the caller whether to write.
        chosen = savePath;
        if (whileAsking)
            whileAsking();
        return !savePath.isEmpty();
    }
    void runPrintPreview(QDialog &preview) override
    {
        asked << QStringLiteral("print||");
        // The preview is not opened, as it would wait for a user. The paint signal is raised by
        // hand on a printer that writes a PDF, so the tab's own painting code runs just as it
        // would for the real dialog.
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(&preview);
        if (!dialog || printTo.isEmpty())
            return;
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printTo);
        emit dialog->paintRequested(&printer);
    }
};

// Reads the count from the database file and not from the tab, so it shows what was stored
// whatever the list displays.
int snapshotRows(const QString &path)
{
    return ServiceTestSupport::scalar(path, QStringLiteral("SELECT COUNT(*) FROM report_snapshots")).toInt();
}

}

// The objects are plain pointers because the order of their destruction matters and one test
// deletes the tab itself. cleanup() takes them down in the reverse of the order in which they
// depend on each other.
class tst_ReportTab : public QObject
{
    Q_OBJECT

private:
    // The two seeded databases are built once and only copied by the tests, so no test sees the
    // changes of another. The second one has no finding.
    ExamFixture::SeededCopies *m_seeded = nullptr;
    ExamFixture::SeededCopies *m_withoutFinding = nullptr;
    QTemporaryDir *m_folder = nullptr;
    QString m_path;
    WorkflowService *m_service = nullptr;
    ReportAsk *m_ask = nullptr;
    ReportTab *m_tab = nullptr;
    // The tests change this copy and hand it to setWorkspace() again, which gives the tab
    // governance records or exams that the database does not hold.
    IncidentWorkspaceSnapshot m_workspace;

    // The checks in here return from this helper only. After a failed sign-in, for example, m_tab
    // is still null when the test goes on.
    void open(const ExamFixture::SeededCopies &seeded, const char *login = ExamFixture::kExaminer)
    {
        m_path = seeded.copy(*m_folder);
        QVERIFY(!m_path.isEmpty());
        m_service = new WorkflowService(m_path);
        QVERIFY(ExamFixture::signIn(*m_service, login));
        QVERIFY(m_service->loadIncidentWorkspace(seeded.exam().incidentId, m_workspace).ok);
        // The ask object comes before the tab, which receives its pointer, and cleanup() deletes
        // them the other way round.
        m_ask = new ReportAsk;
        m_tab = new ReportTab(m_service, nullptr, m_ask);
        m_tab->setWorkspace(m_workspace);
    }

    // The search has no name and simply takes the first table found, so a second table in the tab
    // would make this ambiguous.
    QTableWidget *table() const { return m_tab->findChild<QTableWidget *>(); }
    QString status() const { return m_tab->findChild<QLabel *>(QStringLiteral("reportPreviewStatus"))->text(); }
    QPushButton *button(const char *name) const { return m_tab->findChild<QPushButton *>(QLatin1String(name)); }
    QTextBrowser *preview() const { return m_tab->findChild<QTextBrowser *>(QStringLiteral("pinnedReportPreview")); }

private slots:
    void initTestCase()
    {
        m_seeded = new ExamFixture::SeededCopies();
        QVERIFY2(m_seeded->error().isEmpty(), qPrintable(m_seeded->error()));
        // The same seed with just the finding left out, for the exam whose report cannot be built.
        ExamFixture::Options options;
        options.withFinding = false;
        m_withoutFinding = new ExamFixture::SeededCopies(options);
        QVERIFY2(m_withoutFinding->error().isEmpty(), qPrintable(m_withoutFinding->error()));
    }

    void cleanupTestCase()
    {
        delete m_seeded;
        delete m_withoutFinding;
    }

    // The database is not opened here, because the tests choose the seed and the login themselves
    // and one changes the data before the tab exists.
    void init() { m_folder = new QTemporaryDir; }

    void cleanup()
    {
        // The tab goes before the ask object and the service it points to, and the folder with the
        // database goes last. Deleting a null pointer does nothing, so this also works after
        // destroyedWhileAsking().
        delete m_tab;
        m_tab = nullptr;
        delete m_ask;
        m_ask = nullptr;
        delete m_service;
        m_service = nullptr;
        delete m_folder;
        m_folder = nullptr;
        // An invalid QVariant removes the property. This is done here so that the locale set by
        // screenshots() does not reach a later test even when that one fails halfway.
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

    void previewSaveAndShowDraft()
    {
        open(*m_seeded);
        QVERIFY(m_tab->previewReady());
        QCOMPARE(m_tab->selectedExamId(), m_seeded->exam().examId);
        QCOMPARE(m_tab->findChild<QComboBox *>(QStringLiteral("reportExam"))->currentText(),
                 QStringLiteral("Exam %1").arg(m_seeded->exam().examId));
        QCOMPARE(status(), QStringLiteral("Current workflow preview is shown. Saving creates a frozen versioned snapshot."));
        QVERIFY(preview()->toPlainText().contains(QStringLiteral("Kestrilon examination report")));
        // An examiner may not finalize: the button says why.
        QVERIFY(!button("finalizePinnedReport")->isEnabled());
        QVERIFY(!button("finalizePinnedReport")->toolTip().isEmpty());
        QCOMPARE(table()->rowCount(), 0);

        button("savePinnedReport")->click();
        // A draft needs no confirmation: the save is reported in the status line and no dialog
        // opens.
        QCOMPARE(m_ask->asked, QStringList());
        QCOMPARE(status(), QStringLiteral("Draft report snapshot v1 saved."));
        QCOMPARE(table()->rowCount(), 1);
        QCOMPARE(table()->item(0, 0)->text(), QStringLiteral("v1"));
        QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("Draft"));
        // Selecting a row switches the preview from the current report to the stored one.
        table()->selectRow(0);
        QCOMPARE(status(), QStringLiteral("Showing saved snapshot v1 (Draft)."));
        QVERIFY(m_tab->previewReady());
        // Nothing changed since the save, so the stored HTML must equal the report rendered now,
        // character for character.
        QCOMPARE(m_tab->shownHtml(), m_tab->currentHtml());
        QVERIFY(m_tab->selectedSnapshot().has_value());

        // A second save of the same content does not replace the first. It adds v2, which is
        // listed above v1.
        button("savePinnedReport")->click();
        QCOMPARE(table()->rowCount(), 2);
        QCOMPARE(table()->item(0, 0)->text(), QStringLiteral("v2"));
        QCOMPARE(snapshotRows(m_path), 2);
    }

    // A stored report whose HTML no longer hashes to its digest is neither shown, exported nor
    // printed (triggers dropped on this copy so that the row can be changed at all).
    void alteredSnapshotIsRefused()
    {
        open(*m_seeded);
        button("savePinnedReport")->click();
        QCOMPARE(snapshotRows(m_path), 1);
        // One word of the stored HTML is changed while the recorded digest stays as it was. The
        // page would still render, so only the digest check can notice it.
        const sqliteshell::Result altered =
            sqliteshell::run(m_path, QStringLiteral("DROP TRIGGER trg_report_snapshots_pinned_no_update; "
                                                    "DROP TRIGGER trg_report_snapshots_attributed_no_update; "
                                                    "UPDATE report_snapshots SET snapshot_html="
                                                    "replace(snapshot_html, 'Kestrilon examination report', "
                                                    "'Kestrilon examination rapport')"));
        QVERIFY2(altered.ok(), qPrintable(altered.text()));
        // Lists the snapshots again, now that the row has been changed behind the tab.
        m_tab->setWorkspace(m_workspace);
        table()->selectRow(0);
        QVERIFY(!m_tab->previewReady());
        QCOMPARE(preview()->toPlainText(), QString());
        // Both targets are set, so a chooser or a preview would succeed if it were reached. The
        // empty log shows that the tab stops before it asks for anything.
        m_ask->savePath = m_folder->filePath(QStringLiteral("altered.pdf"));
        m_ask->printTo = m_folder->filePath(QStringLiteral("printed.pdf"));
        button("exportReportPdf")->click();
        button("printReportPreview")->click();
        QCOMPARE(m_ask->asked, QStringList());
        QVERIFY(!QFile::exists(m_ask->savePath));
        QVERIFY(!QFile::exists(m_ask->printTo));
    }

    // An older snapshot without a binding is shown as stored, without a digest check; a
    // workspace whose exams do not include the remembered one selects its first exam.
    void legacySnapshotAndAnotherWorkspace()
    {
        open(*m_seeded);
        // The row names only the incident, version, status and HTML, so there is no binding for
        // the tab to check against.
        const QString inserted = ServiceTestSupport::exec(m_path, QStringLiteral(
            "INSERT INTO report_snapshots (incident_id, report_version, report_status, snapshot_html) "
            "VALUES (%1, 1, 'finalized', '<p>Legacy report body</p>')").arg(m_workspace.incident.incident_id));
        QCOMPARE(inserted, QString());
        m_tab->setWorkspace(m_workspace);
        QCOMPARE(table()->rowCount(), 1);
        table()->selectRow(0);
        QVERIFY(m_tab->previewReady());
        QCOMPARE(preview()->toPlainText(), QStringLiteral("Legacy report body"));
        QCOMPARE(status(), QStringLiteral("Showing saved snapshot v1 (Finalized)."));

        IncidentWorkspaceSnapshot other = m_workspace;
        // No exam in this list has the id the tab remembers, so the choice has to fall back to the
        // first one, which is 100 higher.
        other.exams.first().exam_id += 100;
        m_tab->setWorkspace(other);
        QCOMPARE(m_tab->selectedExamId(), m_workspace.exams.first().exam_id + 100);
        // The same the other way round: the raised id is unknown here, so the tab returns to the
        // first real exam and can render it again.
        m_tab->setWorkspace(m_workspace);
        QCOMPARE(m_tab->selectedExamId(), m_workspace.exams.first().exam_id);
        QVERIFY(m_tab->previewReady());
    }

    // 501 versions, the only finalized one the oldest: the list holds the newest 500 and says it
    // is cut; the latest finalized is still v1; a search by number reaches v1 and shows it, a
    // number no version has says so, and an empty search lists the newest again.
    void versionsPastTheListAreReached()
    {
        open(*m_seeded);
        // The first statement adds v1. The recursive query counts i from 2 up to 501 and adds 500
        // drafts, which makes 501 versions, one more than the list holds.
        const QString inserted = ServiceTestSupport::exec(m_path, QStringLiteral(
            "INSERT INTO report_snapshots (incident_id, report_version, report_status, snapshot_html, finalized_by, "
            "finalized_at) VALUES (%1, 1, 'finalized', '<p>First version body</p>', 'Rae Reviewer', "
            "'2026-01-02 10:00:00');"
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
            "INSERT INTO report_snapshots (incident_id, report_version, report_status, snapshot_html) "
            "SELECT %1, i, 'draft', '<p>Draft body ' || i || '</p>' FROM n;").arg(m_workspace.incident.incident_id));
        QCOMPARE(inserted, QString());
        m_tab->setWorkspace(m_workspace);
        QCOMPARE(table()->rowCount(), 500);
        QCOMPARE(table()->item(0, 0)->text(), QStringLiteral("v501"));
        // Row 0 is v501, so row 499 is v2. The one version cut off is v1, the finalized one.
        QCOMPARE(table()->item(499, 0)->text(), QStringLiteral("v2"));
        // The line of the latest finalized report, whatever it says.
        QStringList finalizedLines;
        for (const QLabel *label : m_tab->findChildren<QLabel *>())
            if (label->text().contains(QLatin1String("finalized report"), Qt::CaseInsensitive))
                finalizedLines << label->text();
        QCOMPARE(finalizedLines,
                 QStringList{QStringLiteral("Latest finalized report: v1 by Rae Reviewer on 2026-01-02 10:00:00")});
        auto *note = m_tab->findChild<QLabel *>(QStringLiteral("reportVersionsNote"));
        auto *latest = m_tab->findChild<QLabel *>(QStringLiteral("reportLatestFinalized"));
        auto *search = m_tab->findChild<QLineEdit *>(QStringLiteral("reportVersionSearch"));
        QVERIFY(note && latest && search);
        // isHidden() is used because the tab is never shown in this test; isVisible() would be
        // false for all its children whatever the tab decides.
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(),
                 QStringLiteral("Only the newest 500 report versions are listed; find an older one by its number."));

        search->setText(QStringLiteral("1"));
        // The list may follow the typed text with a delay, so the check repeats until the row
        // count fits or its time runs out.
        QTRY_COMPARE(table()->rowCount(), 1);
        QCOMPARE(table()->item(0, 0)->text(), QStringLiteral("v1"));
        QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("Finalized"));
        QVERIFY(note->isHidden());
        table()->selectRow(0);
        QCOMPARE(preview()->toPlainText(), QStringLiteral("First version body"));
        QCOMPARE(status(), QStringLiteral("Showing saved snapshot v1 (Finalized)."));

        // The number may be typed with the leading v, as the list shows it. The note below repeats
        // the text that was typed.
        search->setText(QStringLiteral("v999"));
        QTRY_COMPARE(table()->rowCount(), 0);
        QTRY_VERIFY(!note->isHidden());
        QCOMPARE(note->text(), QStringLiteral("No saved report version has the number v999."));
        search->setText(QStringLiteral("v250"));
        QTRY_COMPARE(table()->rowCount(), 1);
        QCOMPARE(table()->item(0, 0)->text(), QStringLiteral("v250"));

        // The line of the latest finalized report must have survived the searches, as it does not
        // depend on the rows listed.
        search->clear();
        QTRY_COMPARE(table()->rowCount(), 500);
        QVERIFY(!note->isHidden());
        QCOMPARE(latest->text(), QStringLiteral("Latest finalized report: v1 by Rae Reviewer on 2026-01-02 10:00:00"));
    }

    void exportAndPrint()
    {
        open(*m_seeded);
        m_ask->savePath = m_folder->filePath(QStringLiteral("report.pdf"));
        button("exportReportPdf")->click();
        QCOMPARE(m_ask->suggested, QStringLiteral("Kestrilon_Report_%1.pdf").arg(m_workspace.incident.case_number));
        QCOMPARE(m_ask->asked.last(), QStringLiteral("inform|Report|PDF export completed:\n") + m_ask->savePath);
        QFile pdf(m_ask->savePath);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        // Every PDF file starts with these five bytes, so this tells a real export from an empty
        // or foreign file.
        QCOMPARE(pdf.read(5), QByteArray("%PDF-"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(m_ask->savePath).constData(), &info), 0);
        // The mask keeps the permission bits and drops the file type. 0600 means that only the
        // owner can read or write the report.
        QCOMPARE(int(info.st_mode & 0777), 0600);

        m_ask->printTo = m_folder->filePath(QStringLiteral("printed.pdf"));
        button("printReportPreview")->click();
        // size() is 0 for a file that does not exist, so this one check covers both a missing file
        // and one with next to nothing painted.
        QVERIFY(QFileInfo(m_ask->printTo).size() > 1000);

        // A folder nothing can be written into (a plain file stands where the folder should be,
        // so that this holds for root too): the failure text and no file.
        const QString blocker = m_folder->filePath(QStringLiteral("not-a-folder"));
        {
            // The inner scope closes the file before the export tries to use its path as a folder.
            QFile plain(blocker);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
        m_ask->savePath = blocker + QStringLiteral("/report.pdf");
        button("exportReportPdf")->click();
        QCOMPARE(m_ask->asked.last(), QStringLiteral("warn|Report|PDF export failed. No complete PDF was published."));
        // The plain file must still be empty: the failed export has not written into it.
        QCOMPARE(QFileInfo(blocker).size(), 0);
        // Permission bits do not stop root, so this part would fail for that user. The case above
        // works for every user.
        if (::geteuid() != 0) {
            QDir(m_folder->path()).mkdir(QStringLiteral("locked"));
            const QString locked = m_folder->filePath(QStringLiteral("locked"));
            // The folder can be read and entered, but no file can be created in it.
            QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            m_ask->savePath = locked + QStringLiteral("/report.pdf");
            button("exportReportPdf")->click();
            // Write access comes back before the checks, so the temporary folder can be removed
            // even when one of them fails.
            QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QCOMPARE(m_ask->asked.last(), QStringLiteral("warn|Report|PDF export failed. No complete PDF was published."));
            // Hidden files are listed too, so a temporary file left behind under a dotted name
            // would be found.
            QVERIFY(QDir(locked).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }

        // An empty case number proposes the word Report.
        m_workspace.incident.case_number.clear();
        m_tab->setWorkspace(m_workspace);
        // With an empty path the chooser counts as cancelled. The proposed name is recorded before
        // that and can still be checked.
        m_ask->savePath.clear();
        button("exportReportPdf")->click();
        QCOMPARE(m_ask->suggested, QStringLiteral("Kestrilon_Report_Report.pdf"));
    }

    // Finalisation behind the governance gate, as the administrator.
    void finalizeGate_data()
    {
        QTest::addColumn<QString>("governance");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<int>("saved");
        // The answer is set to yes, yet the report is not saved: a blocker is only reported and
        // gives the user nothing to confirm.
        QTest::newRow("blocked") << "blocked" << true
                                 << "warn|Report|Report finalization is blocked by governance policy.\n\n"
                                    "Active governance blockers remain in the workflow."
                                 << 0;
        QTest::newRow("warning answered no") << "warning" << false
                                             << "yesno|Finalize Report|Governance warnings remain.\n\n"
                                                "Active governance warnings remain in the workflow.\n\nFinalize anyway?"
                                             << 0;
        // An override alone gives a shorter question without a list of reasons, but it still needs
        // a yes.
        QTest::newRow("override only, no") << "override" << false
                                           << "yesno|Finalize Report|Governance warnings remain. Do you want to "
                                              "finalize the report anyway?"
                                           << 0;
        // The answer stays at no. That the report is saved all the same shows that no question was
        // asked.
        QTest::newRow("ready") << "ready" << false << "" << 1;
    }

    void finalizeGate()
    {
        QFETCH(QString, governance);
        QFETCH(bool, answer);
        QFETCH(QString, asked);
        QFETCH(int, saved);
        open(*m_seeded, ExamFixture::kAdmin);
        // Removes the governance records that came with the seed, so each row is judged only by
        // the one it adds below.
        m_workspace.ruleHits.clear();
        m_workspace.overrides.clear();
        m_workspace.jurisdictionRules.clear();
        if (governance == QLatin1String("blocked") || governance == QLatin1String("warning")) {
            // The gate goes by the severity: "block" stops the finalization, "warning" leads to a
            // question. The message is a mere "x", and the expected dialog text does not contain
            // it.
            WorkflowRuleHitRecord hit;
            hit.incident_id = m_workspace.incident.incident_id;
            hit.severity = governance == QLatin1String("blocked") ? QStringLiteral("block") : QStringLiteral("warning");
            hit.message_text = QStringLiteral("x");
            m_workspace.ruleHits << hit;
        } else if (governance == QLatin1String("override")) {
            // Only the copy in memory gets the override. That is enough, because the tab takes its
            // governance state from the workspace it is handed.
            WorkflowOverrideRecord override;
            override.incident_id = m_workspace.incident.incident_id;
            override.override_type = QStringLiteral("other");
            m_workspace.overrides << override;
        }
        m_tab->setWorkspace(m_workspace);
        QVERIFY(button("finalizePinnedReport")->isEnabled());
        m_ask->yes = answer;
        button("finalizePinnedReport")->click();
        // The entries are joined with "#", so a second dialog would show up in the text, and no
        // dialog at all gives the empty string of the last row.
        QCOMPARE(m_ask->asked.join(QLatin1Char('#')), asked);
        QCOMPARE(snapshotRows(m_path), saved);
        if (saved) {
            QCOMPARE(status(), QStringLiteral("Final report snapshot v1 saved. Professional approval is separate."));
            QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("Finalized"));
            const QString by = ServiceTestSupport::scalar(m_path, QStringLiteral("SELECT finalized_by FROM report_snapshots"));
            // The column must name the signed-in user and not the fallback "workflow_shell".
            QVERIFY(!by.isEmpty() && by != QLatin1String("workflow_shell"));
            const QLabel *latest = nullptr;
            // The line has to carry the name that was stored, so the text is built from the
            // database value and not written out here.
            for (QLabel *label : m_tab->findChildren<QLabel *>())
                if (label->text().startsWith(QStringLiteral("Finalized by ")))
                    latest = label;
            QVERIFY(latest);
            QVERIFY(latest->text().startsWith(QStringLiteral("Finalized by ") + by + QStringLiteral(" on ")));
        }
    }

    // The tab destroyed while its question or its file chooser is open: nothing is saved or
    // written and nothing touches the dead tab.
    void destroyedWhileAsking_data()
    {
        QTest::addColumn<bool>("finalize");
        QTest::newRow("finalize question") << true;
        QTest::newRow("pdf chooser") << false;
    }

    void destroyedWhileAsking()
    {
        QFETCH(bool, finalize);
        open(*m_seeded, ExamFixture::kAdmin);
        // The override makes the tab ask before it finalizes; without it there would be no open
        // question during which the tab could be destroyed.
        WorkflowOverrideRecord override;
        override.incident_id = m_workspace.incident.incident_id;
        override.override_type = QStringLiteral("other");
        m_workspace.overrides << override;
        m_tab->setWorkspace(m_workspace);
        // Yes and a valid path: a handler that ran on after the tab was gone would really save or
        // write something, and the checks below would catch it.
        m_ask->yes = true;
        m_ask->savePath = m_folder->filePath(QStringLiteral("late.pdf"));
        // Deletes the tab inside its own call to the ask object. When the call returns, the
        // handler stands in a member function of a destroyed object and must leave at once.
        m_ask->whileAsking = [this]() {
            delete m_tab;
            m_tab = nullptr;
        };
        QPushButton *trigger = button(finalize ? "finalizePinnedReport" : "exportReportPdf");
        QVERIFY(trigger->isEnabled());
        // The click is queued, so it runs from the event loop that QTRY_VERIFY turns while it
        // waits, as a user's click would.
        QMetaObject::invokeMethod(trigger, "click", Qt::QueuedConnection);
        QTRY_VERIFY(m_tab == nullptr);
        QCOMPARE(snapshotRows(m_path), 0);
        QVERIFY(!QFile::exists(m_ask->savePath));
    }

    // The evidence moved on between rendering and saving: the service refuses.
    void changedBindingIsRefused()
    {
        open(*m_seeded);
        m_tab->setBindingTextFilterForTests([](const QString &text) {
            QString altered = text;
            // Swaps the last character but one for a different one in every case: "abce}" becomes
            // "abcf}", and "abc7}" becomes "abce}". The length stays the same, so only the content
            // gives the change away.
            altered[altered.size() - 2] = altered.at(altered.size() - 2) == QLatin1Char('e') ? QLatin1Char('f')
                                                                                              : QLatin1Char('e');
            return altered;
        });
        button("savePinnedReport")->click();
        // The tab had a preview and tried to save; the refusal is shown once and no row is
        // written.
        QCOMPARE(m_ask->asked, QStringList({QStringLiteral(
            "warn|Report|Pinned report evidence changed or is unavailable. Reload before saving.")}));
        QCOMPARE(snapshotRows(m_path), 0);
    }

    void examWithoutFinding()
    {
        // Signed in as the administrator, so the disabled button further down is due to the
        // missing evidence and not to the role.
        open(*m_withoutFinding, ExamFixture::kAdmin);
        QVERIFY(!m_tab->previewReady());
        QCOMPARE(status(), QStringLiteral("Pinned report evidence changed or is unavailable. Reload before saving."));
        QCOMPARE(preview()->toPlainText(),
                 QStringLiteral("Pinned report evidence changed or is unavailable. Reload before saving."));
        // The save button does nothing here and opens no dialog, as the status line already gives
        // the reason.
        button("savePinnedReport")->click();
        QCOMPARE(m_ask->asked, QStringList());
        QVERIFY(!button("finalizePinnedReport")->isEnabled());
        // Called anyway (the button is only a hint): it warns and saves nothing.
        QMetaObject::invokeMethod(m_tab, "onFinalizeReport");
        QCOMPARE(m_ask->asked, QStringList({QStringLiteral(
            "warn|Report|Pinned report evidence changed or is unavailable. Reload before saving.")}));
        m_ask->savePath = m_folder->filePath(QStringLiteral("none.pdf"));
        button("exportReportPdf")->click();
        QVERIFY(!QFile::exists(m_ask->savePath));
        QCOMPARE(snapshotRows(m_path), 0);
    }

    // A newer machine run after the reviewed one, then a new finding revision: the reviewed
    // pass names another machine run.
    void reviewedMismatch()
    {
        // The steps of open() are done by hand here, because the new run and the new finding must
        // be stored before the workspace is loaded and the tab is built.
        m_path = m_seeded->copy(*m_folder);
        m_service = new WorkflowService(m_path);
        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kAdmin));
        const int examId = m_seeded->exam().examId;
        // The administrator starts the second run, which leaves the reviewed pass pointing to the
        // first.
        const WorkflowResult rerun = m_service->runMachineAnalytics(examId);
        QVERIFY2(rerun.ok, qPrintable(rerun.message));
        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kExaminer));
        FindingRecord finding;
        QVERIFY(m_service->getLatestFinding(examId, finding).ok);
        // The text is extended so that the revision differs from the one before it.
        finding.limitation_summary += QStringLiteral(" Re-run.");
        const WorkflowResult saved = m_service->saveFinding(finding);
        // The service may refuse to revise the finding. The state under test cannot be reached
        // then, so the test is skipped with the reason and not failed.
        if (!saved.ok)
            QSKIP(qPrintable(QStringLiteral("a finalized finding takes no new revision here: ") + saved.message));
        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kAdmin));
        QVERIFY(m_service->loadIncidentWorkspace(m_seeded->exam().incidentId, m_workspace).ok);
        m_ask = new ReportAsk;
        m_tab = new ReportTab(m_service, nullptr, m_ask);
        m_tab->setWorkspace(m_workspace);
        QVERIFY(m_tab->previewReady());
        // The report can be rendered in this state, but it is marked as a mismatch, and that alone
        // blocks finalization: the user is the administrator.
        QVERIFY(m_tab->reviewedMismatch());
        QVERIFY(!button("finalizePinnedReport")->isEnabled());
        const QString warning = QStringLiteral(
            "Reviewed evidence refers to a different machine run. Do not treat these runs as one comparison.");
        QVERIFY(preview()->toPlainText().contains(warning));
        QMetaObject::invokeMethod(m_tab, "onFinalizeReport");
        QCOMPARE(m_ask->asked, QStringList({QStringLiteral(
            "warn|Report|Pinned report evidence changed or is unavailable. Reload before saving.")}));
        QCOMPARE(snapshotRows(m_path), 0);
        // A draft is still allowed. It must carry the warning in its stored HTML, so that a reader
        // of the snapshot sees it later too.
        button("savePinnedReport")->click();
        QCOMPARE(snapshotRows(m_path), 1);
        QVERIFY(ServiceTestSupport::scalar(m_path, QStringLiteral("SELECT snapshot_html FROM report_snapshots"))
                    .contains(warning));
    }

    void accessWatchEmptiesTheTab()
    {
        open(*m_seeded);
        button("savePinnedReport")->click();
        QCOMPARE(table()->rowCount(), 1);
        QVERIFY(m_service->signOut().ok);
        // Signing out goes through the service and the tab is not told of it; the timer has to
        // notice. The short interval makes it fire soon, and the long limit below leaves room for
        // a slow machine.
        m_tab->accessWatch()->setInterval(5);
        QTRY_VERIFY_WITH_TIMEOUT(!m_tab->previewReady() && table()->rowCount() == 0, 30000);
        QCOMPARE(preview()->toPlainText(), QString());
        // Not only the visible parts are emptied: the binding text is gone too, so nothing is left
        // that a later save could use.
        QCOMPARE(m_tab->bindingText(), QString());
        QCOMPARE(status(), QStringLiteral("Pinned report evidence changed or is unavailable. Reload before saving."));
        QCOMPARE(m_tab->findChild<QLabel *>(QStringLiteral("reportGuidance"))->text(), QString());
        // Signed out, a refresh lists nothing and renders nothing.
        m_tab->setWorkspace(m_workspace);
        QCOMPARE(table()->rowCount(), 0);
        QVERIFY(!m_tab->previewReady());
        m_ask->savePath = m_folder->filePath(QStringLiteral("out.pdf"));
        button("exportReportPdf")->click();
        // A path was ready, but the empty log shows that the export stopped before the chooser.
        QCOMPARE(m_ask->asked, QStringList());
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void screenshots()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        KestrilonNext::ApplicationUiTranslator translator(language);
        // Installed before open() builds the tab, so that the texts set at construction are
        // already translated.
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", language);
        open(*m_seeded);
        QCOMPARE(m_tab->layoutDirection(), direction);
        // The tab follows the language, but the preview and the table stay left to right in Hebrew
        // as well. The direction of the report comes from its own HTML, checked below.
        QCOMPARE(preview()->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(table()->layoutDirection(), Qt::LeftToRight);
        QVERIFY(m_tab->currentHtml().startsWith(
            QStringLiteral("<html lang='%1' dir='%2'>")
                .arg(language, direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"))));
        // A fixed size keeps the pictures of both languages comparable. The wait below is needed
        // because a window not yet on screen may not be painted.
        m_tab->resize(1400, 1000);
        m_tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_tab));
        saveScreenshot(m_tab, QStringLiteral("report-tab-current-%1").arg(language));
        button("savePinnedReport")->click();
        table()->selectRow(0);
        QVERIFY(m_tab->previewReady());
        saveScreenshot(m_tab, QStringLiteral("report-tab-snapshot-%1").arg(language));
        QVERIFY(m_service->signOut().ok);
        // Drives the tab into its emptied state for the third picture, in the same way as
        // accessWatchEmptiesTheTab().
        m_tab->accessWatch()->setInterval(5);
        QTRY_VERIFY_WITH_TIMEOUT(!m_tab->previewReady(), 30000);
        saveScreenshot(m_tab, QStringLiteral("report-tab-unavailable-%1").arg(language));
        // The translator lives on the stack of this function and must not stay installed for a
        // later test.
        QCoreApplication::removeTranslator(&translator);
    }
};

// The report tab needs a QApplication for its widgets, which this macro creates. The file included
// below is produced from this source by moc, as the test class is declared here.
QTEST_MAIN(tst_ReportTab)
#include "tst_ReportTab.moc"
