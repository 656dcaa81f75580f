/*
 * Message methods all end in writeLine(), which sends one prefixed UTF-8 line to the stream and
 * flushes it at once; questions return their declining answer without waiting for input. The
 * stream is borrowed: nothing here closes it.
 */
#include "launcher/ui/TerminalAskUser.h"

#include <QByteArray>

namespace KestrilonNext {

TerminalAskUser::TerminalAskUser(std::FILE *stream)
    : m_stream(stream)
{
}

// Title "Save" with the text "disk" and "full" on two lines becomes "kestrilon-next-lab: Save:
// disk full".
void TerminalAskUser::writeLine(const QString &title, const QString &text)
{
    QString line = QStringLiteral("kestrilon-next-lab: ");
    if (!title.isEmpty())
        line += title + QStringLiteral(": ");
    // One record per line, whatever the text holds.
    line += QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_stream);
    std::fflush(m_stream);
}

void TerminalAskUser::warn(const QString &text)
{
    writeLine(QString(), text);
}

void TerminalAskUser::inform(const QString &text)
{
    writeLine(QString(), text);
}

bool TerminalAskUser::confirm(const QString &text)
{
    writeLine(QString(), text);
    return false;
}

bool TerminalAskUser::chooseFolder(const QString &current, QString &chosen)
{
    (void)current;
    (void)chosen;
    // The output argument stays untouched, so callers must go by the result.
    return false;
}

void TerminalAskUser::warnTitled(const QString &title, const QString &text)
{
    writeLine(title, text);
}

void TerminalAskUser::informTitled(const QString &title, const QString &text)
{
    writeLine(title, text);
}

void TerminalAskUser::critical(const QString &title, const QString &text)
{
    writeLine(title, text);
}

int TerminalAskUser::runDialog(QDialog &dialog)
{
    (void)dialog;
    // 0 equals QDialog::Rejected; the dialog is not executed.
    return 0;
}

}
