/*
 * Drives the attachments tab against a real temporary SQLite database and checks what it stores,
 * shows, asks and hands to the desktop. A new database, service, message recorder and tab are
 * built for each test, while the sample files and the URL catcher last for the whole run. Most
 * tests fill the tab's fields, click a button found by its label, and then compare recorded boxes,
 * the change signal and rows read straight from the database. The tab does not refresh its own
 * table after a change, so tests that need the new rows call reload(), which plays the part of the
 * hosting page. The last test uses the real page instead.
 */
#include "RecordingAskUser.h"
#include "UrlCatcher.h"
#include "ServiceTestSupport.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/incident/ui/AttachmentsTab.h"
#include "workflow/incident/ui/AuditTab.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// Compared in full, after the "warn|Attachments|" prefix, so a change of wording in the tab must
// be made in this text too.
const QString kNotOpenable =
    QStringLiteral("Only a plain, non-executable file on this computer can be opened from here.");

// Also answers the file chooser, writing down its title and folder.
class AttachmentAskUser : public RecordingAskUser
{
public:
    // Handed back by the chooser unless chooserCancelled is set. No real dialog opens, so a test
    // must set it before clicking Browse.
    QString chosenFile;
    bool chooserCancelled = false;
    // Runs while the tab is still inside its call to show a box, which lets a test delete the tab
    // at that moment. Left empty, the boxes are only recorded.
    std::function<void()> whileBoxOpen;

    bool chooseOpenFileOver(QWidget *, const QString &title, const QString &folder, const QString &filter,
                            QString &chosen) override
    {
        // The entry is written before the cancel check, so a cancelled chooser is recorded as
        // well. Parts are joined with bars: a title with no folder and no filter gives
        // "open|Select Attachment||".
        asked << QStringLiteral("open|") + title + QLatin1Char('|') + folder + QLatin1Char('|') + filter;
        // The output argument stays untouched on cancel, as it would with a dialog the user
        // closes.
        if (chooserCancelled)
            return false;
        chosen = chosenFile;
        return true;
    }
    void warnOver(QWidget *parent, const QString &title, const QString &text) override
    {
        // Recording comes first, so the entry is already in the list when the callback destroys
        // the tab.
        RecordingAskUser::warnOver(parent, title, text);
        // Calling an empty std::function throws, hence the test before the call.
        if (whileBoxOpen)
            whileBoxOpen();
    }
    void informOver(QWidget *parent, const QString &title, const QString &text) override
    {
        RecordingAskUser::informOver(parent, title, text);
        if (whileBoxOpen)
            whileBoxOpen();
    }
};

