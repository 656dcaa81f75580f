#pragma once

#include <QString>
#include <QStringList>

// The question-type list of "Types.ini" in the application data folder (keys "qTypes" and
// "qtypes", the same list under both).
QString questionTypesFilePath();
// Read afresh: "qTypes", else "qtypes"; empty entries and repetitions dropped, first kept.
// A missing, unreadable or keyless file reads as an empty list.
QStringList readQuestionTypes();
// Writes the list under both keys and flushes; false when the file could not be written.
bool writeQuestionTypes(const QStringList &types);
// The editor's text split at every ",", empty pieces and blanks kept.
QStringList splitQuestionTypesText(const QString &text);
