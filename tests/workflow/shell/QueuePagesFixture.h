#pragma once

#include <QString>
#include <QStringList>

// A small office for the queue pages: three incidents with persons, issues, question sets,
// exams, findings and report snapshots, written straight into a migrated workflow database.
namespace QueuePagesFixture {

extern const char *const password;

// Adds an active user with that password and those roles; empty on success, else the error.
QString addUser(const QString &databasePath, const QString &loginName, const QString &displayName,
                const QStringList &roles);

// Incident 1 "C-2026-001" (newest listed last): primary issue, approved set, exam 1 completed
// with classic session 12 and a finalized finding, exam 2 in progress without finding, report
// snapshots v1 draft and v2 finalized. Incident 2 "C-2026-002": a non-primary issue, a reviewed
// set, exam 3 prepared with a drafted finding. Incident 3 "C-2026-003": nothing attached.
// Empty on success, else the database's message.
QString seedOffice(const QString &databasePath);
// `count` incidents newer than the seeded office ("C-NEW-00001" on, ids from 1001), each with a
// draft exam when `withExams`: enough of them push the seeded ones past the newest the lists hold.
QString addNewerIncidents(const QString &databasePath, int count, bool withExams);

// Incident 2 gets a draft report snapshot 3 with a long governance summary, and a prepared exam 4
// with a drafted finding 3 whose limitations are long: each long enough to be stored on overflow
// pages. Empty on success.
QString addLongRows(const QString &databasePath);
// Damages `table` as a failing disk would: every overflow page of it points past the end of the
// file, so a read of one of its long values fails while its other rows read as before. The
// database is checkpointed first; no connection may be open. Empty on success, else the error.
QString damageOverflowPages(const QString &databasePath, const QString &table);

// The html every report snapshot of the office holds: "<h1>Report <id> heading</h1>...".
QString snapshotHeading(int reportSnapshotId);

}
