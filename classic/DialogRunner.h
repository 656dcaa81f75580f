#pragma once

class QDialog;
class QWidget;

// Runs the program's modal dialogs and shows its non-modal notices, so that a test can answer
// a dialog (or see a notice) without a person and without hanging in a modal loop.
class DialogRunner
{
public:
    virtual ~DialogRunner() = default;
    // Runs the dialog modally; answers its result code.
    virtual int exec(QDialog &dialog) = 0;
    // Shows a notice that stays up while the caller works (progress, connecting, exiting).
    virtual void show(QWidget &notice) = 0;
};
