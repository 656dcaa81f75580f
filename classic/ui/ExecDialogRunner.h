#pragma once

#include "classic/DialogRunner.h"

// The program's runner: QDialog::exec for dialogs, QWidget::show for notices.
class ExecDialogRunner : public DialogRunner
{
public:
    int exec(QDialog &dialog) override;
    void show(QWidget &notice) override;

    static DialogRunner &instance();
    // `runner` when given, else the shared instance.
    static DialogRunner &orDefault(DialogRunner *runner);
};
