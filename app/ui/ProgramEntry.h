#pragma once

#include "classic/window/ClassicWindowInputs.h"

#include <QStringList>

class QIODevice;

// The main program between the application object and the road it takes: the command-line
// modes, the interface language (command line, saved preference or chooser), the splash, the
// translator, then the media-runtime check, the preparation road or the classic road.
// `arguments` is the application's argument list (program first); the language list and the
// media-runtime check's JSON line go to `standardOutput`. The classic road builds its
// examination window through `windowFactory` (an empty one ends the road with -1). Answers the
// process exit code.
int runProgramEntry(const QStringList& arguments, QIODevice& standardOutput,
                    const ClassicWindowFactory& windowFactory = ClassicWindowFactory());

// Builds a player dialog that is never shown, writes whether its media runtime initialised as
// the "legacy-media-runtime-check-1" line and answers 0 when it did, else 8.
int runLegacyMediaRuntimeCheck(QIODevice& standardOutput);
