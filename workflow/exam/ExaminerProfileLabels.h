#pragma once

#include <QStringList>

// The display labels of the eleven examiner profile fields, in the order of
// examinerProfileFieldKeys, in the interface language.
QStringList examinerProfileFieldLabel();
