#pragma once

#include "next/store/analysis/ReportSnapshotRecord.h"

#include <QHash>
#include <QString>
#include <QVector>

// What the office analytics count of one incident's report snapshots, over every version (not
// only the listed ones): the drafts by who finalized them (empty for none), and each finalized
// snapshot without its HTML, binding or digest, newest version first.
struct ReportVersionTally
{
    QHash<QString, int> draftsByFinalizer;
    QVector<ReportSnapshotRecord> finalized;

    void clear()
    {
        draftsByFinalizer.clear();
        finalized.clear();
    }
    // Adds one snapshot as the analytics count it.
    void add(const ReportSnapshotRecord &snapshot)
    {
        if (snapshot.report_status == QLatin1String("finalized"))
            finalized.append(snapshot);
        else
            draftsByFinalizer[snapshot.finalized_by] += 1;
    }
};
