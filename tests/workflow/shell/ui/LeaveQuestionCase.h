#pragma once

#include <QStringList>

// The leave question as the program's own box shows it, for text typed into each incident tab and
// each way out; Cancel is pressed on the box itself. The rows are split over several test
// programs by language and way out, so that each finishes well inside its time on a busy machine.
namespace LeaveQuestionCase {

// Adds the columns and one row per typed form for each language and way out ("rail", "other
// incident", "reload", "close").
void addRows(const QStringList &languages, const QStringList &exits);

// Runs the current row; fails the running test through Qt Test's checks.
void run();

}
