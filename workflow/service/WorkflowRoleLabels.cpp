/*
 * Turns stored role codes into interface labels. Codes are compared exactly, so "Admin" comes back
 * as it is; a list keeps its order and duplicates, and an empty list gives an empty string.
 */
#include "workflow/service/WorkflowRoleLabels.h"

#include "evidence/InterfaceText.h"

QString workflowRoleLabel(const QString &code)
{
    if (code == QLatin1String("examiner"))
        return trInterface("Examiner");
    if (code == QLatin1String("reviewer"))
        return trInterface("Reviewer");
    if (code == QLatin1String("supervisor"))
        return trInterface("Supervisor");
    if (code == QLatin1String("admin"))
        return trInterface("Admin");
    return code;
}

QString workflowRoleLabels(const QStringList &codes)
{
    QStringList labels;
    for (const QString &code : codes)
        labels << workflowRoleLabel(code);
    return labels.join(QStringLiteral(", "));
}
