#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The built-in office guide ":/workflow/office-guide.json": an array of topics
// {"id", "route", "en"|"he"|"ar"|"ru"|"fr"|"es": {"title", "body"}} in display order.

// The topics as parsed; empty when the document is not a JSON array.
QJsonArray parseOfficeGuideTopics(const QByteArray &json);
// The embedded guide, read and parsed again on every call; empty when unreadable or malformed.
QJsonArray loadOfficeGuideTopics();
// The first topic whose "id" equals `id` exactly; empty when none does.
QJsonObject findOfficeGuideTopic(const QString &id);
// topic[language][field] as text; empty when missing.
QString officeGuideText(const QJsonObject &topic, const QString &field, const QString &languageCode);
// True for exactly "company", "users", "people", "cases", "exams", "review", "reports",
// "settings", "backup" and "management" (case-sensitive).
bool isKnownManagementRoute(const QString &route);
