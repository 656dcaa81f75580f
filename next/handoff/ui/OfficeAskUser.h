#pragma once

#include <QString>

class QWidget;

namespace KestrilonNext {

// What the Office pages ask of the user outside their own widgets; tests answer it instead of a
// modal box.
class OfficeAskUser
{
public:
    virtual ~OfficeAskUser() = default;
    // A modal warning with Yes and Cancel, Cancel being the default and the escape button; true
    // only for Yes.
    virtual bool confirmWarning(QWidget *parent, const QString &title, const QString &text) = 0;
};

// The program's answer: a QMessageBox.
class MessageBoxOfficeAskUser : public OfficeAskUser
{
public:
    bool confirmWarning(QWidget *parent, const QString &title, const QString &text) override;
};

}
