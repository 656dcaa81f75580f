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

    // Newest version first, ties by the higher id; the binding texts empty when not pinned. At most
    // listLimit records; `cut` (when given) tells that the incident holds more, the oldest left out.
    bool listByIncident(int incidentId, QVector<ReportSnapshotRecord> &records, QString &error,
                        bool *cut = nullptr);
    // The incident's snapshots of one version number (ties by the higher id first), found in SQL
    // however many versions the incident holds; none when there is no such version.
    bool findVersion(int incidentId, int version, QVector<ReportSnapshotRecord> &records, QString &error);
    // The incident's finalized snapshot of the highest version (ties by the higher id), found in
    // SQL over every version; `found` false when none is finalized.
    bool latestFinalized(int incidentId, ReportSnapshotRecord &record, bool &found, QString &error);
    // One transaction (a savepoint inside a caller's): a pinned save first proves its binding,
    // HTML digest and marker against the evidence as it stands, then the snapshot, its binding
    // and the pin's audit row go in together. Sets report_version once assigned and
    // report_snapshot_id on success.
    [[nodiscard]] bool savePinnedSnapshot(ReportSnapshotRecord &record, QString &error);

    static ReportSnapshotRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
