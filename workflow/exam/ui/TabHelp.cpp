/*
 * Builds form rows whose help text can be reached from a "?" button and from the field itself.
 * addHelpFormRow joins the other two functions: one makes the label with its button, the other the
 * rich text for What's This.
 */
#include "workflow/exam/ui/TabHelp.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

QWidget *makeHelpLabel(const QString &label, const QString &help, QWidget *parent, AskUser *ask)
{
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto *text = new QLabel(label, holder);
    auto *button = new QToolButton(holder);
    button->setText(QStringLiteral("?"));
    button->setToolTip(help);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMaximumWidth(20);
    row->addWidget(text);
    row->addWidget(button);
    row->addStretch(1);
    // The asker outlives every tab that is handed one; a null asker means real boxes.
    QObject::connect(button, &QToolButton::clicked, holder, [button, label, help, ask] {
        // The lambda holds copies of both strings, so the caller's may go away, and the asker is
        // resolved at each click.
        MessageBoxAskUser::orDefault(ask).informOver(button, label, help);
    });
    return holder;
}

QString helpWhatsThisText(const QString &label, const QString &help)
{
    // Escaped before the breaks are inserted, since escaping afterwards would turn them into
    // visible text.
    QString body = help.toHtmlEscaped();
    body.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    // Both values go into one arg call, so a "%2" inside the label is not replaced.
    return QStringLiteral("<b>%1</b><br/><br/>%2").arg(label.toHtmlEscaped(), body);
}

void addHelpFormRow(QFormLayout *form, const QString &label, const QString &help, QWidget *field, AskUser *ask)
{
    field->setToolTip(help);
    field->setStatusTip(help);
    field->setWhatsThis(helpWhatsThisText(label, help));
    form->addRow(makeHelpLabel(label, help, form->parentWidget(), ask), field);
}
