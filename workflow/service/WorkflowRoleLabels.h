#pragma once

#include <QString>
#include <QStringList>

// A stored role code by its label in the interface language; a code this program does not
// know is shown as stored.
QString workflowRoleLabel(const QString &code);

// The labels of `codes`, joined by commas.
QString workflowRoleLabels(const QStringList &codes);
