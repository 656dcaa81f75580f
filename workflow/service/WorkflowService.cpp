/*
 * Sets up the workflow service over one SQLite connection and supplies the helpers its operations
 * share: whole saves, audit rows, log lines, text comparison and checkpoints. Because the
 * repositories are built on the same connection, what the steps of runWholeSave() write through
 * them, audit rows included, is committed or rolled back together. Log lines go to ordinary files,
 * which no rollback undoes.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryTransaction.h"
#include "workflow/service/WorkflowFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A narrower set than QString::trimmed() uses: a no-break space, for example, stays in the text.
bool isTrimmedAwayWorkflowService(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r')
        || c == QLatin1Char('\n');
}

// An absolute folder without "." or ".." components: anything else (an old "D:\..." path
// among them) would be resolved against the current folder.
bool isUsableAbsoluteFolder(const QString &path)
{
    // Whole components are compared, so "/a/../b" is refused while "/a/..b" passes. Doubled or
    // trailing slashes only give empty parts, which are accepted.
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

}

// Members are built in the order the header declares them, whatever the order of this list.
// m_connection has to come first there, since the repositories receive it while they are being
// built.
WorkflowService::WorkflowService(const QString &databasePath)
    : m_connection(databasePath),
      m_incidents(m_connection),
      m_casePersons(m_connection),
      m_incidentFacts(m_connection),
      m_incidentIssues(m_connection),
      m_questionSets(m_connection),
      m_questions(m_connection),
      m_questionSetPretestReviews(m_connection),
      m_questionPretestReviews(m_connection),
      m_suitabilityReviews(m_connection),
      m_consents(m_connection),
      m_jurisdictionRules(m_connection),
      m_exams(m_connection),
      m_examPlans(m_connection),
      m_findings(m_connection),
      m_incidentAttachments(m_connection),
      m_auditLog(m_connection),
      m_chartScores(m_connection),
      m_examQuestionEvents(m_connection),
      m_examAlignmentSegments(m_connection),
      m_analyticsEventReviews(m_connection),
      m_analyticsWindowCorrections(m_connection),
      m_analyticsSegmentExclusions(m_connection),
      m_questionSignalFeatures(m_connection),
      m_reviewedQuestionSignalFeatures(m_connection),
      m_questionAnalytics(m_connection),
      m_reviewedQuestionAnalytics(m_connection),
      m_questionRepeatGroups(m_connection),
      m_repeatGroupReviews(m_connection),
      m_reviewedRepeatGroupAnalytics(m_connection),
      m_issueAnalytics(m_connection),
      m_reviewedIssueAnalytics(m_connection),
      m_examAnalytics(m_connection),
      m_reviewedExamAnalytics(m_connection),
      m_questionRules(m_connection),
      m_issueTemplates(m_connection),
      m_questionTemplates(m_connection),
      m_appSettings(m_connection),
      m_schemaStatus(m_connection, databasePath),
      m_workflowOverrides(m_connection),
      m_workflowRuleHits(m_connection),
      m_workflowSourceMetadata(m_connection),
      m_workflowPolicyRules(m_connection),
      m_reviewedChangeEscalationRules(m_connection),
      m_workflowUsers(m_connection),
      m_workflowLookupValues(m_connection),
      m_workflowAutosaves(m_connection),
      m_syncQueue(m_connection),
      m_reportSnapshots(m_connection),
      m_analyticsDatabasePath(databasePath),
      m_databasePath(databasePath),
      m_pendingAudit(std::make_unique<PendingAuditRows>(databasePath, PendingAuditRows::folderFor(databasePath)))
{
    // Rows an earlier run (or another copy) kept are written from the start.
    if (m_pendingAudit->waiting() > 0)
        m_pendingAudit->startWriter();
}

// Members go in reverse order of declaration: m_pendingAudit first, the connection last.
WorkflowService::~WorkflowService() = default;

sqlite3 *WorkflowService::connectionHandle() const
{
    return m_connection.handle();
}

// ---- Whole saves

WorkflowResult WorkflowService::runWholeSave(const std::function<WorkflowResult()> &steps)
{
    // The exchange empties the hook before calling it, so a whole save started from inside the
    // hook does not run it again.
    if (m_beforeNextSave)
        std::exchange(m_beforeNextSave, nullptr)();
    RepositoryTransaction transaction(m_connection, QStringLiteral("workflow_save"));
    if (!transaction.begin())
        return WorkflowResult::failure(m_connection.isOpen()
            ? RepositoryStatement::failureText(m_connection,
                                               QStringLiteral("Failed to begin workflow save"))
            : QStringLiteral("Workflow database is not available."));
    // An empty function counts as steps that succeeded, and the transaction then commits without
    // their writes.
    WorkflowResult result = steps ? steps() : WorkflowResult::success();
    if (!result.ok)
        return result; // the transaction rolls back as it goes
    // The failure text is built before the transaction's destructor runs, so nothing done there
    // can change the reason reported. The result of the steps, warnings included, is dropped.
    if (!transaction.commit()) {
        WorkflowResult failed = WorkflowResult::failure(RepositoryStatement::failureText(
            m_connection, QStringLiteral("Failed to commit workflow save")));
        return failed;
    }
    return result;
}

// ---- Audit

bool WorkflowService::writeAudit(const QString &entityName, int entityId,
                                 const QString &actionType, const QString &oldValue,
                                 const QString &newValue, const QString &note, QString *error,
                                 const QString &performedBy)
{
    // Skipping counts as success, so the surrounding save goes on. For a new row, call this after
    // the insert has supplied its id; with id 0 the save would commit without an audit row.
    if (entityId < 1 || entityName.isEmpty() || actionType.isEmpty())
        return true;
    AuditLogRecord row;
    row.entity_name = entityName;
    row.entity_id = entityId;
    row.action_type = actionType;
    row.old_value = oldValue;
    row.new_value = newValue;
    row.performed_by = performedBy.isEmpty() ? actorDisplayName() : performedBy;
    row.note = note;
    QString failure;
    if (m_auditLog.insert(row, failure))
        return true;
    if (error)
        *error = failure;
    return false;
}

// ---- Logs

QString WorkflowService::logsFolder()
{
    QString base;
    WorkflowAppSettings settings;
    QString ignored;
    // A failed settings read is not reported; it falls back to the database's folder. A stored
    // "/srv/office" gives "/srv/office/logs/"; with no usable path, a database at "/data/wf.db"
    // gives "/data/logs/".
    if (m_appSettings.load(settings, ignored) && !trimmedText(settings.local_storage_path).isEmpty()
        && isUsableAbsoluteFolder(settings.local_storage_path))
        base = settings.local_storage_path;
    else
        base = QFileInfo(m_databasePath).absolutePath();
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("logs/");
}

// The folder is worked out again for every line, so a changed storage path applies from the next
// line on, at the price of a settings read on the service's connection.
void WorkflowService::writeWorkflowLog(const QString &fileName, const QString &text)
{
    appendWorkflowLog(logsFolder() + fileName, text);
}

void WorkflowService::appendWorkflowLog(const QString &filePath, const QString &text)
{
    // A relative path would land in whatever the current folder happens to be.
    if (!QDir::isAbsolutePath(filePath))
        return;
    const QFileInfo info(filePath);
    // Logs name persons and cases: new folders 0700 and new files 0600 whatever the umask.
    if (!WorkflowFolders::makeFolders(info.absolutePath(), 0700))
        return;
    // O_APPEND puts each write at the current end of the file, so several writers do not overwrite
    // one another. O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps
    // the open from hanging on a FIFO that has no reader.
    const int handle = ::open(QFile::encodeName(info.absoluteFilePath()).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat status;
    // The check is made on the open handle, not on the path, so it concerns the very file that
    // will be written. Devices and FIFOs are turned away here.
    if (handle >= 0 && (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(handle);
        return;
    }
    if (handle < 0)
        return;
    QFile file;
    // Once this open succeeds the QFile owns the handle and closes it; until then it has to be
    // closed by hand, as in the failure branch.
    if (!file.open(handle, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        return;
    }
    // The stamp is local time, so lines can appear to jump or repeat by an hour when the clocks
    // change.
    const QByteArray line = QDateTime::currentDateTime()
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                .toUtf8()
        + " | " + text.toUtf8() + "\r\n";
    file.write(line);
    file.close();
}

// ---- Texts and vocabulary

QString WorkflowService::trimmedText(const QString &text)
{
    // For " \tab " start stops at 2 and end at 4, giving "ab". In a text of nothing but blanks
    // start reaches end, the second loop does not run and the result is empty.
    int start = 0;
    int end = text.size();
    while (start < end && isTrimmedAwayWorkflowService(text.at(start)))
        ++start;
    while (end > start && isTrimmedAwayWorkflowService(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString WorkflowService::lowerCasedText(const QString &text)
{
    // QString::toLower() does not depend on the user's locale, so stored codes compare alike on
    // every machine.
    return text.toLower();
}

bool WorkflowService::isControlledValue(const QString &categoryKey, const QString &value,
                                        bool allowEmpty)
{
    // Both sides are trimmed and lower-cased, so " Draft" matches a stored "draft". An allowed
    // empty value is accepted before anything is read; a failed read answers false, the same as an
    // unknown value.
    const QString wanted = lowerCasedText(trimmedText(value));
    if (allowEmpty && wanted.isEmpty())
        return true;
    QVector<LookupValue> values;
    QString error;
    if (!m_workflowLookupValues.listCategory(categoryKey, true, values, error))
        return false;
    for (const LookupValue &v : qAsConst(values)) {
        if (lowerCasedText(trimmedText(v.value_code)) == wanted)
            return true;
    }
    return false;
}

bool WorkflowService::isBlockingSeverity(const QString &severity)
{
    // Case is ignored but spaces are not: "Block" counts as blocking, " block" does not.
    const QString lowered = lowerCasedText(severity);
    return lowered == QLatin1String("block") || lowered == QLatin1String("error");
}

// ---- Checkpoints

WorkflowResult WorkflowService::saveAutosave(const WorkflowAutosaveRecord &record)
{
    if (record.incident_id <= 0)
        return WorkflowResult::failure(QStringLiteral("Autosave entry requires a saved incident."));
    if (trimmedText(record.entity_name).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Autosave entity name is required."));
    // Refusing blank text before the upsert means an emptied draft cannot replace an earlier
    // checkpoint.
    if (trimmedText(record.autosave_text).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Autosave text is empty."));
    QString error;
    if (!m_workflowAutosaves.upsert(record, error))
        return WorkflowResult::failure(error);
    // Written only after the row is stored; the line names the entity and incident but leaves out
    // the draft text.
    writeWorkflowLog(QStringLiteral("WorkflowAutosave.log"),
                     QStringLiteral("Autosave updated for ") + record.entity_name
                         + QStringLiteral(" incident=") + QString::number(record.incident_id));
    return WorkflowResult::success(QStringLiteral("Autosave updated."));
}

void WorkflowService::saveCheckpoint(const WorkflowAutosaveRecord &record)
{
    // saveAutosave() logs its own success, so only a refusal is logged here, with its reason at
    // the end. The caller gets no result to act on.
    const WorkflowResult saved = saveAutosave(record);
    if (!saved.ok)
        writeWorkflowLog(QStringLiteral("WorkflowAutosave.log"),
                         QStringLiteral("Autosave not updated for ") + record.entity_name + QStringLiteral(" incident=")
                             + QString::number(record.incident_id) + QStringLiteral(": ") + saved.message);
}
