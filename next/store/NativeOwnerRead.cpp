/*
 * Reads exams, analyses, frozen snapshots and question wordings through the Store's own
 * connection, on the GUI thread only. A read first obtains a token with acquire, which runs the
 * Store's access guard, and then checks that token again before relying on the connection, because
 * the Store may be closed, reopened or destroyed in between. Rows must be unique, and snapshots
 * must also match their recorded digest. The exam binding goes furthest: it holds the database
 * file and reads the exam and its newest snapshot inside one transaction.
 */
#include "next/store/NativeOwnerRead.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/Sha256Hex.h"
#include "next/review/RecordedReviewRecords.h"
#include "next/store/NativeOwnerReadSupport.h"
#include "next/store/OwnerStatement.h"
#include "next/store/StoreTransaction.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

namespace OwnerReadSupport {

// The read checks end here with one text, so a caller cannot tell a missing row from a Store that
// changed.
[[noreturn]] void unavailable()
{
    throw Error(ownerReadFailure());
}

QString ownerReadFailure()
{
    return QStringLiteral("Native owner read is unavailable or changed");
}

// Trimming only serves the emptiness test: the length is that of the untrimmed text, and an
// accepted identifier is used with its spaces.
bool isBoundedIdentifier(const QString &id)
{
    return !id.trimmed().isEmpty() && id.size() <= maximumOwnerIdentifier;
}

void requireConnection(const Store &store)
{
    if (!store.ownerConnection() || !store.isOwnerThread())
        unavailable();
}

QByteArray requireSnapshotBytes(const QVariant &value)
{
    // The type is tested before converting because toByteArray would also turn a text value into
    // bytes.
    if (value.type() != QVariant::ByteArray)
        unavailable();
    const QByteArray bytes = value.toByteArray();
    if (bytes.isEmpty() || bytes.size() > maximumSnapshotBytes)
        unavailable();
    return bytes;
}

}

using namespace OwnerReadSupport;

namespace NativeOwnerRead {

// Refuses as well when no application object exists, since there is then no GUI thread to compare
// with.
void requireGuiThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread())
        unavailable();
}

// Starts a read: checks thread, life and connection, runs the access guard, then repeats the
// checks. The returned token is what later steps pass to verify.
OwnerToken acquire(Store &store)
{
    requireGuiThread();
    OwnerToken token(store.aliveFlag());
    if (!token.isLive())
        unavailable();
    requireGuiThread();
    requireConnection(store);
    // Remembered so that a guard which closes the Store and opens another database is noticed even
    // though the Store object is still alive.
    const QString databaseName = store.connectionDatabaseName();
    const QString connectionName = store.connectionName();
    // A copy: the guard may destroy or reopen the Store while it runs.
    const StoreAccessGuard guard = store.accessGuard();
    if (guard)
        guard();
    // Must come first after the guard: if the Store was destroyed, the reference is dead and the
    // checks below would use it.
    if (!token.isLive())
        unavailable();
    requireGuiThread();
    requireConnection(store);
    if (store.connectionDatabaseName() != databaseName || store.connectionName() != connectionName)
        unavailable();
    return token;
}

// Makes the same checks as acquire but does not run the access guard, so it has no names to
// compare afterwards.
OwnerToken requireOwnerToken(Store &store)
{
    requireGuiThread();
    OwnerToken token(store.aliveFlag());
    if (!token.isLive())
        unavailable();
    requireGuiThread();
    requireConnection(store);
    return token;
}

void verify(Store &store, const OwnerToken &token)
{
    // The flag first: once it reads false nothing of the Store is touched.
    if (!token.isLive())
        unavailable();
    requireGuiThread();
    requireConnection(store);
}

// The token must come from acquire or requireOwnerToken on the same Store. Other reads call this
// merely to prove that the exam exists and can be opened.
QJsonObject readExam(Store &store, const OwnerToken &token, const QString &examId)
{
    verify(store, token);
    OwnerStatement query(store.ownerConnection(),
                         "SELECT payload,state,revision,case_id,person_id FROM exams WHERE id=?");
    if (!query.prepared() || !query.bind({examId}) || query.step() != SQLITE_ROW)
        unavailable();
    QJsonObject exam = unprotectRecordPayload(query.column(0).toByteArray());
    // The columns are inserted after the payload is read, so they win over payload members of the
    // same name.
    exam.insert(QStringLiteral("id"), examId);
    exam.insert(QStringLiteral("state"), query.column(1).toString());
    exam.insert(QStringLiteral("revision"), query.column(2).toLongLong());
    exam.insert(QStringLiteral("case_id"), query.column(3).toString());
    exam.insert(QStringLiteral("person_id"), query.column(4).toString());
    // A second step must report the end: this refuses a duplicate row and an error that appears
    // only after the first one.
    if (query.step() != SQLITE_DONE)
        unavailable();
    return exam;
}

