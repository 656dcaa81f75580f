#pragma once

struct InterfaceLanguageRestart;
struct ProgramOptions;

// "--preparation-preview" and "--preparation-smoke-new <path>": the preparation dialog alone,
// without device, settings file or classic database. The smoke test creates the new database,
// shows the dialog and rejects it 300 ms later; a missing path or a refused or failed creation
// ends with 2 before anything is shown. Otherwise the code of the language restart (0, 9 or 10).
int runPreparationRoad(const ProgramOptions& options, InterfaceLanguageRestart& restart);
