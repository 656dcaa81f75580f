/*
 * Flattens a staff draft into a list of strings, so that unsaved edits are found by one list
 * comparison, and supplies the role codes with their labels.
 */
#include "workflow/admin/StaffEditorRules.h"

#include "workflow/service/WorkflowRoleLabels.h"

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

}

QStringList staffSnapshot(const StaffDraft &draft)
{
    return {draft.displayName, draft.loginName,  flag(draft.active),    flag(draft.examiner),
            flag(draft.reviewer), flag(draft.supervisor), flag(draft.admin)};
}

bool isStaffDraftDirty(const QStringList &baseline, const StaffDraft &draft, const QString &typedPassword)
{
    // The snapshot holds no password, so a typed one counts as a change even when the other seven
    // entries match.
    return staffSnapshot(draft) != baseline || !typedPassword.isEmpty();
}

const QStringList &staffRoleCodes()
{
    static const QStringList codes{QStringLiteral("examiner"), QStringLiteral("reviewer"), QStringLiteral("supervisor"),
                                   QStringLiteral("admin")};
    return codes;
}

QString staffRoleLabel(const QString &code)
{
    return workflowRoleLabel(code);
}
