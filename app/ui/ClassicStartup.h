#pragma once

#include <QString>
#include <QStringList>

class LogoDialog;
struct InterfaceLanguageRestart;
namespace KestrilonNext {
class ApplicationUiTranslator;
}

// The classic road: brings the examination workstation up, runs it and takes it down; answers
// the exit code. The examination window and its engines are not part of this build yet, so the
// road says so on standard error and ends as its failure road does, with -1.
int runClassicStartup(const QStringList& arguments, const QString& languageCode, LogoDialog* splash,
                      InterfaceLanguageRestart& restart, KestrilonNext::ApplicationUiTranslator& translator);

// The line the classic road writes while the examination window is not built.
extern const char* const classicRoadNotBuiltMessage;
