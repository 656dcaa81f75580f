#pragma once

#include <QByteArray>

// The one line that "--legacy-media-runtime-check" prints: the compact JSON object of contract
// "legacy-media-runtime-check-1" (eight members in ascending order of their names, no blank)
// followed by a line feed. Only "initialization_available" varies.
QByteArray legacyMediaRuntimeCheckLine(bool initializationAvailable);
