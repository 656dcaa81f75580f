#pragma once

#include "camera/evidence/CameraSealInputs.h"

#include <QIODevice>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

// Joins the camera support's sidecar frames to the helper's dense capture rows by explicit
// references only, counts every other frame by class, and returns
// "native-camera-capture-reference-audit-1". Own failures are std::runtime_error with a
// "native_camera_reference_" code; the strict JSON reader's and the line reader's pass unchanged.
// Both devices are held, random-access and distinct; the native one is at position 0.
QJsonObject auditCameraCaptureReferences(QIODevice &native, QIODevice &capture, const QJsonObject &hostClock,
                                         const QJsonObject &closeRequest, std::uint64_t sourceGateTicks,
                                         const CameraCancelCallback &cancel);

void requireCameraCloseRequest(const QJsonObject &closeRequest, const QJsonObject &hostClock,
                               std::uint64_t sourceGateTicks);
qint64 readReferenceInteger(const QJsonObject &object, const QString &key, qint64 minimum);
std::uint64_t readReferenceTicks(const QJsonValue &value);
void requireFalseClaims(const QJsonObject &object, const QStringList &keys);
void rejectPositiveQualifications(const QJsonObject &object);
void requireReferenceCondition(bool condition, const char *code);
// The 21 pointers at which a sidecar row's numbers must be integers.
const QSet<QString> &sidecarIntegerPointers();