OwnerAnalysisRead readAnalysis(Store &store, const QString &examId, const QString &analysisId)
{
    const OwnerToken token = acquire(store);
    readExam(store, token, examId);
    OwnerAnalysisRead read;
    {
        // The exam id is part of the condition, so an analysis that belongs to another exam is
        // treated as missing.
        OwnerStatement query(store.ownerConnection(), "SELECT payload FROM analyses WHERE id=? AND exam_id=?");
        if (!query.prepared() || !query.bind({analysisId, examId}) || query.step() != SQLITE_ROW)
            unavailable();
        read.analysis = unprotectRecordPayload(query.column(0).toByteArray());
        if (query.step() != SQLITE_DONE)
            unavailable();
    }
    // Taken before the id is added, so the digest covers the payload as stored; in the other order
    // it would not match one computed from the payload alone.
    read.payloadDigest = jsonDigest(read.analysis);
    read.analysis.insert(QStringLiteral("id"), analysisId);
    verify(store, token);
    return read;
}

QJsonObject readFrozenSnapshot(Store &store, const QString &examId, const QString &snapshotId,
                               const QString &snapshotDigest)
{
    const OwnerToken token = acquire(store);
    if (!isBoundedIdentifier(examId) || !isBoundedIdentifier(snapshotId)
        || !isSha256HexValue(QJsonValue(snapshotDigest)))
        unavailable();
    readExam(store, token, examId);
    QJsonObject snapshot;
    {
        OwnerStatement query(store.ownerConnection(), snapshotByIdentitySql);
        if (!query.prepared() || !query.bind({snapshotId, examId, snapshotDigest}) || query.step() != SQLITE_ROW)
            unavailable();
        const QByteArray sealed = requireSnapshotBytes(query.column(0));
        if (query.step() != SQLITE_DONE)
            unavailable();
        snapshot = unprotectRecordPayload(sealed);
    }
    // The query only matched the digest that was recorded; recomputing it shows that the content
    // still agrees with it.
    if (jsonDigest(snapshot) != snapshotDigest)
        unavailable();
    return snapshot;
}

OwnerExamRead readExamWithDatabase(Store &store, const QString &examId)
{
    const OwnerToken token = acquire(store);
    OwnerExamRead read;
    read.exam = readExam(store, token, examId);
    // Checked again so that the database name is read from the Store that supplied the exam.
    verify(store, token);
    read.databaseName = store.connectionDatabaseName();
    return read;
}

// Answers one row for each requested id, in the order asked; a repeated id gives a repeated row.
// One bad id fails the whole read, with no partial list.
QJsonArray readQuestionWordings(Store &store, const QString &examId, const QStringList &questionIds)
{
    const OwnerToken token = acquire(store);
    if (questionIds.isEmpty() || questionIds.size() > maximumOwnerQuestions)
        unavailable();
    readExam(store, token, examId);
    QJsonArray rows;
    for (const QString &id : questionIds) {
        verify(store, token);
        OwnerStatement query(store.ownerConnection(), "SELECT payload,exam_id FROM questions WHERE id=?");
        if (!query.prepared() || !query.bind({id}) || query.step() != SQLITE_ROW)
            unavailable();
        // The query selects by id alone, so membership of the exam is decided here.
        if (query.column(1).toString() != examId)
            unavailable();
        const QJsonObject question = unprotectRecordPayload(query.column(0).toByteArray());
        if (query.step() != SQLITE_DONE)
            unavailable();
        QJsonObject row{{QStringLiteral("id"), id}, {QStringLiteral("exam_id"), examId}};
        // A member missing from the payload stays missing in the row and does not become null.
        for (const char *key : {"text", "type"}) {
            if (question.contains(QLatin1String(key)))
                row.insert(QLatin1String(key), question.value(QLatin1String(key)));
        }
        rows.append(row);
    }
    return rows;
}

