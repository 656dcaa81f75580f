#include "workflow/admin/StaffEditorRules.h"

#include "evidence/InterfaceText.h"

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
