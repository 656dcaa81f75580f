#pragma once

#include "classic/AskUser.h"

#include <cstdio>

namespace KestrilonNext {

// What a smoke test answers in place of a person: every box goes to standard error as one line,
// every question is declined and every chooser cancelled, so that an unattended run never waits
// on a modal box.
class TerminalAskUser : public AskUser
{
public:
    explicit TerminalAskUser(std::FILE *stream = stderr);

    void warn(const QString &text) override;
    void inform(const QString &text) override;
    bool confirm(const QString &text) override;
    bool chooseFolder(const QString &current, QString &chosen) override;
    void warnTitled(const QString &title, const QString &text) override;
    void informTitled(const QString &title, const QString &text) override;
    void critical(const QString &title, const QString &text) override;
    int runDialog(QDialog &dialog) override;

private:
    void writeLine(const QString &title, const QString &text);

    std::FILE *m_stream;
};

}
