#pragma once

#include <QJsonObject>

// What the window decides around the camera close job of a prepared session, apart from widgets.
// The texts are the English sources; the window passes them through the interface translation.
namespace CameraPreservationRules {

extern const char failedText[];
extern const char finishingText[];
extern const char preservedText[];
extern const char leavePendingText[];

// The close request belongs to the running prepared session: its "camera_clock_context" carries a
// "session_digest" equal to the receipt's digest. False for an empty receipt.
bool closeRequestMatchesReceipt(const QJsonObject &closeRequest, const QJsonObject &receipt);

// The status line for the close job's result.
const char *resultText(const QJsonObject &result);

}
