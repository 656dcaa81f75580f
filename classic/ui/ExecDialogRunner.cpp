/*
 * Runs dialogs to their end and shows notices without waiting, through one shared runner when the
 * caller passes none.
 */
#include "classic/ui/ExecDialogRunner.h"

#include <QDialog>

int ExecDialogRunner::exec(QDialog &dialog)
{
    return dialog.exec();
}

void ExecDialogRunner::show(QWidget &notice)
{
    notice.show();
}

DialogRunner &ExecDialogRunner::instance()
{
    static ExecDialogRunner shared;
    return shared;
}

DialogRunner &ExecDialogRunner::orDefault(DialogRunner *runner)
{
    return runner ? *runner : instance();
}
