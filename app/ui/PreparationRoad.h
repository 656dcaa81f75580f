#pragma once

struct InterfaceLanguageRestart;
struct ProgramOptions;

// "--preparation-preview" and "--preparation-smoke-new": the preparation dialog alone, without
// device, settings file or classic database. The dialog is not part of this build yet, so the
// road says so on standard error and ends as its failure road does, with 2.
int runPreparationRoad(const ProgramOptions& options, InterfaceLanguageRestart& restart);

// The line the preparation road writes while the preparation dialog is not built.
extern const char* const preparationRoadNotBuiltMessage;
