#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QString>
#include <QVector>

// What the audit tab lists for one incident under one filter, without its widgets.

struct AuditFilter
{
    const char *code;
    const char *label; // English; translated where shown
};

// The filter entries in list order; the first ("all") is the starting choice.
const QVector<AuditFilter> &auditFilters();

// Whether an audit row about `entityName` is listed under `filterCode`. A code that names no
// filter lists every row.
bool auditFilterShows(const QString &filterCode, const QString &entityName);
// Whether the incident's governance records follow the audit rows under `filterCode`.
bool auditFilterAddsGovernance(const QString &filterCode);

struct AuditTrailRow
{
    QString performedAt;
    QString performedBy;
    QString entity;
    QString action;
    QString note;
};

// The rows of the audit table: the snapshot's audit rows the filter keeps, in the snapshot's
// order, then, where the filter adds them, the overrides, rule hits, source metadata, event
// reviews and repeat-group reviews, list by list in the snapshot's order.
QVector<AuditTrailRow> auditTrailRows(const IncidentWorkspaceSnapshot &snapshot, const QString &filterCode);