// Gets the digest from the sha256sum program, so the check does not depend on the code under test.
// Any failure gives an empty string; callers must rule that out first, or two failed runs would
// compare as equal.
QString sha256(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QString();
    // The tool prints the digest, then spaces and the path; the part before the first space is the
    // digest alone.
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Returns false if the file can't be opened, if fewer bytes than given are written, or if the
// permissions can't be set. Permissions are applied last, after the file is closed.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

// Read and write for the owner with no execute bit. The script sample adds the execute bit on top
// of this.
const QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

class AttachmentsTabTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The tab receives plain pointers to this service and to m_ask, so both must outlive it.
    // Members are destroyed in reverse order of declaration, which keeps that true even when
    // cleanup() has not run.
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<AttachmentAskUser> m_ask;
    std::unique_ptr<AttachmentsTab> m_tab;
    // Shared by all tests and filled once in initTestCase(), so a test must leave the files in it
    // as they were.
    QTemporaryDir m_files;
    QString m_root;
    // Collects the file URLs that would otherwise go to the desktop. It outlives the single test,
    // so init() empties its list.
    UrlCatcher m_opened;
    // The incident saved by init(); its ids are used for the exam row and by reload().
    IncidentWorkspaceSnapshot m_saved;

    QString path() const { return m_db->path(); }
    // Reads the database file without going through the service, so an assertion sees what was
    // really stored. Columns come back joined by bars and rows by line breaks.
    QString sql(const QString &statement) const { return sqliteCli(path(), statement); }
    QString file(const QString &name) const { return m_root + QLatin1Char('/') + name; }

    // Searches all nested children for an exact label and returns the first match, or null.
    // Callers click the result unchecked, so renaming a button in the tab crashes these tests
    // rather than failing them neatly. The root argument serves tests whose tab is no longer held
    // by m_tab.
    QPushButton *button(QWidget *root, const char *text) const
    {
        for (QPushButton *b : root->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }
    QPushButton *button(const char *text) const { return button(m_tab.get(), text); }
    QTableWidget *table() const { return m_tab->findChild<QTableWidget *>(QStringLiteral("attachmentTable")); }
    QLineEdit *line(const char *name) const { return m_tab->findChild<QLineEdit *>(QString::fromLatin1(name)); }
    QComboBox *combo(const char *name) const { return m_tab->findChild<QComboBox *>(QString::fromLatin1(name)); }
    QString cell(int row, int column) const
    {
        const QTableWidgetItem *item = table()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }

    // What the page does after a change: the incident as stored, handed to the tab.
    IncidentWorkspaceSnapshot reload()
    {
        IncidentWorkspaceSnapshot s;
        const WorkflowResult r = m_service->loadIncidentWorkspace(m_saved.incident.incident_id, s);
        // QVERIFY can't be used in a function that returns a value, so a failed load is only
        // logged and the tab still receives the snapshot as it stands.
        if (!r.ok)
            qWarning() << r.message;
        m_tab->setWorkspace(s);
        return s;
    }

    // Leaves the kind as it is when no code is given. An unknown code makes findData() return -1,
    // which clears the selection instead of reporting an error.
    void type(const QString &name, const QString &reference, const QString &kindCode = QString())
    {
        line("attachmentFileName")->setText(name);
        line("attachmentPath")->setText(reference);
        if (!kindCode.isEmpty())
            combo("attachmentType")->setCurrentIndex(combo("attachmentType")->findData(kindCode));
    }

    // Returns the id of the first attachment in the reloaded incident, or 0 if none was stored.
    // That is the new one only while the incident had no attachments before, which holds for its
    // callers because each test starts with a new database.
    int addAndReload(const QString &name, const QString &reference)
    {
        type(name, reference);
        button("Add Attachment")->click();
        const IncidentWorkspaceSnapshot s = reload();
        return s.attachments.isEmpty() ? 0 : s.attachments.first().attachment_id;
    }

    void selectAttachment(int attachmentId)
    {
        // Rows are matched by the id kept under Qt::UserRole in the first column, not by position.
        // If no row matches, the current cell stays where it was.
        for (int row = 0; row < table()->rowCount(); ++row)
            if (table()->item(row, 0)->data(Qt::UserRole).toInt() == attachmentId)
                table()->setCurrentCell(row, 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        QVERIFY(m_files.isValid());
        // Resolves symbolic links in the temporary path, so the paths typed into the tab and the
        // expected URLs are built from one canonical form.
        m_root = QDir(m_files.path()).canonicalPath();
        QVERIFY(writeFile(file("statement.pdf"), "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n", kPlain));
        // If this script ever ran, it would leave "run.sh.ran" beside itself, and that marker is
        // what the opening test looks for.
        QVERIFY(writeFile(file("run.sh"), "#!/bin/sh\ntouch \"$0.ran\"\n", kPlain | QFile::ExeOwner));
        // Has no execute bit, so refusing it has to rest on something other than file permissions.
        QVERIFY(writeFile(file("viewer.desktop"), "[Desktop Entry]\nType=Application\nExec=xterm\n", kPlain));
        // No URL may reach the real desktop from this test.
        m_opened.catchSchemes({"file"});
    }

    void cleanupTestCase() { m_opened.release(); }

    // The order matters: the database must exist before the service opens its path, the incident
    // must be saved before the exam row can refer to its ids, and the tab comes last because it
    // takes the other objects.
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(m_db->isValid());
        m_service = std::make_unique<WorkflowService>(path());
        m_saved = WorkspaceFixture::newSnapshot();
        QVERIFY(m_service->saveIncidentWorkspace(m_saved, {}, {}, {}).ok);
        // One exam of the incident, written behind the service's back as another page would.
        QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral(
                     "INSERT INTO kestrilon_exams (incident_id, case_person_id, exam_status) VALUES (%1, %2, 'planned');")
                     .arg(m_saved.incident.incident_id).arg(m_saved.casePersons.first().case_person_id)),
                 QString());
        m_ask = std::make_unique<AttachmentAskUser>();
        m_tab = std::make_unique<AttachmentsTab>(m_service.get(), nullptr, m_ask.get());
        m_opened.opened.clear();
        // Gives the tab the saved incident together with the exam row, which the in-memory m_saved
        // does not contain.
        reload();
    }

    void cleanup()
    {
        // Torn down in the reverse of the order in init(), so the tab is gone before the recorder
        // and service it points to. After a test that released the tab, this first reset does
        // nothing.
        m_tab.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void startsEmptyBeforeAnySnapshot()
    {
        // Needs a tab of its own, because init() has already handed m_tab a snapshot.
        AttachmentsTab tab(m_service.get(), nullptr, m_ask.get());
        auto *t = tab.findChild<QTableWidget *>(QStringLiteral("attachmentTable"));
        QCOMPARE(t->rowCount(), 0);
        QCOMPARE(t->columnCount(), 5);
        // Even the "Case-level" entry appears only with a snapshot, while the kinds checked below
        // are there from the start.
        QCOMPARE(tab.findChild<QComboBox *>(QStringLiteral("attachmentExam"))->count(), 0);
        QStringList headers;
        for (int c = 0; c < t->columnCount(); ++c)
            headers << t->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, QStringList({"File", "Type", "Exam", "Path", "Note"}));
        auto *kinds = tab.findChild<QComboBox *>(QStringLiteral("attachmentType"));
        QCOMPARE(kinds->currentText(), QStringLiteral("Consent scan"));
        QCOMPARE(kinds->count(), 5);
    }

    // The check a user can run: a Case-level reference, stored without an exam, audited, the
    // file itself untouched through add, open and remove.
    void caseLevelAttachmentLeavesTheFileAlone()
    {
        const QString pdf = file("statement.pdf");
        const QString digest = sha256(pdf);
        // Without this check a missing sha256sum would give empty digests that all compare as
        // equal.
        QVERIFY(!digest.isEmpty());
        QSignalSpy changed(m_tab.get(), &AttachmentsTab::attachmentsChanged);
        QCOMPARE(combo("attachmentExam")->currentText(), QStringLiteral("Case-level"));
        type(QStringLiteral("statement.pdf"), pdf, QStringLiteral("evidence_doc"));
        m_tab->findChild<QPlainTextEdit *>(QStringLiteral("attachmentNote"))->setPlainText(QStringLiteral(" as given "));
        button("Add Attachment")->click();
        QCOMPARE(changed.count(), 1);
        QVERIFY(m_ask->asked.isEmpty());
        // SQLite prints a true condition as 1, so "1|statement.pdf" means the exam column is NULL
        // and not 0.
        QCOMPARE(sql("SELECT exam_id IS NULL, file_name FROM incident_attachments"), QStringLiteral("1|statement.pdf"));
        // The note is stored untrimmed.
        QCOMPARE(sql("SELECT storage_reference, attachment_type, '[' || note || ']' FROM incident_attachments"),
                 pdf + QStringLiteral("|evidence_doc|[ as given ]"));
        QCOMPARE(sql("SELECT action_type, note FROM audit_log WHERE entity_name='incident_attachments'"),
                 QStringLiteral("create|Attachment reference added."));
        QCOMPARE(sha256(pdf), digest);

        // The table changes only once the page hands the reloaded incident back.
        QCOMPARE(table()->rowCount(), 0);
        reload();
        QCOMPARE(table()->rowCount(), 1);
        QCOMPARE(cell(0, 0), QStringLiteral("statement.pdf"));
        QCOMPARE(cell(0, 1), QStringLiteral("Evidence document"));
        QCOMPARE(cell(0, 2), QStringLiteral("Case-level"));
        QCOMPARE(cell(0, 3), pdf);
        QCOMPARE(cell(0, 4), QStringLiteral(" as given "));
        QVERIFY(!(table()->item(0, 3)->flags() & Qt::ItemIsEditable));
        QCOMPARE(table()->layoutDirection(), Qt::LeftToRight);

        // Picks the Exam column on purpose of position only: the current row decides which
        // attachment opens, whichever of its cells is current.
        table()->setCurrentCell(0, 2);
        button("Open Attachment")->click();
        QCOMPARE(m_opened.opened, QList<QUrl>({QUrl::fromLocalFile(pdf)}));
        QVERIFY(m_opened.opened.first().toString().startsWith(QStringLiteral("file:///")));
        QVERIFY(m_ask->asked.isEmpty());
        QCOMPARE(sha256(pdf), digest);

        button("Remove Attachment")->click();
        // One signal from the add and one from the remove. Opening in between has raised none.
        QCOMPARE(changed.count(), 2);
        QVERIFY(m_ask->asked.isEmpty()); // no confirmation question
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_attachments"), QStringLiteral("0"));
        QCOMPARE(sql("SELECT action_type, note FROM audit_log WHERE entity_name='incident_attachments' "
                     "ORDER BY audit_id"),
                 QStringLiteral("create|Attachment reference added.\ndelete|Attachment reference removed."));
        QVERIFY(QFileInfo::exists(pdf));
        QCOMPARE(sha256(pdf), digest);
        reload();
        QCOMPARE(table()->rowCount(), 0);
    }

    void examLevelAttachmentAndRepeatedAdd()
    {
        const IncidentWorkspaceSnapshot s = reload();
        QCOMPARE(s.exams.size(), 1);
        const int examId = s.exams.first().exam_id;
        QCOMPARE(combo("attachmentExam")->count(), 2);
        // Entry 0 is "Case-level", so the incident's only exam is entry 1.
        combo("attachmentExam")->setCurrentIndex(1);
        QCOMPARE(combo("attachmentExam")->currentText(), QStringLiteral("Exam %1").arg(examId));
        // The path need not lead to a real file; adding stores the reference without requiring
        // that the file exists.
        type(QStringLiteral("chart.png"), QStringLiteral("/srv/exports/chart.png"), QStringLiteral("chart_export"));
        QSignalSpy changed(m_tab.get(), &AttachmentsTab::attachmentsChanged);
        button("Add Attachment")->click();
        // The fields keep what was typed, so a second press stores a second reference.
        QCOMPARE(line("attachmentFileName")->text(), QStringLiteral("chart.png"));
        button("Add Attachment")->click();
        QCOMPARE(changed.count(), 2);
        // With two rows, equal minimum and maximum show that both carry the same exam id.
        QCOMPARE(sql("SELECT COUNT(*), MIN(exam_id), MAX(exam_id) FROM incident_attachments"),
                 QStringLiteral("2|%1|%1").arg(examId));
        reload();
        QCOMPARE(table()->rowCount(), 2);
        // The table shows the bare exam number, whereas the selector shows "Exam" in front of it.
        QCOMPARE(cell(0, 2), QString::number(examId));
        QCOMPARE(cell(1, 1), QStringLiteral("Chart export"));
        // Each reload puts the selector back on Case-level; the other fields stay.
        QCOMPARE(combo("attachmentExam")->currentIndex(), 0);
        QCOMPARE(combo("attachmentType")->currentData().toString(), QStringLiteral("chart_export"));
    }

    void storedCodeOutsideTheKindsShowsAsStored()
    {
        // The extra record exists only in this snapshot and never reaches the database, so it can
        // hold values that the tab's own fields would not produce.
        IncidentWorkspaceSnapshot s = reload();
        IncidentAttachmentRecord a;
        a.attachment_id = 41;
        a.incident_id = s.incident.incident_id;
        // An exam id below zero is shown as "Case-level", like a reference with no exam.
        a.exam_id = -3;
        a.file_name = QStringLiteral("old.doc");
        a.storage_reference = QStringLiteral("C:\\cases\\old.doc");
        a.attachment_type = QStringLiteral("document");
        s.attachments << a;
        m_tab->setWorkspace(s);
        QCOMPARE(cell(0, 1), QStringLiteral("document"));
        QCOMPARE(cell(0, 2), QStringLiteral("Case-level"));
        QCOMPARE(table()->item(0, 0)->data(Qt::UserRole).toInt(), 41);
    }

    // Refused input changes nothing in the database and emits nothing.
    void refusedAdd_data()
    {
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reference");
        // Holds only the start of the expected text, because the check uses startsWith(). For the
        // two over-long values a detail from the store may therefore follow.
        QTest::addColumn<QString>("message");
        const QString pdf = QStringLiteral("/srv/cases/statement.pdf");
        QTest::newRow("unsaved incident") << true << "statement.pdf" << pdf << "Attachment requires a saved incident.";
        QTest::newRow("blank file name") << false << "   " << pdf << "Attachment file name is required.";
        QTest::newRow("empty file name") << false << "" << pdf << "Attachment file name is required.";
        QTest::newRow("empty path") << false << "statement.pdf" << "" << "Attachment path/reference is required.";
        QTest::newRow("blank path") << false << "statement.pdf" << " \t " << "Attachment path/reference is required.";
        // One slash plus 1,000 letters makes 1,001 characters, one more than longestPathIsStored()
        // shows being accepted. This refusal comes from the insert, not from the checks for blank
        // fields.
        QTest::newRow("1,001-character path")
            << false << "statement.pdf" << QStringLiteral("/") + QString(1000, QLatin1Char('a'))
            << "Failed to insert attachment";
        QTest::newRow("256-character name") << false << QString(256, QLatin1Char('n')) << pdf
                                            << "Failed to insert attachment";
    }
    void refusedAdd()
    {
        QFETCH(bool, unsaved);
        QFETCH(QString, name);
        QFETCH(QString, reference);
        QFETCH(QString, message);
        // Replaces the stored incident from init() with a fresh one that was never saved.
        if (unsaved)
            m_tab->setWorkspace(WorkspaceFixture::newSnapshot());
        const QString before = cliDump(path());
        // A dump that failed and came back empty would match a second failed dump, so the
        // comparison below needs this check.
        QVERIFY(!before.isEmpty());
        QSignalSpy changed(m_tab.get(), &AttachmentsTab::attachmentsChanged);
        type(name, reference);
        button("Add Attachment")->click();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.first().startsWith(QStringLiteral("warn|Attachments|") + message),
                 qPrintable(m_ask->asked.first()));
        QCOMPARE(cliDump(path()), before);
        // The fields keep what was typed.
        QCOMPARE(line("attachmentPath")->text(), reference);
    }

    // A 1,000-character path is the longest the store keeps.
    void longestPathIsStored()
    {
        // One slash plus 999 letters gives exactly 1,000 characters, the partner of the
        // 1,001-character row in refusedAdd_data().
        const QString reference = QStringLiteral("/") + QString(999, QLatin1Char('b'));
        type(QStringLiteral("b.pdf"), reference);
        button("Add Attachment")->click();
        QVERIFY(m_ask->asked.isEmpty());
        QCOMPARE(sql("SELECT length(storage_reference) FROM incident_attachments"), QStringLiteral("1000"));
    }

    void noSelection_data()
    {
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("withRows");
        QTest::newRow("open, empty table") << "Open Attachment"
                                           << "inform|Attachments|Please select an attachment to open." << false;
        QTest::newRow("remove, empty table") << "Remove Attachment"
                                             << "inform|Attachments|Please select an attachment to remove." << false;
        QTest::newRow("open, rows but none current") << "Open Attachment"
                                                     << "inform|Attachments|Please select an attachment to open." << true;
        QTest::newRow("remove, rows but none current")
            << "Remove Attachment" << "inform|Attachments|Please select an attachment to remove." << true;
    }
    void noSelection()
    {
        QFETCH(QString, buttonText);
        QFETCH(QString, box);
        QFETCH(bool, withRows);
        if (withRows) {
            QVERIFY(addAndReload(QStringLiteral("statement.pdf"), file("statement.pdf")) > 0);
            // Row and column -1 clear the current cell, leaving a filled table in which no row is
            // chosen.
            table()->setCurrentCell(-1, -1);
        }
        const QString before = cliDump(path());
        QSignalSpy changed(m_tab.get(), &AttachmentsTab::attachmentsChanged);
        button(buttonText.toLatin1().constData())->click();
        // Comparing the whole list also proves that there was one box and no second one.
        QCOMPARE(m_ask->asked, QStringList({box}));
        QCOMPARE(changed.count(), 0);
        QVERIFY(m_opened.opened.isEmpty());
        QCOMPARE(cliDump(path()), before);
    }

    // A row whose attachment the kept snapshot no longer has counts as no selection.
    void rowOfAnUnknownAttachmentIsNoSelection()
    {
        QVERIFY(addAndReload(QStringLiteral("statement.pdf"), file("statement.pdf")) > 0);
        table()->setCurrentCell(0, 0);
        // Changes only the id stored in the row. The snapshot kept by the tab has no attachment
        // 9999, so the lookup fails although a row is current.
        table()->item(0, 0)->setData(Qt::UserRole, 9999);
        button("Remove Attachment")->click();
        QCOMPARE(m_ask->asked, QStringList({"inform|Attachments|Please select an attachment to remove."}));
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_attachments"), QStringLiteral("1"));
    }

    // Only a plain, non-executable file on this computer reaches the desktop's opener.
    void openRefusesWhatCouldStartAProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("pdf") << "statement.pdf" << true;
        QTest::newRow("executable script") << "run.sh" << false;
        QTest::newRow("desktop entry") << "viewer.desktop" << false;
        QTest::newRow("missing file") << "gone.pdf" << false;
        // The empty name is a marker: the test body then uses the bare reference "statement.pdf",
        // which names no folder.
        QTest::newRow("relative reference") << "" << false;
    }
    void openRefusesWhatCouldStartAProgram()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        const QString reference = name.isEmpty() ? QStringLiteral("statement.pdf") : file(name);
        const int id = addAndReload(name.isEmpty() ? QStringLiteral("statement.pdf") : name, reference);
        // Each reference is accepted when added, even the missing file and the relative one; the
        // refusal happens only on opening.
        QVERIFY(id > 0);
        selectAttachment(id);
        const QString before = cliDump(path());
        button("Open Attachment")->click();
        if (opens) {
            QCOMPARE(m_opened.opened, QList<QUrl>({QUrl::fromLocalFile(reference)}));
            QVERIFY(m_ask->asked.isEmpty());
        } else {
            QVERIFY(m_opened.opened.isEmpty());
            QCOMPARE(m_ask->asked, QStringList({QStringLiteral("warn|Attachments|") + kNotOpenable}));
        }
        // The stored reference stays as it was.
        QCOMPARE(cliDump(path()), before);
        QCOMPARE(sql("SELECT storage_reference FROM incident_attachments"), reference);
        // The URL catcher would not notice a program started directly, so the script's marker file
        // is checked for every row.
        QVERIFY(!QFileInfo::exists(file("run.sh.ran")));
    }

    void browseFillsPathAndName()
    {
        m_ask->chosenFile = file("statement.pdf");
        button("Browse")->click();
        // The two empty parts at the end show that the tab passes neither a start folder nor a
        // file filter.
        QCOMPARE(m_ask->asked, QStringList({"open|Select Attachment||"}));
        QCOMPARE(line("attachmentPath")->text(), file("statement.pdf"));
        QCOMPARE(line("attachmentFileName")->text(), QStringLiteral("statement.pdf"));
        QCOMPARE(line("attachmentPath")->layoutDirection(), Qt::LeftToRight);
    }

    void browseCancelledChangesNothing()
    {
        type(QStringLiteral("kept.pdf"), QStringLiteral("/srv/kept.pdf"));
        // The file to return is left empty, so a tab that ignored the chooser's false result would
        // wipe the typed path and fail below.
        m_ask->chooserCancelled = true;
        button("Browse")->click();
        QCOMPARE(line("attachmentPath")->text(), QStringLiteral("/srv/kept.pdf"));
        QCOMPARE(line("attachmentFileName")->text(), QStringLiteral("kept.pdf"));
    }

    // Another program holds the database: the add fails with the store's message, nothing is
    // half-written, and a retry after the lock is gone succeeds.
    void lockedDatabaseRefusesThenRecovers()
    {
        RawConnection other(path());
        // An exclusive transaction keeps other connections from writing until it ends, so the
        // click below can't store its row.
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE;")));
        QSignalSpy changed(m_tab.get(), &AttachmentsTab::attachmentsChanged);
        type(QStringLiteral("statement.pdf"), file("statement.pdf"));
        button("Add Attachment")->click();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.first().startsWith(QStringLiteral("warn|Attachments|")), qPrintable(m_ask->asked.first()));
        // The lock has to go before the counts are read, since it may also keep the command-line
        // reader out.
        QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_attachments"), QStringLiteral("0"));
        QCOMPARE(sql("SELECT COUNT(*) FROM audit_log WHERE entity_name='incident_attachments'"), QStringLiteral("0"));
        // Nothing is typed again: the failed add left the fields filled, so pressing the button
        // once more is enough.
        button("Add Attachment")->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_attachments"), QStringLiteral("1"));
    }

    // A careless caller may destroy the tab from its change signal or while a box is open.
    void destroyedFromItsOwnSignal()
    {
        // Releasing gives up ownership, so the delete below is not repeated by cleanup(). From
        // this point m_tab is null and the helpers that use it can't be called, which is why the
        // fields are looked up through the local pointer.
        QPointer<AttachmentsTab> tab(m_tab.release());
        // The slot runs directly inside the emit, so control returns to a tab that no longer
        // exists. Any use of a member after the signal would touch freed memory.
        connect(tab.data(), &AttachmentsTab::attachmentsChanged, tab.data(), [&tab] { delete tab.data(); });
        tab->findChild<QLineEdit *>(QStringLiteral("attachmentFileName"))->setText(QStringLiteral("a.pdf"));
        tab->findChild<QLineEdit *>(QStringLiteral("attachmentPath"))->setText(file("statement.pdf"));
        button(tab.data(), "Add Attachment")->click();
        QVERIFY(tab.isNull());
        // The row was stored before the signal went out, so losing the tab does not lose the
        // attachment.
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_attachments"), QStringLiteral("1"));
    }

    void destroyedWhileItsBoxIsOpen_data()
    {
        QTest::addColumn<QString>("buttonText");
        // With an empty table this ends in informOver(), while the other row, with empty fields,
        // ends in warnOver(). Both overrides thus get to delete the tab.
        QTest::newRow("no selection box") << "Open Attachment";
        QTest::newRow("refused add box") << "Add Attachment";
    }
    void destroyedWhileItsBoxIsOpen()
    {
        QFETCH(QString, buttonText);
        QPointer<AttachmentsTab> tab(m_tab.release());
        m_ask->whileBoxOpen = [&tab] { delete tab.data(); };
        button(tab.data(), buttonText.toLatin1().constData())->click();
        QVERIFY(tab.isNull());
        // A second entry would mean that the click handler went on to another box after the tab
        // was deleted.
        QCOMPARE(m_ask->asked.size(), 1);
    }

    // The page hosts the tab at place 15, reloads after its change and refreshes the audit tab.
    void pageReloadsAfterAnAttachmentChange()
    {
        // The page creates its own attachments tab, so the tab and recorder from init() take no
        // part.
        RecordingAskUser ask;
        IncidentWorkspacePage page(m_service.get(), nullptr, nullptr, &ask);
        page.reloadIncident(m_saved.incident.incident_id);
        // Tab indexes start at 0, so index 14 is the fifteenth place. The cast gives null if
        // another kind of tab sits there.
        auto *tab = qobject_cast<AttachmentsTab *>(page.tabs()->widget(14));
        QVERIFY(tab);
        QVERIFY(qobject_cast<AuditTab *>(page.tabs()->widget(15)));
        QCOMPARE(page.tabs()->tabText(14), QStringLiteral("Attachments"));
        QCOMPARE(page.tabs()->tabText(15), QStringLiteral("Audit"));
        QSignalSpy saved(&page, &IncidentWorkspacePage::incidentSaved);
        tab->findChild<QLineEdit *>(QStringLiteral("attachmentFileName"))->setText(QStringLiteral("statement.pdf"));
        tab->findChild<QLineEdit *>(QStringLiteral("attachmentPath"))->setText(file("statement.pdf"));
        button(tab, "Add Attachment")->click();
        QCOMPARE(saved.count(), 1);
        QVERIFY(ask.asked.isEmpty());
        QCOMPARE(page.snapshot().attachments.size(), 1);
        // No reload() is called in this test; the row can only come from the page handing the tab
        // a new snapshot.
        QCOMPARE(tab->findChild<QTableWidget *>(QStringLiteral("attachmentTable"))->rowCount(), 1);
        auto *audit = page.tabs()->widget(15)->findChild<QTableWidget *>(QStringLiteral("auditTable"));
        // The audit table writes an entity as its name, a space, "#" and the id, so this matches
        // the new attachment and no other.
        const QString entity = QStringLiteral("incident_attachments #%1").arg(page.snapshot().attachments.first().attachment_id);
        bool listed = false;
        // Column 2 holds the entity and column 4 the note; both must match in the same row.
        for (int row = 0; row < audit->rowCount(); ++row)
            listed = listed || (audit->item(row, 2)->text() == entity
                                && audit->item(row, 4)->text() == QStringLiteral("Attachment reference added."));
        QVERIFY(listed);
    }
};

// Supplies main() with an application object and runs the private slots. The moc include after it
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(AttachmentsTabTest)
#include "tst_AttachmentsTab.moc"
