#pragma once

#include <QString>
#include <QStringList>

// The outcome of every workflow service operation. Warnings are advice: they never change ok.
struct WorkflowResult
{
    bool ok = false;
    QString message;
    QStringList warnings;

    static WorkflowResult success(const QString &message = QString(),
                                  const QStringList &warnings = QStringList())
    {
        WorkflowResult r;
        r.ok = true;
        r.message = message;
        r.warnings = warnings;
        return r;
    }

    static WorkflowResult failure(const QString &message,
                                  const QStringList &warnings = QStringList())
    {
        WorkflowResult r;
        r.message = message;
        r.warnings = warnings;
        return r;
    }
};
