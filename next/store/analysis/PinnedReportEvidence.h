#pragma once

#include "app/SqliteConnection.h"
#include "next/store/analysis/MinmaxPlot.h"

#include <QJsonObject>
#include <QString>

// The verified evidence a pinned report binds to: one finding revision and, per analysis layer,
// the run it recorded, checked against its receipt, archive and decoded inputs.

struct PinnedAnalysisLayer
{
    // "not_recorded", "unattributed", "summary_only" or "archived".
    QString state = QStringLiteral("not_recorded");
    QString run_uuid;
    QString output_sha256;
    QJsonObject input_manifest;
    QJsonObject receipt;
    QJsonObject output;
    QString decoded_inputs_sha256;
    QString plot_source_sha256;
    DecodedPlotSource plot_source;
};

struct PinnedReportEvidence
{
    QJsonObject finding;
    QJsonObject binding;
    PinnedAnalysisLayer machine;
    PinnedAnalysisLayer reviewed;
    bool dependency_mismatch = false;
};

// Reads and verifies on a connection the caller owns and holds in a transaction. The output is
// reset first; false on any failed check.
bool readPinnedReportEvidence(SqliteConnection &connection, int incidentId, int examId,
                              int findingId, int findingRevision, PinnedReportEvidence &evidence,
                              bool withPlot);

// One layer ("machine" or "reviewed") of a finding revision's recorded analytics text.
bool readAnalysisLayerEvidence(SqliteConnection &connection, int examId, int legacySessionId,
                               const QString &layer, const QString &recordedAnalytics,
                               PinnedAnalysisLayer &output, bool withPlot);
