#pragma once

#include <QString>

// The text between U+2066 LEFT-TO-RIGHT ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, so that ids,
// names and time stamps keep their own order inside a right-to-left interface.
QString isolateLeftToRight(const QString &text);
// The same, under the name the analytics and report tabs use.
inline QString leftToRightIsolated(const QString &text) { return isolateLeftToRight(text); }
