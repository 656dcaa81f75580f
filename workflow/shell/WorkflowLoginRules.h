#pragma once

#include <QString>

// The first-administrator form's own checks, before anything reaches the service: the message
// to show, or an empty text when the account may be handed on. Names are compared trimmed; the
// password and its confirmation exactly as typed.
QString firstAdministratorRefusal(const QString &administratorName, const QString &loginName,
                                  const QString &password, const QString &confirmation);
