#pragma once

#include <QStringList>

// The person directory's row labels, one per fact key in key order, in the interface language.
QStringList personFactLabel();
// The labels of the six fact statuses, in status order, in the interface language.
QStringList personFactStatusLabel();