// Ties an exam, its newest frozen snapshot and the acting person's identifier to the database file
// they were read from. Any failed step throws, so a binding is returned only when complete.
QJsonObject recordedReviewExamBinding(Store &store, const QString &examId, const QString &actor)
{
    const OwnerToken token = acquire(store);
    if (!isBoundedIdentifier(examId) || !isBoundedIdentifier(actor))
        unavailable();

    const QString databaseName = store.connectionDatabaseName();
    const QByteArray nativeName = QFile::encodeName(databaseName);
    // lstat looks at the name itself, so a database name that is a link is refused here; realpath
    // below then resolves links in the folders before it.
    struct stat st{};
    if (databaseName.isEmpty() || ::lstat(nativeName.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        unavailable();
    char *resolved = ::realpath(nativeName.constData(), nullptr);
    const QString canonical = resolved ? QFile::decodeName(resolved) : QString();
    ::free(resolved);
    if (canonical.isEmpty())
        unavailable();
    // Declared before the transaction, so if something throws the transaction object is destroyed
    // first and the descriptor closed after it.
    PlainDiskFile held = requirePlainDiskFile(canonical);

    StoreTransaction transaction(store, ownerReadFailure(), ownerReadFailure());
    const QJsonObject exam = readExam(store, token, examId);
    const QString state = exam.value(QStringLiteral("state")).toString();
    // Only these states are accepted; a draft exam is refused even if it still has earlier
    // snapshots.
    if (state != QLatin1String("ready") && state != QLatin1String("completed") && state != QLatin1String("aborted"))
        unavailable();

    QString snapshotId;
    QString snapshotDigest;
    QJsonObject snapshot;
    {
        // The newest snapshot: an exam sent back to draft keeps its earlier rows and is frozen again.
        OwnerStatement query(store.ownerConnection(),
                             "SELECT id,digest,CASE WHEN typeof(payload)='blob' AND length(payload) BETWEEN 1 AND "
                             "16777216 THEN payload ELSE NULL END FROM snapshots WHERE exam_id=? "
                             "ORDER BY rowid DESC LIMIT 1");
        if (!query.prepared() || !query.bind({examId}) || query.step() != SQLITE_ROW)
            unavailable();
        snapshotId = query.column(0).toString();
        snapshotDigest = query.column(1).toString();
        // The query replaces a payload of the wrong type or size with NULL, so an oversized blob
        // is not fetched before being refused here.
        const QByteArray sealed = requireSnapshotBytes(query.column(2));
        if (query.step() != SQLITE_DONE)
            unavailable();
        snapshot = unprotectRecordPayload(sealed);
    }
    if (jsonDigest(snapshot) != snapshotDigest)
        unavailable();
    if (snapshot.value(QStringLiteral("mode")) != QJsonValue(QStringLiteral("rehearsal_only_no_professional_package")))
        unavailable();
    const QJsonObject frozenExam = snapshot.value(QStringLiteral("exam")).toObject();
    // Only the identifiers must agree between the frozen and the current exam; other members may
    // have changed since the freeze.
    for (const char *key : {"id", "case_id", "person_id"}) {
        if (frozenExam.value(QLatin1String(key)) != exam.value(QLatin1String(key)))
            unavailable();
    }
    // toArray would turn a missing list into an empty one, making a damaged snapshot look like an
    // exam without questions. A real empty array passes.
    const QJsonValue frozenQuestions = snapshot.value(QStringLiteral("questions"));
    if (!frozenQuestions.isArray())
        unavailable();
    QJsonArray questions;
    for (const QJsonValue &entry : frozenQuestions.toArray()) {
        const QJsonObject question = entry.toObject();
        if (question.value(QStringLiteral("exam_id")) != QJsonValue(examId))
            unavailable();
        QJsonObject copy;
        // The wording comes from the snapshot, not from the questions table, so later edits there
        // do not reach the binding.
        for (const char *key : {"id", "text", "type"}) {
            if (question.contains(QLatin1String(key)))
                copy.insert(QLatin1String(key), question.value(QLatin1String(key)));
        }
        questions.append(copy);
    }

    const QJsonObject binding{
        {QStringLiteral("contract"), QStringLiteral("recorded-review-exam-binding-1")},
        {QStringLiteral("source_database"), canonical},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("person_id"), exam.value(QStringLiteral("person_id"))},
        {QStringLiteral("case_id"), exam.value(QStringLiteral("case_id"))},
        {QStringLiteral("snapshot_id"), snapshotId},
        {QStringLiteral("snapshot_digest"), snapshotDigest},
        {QStringLiteral("questions"), questions},
        {QStringLiteral("actor"), actor},
    };
    // Validated before the commit, so a refused binding leaves the transaction uncommitted.
    validateRecordedReviewExamBinding(binding);
    transaction.commit();
    verify(store, token);
    held.close();
    return binding;
}

}

PlainDiskFile::~PlainDiskFile()
{
    close();
}

// The old descriptor is closed before the new one is taken, and the source is set to -1 so that
// just one object closes it. Without the self test, moving an object onto itself would close its
// file.
PlainDiskFile &PlainDiskFile::operator=(PlainDiskFile &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void PlainDiskFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a repeated close harmless: the destructor runs after an explicit close, and by then
    // the number may belong to another open file.
    m_fd = -1;
}

PlainDiskFile requirePlainDiskFile(const QString &path)
{
    // O_PATH: the link itself when the path is one, and a descriptor whose close leaves the
    // POSIX locks of any other descriptor of the same file in place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        unavailable();
    // Owned before the check, so the descriptor is closed when the check throws. fstat then
    // examines the object that is held, whatever the path leads to by now.
    PlainDiskFile held(fd);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        unavailable();
    return held;
}

// The returned policy keeps a pointer to the caller's flag, so that variable must outlive it. The
// flag is set before the throw and therefore shows that the policy was asked even if the error is
// caught elsewhere.
StoreOfficePolicy readOnlyProjectionPolicy(bool &consulted)
{
    bool *flag = &consulted;
    return [flag](const QString &, const QString &) -> QJsonObject {
        *flag = true;
        throw Error(QStringLiteral("Policy-gated actions are unavailable in a read-only projection"));
    };
}

}
