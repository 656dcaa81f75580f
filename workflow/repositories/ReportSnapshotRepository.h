#pragma once

#include "next/store/analysis/ReportSnapshotRecord.h"
#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// The versioned report snapshots of an incident and the bindings of pinned reports. A save
// always inserts a new version; nothing here updates or deletes a snapshot.
class ReportSnapshotRepository
{
public:
    static constexpr int listLimit = 500;

    explicit ReportSnapshotRepository(const QString &databasePath);
    explicit ReportSnapshotRepository(SqliteConnection &borrowed);

    // Newest version first, ties by the higher id; the binding texts empty when not pinned.
    bool listByIncident(int incidentId, QVector<ReportSnapshotRecord> &records, QString &error);
    // One transaction (a savepoint inside a caller's): a pinned save first proves its binding,
    // HTML digest and marker against the evidence as it stands, then the snapshot, its binding
    // and the pin's audit row go in together. Sets report_version once assigned and
    // report_snapshot_id on success.
    bool savePinnedSnapshot(ReportSnapshotRecord &record, QString &error);

    static ReportSnapshotRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
